// Reads a file of the embedded folder in memory, lists them all, and restores
// the folder below the one given.
#include <iostream>
#include "_assets.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (const recreate_assets::file* page = recreate_assets::find("index.html"))
        std::cout << page->path << " holds " << page->bytes.size() << " bytes\n";
    for (const recreate_assets::file& each : recreate_assets::files()) std::cout << each.path << "\n";
    recreate_assets::recreate_tree(argv[1]);  // one status line a file
}
