#pragma once
// What identifies one state of a file: which file it is, its size and its times.
// Two equal stamps mean nothing has written to or replaced the file in between.
#include <cstdint>
#include <string_view>

#include "digest.hpp"

struct FileStamp {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// Continues the FNV-1a digest `h` of a listing with one entry: its name (and the
// byte after it, so that names cannot run together), inode, size and time.
inline std::uint64_t mix_entry(std::uint64_t h, std::string_view name, const FileStamp& state) {
    const auto mix = [&](const void* data, std::size_t n) {
        h = fnv1a_update(h, static_cast<const unsigned char*>(data), n);
    };
    mix(name.data(), name.size());
    mix("", 1);
    mix(&state.ino, sizeof state.ino);
    mix(&state.size, sizeof state.size);
    mix(&state.mtime_ns, sizeof state.mtime_ns);
    return h;
}

