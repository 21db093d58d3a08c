// What Linux adds to the POSIX calls of os_posix.cpp: O_TMPFILE with linkat,
// renameat2 with RENAME_EXCHANGE, copy_file_range and O_PATH.
#include "os.hpp"
#include "os_calls.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace os {

namespace {

int fd_of(const Handle& handle) { return static_cast<int>(handle.native()); }

}  // namespace

Error open_folder_for_lookups(const std::string& path, Folder& folder) {
    // O_PATH asks for no read permission on the folder itself, so one that may be searched but not
    // listed still opens and can serve as the base of the calls by name.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    folder = Folder(fd, path);
    return 0;
}

Error create_unnamed(const Folder& at, File& file) {
    // The file vanishes with its last descriptor unless link_unnamed names it; O_EXCL is absent
    // because it would forbid that link.
    const int fd = AMBERGEL_OS_CALL(openat)(fd_of(at), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    file = File(fd);
    return 0;
}

Error link_unnamed(const Folder& at, const File& file, const std::string& name, LinkRoute route) {
    int rc;
    if (route == LinkRoute::empty_path) {
        rc = AMBERGEL_OS_CALL(linkat)(fd_of(file), "", fd_of(at), name.c_str(), AT_EMPTY_PATH);
    } else {
        // The /proc entry is itself a symbolic link to the open file, so AT_SYMLINK_FOLLOW is what
        // makes linkat name the file and not the entry.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_of(file));
        rc = AMBERGEL_OS_CALL(linkat)(AT_FDCWD, proc.c_str(), fd_of(at), name.c_str(), AT_SYMLINK_FOLLOW);
    }
    return rc == 0 ? 0 : errno;
}

Error exchange_at(const Folder& at, const std::string& from, const std::string& to) {
    return AMBERGEL_OS_CALL(renameat2)(fd_of(at), from.c_str(), fd_of(at), to.c_str(), RENAME_EXCHANGE) == 0 ? 0
                                                                                                            : errno;
}

Error copy_range(const File& in, std::uint64_t& offset, const File& out, std::size_t n, std::size_t& copied) {
    for (;;) {
        // The kernel advances this copy and leaves the input's own position alone; the output,
        // given no offset, is written at its current position. At the end of the input copied is
        // 0.
        off_t at = static_cast<off_t>(offset);
        const ssize_t done = AMBERGEL_OS_CALL(copy_file_range)(fd_of(in), &at, fd_of(out), nullptr, n, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        offset = static_cast<std::uint64_t>(at);
        copied = static_cast<std::size_t>(done);
        return 0;
    }
}

}  // namespace os
