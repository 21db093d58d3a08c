// ambergel [-s] SOURCE DESTFOLDER: writes a C++ unit that restores SOURCE.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "file_unit.hpp"
#include "os.hpp"
#include "tree_unit.hpp"

namespace {

// Returns 0 only once a generator has returned. A missing source and one of another kind each get
// a message and 1, while an exception thrown by the calls here passes through to main.
int run(int argc, const char* const* argv) {
    const Args args = parse_args(argc, argv);

    switch (source_kind(args.source)) {
    case SourceKind::missing:
        std::cerr << "Source does not exist: " << args.source << std::endl;
        return 1;
    case SourceKind::file:
        generate_file_code(args.source, args.dest_folder, args.silent);
        return 0;
    case SourceKind::folder:
        generate_folder_code(args.source, args.dest_folder, args.silent);
        return 0;
    case SourceKind::other:
        break;
    }
    std::cerr << "Source is neither a file nor a directory: " << args.source << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args = os::arguments(argc, argv);
        std::vector<const char*> words;
        for (const std::string& arg : args) words.push_back(arg.c_str());
        return run(static_cast<int>(words.size()), words.data());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
