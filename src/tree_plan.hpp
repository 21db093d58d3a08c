#pragma once
// The plan of a tree that may be cut into parts, as the companion writes it for
// a build system's configure: whether the tree stays one unit, and if not, its
// parts and the order in which they should start to compile.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "partition.hpp"

struct PlanRequest {
    // What every plan of the tree holds as it is given: the parts' form, the part
    // size (0: one unit whatever the size), the parts' prefix, the resize file (a
    // build touches it to have the tree planned again), and the aggregate's stem
    // and folder, where the units are written; plan_tree works out the rest.
    PartitionPlan plan;
    std::filesystem::path source;     // the tree
    std::filesystem::path plan_file;  // written where it changed, removed for one unit
    std::filesystem::path part_dir;   // the sort's files of each part (its stamp, its list); empty: plan.dest
};

// Plans the tree, leaning to the last plan: a tree leaves one unit above
// split_above(part_size) (once a build asked; at part_size on a first plan) and
// comes back at 3/4 of a part, and keeps its number of range parts while their
// cost stays between half and one and a half parts each. Returns the parts in
// the order their compiles should start (the files of their own, the last
// first, then the ranges), or none for one unit; the unit files of parts the
// plan no longer has are removed from dest, and their stamps and lists from
// the part folder. The resize file is made where
// missing. Failures throw.
std::vector<std::size_t> plan_tree(const PlanRequest& request);
