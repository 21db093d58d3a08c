#pragma once
// A big tree cut into parts that compile side by side: which part each file falls
// into (a range of paths, or a part of its own), the list of each part's files,
// and the stamp that tells a build when a part changed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_stamp.hpp"

// What a file costs a part to compile: one for its restore code and one for each
// `per` bytes of data (7 KiB for a seed unit, 1 KiB for a table unit).
inline constexpr std::uint64_t seed_byte_cost = 7168;
inline constexpr std::uint64_t table_byte_cost = 1024;
std::uint64_t file_cost(std::uintmax_t bytes, std::uint64_t per = seed_byte_cost);

// The cost above which one unit is cut into parts of `part_size`: 5/4 of a
// part, so that a tree near the bound does not flip on each small change.
inline constexpr std::uint64_t split_above(std::uint64_t part_size) { return part_size * 5 / 4; }

// A whole decimal count, digits only (no sign, space or prefix); throws
// std::invalid_argument, or std::out_of_range past 2^64 - 1, saying which.
std::uint64_t parse_count(const std::string& text);

// The unit stem of part n of a tree whose parts' prefix is `prefix`: the one
// rule of a part's name, for its unit, its stamp and its list.
inline std::string part_stem(const std::string& prefix, std::size_t n) { return prefix + std::to_string(n); }

// The part that `word` names, its number or its stem (part_stem); nothing for a
// word that names neither.
std::optional<std::size_t> part_named(const std::string& prefix, const std::string& word);

// The parts in the order their compiles should start: the files of their own
// (parts ranges..parts-1), the last first, so that the costliest start first,
// then the ranges.
std::vector<std::size_t> compile_order(std::size_t ranges, std::size_t parts);

// The cost above which a file gets a part of its own: half a part.
inline constexpr std::uint64_t own_part_above(std::uint64_t part_size) { return part_size / 2; }

// The most parts a plan may ask for.
inline constexpr std::size_t max_parts = 1000000;

// The largest part size (a cost past it would overflow the plan's bounds), and
// a part size given on a command line, checked against it: std::runtime_error
// saying the range otherwise.
inline constexpr std::uint64_t max_part_size = 1000000000;
std::uint64_t parse_part_size(const std::string& text);

// The plan of a tree in parts, as the build was configured with it: the plan
// that the companion's plan writes and every later step reads, from a file of
// "key value" lines: part-size, ranges, low, high, fits-one, prefix, resize and
// any number of "own N REL" (the file REL is part ranges + N); and optionally
// byte-cost (the bytes that cost one), then table-stem and table-dest (the parts
// are table units, whose aggregate _<stem>.* the sort writes into the folder
// dest), or seed-stem and seed-dest (the same for seed parts), and compress
// zstd for table parts compressed with the dictionary dictionary_of(PLAN), and
// "sources list" where every step's SOURCE is a list of sources (sources.hpp)
// in place of one folder: table parts of a unit of several sources.
enum class PartForm { none, table, seed };  // none: the sort writes no aggregate
struct PartitionPlan {
    std::uint64_t part_size = 0;  // the cost a part is meant to hold
    std::size_t ranges = 1;      // parts 0..ranges-1, ranges of paths
    std::uint64_t low = 0;        // the cost of the files in ranges that their number suits
    std::uint64_t high = 0;
    std::uint64_t fits_one = 0;   // a tree that costs no more is better as one unit
    std::string prefix;                     // part n is the unit _<prefix><n>
    std::filesystem::path resize;           // touched to have the build configured again
    std::map<std::string, std::size_t> own; // files with a part of their own
    std::uint64_t byte_cost = seed_byte_cost;
    PartForm form = PartForm::none;         // the parts' form, and their aggregate:
    std::string stem;                       // _<stem>.*,
    std::filesystem::path dest;             // in this folder, beside the parts' units
    std::string compress;                   // "zstd": compressed table parts, or ""
    bool listed = false;                    // the tree is the sources that a list names
    std::size_t parts() const;              // ranges and parts of their own
};
// The bytes that cost one in a part of this form (seed's for none).
inline constexpr std::uint64_t form_byte_cost(PartForm form) {
    return form == PartForm::table ? table_byte_cost : seed_byte_cost;
}
PartitionPlan read_plan(const std::filesystem::path& file);
// The dictionary of a compressed tree whose plan is in `plan_file`, beside it:
// trained when the tree is planned, read by every unit of it.
inline std::filesystem::path dictionary_of(const std::filesystem::path& plan_file) {
    std::filesystem::path file = plan_file;
    return file += ".dict";
}
// The plan as the text of its file, which read_plan reads back as it was.
std::string plan_text(const PartitionPlan& plan);

// Refuses, in one line, a parts' prefix or an aggregate's stem that a later step
// could not name a unit by: the prefix and a part's number make a unit name
// (letters, digits and _ . + -), and the stem stands in an include line.
void check_plan_names(const std::string& prefix, const std::string& stem);
// Refuses, in one line that names `word` (STEM, NAME), a stem that is empty,
// holds a "/" or cannot stand in an include line.
void check_include_stem(const std::string& word, const std::string& stem);

struct PartFile {
    std::string rel;             // its path below the tree, joined with "/"
    FileStamp stamp;
};

// The ranges of the parts that no file has of its own: part k (k >= 1) holds
// the paths from bounds[k - 1] on, up to the next bound, in the order of the
// paths' bytes; part 0 those before the first. One less than the parts, never
// descending (an equal pair leaves a part empty).
using PartBounds = std::vector<std::string>;

// Bounds that cut the files, sorted by path, into plan.ranges ranges of about
// the same cost.
PartBounds cut_bounds(const PartitionPlan& plan, const std::vector<PartFile>& sorted);

// The part a file falls into: its own, or the range that holds its path.
std::size_t part_of(const PartitionPlan& plan, const PartBounds& bounds, const std::string& rel);

// Bounds as the text of a file, one counted path each, and read back: nothing
// for a text not of this form or not of `count` bounds in order.
std::string bounds_text(const PartBounds& bounds);
std::optional<PartBounds> parse_bounds(const std::string& text, std::size_t count);

// Why the plan no longer suits the tree, or "" when it does: the whole tree now
// costs no more than fits_one, the cost of the files in ranges left [low, high], or a
// file in a range alone costs more than a part.
std::string plan_misfit(const PartitionPlan& plan, const std::vector<std::vector<PartFile>>& parts);

// Whether the ranges have drifted from the cost they were cut for: a range that
// holds more than one file costs more than two parts. The same number of ranges,
// cut again, suits the tree.
bool ranges_drifted(const PartitionPlan& plan, const std::vector<std::vector<PartFile>>& parts);

// Removes the files that parts from `parts` on left in `folder`, each named
// <head><n> or <head><n>.<suffix> with n >= parts (a part's unit files, its
// stamp and list); a part's names are the tree's own, so nothing else matches.
// A folder that is missing holds nothing to remove.
void remove_stale_parts(const std::filesystem::path& folder, const std::string& head, std::size_t parts);

// A part's list, the paths below the tree of the files it holds, in the order of
// their bytes, one counted path each; and read back (nothing for a text not of
// this form).
std::string part_list_text(const std::vector<PartFile>& files);
std::optional<std::vector<std::string>> parse_part_list(const std::string& text);

// A digest of the part's names, inodes, sizes and times, in the order of the
// names, as one line of text that ends in the names' digest.
std::string part_stamp(const std::vector<PartFile>& files);

// Whether a stamp that part_stamp wrote names these paths, whatever was edited
// since: what a part's list must still hold.
bool stamp_names(const std::string& stamp, const std::vector<std::string>& rels);
