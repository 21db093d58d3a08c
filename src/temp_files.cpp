#include "temp_files.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os.hpp"
#include "signals.hpp"

namespace {

constexpr const char* temp_prefix = ".ambergel-";
constexpr const char* temp_suffix = ".tmp";
constexpr std::size_t temp_digits = 16;  // hexadecimal, between prefix and suffix

bool is_temp_name(std::string_view name) {
    const std::string_view prefix = temp_prefix, suffix = temp_suffix;
    if (name.size() != prefix.size() + temp_digits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    return name.substr(prefix.size(), temp_digits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

OutputDir::OutputDir(const std::string& dest_folder) : path(dest_folder) {
    fd = ::open(dest_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // A folder we may write to but not list: no clean-up of old temporaries.
        fd = os::open_folder_for_lookups(dest_folder.c_str());
        listable = false;
    }
    if (fd < 0) fail_dir(*this, "cannot open directory", errno);
    std::random_device random;
    name_base = (std::uint64_t{random()} << 32) ^ random();
}

OutputDir::~OutputDir() {
    if (fd >= 0) ::close(fd);
}

void fail_dir(const OutputDir& dir, const char* what, int err) {
    throw std::filesystem::filesystem_error(what, dir.path, std::error_code(err, std::generic_category()));
}

std::string next_temp_name(OutputDir& dir) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t n = dir.name_base + dir.next_temp++;
    std::string hex(temp_digits, '0');
    for (std::size_t i = temp_digits; i-- > 0; n >>= 4) hex[i] = digits[n & 15];
    return temp_prefix + hex + temp_suffix;
}

bool claim(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == ENOLCK || errno == EOPNOTSUPP;
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

void remove_stale_temps(const OutputDir& dir) {
    if (!dir.listable) return;
    const int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temp_name(entry->d_name)) continue;
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int temp = ::openat(dir.fd, entry->d_name, O_RDWR | flags);
        if (temp < 0) temp = ::openat(dir.fd, entry->d_name, O_RDONLY | flags);
        if (temp < 0) continue;
        struct stat st{};
        if (::fstat(temp, &st) == 0 && S_ISREG(st.st_mode) && ::flock(temp, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir.fd, entry->d_name, 0);
        ::close(temp);
    }
    ::closedir(listing);
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;  // no progress: never loop on it
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

std::int64_t copy_bytes(int in, int out, std::uint64_t length, std::string& scratch) {
    std::uint64_t done = 0;
    off_t in_offset = 0;
    while (done < length) {
        const ssize_t n = os::copy_range(in, &in_offset, out, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    if (scratch.empty()) scratch.resize(buffer_size);
    while (done < length) {  // where the kernel cannot copy between these two files
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, scratch.size()));
        const ssize_t got = ::pread(in, scratch.data(), want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!write_all(out, scratch.data(), static_cast<std::size_t>(got))) return -1;
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

int link_unnamed(const OutputDir& dir, int fd, const std::string& name, Route route) {
    const os::LinkRoute how = route == Route::empty_path ? os::LinkRoute::empty_path : os::LinkRoute::proc_fd;
    return os::link_unnamed_file(dir.fd, fd, name.c_str(), how);
}

Route probe_route(OutputDir& dir, int& err) {
    const SignalBlock block;  // the probe has a name for an instant
    const int fd = os::open_unnamed_file(dir.fd);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Route::named;
        err = errno;
        return Route::unknown;
    }
    // Held before the probe has a name, as for every temporary (and, as there,
    // unlocked only where the file system has no locks, which no cleaner can take).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        err = errno;
        ::close(fd);
        return Route::unknown;
    }
    Route found = Route::named;
    for (const Route route : {Route::empty_path, Route::proc_fd}) {
        std::string name;
        int rc;
        do {
            name = next_temp_name(dir);
            rc = link_unnamed(dir, fd, name, route);
        } while (rc == EEXIST);
        if (rc == 0) {
            ::unlinkat(dir.fd, name.c_str(), 0);
            found = route;
            break;
        }
    }
    ::close(fd);
    return found;
}
