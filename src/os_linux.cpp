// Linux: O_TMPFILE with linkat, renameat2 with RENAME_EXCHANGE, copy_file_range,
// O_PATH, and the st_mtim/st_ctim times.
#include "os.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace os {

int open_unnamed_file(int dir_fd) { return ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }

int link_unnamed_file(int dir_fd, int fd, const char* name, LinkRoute route) {
    int rc;
    if (route == LinkRoute::empty_path) {
        rc = ::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
    } else {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        rc = ::linkat(AT_FDCWD, proc.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW);
    }
    return rc == 0 ? 0 : errno;
}

int exchange(int dir_fd, const char* from, const char* to) {
    return ::renameat2(dir_fd, from, dir_fd, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

ssize_t copy_range(int in, off_t* in_offset, int out, std::size_t n) {
    return ::copy_file_range(in, in_offset, out, nullptr, n, 0);
}

int open_folder_for_lookups(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::int64_t ctime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace os
