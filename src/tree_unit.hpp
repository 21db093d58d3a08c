#pragma once
// The tree unit: DEST/_stem.hpp declaring recreate_tree and DEST/_stem.cpp carrying
// every regular file below a folder and the code that restores the whole tree.
#include <string>
#include <vector>

// Writes the tree unit for the folder `source` into `dest_folder`; failures as for
// generate_file_code.
void generate_folder_code(const std::string& source, const std::string& dest_folder, bool silent);

// The tree unit _<stem> of the files `rels` below `root` (a part's list), in that
// order: the text the tool writes for a folder named stem that lists them so.
// A file gone since the list was made is left out, as a walk would.
void generate_seed_part(const std::string& stem, const std::string& root, const std::vector<std::string>& rels,
                        const std::string& dest_folder, bool silent);

// A tree cut into seed parts, as one unit: DEST/_<stem>.hpp is the tree unit's own
// header, and DEST/_<stem>.cpp restores every part of `part_stems`, in that order
// (each whatever the others returned); every part's header is written first, the
// text each part's run writes.
void generate_seed_aggregate(const std::string& stem, const std::string& dest_folder,
                             const std::vector<std::string>& part_stems);

// A file unit under another name, NAME, that restores the one-file tree unit
// _ambergel_file_<NAME> (the file under its own name): DEST/_<NAME>.hpp and .cpp.
void generate_file_alias(const std::string& name, const std::string& dest_folder);
