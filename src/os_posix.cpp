// Plain POSIX (macOS, the BSDs, or Linux built with AMBERGEL_PORTABLE): no unnamed
// files, no exchange, no in-kernel copy, and no way to open a folder that cannot
// be listed, so such a folder is refused ("cannot open directory: Permission
// denied"). Only the names of the times differ between systems.
#include "os.hpp"

#include <cerrno>

namespace os {

int open_unnamed_file(int) {
    errno = EOPNOTSUPP;
    return -1;
}

int link_unnamed_file(int, int, const char*, LinkRoute) { return EOPNOTSUPP; }

int exchange(int, const char*, const char*) { return ENOSYS; }

ssize_t copy_range(int, off_t*, int, std::size_t) {
    errno = ENOSYS;
    return -1;
}

int open_folder_for_lookups(const char*) {
    errno = EACCES;
    return -1;
}

#if defined(__APPLE__)
std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
}
std::int64_t ctime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
}
#else
std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
std::int64_t ctime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}
#endif

}  // namespace os
