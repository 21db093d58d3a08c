#pragma once
// What a build reads to see that a tree changed, and what the tree costs to
// compile: its entries as the tool walks them, a digest of their state, a
// listing of its folders cheap enough to check on every build.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The tree itself, then every folder and file below it, as the tool walks it.
std::vector<std::filesystem::path> tree_entries(const std::filesystem::path& source);

// The folder that holds the tree's name (as given, a link not followed): its time
// moves when the tree is replaced (by a copy that keeps every time inside) or a
// link to it retargeted.
std::filesystem::path folder_holding(const std::filesystem::path& source);

// The folders that hold the targets of links to files outside `tree`: a target
// replaced by another file (one with an older time, as mv, tar or rsync leave
// it) moves no time a depfile of the tree lists, but its folder's.
std::vector<std::filesystem::path> folders_of_outside_targets(const std::vector<std::filesystem::path>& entries,
                                                              const std::filesystem::path& tree);

// A digest of the entries' names, inodes, sizes and times, and their number, as
// one line; entries gone since the walk are left out.
std::string listing_stamp(const std::vector<std::filesystem::path>& entries);

// A run over a tree that a build tool's target stands for, checked before and
// after. First the target takes the time of now, before the tree is read, so that
// any change the run may miss is newer than it.
void stamp_run_start(const std::filesystem::path& target);
// Then, once the file clock has passed the target's time (a change from then on
// is newer), `changed`, given that time, tells whether the tree moved while the
// run read it: if so the target goes, so that the next build runs again, and
// standard error says so.
void check_run_end(const std::filesystem::path& target, const std::filesystem::path& source,
                   const std::function<bool(std::int64_t target_ns)>& changed);

// The check of a tree that is one unit, run on every build: the tree walked as
// it stands now (the walk's memory beside the stamp, in <stamp>.walk, spares the
// folders that did not change a listing), its files' names and states written to
// `stamp` only where they differ from what is there, so that the unit's rule,
// which depends on the stamp alone, runs exactly when the tree changed; a racy
// state (file_stamp.hpp) leaves a stamp that the next check rewrites. Returns
// what the tree's files cost, a file costing file_cost(size, per).
std::uint64_t check_tree(const std::filesystem::path& stamp, const std::filesystem::path& source, std::uint64_t per);

// Writes to `stamp` a listing of every folder of the tree (the tree's own looked
// up through a link): path, inode and change time, only where it changed. While
// every folder listed last time keeps its change time, it costs a stat a folder.
void write_folders_stamp(const std::filesystem::path& stamp, const std::filesystem::path& source);

// What the tree costs to compile, a file costing file_cost(size, per): in all,
// and the files that cost more than half a part, which get parts of their own,
// in the order of their paths' bytes (names holding a line feed cannot stand in
// a plan, and share the other parts).
struct TreeCost {
    std::uint64_t total = 0;
    std::uint64_t own_cost = 0;
    std::vector<std::string> own;
};
TreeCost tree_cost(const std::filesystem::path& source, std::uint64_t part_size, std::uint64_t per);

// The same as text: "total OWN_COST", then an "own N REL" line for each own file.
std::string cost_text(const std::filesystem::path& source, std::uint64_t part_size, std::uint64_t per);

// Has the build configure again, saying why on standard error: the resize file,
// which it watches, gets the tree's cost as this walk counts it (for that
// configure to plan by) and the time of now.
void ask_for_configure(const std::filesystem::path& source, const std::string& why,
                       const std::filesystem::path& resize, std::uint64_t part_size, std::uint64_t per);

// Asks for a configure when the tree, as one unit, costs more than
// split_above(part_size): `total`, or what its entries cost.
void check_single_unit(const std::filesystem::path& source, const std::vector<std::filesystem::path>& entries,
                       std::uint64_t part_size, std::uint64_t per, const std::filesystem::path& resize);
void check_single_unit(const std::filesystem::path& source, std::uint64_t total, std::uint64_t part_size,
                       std::uint64_t per, const std::filesystem::path& resize);
