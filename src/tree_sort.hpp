#pragma once
// A big tree sorted into its parts on disk, as its plan says: each part's list
// of files and its stamp, the memory that makes the next sort cheap, and the
// aggregate unit of a table tree.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "partition.hpp"

// The check of a tree in parts, run on every build: puts each file of `source`
// (the folder, or the sources that the list `source` names, as the plan says),
// as it stands now, into its part (a range of paths, or its own) and writes
// part_dir/<prefix><n>.list, the paths of exactly its files; writes a part's
// stamp only when that part changed (its files' states, once they settled), and,
// when the tree no longer suits the plan, asks for a configure. The walk's
// memory (part_dir/<prefix>walk) spares the folders that did not change a
// listing. Two sorts of one tree take turns. The ranges' bounds (part_dir/<prefix>bounds)
// stay from sort to sort while they suit the tree. Everything is checked before
// anything is written: a part folder inside the tree and a malformed plan throw
// std::runtime_error. To `repair`, every part's list is
// written again and a stamp is rewritten only where its names changed.
void sort_tree(const std::filesystem::path& plan_file, const std::filesystem::path& source,
               const std::filesystem::path& part_dir, bool repair = false);

// The paths of `part`'s files as the last sort listed them (`plan` is the one read
// from plan_file), or, where that list
// is gone or no longer the one its stamp names, as the whole tree sorted again
// first, under a lock in part_dir.
std::vector<std::string> keep_part_sorted(const std::filesystem::path& plan_file, const PartitionPlan& plan,
                                          const std::filesystem::path& tree, const std::filesystem::path& part_dir,
                                          std::size_t part);
