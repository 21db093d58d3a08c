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

namespace {

// The tree's folders as a text of one line per folder: "dev ino ctime length:path",
// the tree's own first (looked up through a link), the others as listed (links
// not followed, and a plain file costs no stat).
std::string folders_listing(const fs::path& source) {
    std::string text;
    const auto add = [&](const fs::path& folder, bool follow) {
        os::Status status;
        if (const os::Error err = os::status_of(folder, follow, status))
            throw fs::filesystem_error("cannot get file status", folder, std::error_code(err, std::generic_category()));
        const FileStamp& state = status.stamp;
        text += std::to_string(state.dev) + ' ' + std::to_string(state.ino) + ' ' + std::to_string(state.ctime_ns) +
                ' ' + counted(os::text_of(folder));
    };
    add(source, true);
    const std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
        for (const FolderEntry& entry : list_folder(folder)) {
            if (!entry.folder) continue;
            const fs::path path = folder / os::path_of(entry.name);
            add(path, false);
            walk(path);
        }
    };
    walk(source);
    return text;
}

// Whether every folder of a listing is still the same folder with the same change
// time: then none gained, lost or renamed an entry (which moves a folder's change
// time, and no one can set it back), so the tree's folders are as listed, without
// listing them again. A malformed listing counts as changed.
bool folders_unchanged(const std::string& listing) {
    std::string_view rest = listing;
    bool first = true;
    while (!rest.empty()) {
        unsigned long long dev = 0, ino = 0;
        long long ctime = 0;
        int used = 0;
        const std::string head(rest.substr(0, std::min<std::size_t>(rest.size(), 96)));
        if (std::sscanf(head.c_str(), "%llu %llu %lld %n", &dev, &ino, &ctime, &used) != 3 || used == 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(used));
        std::string path;
        if (!take_counted(rest, path)) return false;
        os::Status status;
        if (os::status_of(path, first, status) != 0 || status.kind != os::Kind::folder) return false;
        const FileStamp& now = status.stamp;
        if (now.dev != dev || now.ino != ino || now.ctime_ns != ctime) return false;
        first = false;
    }
    return !first;
}

}  // namespace

std::vector<fs::path> tree_entries(const fs::path& source) {
    std::vector<fs::path> entries{source};
    walk_dir(
        source, [&](const fs::path& path, const std::string&, const os::Status&) { entries.push_back(path); },
        [&](const fs::path& folder) { entries.push_back(folder); });
    return entries;
}

fs::path folder_holding(const fs::path& source) {
    return fs::absolute(source).lexically_normal().parent_path();
}

std::vector<fs::path> folders_of_outside_targets(const std::vector<fs::path>& entries, const fs::path& tree) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(tree, ec);
    std::set<fs::path> folders;
    for (const fs::path& entry : entries) {
        os::Status status;
        if (os::status_of(entry, false, status) != 0 || status.kind != os::Kind::link) continue;
        const fs::path target = fs::canonical(entry, ec);
        if (ec || fs::is_directory(target, ec)) continue;
        if (std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first != root.end())
            folders.insert(target.parent_path());
    }
    return {folders.begin(), folders.end()};
}

std::string listing_stamp(const std::vector<fs::path>& entries) {
    std::uint64_t h = fnv_offset_basis;
    std::size_t count = 0;
    for (const fs::path& entry : entries) {
        os::Status status;
        if (os::status_of(entry, true, status) != 0) continue;  // gone since the walk: the next run sees it
        h = mix_entry(h, os::text_of(entry), status.stamp);
        ++count;
    }
    return to_hex64(h) + " " + std::to_string(count) + " entries\n";
}

void stamp_run_start(const fs::path& target) {
    if (const os::Error err = os::touch(target))
        throw fs::filesystem_error("cannot touch file", target, std::error_code(err, std::generic_category()));
}

void check_run_end(const fs::path& target, const fs::path& source,
                   const std::function<bool(std::int64_t target_ns)>& changed) {
    os::Status status;
    if (os::status_of(target, true, status) == 0) os::wait_for_file_clock_past(status.stamp.mtime_ns);
    if (!changed(status.stamp.mtime_ns)) return;
    os::remove_file(target);
    std::cerr << "ambergel-deps: " << os::text_of(source)
              << " changed while it was embedded; the next build embeds it again" << std::endl;
}

