#include "cli.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "os.hpp"

Args parse_args(int argc, const char* const* argv) {
    Args args;
    int pos = 1;
    if (argc >= 2 && std::string_view(argv[1]) == "-s") {
        args.silent = true;
        pos = 2;
    }
    if (argc - pos != 2)
        throw std::runtime_error("Usage: ambergel [-s] SOURCE DESTFOLDER");
    args.source = argv[pos];
    args.dest_folder = argv[pos + 1];
    return args;
}

SourceKind source_kind(const std::string& source) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(os::path_of(source), ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return SourceKind::missing;
    if (ec) throw fs::filesystem_error("cannot get file status", os::path_of(source), ec);
    if (fs::is_regular_file(status)) return SourceKind::file;
    if (fs::is_directory(status)) return SourceKind::folder;
    return SourceKind::other;
}
