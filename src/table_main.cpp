// ambergel-table [-s] [--compress zstd] [--name NAME] [--sources LIST] [--] ...: writes the table form of
// the unit of SOURCE, a file or a folder (the companion's unit mode, on PATH).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "deps_cli.hpp"
#include "os.hpp"

namespace {

// Goes to standard error for a wrong command line, and to standard output ahead of the help for
// --help.
constexpr const char* usage =
    "Usage: ambergel-table [-s] [--no-restore] [--compress zstd [--dictionary FILE]] [--name NAME] [--] SOURCE DESTFOLDER\n"
    "       ambergel-table [-s] [--no-restore] [--compress zstd [--dictionary FILE]] --name NAME --sources LIST [--]\n"
    "                      DESTFOLDER";

// A raw string: its line breaks and indentation are printed just as they stand here.
constexpr const char* help = R"(Writes DESTFOLDER/_<stem>.hpp and _<stem>.cpp: the table form of a unit that
embeds SOURCE, a file or a folder (one table of files sorted by path, their
bytes in string literals), with recreate_file or recreate_tree, files() and
find(). The stem is the last name of SOURCE less its last extension.

  -s           print no report line
  --no-restore the files in memory alone: no restore, and nothing that needs a
               heap, exceptions or I/O (for firmware)
  --compress zstd
               store each file as a zstd frame where that is smaller, with a
               dictionary trained on the files; read() gives a file's own bytes
  --dictionary FILE
               the dictionary to use, or where to keep the one trained when
               FILE is missing (so that later runs compress alike)
  --name NAME  name the unit _NAME.hpp, namespace recreate_NAME
  --sources LIST
               embed the sources that LIST names, one tree: a line "source PATH"
               a source, each followed by its "prefix P" and "whence DIR" lines
               where given (see ambergel(1))
  --help       print this help and exit
  --version    print the version and exit
)";

}  // namespace

// Puts "unit" where the program's own name stood, so that "ambergel-table -s img out" reaches
// parse_unit as unit, -s, img, out.
int main(int argc, char** argv) {
    std::vector<std::string> words{"unit"};
    const std::vector<std::string> args = os::arguments(argc, argv);
    words.insert(words.end(), args.begin() + 1, args.end());
    // Answered here only as the sole argument; beside other words, either option goes on to
    // parse_unit.
    if (words.size() == 2 && (words[1] == "--help" || words[1] == "--version")) {
        if (words[1] == "--help")
            std::cout << usage << "\n" << help;
        else
            std::cout << "ambergel-table " << AMBERGEL_VERSION << "\n";
        // Flushed before the stream is tested, since text still in the buffer could fail later; a
        // failed write then gives the status 1.
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    try {
        // The result of run_unit is the exit status. Parsing stands inside the try as well, so its
        // errors also end in a message and the status 1.
        return run_unit(parse_unit(words));
    } catch (const UnitUsageError&) {
        // Caught ahead of std::exception, so that a wrong command line shows the usage and not an
        // error's text.
        std::cerr << usage << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "ambergel-table: " << e.what() << std::endl;
        return 1;
    }
}