void write_folders_stamp(const fs::path& stamp, const fs::path& source) {
    const std::optional<std::string> old = read_small_file(stamp);
    const std::string head = counted(os::text_of(source));
    if (old && old->compare(0, head.size(), head) == 0 && folders_unchanged(old->substr(head.size()))) return;
    const std::string text = head + folders_listing(source);
    if (old != text) publish_file(stamp, text);
}

std::uint64_t check_tree(const fs::path& stamp, const fs::path& source, std::uint64_t per) {
    const fs::path walk_file = os::path_of(os::text_of(stamp) + ".walk");
    const std::string before = read_small_file(walk_file).value_or("");
    std::string memory = before;
    const std::int64_t since = os::file_clock_now();
    std::uint64_t h = fnv_offset_basis, total = 0;
    std::size_t count = 0;
    bool any_racy = false;
    walk_dir_remembered(
        source,
        [&](const fs::path&, const std::string& rel, const FileStamp& state) {
            h = mix_entry(h, rel, state);
            total += file_cost(static_cast<std::uintmax_t>(state.size), per);
            any_racy = any_racy || racy(state, since);
            ++count;
        },
        {}, memory);
    const std::string text = to_hex64(h) + " " + std::to_string(count) + " files" +
                             (any_racy ? ", racy at " + std::to_string(since) : "") + "\n";
    if (read_small_file(stamp) != text) publish_file(stamp, text);
    if (memory != before) publish_file(walk_file, memory);
    return total;
}

TreeCost tree_cost(const fs::path& source, std::uint64_t part_size, std::uint64_t per) {
    TreeCost cost;
    walk_dir(source, [&](const fs::path&, const std::string& rel, const os::Status& status) {
        const std::uint64_t one = file_cost(static_cast<std::uintmax_t>(status.stamp.size), per);
        cost.total += one;
        if (one > part_size / 2 && rel.find('\n') == std::string::npos) {
            cost.own.push_back(rel);
            cost.own_cost += one;
        }
    });
    std::sort(cost.own.begin(), cost.own.end());
    return cost;
}

std::string cost_text(const fs::path& source, std::uint64_t part_size, std::uint64_t per) {
    const TreeCost cost = tree_cost(source, part_size, per);
    std::string text = std::to_string(cost.total) + " " + std::to_string(cost.own_cost) + "\n";
    for (std::size_t n = 0; n < cost.own.size(); ++n) text += "own " + std::to_string(n) + " " + cost.own[n] + "\n";
    return text;
}

// Has the build configure again: the resize file, which it watches, gets the
// tree's cost as this walk counts it, for that configure to plan by (its own
// count may differ: CMake's glob misses names holding "\" and counts FIFOs).
void ask_for_configure(const fs::path& source, const std::string& why, const fs::path& resize,
                       std::uint64_t part_size, std::uint64_t per) {
    publish_file(resize, cost_text(source, part_size, per));
    if (const os::Error err = os::touch(resize))
        throw fs::filesystem_error("cannot touch file", resize, std::error_code(err, std::generic_category()));
    std::cerr << "ambergel-deps: " << os::text_of(source) << ": " << why
              << "; the next build configures its parts anew" << std::endl;
}

void check_single_unit(const fs::path& source, const std::vector<fs::path>& entries, std::uint64_t part_size,
                       std::uint64_t per, const fs::path& resize) {
    std::uint64_t total = 0;
    for (const fs::path& entry : entries) {
        os::Status status;
        if (os::status_of(entry, true, status) == 0 && status.kind == os::Kind::regular)
            total += file_cost(static_cast<std::uintmax_t>(status.stamp.size), per);
    }
    check_single_unit(source, total, part_size, per, resize);
}

void check_single_unit(const fs::path& source, std::uint64_t total, std::uint64_t part_size, std::uint64_t per,
                       const fs::path& resize) {
    if (total > split_above(part_size))
        ask_for_configure(source, "the tree grew too big for one unit", resize, part_size, per);
}
