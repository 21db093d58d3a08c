#pragma once
// What a build reads to see that a tree changed, and what the tree costs to
// compile: the check of a one-unit tree, run on every build, and the request
// for a configure when a tree outgrows its plan.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sources.hpp"

// The check of a tree that is one unit, run on every build: the tree walked as
// it stands now (the walk's memory beside the stamp, in <stamp>.walk, spares the
// folders that did not change a listing), its files' names and states written to
// `stamp` only where they differ from what is there, so that the unit's rule,
// which depends on the stamp alone, runs exactly when the tree changed; it
// returns once every state it saw has settled (settles_at). Returns
// what the tree's files cost, a file costing file_cost(size, per).
std::uint64_t check_tree(const std::filesystem::path& stamp, const std::filesystem::path& source, std::uint64_t per);

// The same check of a unit of several sources (sources.hpp), its files taken by
// their names in the unit: a folder's walk remembered in <stamp>.walk (the first
// source) or <stamp>.walk.<n>. Throws, naming the path and both sources, where
// two files now give one path.
std::uint64_t check_sources(const std::filesystem::path& stamp, const std::vector<UnitSource>& sources,
                            std::uint64_t per);

// What the tree costs to compile, a file costing file_cost(size, per): in all,
// and the files that cost more than half a part, which get parts of their own,
// in the order of their paths' bytes (names holding a line feed cannot stand in
// a plan, and share the other parts).
struct TreeCost {
    std::uint64_t total = 0;
    std::uint64_t own_cost = 0;
    std::vector<std::string> own;
};
// A file source not yet there (one that a rule of the build writes) costs nothing.
TreeCost tree_cost(const std::vector<UnitSource>& sources, std::uint64_t part_size, std::uint64_t per);

// Has the build configure again, saying why on standard error: the resize file,
// which it watches, gets the time of now.
void ask_for_configure(const std::filesystem::path& source, const std::string& why,
                       const std::filesystem::path& resize);

// Asks for a configure when the tree, as one unit, costs more than
// split_above(part_size): `total`, what check_tree returned.
void check_single_unit(const std::filesystem::path& source, std::uint64_t total, std::uint64_t part_size,
                       const std::filesystem::path& resize);
