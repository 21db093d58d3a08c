#include "cli.hpp"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "os.hpp"

Args parse_args(int argc, const char* const* argv) {
    Args args;
    int pos = 1;
    if (argc >= 2 && std::string_view(argv[1]) == "-s") {
        args.silent = true;
        pos = 2;
    }
    // Exactly two words must follow the optional flag: "-s a b" passes, "-s a" throws.
    if (argc - pos != 2)
        throw std::runtime_error("Usage: ambergel [-s] SOURCE DESTFOLDER");
    args.source = argv[pos];
    args.dest_folder = argv[pos + 1];
    return args;
}

SourceKind source_kind(const std::string& source) {
    os::Status status;
    if (const os::Error err = os::status_of(os::path_of(source), true, status)) {
        if (err == ENOENT || err == ENOTDIR) return SourceKind::missing;
        throw std::filesystem::filesystem_error("cannot get file status", os::path_of(source),
                                                std::error_code(err, std::generic_category()));
    }
    if (status.kind == os::Kind::regular) return SourceKind::file;
    if (status.kind == os::Kind::folder) return SourceKind::folder;
    return SourceKind::other;
}
