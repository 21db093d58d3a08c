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

// The time the file clock must pass before a state seen now can stand for the
// file as a unit embeds it: until the state's own clock tick has ended, a second
// write of the same size leaves the same size and times. A check that saw such
// a state waits for it (a tick, a few milliseconds), so that whatever reads the
// file after the check reads what the state stands for, and a write from then on
// moves a time. A time of whole seconds is of a file system that keeps no finer
// ones, where a tick may last up to two seconds.
inline std::int64_t settles_at(const FileStamp& state) {
    const std::int64_t newest = state.mtime_ns > state.ctime_ns ? state.mtime_ns : state.ctime_ns;
    return newest % 1000000000 == 0 ? newest + 1999999999 : newest;
}

