#pragma once
// A big tree sorted into its parts on disk, as its plan says: each part's folder
// of links and its stamp, the memory that makes the next sort cheap, and the
// aggregate unit of a table tree.
#include <filesystem>
#include <optional>
#include <string>

// The depfile a sort writes under Ninja: the tree's folders, for `target`, the
// rule's stamp, whose time the sort then sets to now.
struct SortDepfile {
    std::filesystem::path depfile;
    std::string target;
    std::filesystem::path link_dir;
};

// Puts each file of `source` into its part and makes each part's folder
// part_dir/<prefix><n> hold links to exactly its files; writes a part's stamp
// only when that part changed, and, when the tree no longer suits the plan,
// asks for a configure. Everything is checked before anything is written: a
// part folder inside the tree, one that holds anything but links and folders,
// a foreign link folder and a malformed plan throw std::runtime_error. To
// `repair`, every part's folder is made again and a stamp is rewritten only
// where its names changed.
void sort_tree(const std::filesystem::path& plan_file, const std::filesystem::path& source,
               const std::filesystem::path& part_dir, const std::optional<SortDepfile>& depfile,
               bool repair = false);

// Leaves `part` as the last sort made it, or, where its links no longer give the
// files its stamp names (emptied, removed, dangling since the tree was replaced),
// sorts the whole tree again first, under a lock in part_dir.
void keep_part_sorted(const std::filesystem::path& plan_file, const std::filesystem::path& tree,
                      const std::filesystem::path& part_dir, const std::filesystem::path& part);
