#include "tree_sort.hpp"

#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "depfile.hpp"
#include "file_stamp.hpp"
#include "folder_lock.hpp"
#include "input.hpp"
#include "os.hpp"
#include "partition.hpp"
#include "table_unit.hpp"
#include "temp_files.hpp"
#include "tree_stamp.hpp"
#include "tree_unit.hpp"
#include "unit_writer.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

// The parts built now hold their files; parts whose stamps a repair changes
// rebuild in the next build.
void keep_part_sorted(const fs::path& plan_file, const fs::path& tree, const fs::path& part_dir,
                      const fs::path& part) {
    const auto current = [&] {
        std::error_code ec;
        if (!fs::is_directory(part, ec)) return false;
        std::vector<PartFile> files;
        walk_dir(part, [&](const fs::path& path, const std::string& rel, const os::Status& status) {
            files.push_back({path, rel, status.stamp});
        });
        // The names, not the times: an edit of a file the part holds is this
        // part's to embed, not a reason to sort the tree.
        const std::optional<std::string> stamp = read_small_file(part.string() + ".stamp");
        return stamp && stamp_names(*stamp, files);
    };
    if (current()) return;
    fs::create_directories(part_dir);
    // The parts' runs take turns to sort; where there are no locks, runs at once
    // write the same links.
    const OutputDir dir(part_dir.string());
    const FolderLock lock(dir, false, ".sort.lock");
    if (current()) return;  // another part's run sorted it meanwhile
    std::cerr << "ambergel-deps: " << part.string() << " no longer holds its files; sorting "
              << tree.string() << " again" << std::endl;
    sort_tree(plan_file, tree, part_dir, std::nullopt, true);
}

// Sorts the tree into its parts. Only the parts whose stamps change have their
// folders of links made again: an unchanged stamp names the same files at the
// same paths, whose links stand. To `repair` (from within a part's rule, under
// Ninja) every part's folder is made again, and a stamp is rewritten only where
// its names changed: an edit since the last sort is each part's own to embed,
// and a stamp rewritten now would run that part once more in the next build.
void sort_tree(const fs::path& plan_file, const fs::path& source, const fs::path& part_dir,
               const std::optional<SortDepfile>& depfile_args, bool repair) {
    // Everything is checked before anything is written.
    const PartitionPlan plan = read_plan(plan_file);
    if (lies_in(part_dir, source))
        throw std::runtime_error("the part folder " + part_dir.string() + " lies inside the tree " + source.string() +
                                 "; give the parts a folder of their own outside it");
    if (depfile_args && spellable(depfile_args->link_dir.string())) check_link_dir(depfile_args->link_dir, source);
    // The rule's stamp says when the tree was last sorted: it takes its time
    // before the walk, and the folders the walk saw are looked at again after
    // the sort.
    if (depfile_args) stamp_run_start(depfile_args->target);
    std::vector<std::vector<PartFile>> parts(plan.parts());
    // The folder that holds the tree's name too: its time moves when the tree is
    // replaced (a copy that keeps every time inside) or, for a link, retargeted.
    std::vector<fs::path> folders{source, folder_holding(source)};
    std::vector<PartFile> hashed;
    const auto add = [&](const fs::path& path, const std::string& rel, const FileStamp& stamp) {
        PartFile file{path, rel, stamp};
        if (const auto own = plan.own.find(rel); own != plan.own.end())
            parts[own->second].push_back(std::move(file));
        else
            hashed.push_back(std::move(file));
    };
    const auto add_folder = [&](const fs::path& folder) { folders.push_back(folder); };
    // Under Ninja (a depfile asked for), the sort runs when a folder changed, and
    // each part's own depfile sees the edits: the folders that did not change are
    // taken from the last sort's walk, unlisted. Make sorts on every build and
    // sees edits by the stamps, so it stats every file; so does a repair.
    const fs::path walk_file = part_dir / (plan.prefix + "walk");
    std::string walk_before, walk_seen;
    std::vector<SeenFolder> seen_folders;
    if (depfile_args && !repair) {
        walk_before = read_small_file(walk_file).value_or("");
        walk_seen = walk_before;
        walk_dir_remembered(source, add, add_folder, walk_seen, &seen_folders);
    } else {
        walk_dir(
            source,
            [&](const fs::path& path, const std::string& rel, const os::Status& status) { add(path, rel, status.stamp); },
            add_folder);
    }
    // How far each folder spreads, kept from the last sort while it suits.
    const fs::path spread_file = part_dir / (plan.prefix + "spread");
    const SpreadFolders spread = spread_folders(plan, hashed, parse_spread(read_small_file(spread_file).value_or("")));
    for (PartFile& file : hashed) parts[part_of(plan, spread, file.rel)].push_back(std::move(file));
    // The folders to make again are listed once, to check them all and then to
    // mirror each.
    std::vector<std::string> stamps;
    std::vector<bool> restamp;
    std::vector<std::pair<std::size_t, PartListing>> remade;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const fs::path folder = part_dir / (plan.prefix + std::to_string(n));
        stamps.push_back(part_stamp(parts[n]));
        const std::optional<std::string> old = read_small_file(folder.string() + ".stamp");
        restamp.push_back(repair ? !(old && stamp_names(*old, parts[n])) : old != stamps[n]);
        std::error_code ec;
        if (repair || restamp[n] || !fs::is_directory(fs::symlink_status(folder, ec)))
            remade.emplace_back(n, list_part(folder));
    }
    std::vector<std::pair<std::string, std::string>> new_stamps;
    for (const auto& [n, present] : remade) {
        const std::string name = plan.prefix + std::to_string(n);
        mirror_part(part_dir / name, parts[n], present);
        if (restamp[n]) new_stamps.emplace_back(name + ".stamp", stamps[n]);
    }
    publish_files(part_dir, new_stamps);
    publish_file(spread_file, spread_text(spread));
    if (!walk_seen.empty() && walk_seen != walk_before) publish_file(walk_file, walk_seen);
    if (const std::string why = plan_misfit(plan, parts); !why.empty())
        ask_for_configure(source, why, plan.resize, plan.part_size, plan.byte_cost);
    if (!plan.seed_stem.empty()) {
        // Own parts first, the last first, then the hashed ones: the order of the
        // target's sources, so that the costliest compiles start first.
        std::vector<std::string> order;
        for (std::size_t n = plan.parts(); n-- > plan.buckets;) order.push_back(plan.prefix + std::to_string(n));
        for (std::size_t n = 0; n < plan.buckets; ++n) order.push_back(plan.prefix + std::to_string(n));
        generate_seed_aggregate(plan.seed_stem, plan.seed_dest.string(), order);
    }
    if (!plan.table_stem.empty()) {
        TableAggregate aggregate{plan.table_stem, plan.table_dest.string(), plan.prefix, plan.buckets, {}, spread};
        for (const auto& [rel, part] : plan.own) aggregate.own.emplace(rel, part);
        generate_table_aggregate(aggregate);
    }
    if (depfile_args) {
        write_depfile(depfile_args->depfile, depfile_args->target, depfile_args->link_dir, source, folders);
        check_run_end(depfile_args->target, source,
                      [&](std::int64_t stamp_ns) { return !walk_still_current(seen_folders, stamp_ns); });
    }
}
