// site PATH...: prints the bytes of each path as the program looks it up, below
// static/ (the assets folder) and gen/ (a file this build writes).
#include <iostream>

#include "_site.hpp"

int main(int argc, char** argv) {
    int missing = 0;
    for (int i = 1; i < argc; ++i) {
        if (const recreate_site::file* f = recreate_site::find(argv[i]))
            std::cout << f->bytes;
        else
            ++missing, std::cerr << argv[i] << ": not embedded\n";
    }
    return missing == 0 ? 0 : 1;
}
