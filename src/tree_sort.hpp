#pragma once
// A big tree sorted into its parts on disk, as its plan says: each part's list
// of files and its stamp, the memory that makes the next sort cheap, and the
// aggregate unit of a table tree.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "partition.hpp"

// The depfile a sort writes under Ninja: the tree's folders, for `target`, the
// rule's stamp, whose time the sort then sets to now.
struct SortDepfile {
    std::filesystem::path depfile;
    std::string target;
    std::filesystem::path link_dir;
};

// Puts each file of `source` into its part (a range of paths, or its own) and
// writes part_dir/<prefix><n>.list, the paths of exactly its files; writes a
// part's stamp only when that part changed, and, when the tree no longer suits
// the plan, asks for a configure. The ranges' bounds (part_dir/<prefix>bounds)
// stay from sort to sort while they suit the tree. Everything is checked before
// anything is written: a part folder inside the tree, a foreign link folder and
// a malformed plan throw std::runtime_error. To `repair`, every part's list is
// written again and a stamp is rewritten only where its names changed.
void sort_tree(const std::filesystem::path& plan_file, const std::filesystem::path& source,
               const std::filesystem::path& part_dir, const std::optional<SortDepfile>& depfile,
               bool repair = false);

// The paths of `part`'s files as the last sort listed them (`plan` is the one read
// from plan_file), or, where that list
// is gone or no longer the one its stamp names, as the whole tree sorted again
// first, under a lock in part_dir.
std::vector<std::string> keep_part_sorted(const std::filesystem::path& plan_file, const PartitionPlan& plan,
                                          const std::filesystem::path& tree, const std::filesystem::path& part_dir,
                                          std::size_t part);
