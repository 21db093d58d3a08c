#include "cli.hpp"

#include <stdexcept>
#include <string_view>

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
