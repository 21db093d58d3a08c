#pragma once
// A tree's entries as a depfile that Ninja (through CMake's depfile transform),
// Make and Meson read: "TARGET: dep ...". A path the grammar cannot carry is
// listed as a link LINKDIR/<n> to it, since build tools look through a link at
// the file's time.
#include <filesystem>
#include <string>
#include <vector>

// Whether `inner` is `outer` or lies below it, as the two resolve now.
bool lies_in(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether a depfile can spell `path` as it is.
bool spellable(const std::string& path);
// A path as a depfile gives it: as it is, or on Windows with "/" for "\\"
// (C:/data/a.txt), which Ninja reads as one path.
std::string depfile_form(const std::filesystem::path& path);

// Throws std::runtime_error for a link folder that holds anything but this
// companion's links, or lies inside `source` (its links would join the tree).
void check_link_dir(const std::filesystem::path& link_dir, const std::filesystem::path& source);

// Writes the depfile (only where it changed) and the links it needs in link_dir,
// removing stale ones; link_dir is written as given. Entries that neither their
// path nor link_dir can spell are named on standard error, untracked.
void write_depfile(const std::filesystem::path& depfile, const std::string& target,
                   const std::filesystem::path& link_dir, const std::filesystem::path& source,
                   const std::vector<std::filesystem::path>& entries);
