#pragma once
// The tree unit: DEST/_stem.hpp declaring recreate_tree and DEST/_stem.cpp carrying
// every regular file below a folder and the code that restores the whole tree.
#include <filesystem>
#include <functional>
#include <string>

// Calls visit(path, rel) for each regular file below root, depth first, in the order
// the file system lists entries; rel is the path below root joined with "/". Links
// to files count as files; links to folders are not descended; dangling links are
// skipped. Throws std::filesystem::filesystem_error for a folder that cannot be
// opened or an entry whose type cannot be told (a loop of links, no permission).
// visit_folder, when given, is called for each folder below root before its entries.
void walk_dir(const std::filesystem::path& root,
              const std::function<void(const std::filesystem::path& path, const std::string& rel)>& visit,
              const std::function<void(const std::filesystem::path& folder)>& visit_folder = {});

// Writes the tree unit for the folder `source` into `dest_folder`; failures as for
// generate_file_code.
void generate_folder_code(const std::string& source, const std::string& dest_folder, bool silent);
