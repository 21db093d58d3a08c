#pragma once
// The companion's command line, a mode and its arguments, parsed in one place per
// mode into what that mode does, and run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "partition.hpp"
#include "table_unit.hpp"
#include "ninja_recipe.hpp"
#include "tree_plan.hpp"
#include "tree_sort.hpp"
#include "tree_steps.hpp"

// A command line that fits no mode; what() is the usage of every mode.
struct UsageError : std::runtime_error {
    UsageError();
};

// --part-size N FILE and --byte-cost N (or --form): FILE is touched (a
// configure asked for) when the tree, as one unit, outgrows a part of size N
// (split_above).
struct SizeCheck {
    std::uint64_t part_size = 0;  // 0: no check
    std::uint64_t per = seed_byte_cost;
    std::filesystem::path resize;
};

// stamp [options] STAMPFILE SOURCE: the check of a tree that is one unit, run on
// every build (check_tree); --unit FILE (any number) names a file of the unit,
// whose absence counts as a change.
struct StampMode {
    SizeCheck size;
    std::vector<std::filesystem::path> units;
    std::filesystem::path sources;  // --sources LIST: a unit of several sources, and no SOURCE
    std::filesystem::path stamp, source;
};

// partition PLAN SOURCE PARTDIR: the check of a tree in parts, run on every
// build (sort_tree).
struct PartitionMode {
    std::filesystem::path plan, source, part_dir;
};

// part [-s] PLAN TREE PARTDIR PART: the unit of a part of the tree (PART its
// number or its stem, as plan prints it), of the form the plan gives, written
// from the part's list (the tree sorted again first where the list is gone)
struct PartMode {
    bool silent = false;
    std::filesystem::path plan, tree, part_dir;
    std::string part;
};

// plan [--ninja FILE RULE OBJDIR | --meson | --cmake] table|seed PART_SIZE SOURCE
// PLAN RESIZE PREFIX STEM DEST: prints the parts' stems in the order their
// compiles should start, or an empty line for one unit; with --ninja, writes the
// tree's rules for a Ninja file to include into FILE instead (its objects
// compiled by RULE into OBJDIR).
struct PlanMode : PlanRequest {
    std::optional<NinjaRecipe> ninja;
    bool meson = false;  // --meson: prints the tree's steps for a Meson file (tree_steps)
    bool cmake = false;  // --cmake: prints a line a part, "N STEM NAMESPACE", in the same order
};

// check WORDS, the plan's words: the tree's check on every build, whichever
// shape its plan gave it (the sort of a tree in parts into DEST, else the
// stamp DEST/STEM.tree).
struct CheckMode : PlanRequest {};

// build WORDS N: unit N of the tree as its plan gave it (part N, or the one
// unit for N 0), silently.
struct BuildMode : PlanRequest {
    std::size_t unit = 0;
};

// unit [-s] [--name NAME] [--part-of STEM] SOURCE DESTFOLDER
using UnitMode = TableRequest;
// A unit mode's words that fit no unit mode; what() is its usage.
struct UnitUsageError : std::runtime_error {
    UnitUsageError();
};
// The unit mode from its words, "unit" first, and run.
UnitMode parse_unit(const std::vector<std::string>& args);
int run_unit(UnitMode request);

// seed [-s] NAME SOURCE DESTFOLDER: the tool's own unit of the folder SOURCE as
// the tool writes it for a folder named NAME
struct SeedMode {
    bool silent = false;
    std::string name, source, dest_folder;
};

// alias NAME DESTFOLDER: a seed file unit NAME over the one-file tree unit
// _ambergel_file_NAME
struct AliasMode {
    std::string name;
    std::string dest_folder;
};

// names SOURCE [--name NAME | --stem STEM]: the names a build gives the unit of
// SOURCE (of its stem; of NAME, checked as a name given for a unit; or of STEM as
// it is), a line each: "stem S", "namespace N", "parts P" (the parts' prefix),
// "part-namespace Q" (a part's, less its number) and "code C" (the stem of its
// code apart from its data)
struct NamesMode {
    std::string source;
    std::optional<std::string> stem;
};

using DepsCommand =
    std::variant<StampMode, PartitionMode, PartMode, PlanMode, CheckMode, BuildMode, UnitMode, SeedMode, AliasMode,
                 NamesMode>;

// The words after the program's name. Throws UsageError, or std::runtime_error
// naming the option or count at fault.
DepsCommand parse_deps_args(const std::vector<std::string>& args);

// Runs the command: the exit status. Failures throw.
int run_deps_command(const DepsCommand& command);
