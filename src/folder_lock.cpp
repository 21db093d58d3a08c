#include "folder_lock.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names.hpp"
#include "temp_files.hpp"

namespace {

constexpr const char* lock_name = ".ambergel.lock";

// Names the lock file, the path that failed.
[[noreturn]] void fail_lock(const OutputDir& dir, int err) {
    throw std::filesystem::filesystem_error("cannot lock directory", join_path(dir.path, lock_name),
                                            std::error_code(err, std::generic_category()));
}

}  // namespace

FolderLock::FolderLock(const OutputDir& dir, bool optional) : dir_(dir) {
    for (;;) {
        fd_ = ::openat(dir.fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno == EINTR) continue;
        if (fd_ < 0) {
            // A folder where no lock file can be made (read-only, no write permission).
            if (optional && (errno == EROFS || errno == EACCES || errno == EPERM)) {
                lock_error_ = errno;
                return;
            }
            fail_lock(dir, errno);
        }
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            if (err == ENOLCK || err == EOPNOTSUPP) return;
            fail_lock(dir, err);
        }
        struct stat held{}, named{};
        if (::fstat(fd_, &held) == 0 && ::fstatat(dir.fd, lock_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return;
        ::close(fd_);  // its holder removed it while we waited
    }
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
    if (fd_ < 0) return;
    ::unlinkat(dir_.fd, lock_name, 0);
    ::close(fd_);
    fd_ = -1;
}

Publishing::Publishing(const OutputDir& dir, bool lock_optional)
    : lock_(dir, lock_optional), block_(std::make_unique<SignalBlock>()) {}

void FolderLock::throw_if_unlocked() const {
    if (lock_error_ != 0) fail_lock(dir_, lock_error_);
}

Publishing::~Publishing() {
    lock_.release();
    block_.reset();
}
