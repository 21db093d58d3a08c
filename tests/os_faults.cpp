/*
 * Stands in for a handful of file system calls: each wrapper looks at one shared set of switches,
 * then either sets errno and returns -1 as the kernel would, or forwards to the real call. The
 * wrappers also record what they saw, and one rule links two of them: a rename can be made to
 * depend on an earlier fsync of the same file.
 */
#include "os_faults.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os_faults {

Faults& faults() {
    static Faults state;
    return state;
}

int openat(int dir_fd, const char* path, int flags, mode_t mode) {
    // O_TMPFILE contains the O_DIRECTORY bit on Linux, so the whole mask is compared; a plain bit
    // test would also catch ordinary directory opens.
    if (faults().no_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dir_fd, path, flags, mode);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    // Links made with either flag pass through, since that is how an unnamed file gets its name
    // from a descriptor.
    if (faults().no_hard_link && (flags & AT_EMPTY_PATH) == 0 && (flags & AT_SYMLINK_FOLLOW) == 0) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(from_dir, from, to_dir, to, flags);
}

namespace {

// The faults of a rename onto `to`; 0, or the errno it fails with.
int rename_fault(int from_dir, const char* from, const char* to) {
    Faults& f = faults();
    ++f.renames;
    if (!f.fail_rename_onto.empty() && f.fail_rename_onto == to) {
        // Cleared on use, so a second rename onto the same name goes through.
        f.fail_rename_onto.clear();
        return EPERM;
    }
    if (f.renames_need_sync && to[0] == '_') {
        struct stat st{};
        // The file is looked up by device and inode, because fsync saw only a descriptor and no
        // name.
        if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0 || !f.synced.count({st.st_dev, st.st_ino}))
            return EIO;
    }
    return 0;
}

}  // namespace

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (const int err = rename_fault(from_dir, from, to)) {
        errno = err;
        return -1;
    }
    return ::renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    // Refused before rename_fault runs, so this attempt is not counted and does not use up
    // fail_rename_onto.
    if (faults().no_exchange && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    if (const int err = rename_fault(from_dir, from, to)) {
        errno = err;
        return -1;
    }
    return ::renameat2(from_dir, from, to_dir, to, flags);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t n, unsigned int flags) {
    if (faults().no_copy_range) {
        errno = EXDEV;
        return -1;
    }
    return ::copy_file_range(in, in_offset, out, out_offset, n, flags);
}

ssize_t write(int fd, const void* data, std::size_t n) {
    Faults& f = faults();
    ++f.writes;
    if (f.writes_stall && n > 0) return 0;
    // With a limit of 4, a caller that loops over 10 bytes gets 4, 4 and 2.
    if (f.write_limit > 0) n = std::min(n, f.write_limit);
    return ::write(fd, data, n);
}

int fsync(int fd) {
    Faults& f = faults();
    // Returns before the file is recorded, so it still counts as unsynced for later renames.
    if (f.fail_sync) {
        errno = EIO;
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0) f.synced.insert({st.st_dev, st.st_ino});
    return ::fsync(fd);
}

}  // namespace os_faults
