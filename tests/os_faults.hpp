#pragma once
// The tests' double of the system calls that the OS layer lets a test fault (as
// AMBERGEL_OS_CALL names them): each passes the call on, unless the test set a
// fault for it, and the tool's own code then meets that fault in the test's
// process. Faults::reset() before each use; a fixture does it.
#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include <sys/types.h>

namespace os_faults {

struct Faults {
    bool no_unnamed = false;       // O_TMPFILE opens fail with EOPNOTSUPP
    bool no_exchange = false;      // RENAME_EXCHANGE fails with EINVAL
    bool no_hard_link = false;     // a hard link of a named file fails with EPERM
    bool no_copy_range = false;    // copy_file_range fails with EXDEV
    std::string fail_rename_onto;  // the first rename onto this name fails with EPERM
    std::size_t write_limit = 0;   // each write writes at most this many bytes (0: all)
    bool writes_stall = false;     // a write writes nothing and says so (returns 0)
    bool fail_sync = false;        // fsync fails with EIO
    bool renames_need_sync = false;  // a rename onto "_..." fails with EIO unless the file was synced

    // What the calls saw.
    std::size_t writes = 0;
    std::size_t renames = 0;
    std::set<std::pair<dev_t, ino_t>> synced;

    void reset() { *this = Faults{}; }
};

Faults& faults();

int openat(int dir_fd, const char* path, int flags, mode_t mode = 0);
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int renameat(int from_dir, const char* from, int to_dir, const char* to);
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags);
ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t n, unsigned int flags);
ssize_t write(int fd, const void* data, std::size_t n);
int fsync(int fd);

}  // namespace os_faults
