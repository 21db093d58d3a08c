#include "tree_sort.hpp"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "digest.hpp"
#include "file_stamp.hpp"
#include "folder_lock.hpp"
#include "input.hpp"
#include "os.hpp"
#include "partition.hpp"
#include "sources.hpp"
#include "table_unit.hpp"
#include "temp_files.hpp"
#include "tree_stamp.hpp"
#include "tree_unit.hpp"
#include "unit_writer.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

namespace {

fs::path part_file(const fs::path& part_dir, const PartitionPlan& plan, std::size_t n, const char* suffix) {
    return part_dir / (part_stem(plan.prefix, n) + suffix);
}

// The part's list, where the stamp beside it names the same files: what the last
// sort left for this part.
std::optional<std::vector<std::string>> sorted_list(const fs::path& part_dir, const PartitionPlan& plan,
                                                    std::size_t n) {
    const std::optional<std::string> text = read_small_file(part_file(part_dir, plan, n, ".list"));
    if (!text) return std::nullopt;
    std::optional<std::vector<std::string>> rels = parse_part_list(*text);
    // The names, not the times: an edit of a file the part holds is this part's
    // to embed, not a reason to sort the tree.
    const std::optional<std::string> stamp = read_small_file(part_file(part_dir, plan, n, ".stamp"));
    if (!rels || !stamp || !stamp_names(*stamp, *rels)) return std::nullopt;
    return rels;
}

}  // namespace

// The parts built now hold their files; parts whose stamps a repair changes
// rebuild in the next build.
std::vector<std::string> keep_part_sorted(const fs::path& plan_file, const PartitionPlan& plan, const fs::path& tree,
                                          const fs::path& part_dir, std::size_t part) {
    if (part >= plan.parts())
        throw std::runtime_error("the partition plan " + os::text_of(plan_file) + " has no part " + std::to_string(part));
    if (auto rels = sorted_list(part_dir, plan, part)) return std::move(*rels);
    create_folders(part_dir);
    // The parts' runs take turns to sort; where there are no locks, runs at once
    // write the same files.
    const OutputDir dir(os::text_of(part_dir));
    const FolderLock lock(dir, false, ".sort.lock");
    if (auto rels = sorted_list(part_dir, plan, part)) return std::move(*rels);  // another part's run sorted it
    std::cerr << "ambergel-deps: " << os::text_of(part_file(part_dir, plan, part, ".list"))
              << " no longer lists its files; sorting " << os::text_of(tree) << " again" << std::endl;
    sort_tree(plan_file, tree, part_dir, true);
    if (auto rels = sorted_list(part_dir, plan, part)) return std::move(*rels);
    throw std::runtime_error("the sort of " + os::text_of(tree) + " left no list for part " + std::to_string(part));
}

