#include "tree_stamp.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "digest.hpp"
#include "file_stamp.hpp"
#include "input.hpp"
#include "names.hpp"
#include "os.hpp"
#include "partition.hpp"
#include "unit_writer.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

std::uint64_t check_tree(const fs::path& stamp, const fs::path& source, std::uint64_t per) {
    const fs::path walk_file = os::path_of(os::text_of(stamp) + ".walk");
    std::string memory = read_small_file(walk_file).value_or("");
    std::uint64_t h = fnv_offset_basis, total = 0;
    std::size_t count = 0;
    std::int64_t settled = 0;
    const bool moved = walk_dir_remembered(
        source,
        [&](const std::string& rel, const FileStamp& state) {
            h = mix_entry(h, rel, state);
            total += file_cost(static_cast<std::uintmax_t>(state.size), per);
            settled = std::max(settled, settles_at(state));
            ++count;
        },
        {}, memory);
    const std::string text = to_hex64(h) + " " + std::to_string(count) + " files\n";
    if (read_small_file(stamp) != text) publish_file(stamp, text);
    if (moved) publish_file(walk_file, memory);
    os::wait_for_file_clock_past(settled);
    return total;
}

std::uint64_t check_sources(const fs::path& stamp, const std::vector<UnitSource>& sources, std::uint64_t per) {
    struct Seen {
        std::string rel;
        FileStamp state;
    };
    std::vector<Seen> seen;
    const auto memory_of = [&](std::size_t n) {
        return os::path_of(os::text_of(stamp) + (n == 0 ? ".walk" : ".walk." + std::to_string(n)));
    };
    const auto moved = walk_sources_remembered(
        sources, memory_of, [&](const std::string& rel, const FileStamp& state, std::size_t) { seen.push_back({rel, state}); });
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.rel < b.rel; });
    std::uint64_t h = fnv_offset_basis, total = 0;
    std::int64_t settled = 0;
    for (const Seen& file : seen) {
        h = mix_entry(h, file.rel, file.state);
        total += file_cost(static_cast<std::uintmax_t>(file.state.size), per);
        settled = std::max(settled, settles_at(file.state));
    }
    const std::string text = to_hex64(h) + " " + std::to_string(seen.size()) + " files\n";
    if (read_small_file(stamp) != text) publish_file(stamp, text);
    for (const auto& [file, memory] : moved) publish_file(file, memory);
    os::wait_for_file_clock_past(settled);
    return total;
}

TreeCost tree_cost(const std::vector<UnitSource>& sources, std::uint64_t part_size, std::uint64_t per) {
    TreeCost cost;
    // A file source that a rule of the build writes may not stand yet when the
    // tree is planned: it costs nothing until it does, and the sort, which waits
    // for it, asks for a plan anew if it outgrows the plan.
    walk_sources(standing_sources(sources), [&](const fs::path&, const std::string& rel, const os::Status& status, std::size_t) {
        const std::uint64_t one = file_cost(static_cast<std::uintmax_t>(status.stamp.size), per);
        cost.total += one;
        if (one > own_part_above(part_size) && rel.find('\n') == std::string::npos) {
            cost.own.push_back(rel);
            cost.own_cost += one;
        }
    });
    std::sort(cost.own.begin(), cost.own.end());
    return cost;
}

// Has the build configure again: the resize file, which it watches, gets the
// time of now.
void ask_for_configure(const fs::path& source, const std::string& why, const fs::path& resize) {
    if (const os::Error err = os::touch(resize))
        throw fs::filesystem_error("cannot touch file", resize, std::error_code(err, std::generic_category()));
    std::cerr << "ambergel-deps: " << os::text_of(source) << ": " << why
              << "; the next build configures its parts anew" << std::endl;
}

void check_single_unit(const fs::path& source, std::uint64_t total, std::uint64_t part_size, const fs::path& resize) {
    if (total > split_above(part_size)) ask_for_configure(source, "the tree grew too big for one unit", resize);
}
