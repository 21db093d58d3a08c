#pragma once
// The command line: ambergel [-s] SOURCE DESTFOLDER.
#include <string>

struct Args {
    bool silent = false;      // first argument was exactly "-s"
    std::string source;       // file or folder to embed, as typed
    std::string dest_folder;  // folder that receives the unit, as typed
};

// Parses argv. "-s" is an option only in first place; every other word is a path.
// Throws std::runtime_error("Usage: ambergel [-s] SOURCE DESTFOLDER") on a wrong count.
Args parse_args(int argc, const char* const* argv);

// What a source is, following symbolic links.
enum class SourceKind { missing, file, folder, other };

// Missing means no such entry or a path component that is not a folder; any other
// failure of the query throws std::filesystem::filesystem_error.
SourceKind source_kind(const std::string& source);
