// ambergel-deps: the companion that tells a build what a tree unit depends on,
// SOURCE as ambergel walks it: every folder (whose time changes when an entry is
// added or removed) and every regular file.
//
//   ambergel-deps depfile DEPFILE TARGET LINKDIR SOURCE [-- COMMAND ...]
//     writes a Make-style depfile "TARGET: dep ..." as Ninja and Meson read it,
//     then runs COMMAND (typically ambergel itself) and exits with its status;
//     when the tree changed while COMMAND ran, it removes TARGET, so that the
//     next build runs it again. A
//     path that Ninja's depfile grammar, read through CMake's depfile transform,
//     cannot carry (";", ":", quotes, backslash, "$", "#", line breaks, ...) is
//     listed as a symbolic link LINKDIR/<n> to it: build tools look through a
//     link at the file's time. LINKDIR is written as given, so a relative one
//     (relative to the build's working folder) is always spellable. It holds only
//     these links, and the stale ones are removed; a LINKDIR that holds anything
//     else, or lies inside SOURCE, is refused before anything is changed.
//   ambergel-deps stamp STAMPFILE SOURCE
//     writes STAMPFILE, a digest of the names, sizes, times and inodes of the
//     tree, only when it differs from the one there: a rule that depends on the
//     stamp reruns exactly when the tree changed, whatever its names.
//   ambergel-deps folders STAMPFILE SOURCE
//     writes STAMPFILE, a listing of every folder of the tree (the tree's own
//     looked up through a link): its path, inode and change time, only when it
//     differs from the one there. Cheap enough for every build (one stat per
//     folder listed last time; the tree is listed again only when one of them
//     changed), it sees what no time a build tool reads reveals: an entry added
//     to a folder whose time was set back, a tree replaced by a copy that kept
//     its times, a source link pointed elsewhere.
//   ambergel-deps partition PLAN SOURCE PARTDIR [DEPFILE TARGET LINKDIR]
//     puts each file of SOURCE into a part, as PLAN says (a range of paths, kept
//     in PARTDIR/<prefix>bounds from sort to sort, or a part of its own), and
//     writes PARTDIR/<prefix><n>.list, the paths below SOURCE of exactly its
//     files, and PARTDIR/<prefix><n>.stamp, as the stamp mode does, each only
//     when that part changed; and, when asked, a depfile of the tree's folders
//     (whose times change when a file is added or removed: each part's own
//     depfile, of its files, sees the edits), having set TARGET's time to now
//     before the walk; a folder that changed during the sort removes TARGET.
//     When the plan no longer suits the tree, it touches the plan's resize file,
//     which the build watches to configure itself again. It also writes the
//     tree's aggregate unit, which spans the parts, as the plan's seed-stem and
//     seed-dest (or table-stem and table-dest) lines ask.
//   ambergel-deps unit [-s] [--name NAME] [--part-of STEM] [--code FILE] SOURCE DESTFOLDER
//     writes the table unit of SOURCE (a file or a folder) into DESTFOLDER, named
//     after NAME when given (_NAME.hpp, recreate_NAME), else as ambergel names it,
//     and prints the report line unless -s. A part of a tree cut into parts
//     takes its types from the tree's header _STEM.hpp, which the partition
//     writes, as the plan's table-stem and table-dest lines ask. With --code,
//     files(), find() and the restore go to DESTFOLDER/FILE, apart from the data.
//   ambergel-deps part [-s] [--slices K] PLAN TREE PARTDIR N [DEPFILE TARGET LINKDIR]
//     writes the unit of part N of TREE, of the form and into the folder that
//     PLAN gives, from the part's list (TREE sorted again first where that list
//     is gone or no longer the one its stamp names), and prints the report line
//     unless -s; and, when asked, a depfile of the part's files (the first of K
//     slices of them) for TARGET, which it sets to now first and removes when
//     one of them changed meanwhile.
//   ambergel-deps watch PLAN TREE PARTDIR N SLICE SLICES DEPFILE TARGET LINKDIR
//     writes a depfile of slice SLICE of the SLICES even slices of part N's
//     files, for TARGET, which it sets to now first.
//   ambergel-deps names SOURCE [--name NAME | --stem STEM]
//     prints the names a build gives the unit of SOURCE (or of NAME, checked as
//     --name is, or of STEM as it is): "stem S", "namespace N", "parts P",
//     "part-namespace Q" and "code C", a line each.
//   ambergel-deps alias NAME DESTFOLDER
//     writes the seed unit _NAME.hpp/.cpp whose recreate_file restores the
//     one-file tree unit _ambergel_file_NAME: a file under another name.
//   ambergel-deps cost PART_SIZE BYTE_COST SOURCE
//     prints what the tree costs to compile and which files get a part of their
//     own, for the configure of a tree that may be cut into parts.
//   --part-size N FILE, right after depfile or stamp, touches FILE when the
//     tree, as one unit, outgrows a part of size N (costs more than 5/4 of it);
//     --byte-cost N there sets
//     the bytes that cost one (7168 for the seed form, as by default).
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
