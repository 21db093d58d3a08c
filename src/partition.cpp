#include "partition.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <utility>
#include <set>
#include <stdexcept>
#include <system_error>

#include "digest.hpp"
#include "file_stamp.hpp"
#include "names.hpp"

namespace fs = std::filesystem;

std::uint64_t file_cost(std::uintmax_t bytes, std::uint64_t per) { return 1 + bytes / per; }

std::uint64_t parse_count(const std::string& text) {
    std::uint64_t n = 0;
    const char* end = text.data() + text.size();
    // Digits only: no sign, no space, no base prefix.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("not a whole number: \"" + text + "\"");
    if (std::from_chars(text.data(), end, n).ec != std::errc{}) throw std::out_of_range("too large: " + text);
    return n;
}

std::size_t PartitionPlan::parts() const { return buckets + own.size(); }

PartitionPlan read_plan(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot open file", file, std::error_code(errno, std::generic_category()));
    PartitionPlan plan;
    std::string line;
    std::size_t number = 0;
    const auto refuse = [&](const std::string& what) {
        throw std::runtime_error("the partition plan " + file.string() + " cannot be read at line " +
                                 std::to_string(number) + ": " + line + " (" + what + ")");
    };
    while (std::getline(in, line)) {
        ++number;
        try {
            const auto space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "part-size") plan.part_size = parse_count(value);
            else if (key == "buckets") plan.buckets = parse_count(value);
            else if (key == "low") plan.low = parse_count(value);
            else if (key == "high") plan.high = parse_count(value);
            else if (key == "fits-one") plan.fits_one = parse_count(value);
            else if (key == "prefix") plan.prefix = value;
            else if (key == "resize") plan.resize = value;
            else if (key == "byte-cost") plan.byte_cost = parse_count(value);
            else if (key == "table-stem") plan.table_stem = value;
            else if (key == "table-dest") plan.table_dest = value;
            else if (key == "seed-stem") plan.seed_stem = value;
            else if (key == "seed-dest") plan.seed_dest = value;
            else if (key == "own") {
                const auto gap = value.find(' ');
                if (gap == std::string::npos || gap + 1 == value.size()) refuse("an own line is a part and a path");
                plan.own.emplace(value.substr(gap + 1), parse_count(value.substr(0, gap)));  // after the buckets
            } else if (!key.empty()) {
                refuse("no such setting");
            }
            if (key == "buckets" && (plan.buckets == 0 || plan.buckets > max_parts))
                refuse("the parts number 1 to " + std::to_string(max_parts));
        } catch (const std::logic_error& e) {
            refuse(e.what());
        }
    }
    const auto incomplete = [&](const char* what) {
        throw std::runtime_error("the partition plan " + file.string() + " is incomplete: " + what);
    };
    if (plan.part_size == 0) incomplete("no part-size above 0");
    if (plan.prefix.empty()) incomplete("no prefix");
    if (plan.resize.empty()) incomplete("no resize file");
    if (plan.byte_cost == 0) incomplete("a byte-cost of 0");
    if (plan.table_stem.empty() != plan.table_dest.empty()) incomplete("table-stem and table-dest go together");
    if (plan.seed_stem.empty() != plan.seed_dest.empty()) incomplete("seed-stem and seed-dest go together");
    if (!plan.seed_stem.empty() && !plan.table_stem.empty()) incomplete("the parts are of one form, seed or table");
    if (plan.own.size() > max_parts) incomplete("more parts than a tree is cut into");
    for (auto& [rel, part] : plan.own) {
        if (part >= plan.own.size())
            throw std::runtime_error("the partition plan " + file.string() + " gives " + rel + " no part");
        part += plan.buckets;
    }
    return plan;
}

