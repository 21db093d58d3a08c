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
// byte after it, so that names cannot run together), which file it is, its size
// and its times (the change time moves with a chmod, and with a write whose
// modification time was put back).
inline std::uint64_t mix_entry(std::uint64_t h, std::string_view name, const FileStamp& state) {
    const auto mix = [&](const void* data, std::size_t n) {
        h = fnv1a_update(h, static_cast<const unsigned char*>(data), n);
    };
    mix(name.data(), name.size());
    mix("", 1);
    mix(&state.dev, sizeof state.dev);
    mix(&state.ino, sizeof state.ino);
    mix(&state.size, sizeof state.size);
    mix(&state.mtime_ns, sizeof state.mtime_ns);
    mix(&state.ctime_ns, sizeof state.ctime_ns);
    return h;
}

// Whether a state seen when the file clock read `since_ns` may hide a change
// made after it: a time not older than that moment, in whose clock tick a second
// write of the same size leaves the same times. A stamp holding such a state
// must not match the next check's (the files are read again then). A time of
// whole seconds is of a file system that keeps no finer ones, where a tick may
// last up to two seconds.
inline bool racy(const FileStamp& state, std::int64_t since_ns) {
    const std::int64_t newest = state.mtime_ns > state.ctime_ns ? state.mtime_ns : state.ctime_ns;
    const std::int64_t tick = newest % 1000000000 == 0 ? 2000000000 : 1;
    return newest + tick > since_ns;
}

