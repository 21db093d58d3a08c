// restore-parted OUT: writes the assets tree, embedded in parts, below OUT.
#include <filesystem>
#include <iostream>

#include "_parted.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: restore-parted OUT\n";
        return 2;
    }
    try {
        recreate_parted::recreate_tree(argv[1]);
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
