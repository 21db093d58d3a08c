#pragma once
// A big tree cut into parts that compile side by side: which part each file falls
// into, the folder of links that shows a part to the tool, and the stamp that
// tells a build when a part changed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "file_stamp.hpp"

// What a file costs a part to compile: one for its restore code and one for each
// `per` bytes of data (7 KiB for a seed unit, 1 KiB for a table unit).
inline constexpr std::uint64_t seed_byte_cost = 7168;
std::uint64_t file_cost(std::uintmax_t bytes, std::uint64_t per = seed_byte_cost);

// The cost above which one unit is cut into parts of `part_size`: 5/4 of a
// part, so that a tree near the bound does not flip on each small change.
inline constexpr std::uint64_t split_above(std::uint64_t part_size) { return part_size * 5 / 4; }

// A whole decimal count, digits only (no sign, space or prefix); throws
// std::invalid_argument, or std::out_of_range past 2^64 - 1, saying which.
std::uint64_t parse_count(const std::string& text);

// The most parts a plan may ask for.
inline constexpr std::size_t max_parts = 1000000;

// The plan the build was configured with, read from a file of "key value" lines:
// part-size, buckets, low, high, fits-one, prefix, resize and any number of
// "own N REL" (the file REL is part buckets + N); and optionally byte-cost (the
// bytes that cost one), table-stem and table-dest (the parts are table units,
// whose aggregate _<table-stem>.* the sort writes into table-dest), or seed-stem
// and seed-dest (the same for seed parts).
struct PartitionPlan {
    std::uint64_t part_size = 0;  // the cost a part is meant to hold
    std::size_t buckets = 1;      // parts 0..buckets-1, filled by part_of
    std::uint64_t low = 0;        // the hashed files' cost that the bucket count suits
    std::uint64_t high = 0;
    std::uint64_t fits_one = 0;   // a tree that costs no more is better as one unit
    std::string prefix;                     // part n is the folder <prefix><n>
    std::filesystem::path resize;           // touched to have the build configured again
    std::map<std::string, std::size_t> own; // files with a part of their own
    std::uint64_t byte_cost = seed_byte_cost;
    std::string table_stem;
    std::filesystem::path table_dest;
    std::string seed_stem;
    std::filesystem::path seed_dest;
    std::size_t parts() const;              // buckets and parts of their own
};
PartitionPlan read_plan(const std::filesystem::path& file);

struct PartFile {
    std::filesystem::path path;  // the file in the tree
    std::string rel;             // its path below the tree, joined with "/"
    FileStamp stamp;             // through a link
};

// Folders whose files spread over more than one part: folder (below the tree,
// "" for its top) -> its number of slots. Each slot is a part, consecutive from
// the one the folder's own digest picks; a name's slot is a consistent hash of
// its digest. A folder not listed keeps all its files in that one part, so that
// renaming or moving a folder changes the parts of its own files alone.
using SpreadFolders = std::map<std::string, std::size_t>;

// The slot among `slots` that a digest falls into; one slot more moves only the
// digests the new slot takes.
std::size_t slot_of(std::uint64_t key, std::size_t slots);

// The part a file falls into: its own, or its folder's (the FNV-1a digest of the
// folder's path modulo buckets), plus its slot where the folder spreads.
std::size_t part_of(const PartitionPlan& plan, const SpreadFolders& spread, const std::string& rel);

// The slots of each folder of the hashed files: one for each eighth of a part
// its files cost, keeping the count in `before` while the cost stays within a
// factor of two of it, so that a file added or removed seldom moves others.
SpreadFolders spread_folders(const PartitionPlan& plan, const std::vector<PartFile>& hashed,
                             const SpreadFolders& before);

// SpreadFolders as the text of a file, one "<slots> <length>:<folder>" line each,
// and read back; a text not of this form reads as none.
std::string spread_text(const SpreadFolders& spread);
SpreadFolders parse_spread(const std::string& text);

// Why the plan no longer suits the tree, or "" when it does: the whole tree now
// costs no more than fits_one, the hashed files' cost left [low, high], or a
// hashed file alone costs more than a part.
std::string plan_misfit(const PartitionPlan& plan, const std::vector<std::vector<PartFile>>& parts);

// What a part's folder holds now, each entry with its own status (links not
// followed); nothing for a folder not made yet. Throws std::runtime_error for a
// folder that holds anything but links and folders: only those are the
// partition's own, wherever the links point (so that a moved tree never wedges
// the build).
using PartListing = std::vector<std::pair<std::filesystem::path, std::filesystem::file_status>>;
PartListing list_part(const std::filesystem::path& folder);

// Makes `folder`, which held `present`, hold exactly one link to each file's
// path, at its rel, creating them in the order given; other entries, and folders
// left empty, are removed.
void mirror_part(const std::filesystem::path& folder, const std::vector<PartFile>& files, const PartListing& present);

// A digest of the part's names, inodes, sizes and times, in the order of the
// names, as one line of text that ends in part_names.
std::string part_stamp(const std::vector<PartFile>& files);

// Whether a stamp that part_stamp wrote names these files, whatever was edited
// since: what a part's folder of links must still hold.
bool stamp_names(const std::string& stamp, const std::vector<PartFile>& files);
