#pragma once
// What identifies one state of a file: which file it is, its size and its times.
// Two equal stamps mean nothing has written to or replaced the file in between.
#include <cstdint>

#include <sys/stat.h>

#include "os.hpp"

struct FileStamp {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

inline FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), os::mtime_ns(st), os::ctime_ns(st)};
}
