#pragma once
// The operating-system calls that differ between Linux and plain POSIX, behind one
// small interface; a port implements this header once. os_linux.cpp uses what
// Linux offers; os_posix.cpp answers "unsupported" where POSIX has nothing, and the
// callers then take their portable route (named temporaries, a backup link, a copy
// by reading and writing). Calls that can fail return -1 with errno set, or an
// errno value, as each says.
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

namespace os {

// An unnamed temporary file in the folder dir_fd, open for writing: a descriptor,
// or -1 with errno set (EOPNOTSUPP, EISDIR or EINVAL where the folder or the
// platform has none).
int open_unnamed_file(int dir_fd);

// The ways an unnamed file can be given a name.
enum class LinkRoute { empty_path, proc_fd };

// Gives the unnamed file fd the name `name` in dir_fd: 0, or an errno value.
int link_unnamed_file(int dir_fd, int fd, const char* name, LinkRoute route);

// Swaps the files at two names of dir_fd in one step: 0, or an errno value
// (EINVAL, ENOSYS or EOPNOTSUPP where no such swap exists; ENOENT when `to` is
// missing).
int exchange(int dir_fd, const char* from, const char* to);

// Copies up to n bytes from `in` at *in_offset (advanced by the count) to the
// position of `out`, without passing them through the process: the count, or -1
// with errno (EXDEV, EINVAL, ENOSYS or EOPNOTSUPP: copy by reading and writing).
ssize_t copy_range(int in, off_t* in_offset, int out, std::size_t n);

// A folder that may be searched and written but not listed, opened for lookups
// only: a descriptor, or -1 with errno where the platform cannot open it so.
int open_folder_for_lookups(const char* path);

// A file's modification and status-change times, in nanoseconds.
std::int64_t mtime_ns(const struct stat& st);
std::int64_t ctime_ns(const struct stat& st);

}  // namespace os