namespace {

std::uint64_t digest(std::string_view bytes) {
    return fnv1a_update(fnv_offset_basis, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The folder below the tree that holds `rel` ("" for its top), and the name in it.
std::pair<std::string_view, std::string_view> split_rel(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {{}, rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace

std::size_t slot_of(std::uint64_t key, std::size_t slots) {
    std::uint64_t slot = 0, next = 0;
    while (next < slots) {
        slot = next;
        key = key * 2862933555777941757ULL + 1;
        next = ((slot + 1) << 31) / ((key >> 33) + 1);
    }
    return static_cast<std::size_t>(slot);
}

std::size_t part_of(const PartitionPlan& plan, const SpreadFolders& spread, const std::string& rel) {
    if (const auto own = plan.own.find(rel); own != plan.own.end()) return own->second;
    const auto [folder, name] = split_rel(rel);
    const auto spreads = spread.find(std::string(folder));
    const std::size_t slot = spreads == spread.end() ? 0 : slot_of(digest(name), spreads->second);
    return static_cast<std::size_t>((digest(folder) + slot) % plan.buckets);
}

SpreadFolders spread_folders(const PartitionPlan& plan, const std::vector<PartFile>& hashed,
                             const SpreadFolders& before) {
    std::map<std::string, std::uint64_t> costs;
    for (const PartFile& file : hashed)
        costs[std::string(split_rel(file.rel).first)] +=
            file_cost(static_cast<std::uintmax_t>(file.stamp.size), plan.byte_cost);
    const std::uint64_t slot_cost = std::max<std::uint64_t>(1, plan.part_size / 8);
    SpreadFolders spread;
    for (const auto& [folder, cost] : costs) {
        const std::uint64_t wanted = std::min<std::uint64_t>((cost + slot_cost - 1) / slot_cost, max_parts);
        const auto last = before.find(folder);
        const std::uint64_t had = last == before.end() ? 1 : last->second;
        const std::uint64_t slots = wanted <= 2 * had && 2 * wanted >= had ? had : wanted;
        if (slots > 1) spread.emplace(folder, static_cast<std::size_t>(slots));
    }
    return spread;
}

std::string spread_text(const SpreadFolders& spread) {
    std::string text;
    for (const auto& [folder, slots] : spread)
        text += std::to_string(slots) + ' ' + counted(folder);
    return text;
}

SpreadFolders parse_spread(const std::string& text) {
    SpreadFolders spread;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos) return {};
        try {
            const std::uint64_t slots = parse_count(std::string(rest.substr(0, space)));
            rest.remove_prefix(space + 1);
            std::string folder;
            if (slots < 2 || slots > max_parts || !take_counted(rest, folder)) return {};
            spread.emplace(std::move(folder), static_cast<std::size_t>(slots));
        } catch (const std::logic_error&) {
            return {};
        }
    }
    return spread;
}

std::string plan_misfit(const PartitionPlan& plan, const std::vector<std::vector<PartFile>>& parts) {
    std::uint64_t total = 0;
    std::uint64_t hashed = 0;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        for (const PartFile& file : parts[n]) {
            const std::uint64_t cost = file_cost(static_cast<std::uintmax_t>(file.stamp.size), plan.byte_cost);
            total += cost;
            if (n >= plan.buckets) continue;
            hashed += cost;
            if (cost > plan.part_size && file.rel.find('\n') == std::string::npos)
                return file.rel + " alone costs more than a part";
        }
    }
    if (total <= plan.fits_one) return "the tree fits one unit again";
    if (hashed > plan.high) return "the tree grew well past its " + std::to_string(plan.buckets) + " parts";
    if (hashed < plan.low) return "the tree shrank well below its " + std::to_string(plan.buckets) + " parts";
    return "";
}

PartListing list_part(const fs::path& folder) {
    PartListing present;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (!fs::exists(status)) return present;
    if (!fs::is_directory(status)) throw std::runtime_error("the part folder " + folder.string() + " is not a folder");
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // The listing's own type, without a stat where it knows.
        const bool link = it->is_symlink();
        if (!link && !it->is_directory())
            throw std::runtime_error("the part folder " + folder.string() + " holds " + it->path().string() +
                                     ", which is not one of its links; give the parts a folder of their own");
        present.emplace_back(it->path(), fs::file_status(link ? fs::file_type::symlink : fs::file_type::directory));
    }
    return present;
}

void mirror_part(const fs::path& folder, const std::vector<PartFile>& files, const PartListing& present) {
    std::map<std::string, const PartFile*> wanted;
    for (const PartFile& file : files) wanted.emplace(file.rel, &file);
    fs::create_directories(folder);

    // What stays: links that point where they should. Everything else goes.
    std::set<std::string> kept;
    std::vector<fs::path> folders;
    for (const auto& [path, status] : present) {
        if (fs::is_directory(status)) {
            folders.push_back(path);
            continue;
        }
        const std::string rel = path.lexically_relative(folder).generic_string();
        const auto want = wanted.find(rel);
        if (fs::is_symlink(status) && want != wanted.end() && fs::read_symlink(path) == want->second->path)
            kept.insert(rel);
        else
            fs::remove(path);
    }
    for (const PartFile& file : files) {
        if (kept.count(file.rel)) continue;
        const fs::path link = folder / file.rel;
        std::error_code ec;
        // A folder that stood where a file now is (or a file where a folder is
        // needed) was emptied above; remove what is left of it.
        if (fs::is_directory(fs::symlink_status(link, ec))) fs::remove_all(link);
        fs::create_directories(link.parent_path());
        fs::create_symlink(file.path, link);
    }
    // Deepest first, so that a folder emptied of folders goes too.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec)) fs::remove(*it, ec);
    }
}

namespace {

std::string names_digest(const std::vector<PartFile>& files) {
    std::vector<std::string_view> names;
    for (const PartFile& file : files) names.push_back(file.rel);
    std::sort(names.begin(), names.end());
    std::uint64_t h = fnv_offset_basis;
    for (const std::string_view name : names) {
        h = fnv1a_update(h, reinterpret_cast<const unsigned char*>(name.data()), name.size());
        h = fnv1a_update(h, reinterpret_cast<const unsigned char*>(""), 1);
    }
    return to_hex64(h);
}

}  // namespace

std::string part_stamp(const std::vector<PartFile>& files) {
    // In the order of the paths, so that the part's folder of links, listed in
    // its own order, gives the same stamp.
    std::vector<const PartFile*> sorted;
    for (const PartFile& file : files) sorted.push_back(&file);
    std::sort(sorted.begin(), sorted.end(), [](const PartFile* a, const PartFile* b) { return a->rel < b->rel; });
    std::uint64_t h = fnv_offset_basis;
    for (const PartFile* file : sorted) h = mix_entry(h, file->rel, file->stamp);
    return to_hex64(h) + " " + std::to_string(files.size()) + " files, names " + names_digest(files) + "\n";
}

bool stamp_names(const std::string& stamp, const std::vector<PartFile>& files) {
    const std::string names = " names " + names_digest(files) + "\n";
    return stamp.size() > names.size() && stamp.compare(stamp.size() - names.size(), names.size(), names) == 0;
}
