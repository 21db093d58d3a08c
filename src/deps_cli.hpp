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

// A command line that fits no mode; what() is the usage of every mode.
struct UsageError : std::runtime_error {
    UsageError();
};

// --part-size N FILE and --byte-cost N: FILE is touched (a configure asked for)
// when the tree, as one unit, outgrows a part of size N (split_above).
struct SizeCheck {
    std::uint64_t part_size = 0;  // 0: no check
    std::uint64_t per = seed_byte_cost;
    std::filesystem::path resize;
};

// depfile [options] DEPFILE TARGET LINKDIR SOURCE [-- COMMAND ...]
struct DepfileMode {
    SizeCheck size;
    std::filesystem::path depfile;
    std::string target;
    std::filesystem::path link_dir;
    std::filesystem::path source;
    std::vector<std::string> command;  // empty: none to run
};

// stamp [options] STAMPFILE SOURCE
struct StampMode {
    SizeCheck size;
    std::filesystem::path stamp, source;
};

// folders STAMPFILE SOURCE
struct FoldersMode {
    std::filesystem::path stamp, source;
};

// partition PLAN SOURCE PARTDIR [DEPFILE TARGET LINKDIR]
struct PartitionMode {
    std::filesystem::path plan, source, part_dir;
    std::optional<SortDepfile> depfile;
};

// part [-s] [--slices K] PLAN TREE PARTDIR N [DEPFILE TARGET LINKDIR]: the unit of part N of
// the tree, of the form the plan gives, written from the part's list (the tree
// sorted again first where the list is gone), with a depfile of its files
struct PartMode {
    bool silent = false;
    std::filesystem::path plan, tree, part_dir;
    std::size_t part = 0;
    std::size_t slices = 1;  // --slices K: the depfile lists the first K-th of the files
    std::optional<SortDepfile> depfile;
};

// watch PLAN TREE PARTDIR N SLICE SLICES DEPFILE TARGET LINKDIR: a depfile of
// slice SLICE (from 1) of part N's files cut into SLICES, TARGET's time set to now
// before the list is read. Ninja takes a time that grows with the square of a
// depfile's length to read it, so a big part is watched through several.
struct WatchMode {
    std::filesystem::path plan, tree, part_dir;
    std::size_t part = 0, slice = 0, slices = 1;
    SortDepfile depfile;
};

// plan [--ninja FILE RULE OBJDIR] table|seed PART_SIZE SOURCE PLAN RESIZE PREFIX
// STEM DEST: prints the parts in the order their compiles should start, or an
// empty line for one unit; with --ninja, writes the tree's rules for a Ninja file
// to include into FILE instead (its objects compiled by RULE into OBJDIR).
struct PlanMode : PlanRequest {
    std::optional<NinjaRecipe> ninja;
};

// cost PART_SIZE BYTE_COST SOURCE
struct CostMode {
    std::uint64_t part_size = 0, per = 0;
    std::filesystem::path source;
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

using DepsCommand = std::variant<DepfileMode, StampMode, FoldersMode, PartitionMode, PartMode, WatchMode, PlanMode,
                                 CostMode, UnitMode, AliasMode, NamesMode>;

// The words after the program's name. Throws UsageError, or std::runtime_error
// naming the option or count at fault.
DepsCommand parse_deps_args(const std::vector<std::string>& args);

// Runs the command: the exit status (a depfile's COMMAND's own, 128 + a signal
// that ended it). Failures throw.
int run_deps_command(const DepsCommand& command);
