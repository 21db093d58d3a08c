/*
 * Makes runs that write into one folder wait for each other by locking a file there, and ties that
 * lock to the holding back of signals. Whether file_ is open tells release() if there is a lock to
 * give up, while lock_error_ keeps the reason an optional lock was not taken.
 */
#include "folder_lock.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "names.hpp"
#include "temp_files.hpp"

namespace {

// Names the lock file, the path that failed.
[[noreturn]] void fail_lock(const OutputDir& dir, const std::string& name, int err) {
    throw std::filesystem::filesystem_error("cannot lock directory", os::path_of(join_path(dir.path, name)),
                                            std::error_code(err, std::generic_category()));
}

}  // namespace

// Keeps a reference to `dir`, which must outlive the lock.
FolderLock::FolderLock(const OutputDir& dir, bool optional, std::string name) : dir_(dir), name_(std::move(name)) {
    for (;;) {
        if (const os::Error err = os::open_lock_file(dir.folder, name_, file_)) {
            // A folder where no lock file can be made (read-only, no write permission).
            if (optional && (err == EROFS || err == EACCES || err == EPERM)) {
                lock_error_ = err;
                return;
            }
            fail_lock(dir, name_, err);
        }
        if (const os::Error err = os::lock(file_)) {
            file_.close();
            if (os::no_locks_here(err)) return;
            fail_lock(dir, name_, err);
        }
        os::Status held, named;
        // Say we waited on inode 7, its holder removed it and another run created inode 8 under
        // the name: our lock on 7 excludes nobody, so the loop opens the name again.
        if (os::status(file_, held) == 0 && os::status_at(dir.folder, name_, named) == 0 &&
            held.stamp.dev == named.stamp.dev && held.stamp.ino == named.stamp.ino)
            return;
        file_.close();  // its holder removed it while we waited
    }
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
    if (!file_.is_open()) return;
    // Removed while still locked; closing first would let another run lock the file and then lose
    // its name to this removal.
    os::remove_at(dir_.folder, name_);
    file_.close();
}

Publishing::Publishing(const OutputDir& dir, bool lock_optional)
    : lock_(dir, lock_optional), hold_(std::make_unique<os::Uninterrupted>()) {}

void FolderLock::throw_if_unlocked() const {
    if (lock_error_ != 0) fail_lock(dir_, name_, lock_error_);
}

Publishing::~Publishing() {
    // Released by hand because members are destroyed in reverse order, which would end hold_
    // first. The later ~FolderLock then finds the file closed and does nothing.
    lock_.release();
    hold_.reset();
}
