#pragma once
// A planned tree's rules for a hand-written Ninja file to include: the tree's
// check on every build, then the tree as one unit, or each part's run (the
// sort is the check of a tree in parts), every object's compile and a variable
// <stem>_objects that names them, and a rule that plans the tree again (and has
// Ninja read the rules again) when a build finds that the tree outgrew its plan.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tree_plan.hpp"

struct NinjaRecipe {
    std::filesystem::path file;  // the rules' file, as the including file names it
    std::string compile_rule;    // the including file's rule that compiles a .cpp into an object
    std::filesystem::path object_dir;
};

// The rules' text for `request`, planned into `order` (none: one unit). The
// commands use the including file's variables ambergel_deps and, for a tree of
// seed units that stays one unit, ambergel. Throws std::runtime_error for a path
// that a Ninja file cannot hold (a line feed).
std::string ninja_recipe(const PlanRequest& request, const NinjaRecipe& recipe, const std::vector<std::size_t>& order);
