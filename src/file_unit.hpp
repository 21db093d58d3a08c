#pragma once
// The single-file unit: DEST/_stem.hpp declaring recreate_file and DEST/_stem.cpp
// carrying the file's bytes, length and digest and the restore code.
#include <string>

// Writes the unit for the regular file `source` into `dest_folder` (created with its
// parents) and, unless silent, prints the report line. Throws std::runtime_error for
// a source name that cannot form a unit and std::filesystem::filesystem_error for any
// read or write failure; the files of an earlier unit then stay as they were.
void generate_file_code(const std::string& source, const std::string& dest_folder, bool silent);