// Sorts the tree into its parts. Only the parts whose stamps change have their
// lists written again. To `repair` (from within a part's rule, under Ninja) every
// part's list is written again, and a stamp is rewritten only where its names
// changed: an edit since the last sort is each part's own to embed, and a stamp
// rewritten now would run that part once more in the next build.
void sort_tree(const fs::path& plan_file, const fs::path& source, const fs::path& part_dir, bool repair) {
    // Everything is checked before anything is written.
    const PartitionPlan plan = read_plan(plan_file);
    const std::vector<UnitSource> sources = tree_sources(source, plan.listed);
    for (const UnitSource& tree : sources)
        if (lies_in(part_dir, tree.path))
            throw std::runtime_error("the part folder " + os::text_of(part_dir) + " lies inside the tree " +
                                     os::text_of(tree.path) + "; give the parts a folder of their own outside it");
    // Two sorts of one tree at once (two configurations of a multi-config build
    // share its parts) take turns; a repair runs under that lock already.
    std::optional<OutputDir> locked_dir;
    std::optional<FolderLock> lock;
    if (!repair) {
        create_folders(part_dir);
        locked_dir.emplace(os::text_of(part_dir));
        lock.emplace(*locked_dir, true, ".sort.lock");
    }
    std::vector<std::vector<PartFile>> parts(plan.parts());
    std::vector<PartFile> ranged;
    // The walk remembers what it saw: a folder that did not change is not listed
    // again, and each of its files costs a stat. The states are those of now,
    // and the check waits, at its end, until no state it saw can still move
    // without a time moving (settles_at).
    std::int64_t settled = 0;
    const auto add = [&](const std::string& rel, const FileStamp& stamp) {
        settled = std::max(settled, settles_at(stamp));
        PartFile file{rel, stamp};
        if (const auto own = plan.own.find(rel); own != plan.own.end())
            parts[own->second].push_back(std::move(file));
        else
            ranged.push_back(std::move(file));
    };
    // Each folder's memory: the first's <prefix>walk, the others' <prefix>walk.<n>.
    const auto memory_of = [&](std::size_t n) {
        return part_dir / (plan.prefix + (n == 0 ? "walk" : "walk." + std::to_string(n)));
    };
    const auto walks_moved =
        walk_sources_remembered(sources, memory_of, [&](const std::string& rel, const FileStamp& stamp, std::size_t) {
            add(rel, stamp);
        });
    // The ranges the last sort cut, while they suit the plan and the tree: the
    // same bounds keep an edit, an addition or a removal within one part.
    const auto by_rel = [](const PartFile& a, const PartFile& b) { return a.rel < b.rel; };
    if (!std::is_sorted(ranged.begin(), ranged.end(), by_rel)) std::sort(ranged.begin(), ranged.end(), by_rel);
    const fs::path bounds_file = part_dir / (plan.prefix + "bounds");
    const std::optional<std::string> bounds_before = read_small_file(bounds_file);
    PartBounds bounds = bounds_before ? parse_bounds(*bounds_before, plan.ranges - 1).value_or(PartBounds())
                                      : PartBounds();
    // The files come sorted, so each range's list does too, and the ranges in
    // their order are the files in theirs.
    const auto fill = [&] {
        for (PartFile& file : ranged) parts[part_of(plan, bounds, file.rel)].push_back(std::move(file));
        ranged.clear();
    };
    if (bounds.size() + 1 != plan.ranges) bounds = cut_bounds(plan, ranged);
    fill();
    if (ranges_drifted(plan, parts)) {
        for (std::size_t n = 0; n < plan.ranges; ++n) {
            std::move(parts[n].begin(), parts[n].end(), std::back_inserter(ranged));
            parts[n].clear();
        }
        bounds = cut_bounds(plan, ranged);
        fill();
    }
    // A compressed tree's parts are made with its dictionary: each stamp names
    // it, so that a dictionary trained anew makes every part again.
    std::string dictionary, dictionary_mark;
    if (!plan.compress.empty()) {
        const fs::path file = dictionary_of(plan_file);
        if (const os::Error err = os::read_whole(file, dictionary))
            throw fs::filesystem_error("cannot open file", file, std::error_code(err, std::generic_category()));
        const auto* data = reinterpret_cast<const unsigned char*>(dictionary.data());
        dictionary_mark = "dictionary " + to_hex64(fnv1a_update(fnv_offset_basis, data, dictionary.size())) + " ";
    }
    std::vector<std::pair<std::string, std::string>> written;
    std::vector<std::pair<std::string, std::string>> new_stamps;
    std::vector<fs::path> unmade;  // the stamps of parts whose unit file is gone
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const std::string name = part_stem(plan.prefix, n);
        const std::string stamp = dictionary_mark + part_stamp(parts[n]);
        std::optional<std::string> old = read_small_file(part_dir / (name + ".stamp"));
        // A part's unit file gone counts as a change of the part: its stamp is
        // written anew.
        os::Status made;
        if (old && !repair && plan.form != PartForm::none &&
            os::status_of(plan.dest / os::path_of("_" + name + ".cpp"), true, made) != 0) {
            unmade.push_back(part_dir / (name + ".stamp"));
            old.reset();
        }
        bool restamp = old != stamp;
        if (repair && restamp && old) {
            std::vector<std::string> rels;
            for (const PartFile& file : parts[n]) rels.push_back(file.rel);
            restamp = !stamp_names(*old, rels);
        }
        if (restamp) new_stamps.emplace_back(name + ".stamp", stamp);
        // A stamp that stands names the same files as the list beside it, which
        // is read again only where it is gone (a part whose list was spoilt by
        // hand sorts again when it runs).
        os::Status listed;
        if (old != stamp || repair || os::status_of(part_dir / (name + ".list"), false, listed) != 0) {
            const std::string list = part_list_text(parts[n]);
            if (read_small_file(part_dir / (name + ".list")) != list) written.emplace_back(name + ".list", list);
        }
    }
    // The lists first: a part whose stamp is new reads its list.
    const std::string bounds_now = bounds_text(bounds);
    if (bounds_before != bounds_now) written.emplace_back(plan.prefix + "bounds", bounds_now);
    create_folders(part_dir);
    publish_files(part_dir, written);
    for (const fs::path& stamp : unmade)
        if (const os::Error err = os::remove_file(stamp); err != 0 && err != ENOENT)
            throw fs::filesystem_error("cannot remove file", stamp, std::error_code(err, std::generic_category()));
    publish_files(part_dir, new_stamps);
    for (const auto& [file, memory] : walks_moved) publish_file(file, memory);
    os::wait_for_file_clock_past(settled);
    if (const std::string why = plan_misfit(plan, parts); !why.empty())
        ask_for_configure(source, why, plan.resize);
    if (plan.form == PartForm::seed) {
        // In the parts' compile order, the order of the target's sources.
        std::vector<std::string> order;
        for (const std::size_t n : compile_order(plan.ranges, plan.parts())) order.push_back(part_stem(plan.prefix, n));
        generate_seed_aggregate(plan.stem, os::text_of(plan.dest), order);
    }
    if (plan.form == PartForm::table) {
        TableAggregate aggregate{plan.stem, os::text_of(plan.dest), plan.prefix, bounds, {}, plan.compress, dictionary};
        for (const auto& [rel, part] : plan.own) aggregate.own.emplace(rel, part);
        generate_table_aggregate(aggregate);
    }
}
