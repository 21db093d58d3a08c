#pragma once
// A unit of several sources, files and folders, each under the names the program
// looks its files up by: the list a build gives, and the files it names.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "os.hpp"

// One source: a file or a folder, whose files are named below `prefix` (none
// by default): without `whence`, a folder's files at their paths inside it and
// a file under its own name; with `whence`, at their paths relative to it.
struct UnitSource {
    std::filesystem::path path;
    std::string prefix;
    std::filesystem::path whence;  // empty: none
};

// The sources listed in a file of lines: "source PATH" starts a source, and
// "prefix P" and "whence DIR" lines after it give its prefix and base. A path
// cannot hold a line feed. Throws std::runtime_error, naming the line, for a
// line of another form, a prefix that is not a relative path of names (no
// "", ".", ".." or "\"), or a list of no source.
std::vector<UnitSource> read_sources(const std::filesystem::path& list);
// The list as the text of such a file.
std::string sources_text(const std::vector<UnitSource>& sources);

// The name below which a source puts its files (a folder's path below it
// follows after a "/"; "" for a folder without whence or prefix), or the name
// of a file source's one file. Throws for a source outside its whence.
std::string source_base(const UnitSource& source, bool folder);

// Whether the source is a folder (else a regular file, as links lead): throws
// std::runtime_error for a missing source or one of another kind.
bool source_is_folder(const UnitSource& source, os::Status& status);

// A file of the sources: its name in the unit, its path on disk and its state.
struct SourcedFile {
    std::string rel;
    std::filesystem::path path;
    os::Status status;
};

// Every regular file of the sources, in the order of their names' bytes.
// Throws std::runtime_error for a missing source or one of another kind, and,
// in one line naming the path and both sources, for two files of one name.
std::vector<SourcedFile> gather_sources(const std::vector<UnitSource>& sources);

// Refuses, in one line naming the path and both sources, two names of `named`
// (each with the index of its source, sorted by name) that are one.
void refuse_names_twice(const std::vector<std::pair<std::string, std::size_t>>& named,
                        const std::vector<UnitSource>& sources);
