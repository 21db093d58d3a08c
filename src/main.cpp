// ambergel [-s] SOURCE DESTFOLDER: writes a C++ unit that restores SOURCE.
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli.hpp"
#include "file_unit.hpp"
#include "tree_unit.hpp"

namespace fs = std::filesystem;

namespace {

int run(int argc, const char* const* argv) {
    const Args args = parse_args(argc, argv);

    std::error_code ec;
    const fs::file_status status = fs::status(args.source, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        std::cerr << "Source does not exist: " << args.source << std::endl;
        return 1;
    }
    if (ec) throw fs::filesystem_error("cannot get file status", args.source, ec);

    if (fs::is_regular_file(status)) {
        generate_file_code(args.source, args.dest_folder, args.silent);
        return 0;
    }
    if (fs::is_directory(status)) {
        generate_folder_code(args.source, args.dest_folder, args.silent);
        return 0;
    }
    std::cerr << "Source is neither a file nor a directory: " << args.source << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
