#include "tree_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "input.hpp"
#include "os.hpp"
#include "partition.hpp"
#include "tree_stamp.hpp"
#include "unit_writer.hpp"

namespace fs = std::filesystem;

namespace {

// The number of range parts of the last plan, where it was made at this part size.
std::size_t ranges_before(const fs::path& plan_file, std::uint64_t part_size) {
    os::Status status;
    if (os::status_of(plan_file, true, status) != 0) return 0;
    try {
        const PartitionPlan plan = read_plan(plan_file);
        return plan.part_size == part_size ? plan.ranges : 0;
    } catch (const std::runtime_error&) {
        return 0;  // a plan of another release, or spoilt: planned anew
    }
}

}  // namespace

std::vector<std::size_t> plan_tree(const PlanRequest& request) {
    // The files of parts from `parts` on: their units, their stamps and lists.
    const auto remove_stale = [&](std::size_t parts) {
        remove_stale_parts(request.plan.dest, "_" + request.plan.prefix, parts);
        remove_stale_parts(request.part_dir.empty() ? request.plan.dest : request.part_dir, request.plan.prefix, parts);
    };
    const auto one_unit = [&] {
        if (const os::Error err = os::remove_file(request.plan_file); err != 0 && err != ENOENT)
            throw fs::filesystem_error("cannot remove file", request.plan_file, std::error_code(err, std::generic_category()));
        remove_stale(0);
        return std::vector<std::size_t>();
    };
    if (request.plan.part_size == 0) return one_unit();
    const std::uint64_t byte_cost = form_byte_cost(request.plan.form);
    const std::uint64_t part_size = request.plan.part_size;

    const TreeCost cost = tree_cost(tree_sources(request.source, request.plan.listed), part_size, byte_cost);
    const std::uint64_t total = cost.total, own_cost = cost.own_cost;
    const std::vector<std::string>& own = cost.own;

    os::Status status;
    const bool planned = os::status_of(request.plan_file, true, status) == 0;
    const bool asked = os::status_of(request.plan.resize, true, status) == 0;
    const std::uint64_t most_for_one = planned ? part_size * 3 / 4 : asked ? split_above(part_size) : part_size;
    if (!asked) publish_file(request.plan.resize, "");
    if (total <= most_for_one) return one_unit();

    if (own.size() >= max_parts)
        throw std::runtime_error(os::text_of(request.source) + " has more files of a part of their own than a tree may have parts (" +
                                 std::to_string(max_parts) + "); give it a larger part size");
    const std::uint64_t ranged = total - own_cost;
    const auto bounds_of = [&](std::size_t ranges) {
        return std::pair<std::uint64_t, std::uint64_t>{ranges == 1 ? 0 : ranges * part_size / 2,
                                                       ranges * part_size * 3 / 2};
    };
    std::size_t ranges = ranges_before(request.plan_file, part_size);
    if (ranges > 0) {
        const auto [low, high] = bounds_of(ranges);
        if (ranged < low || ranged > high) ranges = 0;
    }
    if (ranges == 0)
        ranges = static_cast<std::size_t>(
            std::clamp<std::uint64_t>((ranged + part_size - 1) / part_size, 1, max_parts - own.size()));
    const auto [low, high] = bounds_of(ranges);

    PartitionPlan plan = request.plan;  // its form, names and files, and what the tree now asks for:
    plan.ranges = ranges;
    plan.low = low;
    plan.high = high;
    plan.fits_one = part_size * 3 / 4;
    plan.byte_cost = byte_cost;
    plan.own.clear();
    for (std::size_t n = 0; n < own.size(); ++n) plan.own.emplace(own[n], ranges + n);
    const std::string text = plan_text(plan);
    // Written only when it changed: the sort's rule depends on it.
    if (read_small_file(request.plan_file) != text) publish_file(request.plan_file, text);

    remove_stale(ranges + own.size());
    return compile_order(ranges, ranges + own.size());
}
