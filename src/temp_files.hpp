#pragma once
// The output folder and the temporaries a run keeps in it. A named temporary is
// ".ambergel-<16 hex digits>.tmp", from a random base, so no user picks such a name
// by accident; it is locked (flock) by its run for as long as the run lives, so the
// lock, not a pid, tells a live run's file from a leftover in any PID namespace and
// on any host.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os.hpp"

struct OutputDir {
    os::Folder folder;
    std::string path;      // as the user named it, for messages
    bool listable = true;  // false for a folder opened for lookups only
    bool probed = false;                     // whether `unnamed` is known yet
    bool cleaned = false;                    // whether leftovers were removed in this run
    std::optional<os::LinkRoute> unnamed;    // how unnamed temporaries get a name; none: named ones
    std::uint64_t name_base = 0;
    std::uint64_t next_temp = 0;

    // Opens dest_folder (which must exist); throws std::filesystem::filesystem_error.
    explicit OutputDir(const std::string& dest_folder);
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;
};

inline constexpr std::size_t buffer_size = 1 << 20;

[[noreturn]] void fail_dir(const OutputDir& dir, const char* what, int err);

// A fresh temporary name in the folder.
std::string next_temp_name(OutputDir& dir);
// Whether `file`, just created under a name, is now locked by this run: a cleaner
// may have taken it in the instant before.
bool claim(const os::File& file);
// Removes the temporaries that no live run holds. Call under the folder's lock.
void remove_stale_temps(const OutputDir& dir);
// Copies the first `length` bytes of `in` to the position of `out`: in the kernel
// where it can, else by reading and writing through `scratch`. `copied` gets the
// count (less where `in` ends or cannot be read); an error is writing's.
os::Error copy_bytes(const os::File& in, const os::File& out, std::uint64_t length, std::string& scratch,
                     std::uint64_t& copied);
