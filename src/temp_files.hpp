#pragma once
// The output folder and the temporaries a run keeps in it. A named temporary is
// ".ambergel-<16 hex digits>.tmp", from a random base, so no user picks such a name
// by accident; it is locked (flock) by its run for as long as the run lives, so the
// lock, not a pid, tells a live run's file from a leftover in any PID namespace and
// on any host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "os.hpp"

// How a finished temporary gets its name in the folder.
enum class Route {
    unknown,     // not probed yet
    empty_path,  // an unnamed file, linked in through its descriptor
    proc_fd,     // an unnamed file, linked in through /proc/self/fd
    named,       // a named temporary from the start
};

struct OutputDir {
    os::Folder folder;
    std::string path;      // as the user named it, for messages
    bool listable = true;  // false for a folder opened for lookups only
    Route route = Route::unknown;
    std::uint64_t name_base = 0;
    std::uint64_t next_temp = 0;

    // Opens dest_folder (which must exist); throws std::filesystem::filesystem_error.
    explicit OutputDir(const std::string& dest_folder);
    ~OutputDir();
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
// Finds out, with an empty probe, how unnamed temporaries get a name here; sets err
// (and returns Route::unknown) for a folder where no file can be made.
Route probe_route(OutputDir& dir, int& err);
// Names the unnamed temporary `file` by the route: 0, or an errno value.
os::Error link_unnamed(const OutputDir& dir, const os::File& file, const std::string& name, Route route);
// Copies the first `length` bytes of `in` to the position of `out`: in the kernel
// where it can, else by reading and writing through `scratch`. `copied` gets the
// count (less where `in` ends or cannot be read); an error is writing's.
os::Error copy_bytes(const os::File& in, const os::File& out, std::uint64_t length, std::string& scratch,
                     std::uint64_t& copied);
