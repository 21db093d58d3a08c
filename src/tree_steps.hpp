#pragma once
// A planned tree's steps for a build file that cannot loop over files (Meson):
// the check that runs on every build, each unit's step, and the unit files, all
// named in the plan's destination folder, where the steps write them.
#include <cstddef>
#include <string>
#include <vector>

#include "tree_plan.hpp"

// The stamp of a tree that stays one unit, in the destination folder.
std::string one_unit_stamp(const PlanRequest& request);

// The steps of `request`, planned into `order` (none: one unit), a line each:
//   the check's outputs, joined by " ";
//   each unit's step, in the order its compile should start: the index of its
//   stamp among the check's outputs, its number N (as "build" takes it) and its
//   outputs joined by ",";
//   the unit files, each "S:O", output O of step S (0 the check, 1 the first
//   unit's step), the tree's header first.
// Throws std::runtime_error for a stem that a line cannot carry (" ", ",").
std::string tree_steps(const PlanRequest& request, const std::vector<std::size_t>& order);
