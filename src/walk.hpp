#pragma once
// The walk of a tree, as the tree unit and the companion ambergel-deps both see it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_stamp.hpp"
#include "os.hpp"

// One folder's entries, in the order the file system lists them: each name, and
// whether the listing says the entry is a folder (a link is not one; no stat is
// made where the listing knows). Every walk below lists folders with this.
// Throws std::filesystem::filesystem_error "cannot open directory" naming the
// folder where it cannot be opened or read.
using FolderEntry = os::Listed;
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

// Calls visit(path, rel, st) for each regular file below root, depth first, in the
// order the file system lists entries; rel is the path below root joined with "/",
// status the file's (through a link). Links to files count as files; links to
// folders are not descended; dangling links are skipped. Throws
// std::filesystem::filesystem_error for a folder that cannot be opened or an entry
// whose type cannot be told (a loop of links, no permission). visit_folder, when
// given, is called for each folder below root before its entries.
void walk_dir(const std::filesystem::path& root,
              const std::function<void(const std::filesystem::path& path, const std::string& rel,
                                       const os::Status& status)>& visit,
              const std::function<void(const std::filesystem::path& folder)>& visit_folder = {});

// The same walk, remembering what it saw: `memory` holds, as text, what the last
// walk of root saw ("" for nothing), and gets what this one saw; returns whether
// that differs (else `memory` is left as it was). A folder that is
// still the same folder with the same change time (so no entry was added to it,
// removed or renamed since) is not listed again: each entry it had is looked at
// again (a stat a file), and where one changed kind (a file gone, a link that
// dangled now leads to a file) the folder is listed anew. So the stamps are
// those of now, as the plain walk's. visit gets each file's path below root
// (joined with "/") and its state: no path is built for a file. Files of a folder come before its
// subfolders; visit_folder is called for every folder below root.
bool walk_dir_remembered(const std::filesystem::path& root,
                         const std::function<void(const std::string& rel, const FileStamp& stamp)>& visit,
                         const std::function<void(const std::filesystem::path& folder)>& visit_folder,
                         std::string& memory);

// Whether `inner` is `outer` or lies below it, as the two resolve now.
bool lies_in(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Calls work(i) for every i below n, on up to 16 threads; work must not throw.
void for_each_index(std::size_t n, const std::function<void(std::size_t)>& work);
