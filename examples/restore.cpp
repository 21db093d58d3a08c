// restore OUT: writes config.json and the assets tree below OUT.
#include <filesystem>
#include <iostream>
#include <string>

#include "_assets.hpp"
#include "_config.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: restore OUT\n";
        return 2;
    }
    const std::string out = argv[1];
    try {
        // Makes OUT with any missing parents; a folder already there is no error. A
        // filesystem_error from this or the next two calls ends in exit status 1.
        std::filesystem::create_directories(out);
        recreate_config::recreate_file(out);
        recreate_assets::recreate_tree(out + "/assets");
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
