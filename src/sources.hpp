#pragma once
// A unit of several sources, files and folders, each under the names the program
// looks its files up by: the list a build gives, and the files it names.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "file_stamp.hpp"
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

// The sources of a tree's steps: the folder `given`, as one source under no
// names of its own, or, where `listed`, the sources that the list `given` names.
std::vector<UnitSource> tree_sources(const std::filesystem::path& given, bool listed);

// The sources that stand now, for a plan made before the build: a file source
// that a rule of the build writes may not stand yet (one source always counts).
std::vector<UnitSource> standing_sources(const std::vector<UnitSource>& sources);

// Whether the source is a folder (else a regular file, as links lead): throws
// std::runtime_error for a missing source or one of another kind.
bool source_is_folder(const UnitSource& source, os::Status& status);

// A file of the sources: its name in the unit, its path on disk and its state.
struct SourcedFile {
    std::string rel;
    std::filesystem::path path;
    os::Status status;
};

// Calls visit(path, rel, status, n) for each regular file of the sources, as
// walk_dir finds a folder's, rel being its name in the unit and n its source's
// index. Throws as gather_sources does.
void walk_sources(const std::vector<UnitSource>& sources,
                  const std::function<void(const std::filesystem::path& path, const std::string& rel,
                                           const os::Status& status, std::size_t n)>& visit);

// The same walk remembered, as walk_dir_remembered does a folder: source n's
// memory is read from memory_of(n); returns the memories that changed, each
// with its file, for the caller to keep once it has what it needs. visit gets
// each file's name in the unit, its state and its source's index.
std::vector<std::pair<std::filesystem::path, std::string>> walk_sources_remembered(
    const std::vector<UnitSource>& sources, const std::function<std::filesystem::path(std::size_t n)>& memory_of,
    const std::function<void(const std::string& rel, const FileStamp& state, std::size_t n)>& visit);

// Where the files that `rels` name in the unit stand on disk: the one source
// that can give a name, or, where several can, the first that gives it as a
// regular file now (an empty path where none can or none does).
std::vector<std::filesystem::path> sourced_paths(const std::vector<UnitSource>& sources,
                                                 const std::vector<std::string>& rels);

// Every regular file of the sources, in the order of their names' bytes.
// Throws std::runtime_error for a missing source or one of another kind, and,
// in one line naming the path and both sources, for two files of one name.
std::vector<SourcedFile> gather_sources(const std::vector<UnitSource>& sources);

// Refuses, in one line naming the path and both sources, two names of `named`
// (each with the index of its source, sorted by name) that are one.
void refuse_names_twice(const std::vector<std::pair<std::string, std::size_t>>& named,
                        const std::vector<UnitSource>& sources);
