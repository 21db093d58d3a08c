#pragma once
// The tree unit: DEST/_stem.hpp declaring recreate_tree and DEST/_stem.cpp carrying
// every regular file below a folder and the code that restores the whole tree.
#include <string>

// Writes the tree unit for the folder `source` into `dest_folder`; failures as for
// generate_file_code.
void generate_folder_code(const std::string& source, const std::string& dest_folder, bool silent);
