// ambergel-deps: the companion that build systems run around the tool for a
// tree, its modes parsed and run by deps_cli (man/ambergel-deps.1 is the
// reference):
//
//   stamp      the check of a tree that is one unit, on every build: rewrites
//              STAMPFILE only where the tree's files changed;
//   partition  the check of a tree in parts, on every build: sorts the files
//              into their parts and rewrites the stamps of parts that changed;
//   part       writes one part's unit from the sort's list of its files;
//   unit       writes the table unit of a file or a folder;
//   plan       plans a tree at the configure (or, with --ninja, writes its
//              rules for a Ninja file to include);
//   alias      writes the seed unit of a file under another name;
//   names      prints the names a build gives a unit and its parts.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "deps_cli.hpp"
#include "os.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::arguments(argc, argv);
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "--version")) {
        if (args[1] == "--help")
            std::cout << UsageError().what() << "\n";
        else
            std::cout << "ambergel-deps " << AMBERGEL_VERSION << "\n";
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    try {
        return run_deps_command(parse_deps_args(std::vector<std::string>(args.begin() + 1, args.end())));
    } catch (const UsageError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "ambergel-deps: " << e.what() << std::endl;
        return 1;
    }
}
