/*
 * Works out which numbered part of a partition each file belongs to, and keeps that decision as
 * text that can be read back. Costs derived from file sizes drive it: cut_bounds turns the sorted
 * files into the paths at which ranges start, and part_of then places a path by its own-part entry
 * or by a search among those bounds. Ranges take the low part numbers, and own parts follow them.
 * The plan, the bounds and the part lists each have a writer and a matching reader, so a change to
 * one side needs the same change in the other. The remaining code judges whether a plan still fits
 * the tree, removes files of parts past the current count, and digests a part's files into a
 * stamp.
 */
#include "partition.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string_view>
#include <utility>
#include <set>
#include <stdexcept>
#include <system_error>

#include "digest.hpp"
#include "file_stamp.hpp"
#include "names.hpp"
#include "table_unit.hpp"
#include "os.hpp"

namespace fs = std::filesystem;

// The 1 gives an empty file a cost too, so a crowd of tiny files still adds up. With per = 1000, 0
// bytes cost 1 and 2500 bytes cost 3. per must not be 0; read_plan refuses a byte-cost of 0.
std::uint64_t file_cost(std::uintmax_t bytes, std::uint64_t per) { return 1 + bytes / per; }

// Own parts come first, highest number down, then the ranges upward: ranges = 2 and parts = 5 give
// 4, 3, 2, 0, 1. The loop compares before it decrements, so it stops after pushing the number
// equal to ranges.
std::vector<std::size_t> compile_order(std::size_t ranges, std::size_t parts) {
    std::vector<std::size_t> order;
    for (std::size_t n = parts; n-- > ranges;) order.push_back(n);
    for (std::size_t n = 0; n < ranges; ++n) order.push_back(n);
    return order;
}

// Takes a part either by its full name or by its bare number: with prefix "p", both "p12" and "12"
// give 12, while "p012", "p" and "px" give nothing.
std::optional<std::size_t> part_named(const std::string& prefix, const std::string& word) {
    const std::string digits = word.compare(0, prefix.size(), prefix) == 0 ? word.substr(prefix.size()) : word;
    // The stem's own spelling: no leading zeros, as part_stem writes it.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    // A run of digits too long for 64 bits makes parse_count throw; it ends as nullopt, just like
    // a number of max_parts or more.
    try {
        const std::uint64_t n = parse_count(digits);
        if (n < max_parts) return static_cast<std::size_t>(n);
    } catch (const std::logic_error&) {
    }
    return std::nullopt;
}

// Throws std::invalid_argument for text that is not all digits and std::out_of_range for overflow.
// Both are std::logic_error, which callers here catch as one. Leading zeros are accepted: "007" is
// 7.
std::uint64_t parse_count(const std::string& text) {
    std::uint64_t n = 0;
    const char* end = text.data() + text.size();
    // Digits only: no sign, no space, no base prefix.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("not a whole number: \"" + text + "\"");
    // The text is known to be all digits by now, so from_chars cannot stop early and overflow is
    // the one error left to test.
    if (std::from_chars(text.data(), end, n).ec != std::errc{}) throw std::out_of_range("too large: " + text);
    return n;
}

// Writes one "key value" line per setting, in the form read_plan parses. Optional settings get a
// line when they are in use, so a missing line has a meaning of its own.
std::string plan_text(const PartitionPlan& plan) {
    std::string text = "part-size " + std::to_string(plan.part_size) + "\nranges " + std::to_string(plan.ranges) +
                       "\nlow " + std::to_string(plan.low) + "\nhigh " + std::to_string(plan.high) + "\nfits-one " +
                       std::to_string(plan.fits_one) + "\nprefix " + plan.prefix + "\nresize " +
                       os::text_of(plan.resize) + "\n";
    // Without this line read_plan keeps the byte cost that a new PartitionPlan starts with.
    if (plan.byte_cost != seed_byte_cost) text += "byte-cost " + std::to_string(plan.byte_cost) + "\n";
    if (plan.form != PartForm::none) {
        const std::string form = plan.form == PartForm::table ? "table" : "seed";
        text += form + "-stem " + plan.stem + "\n" + form + "-dest " + os::text_of(plan.dest) + "\n";
    }
    if (!plan.compress.empty()) text += "compress " + plan.compress + "\n";
    if (plan.listed) text += "sources list\n";
    // Own parts by their number, which follows their paths' order.
    std::vector<std::pair<std::size_t, std::string>> own;
    // Number first, path second, so that the plain pair sort below orders by part number.
    for (const auto& [rel, part] : plan.own) own.emplace_back(part, rel);
    std::sort(own.begin(), own.end());
    // The number is written relative to the ranges, and read_plan adds them back: with 4 ranges,
    // part 6 is written as "own 2 path". The path stands last because it may hold spaces.
    for (const auto& [part, rel] : own) text += "own " + std::to_string(part - plan.ranges) + " " + rel + "\n";
    return text;
}

// An empty stem is skipped, as a plan whose parts have no form carries none.
void check_plan_names(const std::string& prefix, const std::string& stem) {
    try {
        // The prefix is judged as it will be used, with a part number behind it; "0" serves as the
        // sample number.
        check_unit_name(prefix + "0");
    } catch (const std::runtime_error&) {
        throw std::runtime_error("PREFIX needs a name for the parts (letters, digits and _ . + -, a letter, digit or _ "
                                 "first), not \"" + prefix + "\"");
    }
    if (!stem.empty()) check_include_stem("STEM", stem);
}

void check_include_stem(const std::string& word, const std::string& stem) {
    if (stem.empty() || stem.find('/') != std::string::npos || !stem_fits_include(stem))
        throw std::runtime_error(word + " needs a stem an include line can name, not \"" + stem + "\"");
}

// Malformed and overflowing text both become a value just past the limit, so that one check and
// one message cover them and plain oversized numbers. 0 is accepted here, though read_plan refuses
// a plan that holds it.
std::uint64_t parse_part_size(const std::string& text) {
    std::uint64_t size = 0;
    try {
        size = parse_count(text);
    } catch (const std::logic_error&) {
        size = max_part_size + 1;
    }
    if (size > max_part_size)
        throw std::runtime_error("PART_SIZE \"" + text + "\" must be a whole number from 0 to " +
                                 std::to_string(max_part_size) + " (0: one unit whatever the size)");
    return size;
}

std::size_t PartitionPlan::parts() const { return ranges + own.size(); }

// Works in three stages: lines into fields, checks across the fields, then own parts renumbered to
// follow the ranges. The last stage has to wait for the end of the text, since both the range
// count and the number of own lines must be known. A repeated setting takes its last value, but a
// repeated own path keeps its first part.
PartitionPlan read_plan(const fs::path& file) {
    std::string text;
    if (const os::Error err = os::read_whole(file, text))
        throw fs::filesystem_error("cannot open file", file, std::error_code(err, std::generic_category()));
    std::istringstream in(std::move(text));
    PartitionPlan plan;
    std::string table_stem, table_dest, seed_stem, seed_dest;
    std::string line;
    std::size_t number = 0;
    // Throws std::runtime_error, which the std::logic_error handler in the loop does not catch, so
    // a refusal is not wrapped in a second one.
    const auto refuse = [&](const std::string& what) {
        throw std::runtime_error("the partition plan " + os::text_of(file) + " cannot be read at line " +
                                 std::to_string(number) + ": " + line + " (" + what + ")");
    };
    while (std::getline(in, line)) {
        ++number;
        try {
            const auto space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "part-size") plan.part_size = parse_count(value);
            else if (key == "ranges") plan.ranges = parse_count(value);
            else if (key == "low") plan.low = parse_count(value);
            else if (key == "high") plan.high = parse_count(value);
            else if (key == "fits-one") plan.fits_one = parse_count(value);
            else if (key == "prefix") plan.prefix = value;
            else if (key == "resize") plan.resize = value;
            else if (key == "byte-cost") plan.byte_cost = parse_count(value);
            else if (key == "compress") plan.compress = value;
            else if (key == "sources" && value == "list") plan.listed = true;
            else if (key == "table-stem") table_stem = value;
            else if (key == "table-dest") table_dest = value;
            else if (key == "seed-stem") seed_stem = value;
            else if (key == "seed-dest") seed_dest = value;
            else if (key == "own") {
                // The first space ends the number and the rest is the path, spaces included: "2 a
                // b" is part 2 and path "a b".
                const auto gap = value.find(' ');
                if (gap == std::string::npos || gap + 1 == value.size()) refuse("an own line is a part and a path");
                plan.own.emplace(value.substr(gap + 1), parse_count(value.substr(0, gap)));  // after the ranges
            } else if (!key.empty()) {
                refuse("no such setting");
            }
            if (key == "ranges" && (plan.ranges == 0 || plan.ranges > max_parts))
                refuse("the parts number 1 to " + std::to_string(max_parts));
        } catch (const std::logic_error& e) {
            refuse(e.what());
        }
    }
    const auto incomplete = [&](const char* what) {
        throw std::runtime_error("the partition plan " + os::text_of(file) + " is incomplete: " + what);
    };
    if (plan.part_size == 0) incomplete("no part-size above 0");
    if (plan.prefix.empty()) incomplete("no prefix");
    try {
        // Either stem may be the one in use; a plan that sets both is refused further down.
        check_plan_names(plan.prefix, table_stem.empty() ? seed_stem : table_stem);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("the partition plan " + os::text_of(file) + " cannot be used: " + e.what());
    }
    if (plan.resize.empty()) incomplete("no resize file");
    if (plan.byte_cost == 0) incomplete("a byte-cost of 0");
    if (table_stem.empty() != table_dest.empty()) incomplete("table-stem and table-dest go together");
    if (seed_stem.empty() != seed_dest.empty()) incomplete("seed-stem and seed-dest go together");
    if (!seed_stem.empty() && !table_stem.empty()) incomplete("the parts are of one form, seed or table");
    if (!plan.compress.empty() && plan.compress != "zstd") incomplete("a codec other than zstd");
    if (!plan.compress.empty() && table_stem.empty()) incomplete("compress is for table parts");
    if (plan.listed && table_stem.empty()) incomplete("a list of sources is for table parts");
    if (!table_stem.empty()) {
        plan.form = PartForm::table;
        plan.stem = table_stem;
        plan.dest = os::path_of(table_dest);
    } else if (!seed_stem.empty()) {
        plan.form = PartForm::seed;
        plan.stem = seed_stem;
        plan.dest = os::path_of(seed_dest);
    }
    if (plan.own.size() > max_parts) incomplete("more parts than a tree is cut into");
    // Own numbers must lie below the count of own entries. With 3 entries and 4 ranges, 0 to 2
    // become 4 to 6, and a 3 is refused.
    for (auto& [rel, part] : plan.own) {
        if (part >= plan.own.size())
            throw std::runtime_error("the partition plan " + os::text_of(file) + " gives " + rel + " no part");
        part += plan.ranges;
    }
    return plan;
}

// Returns ranges - 1 paths, each the first of its range. The files must come sorted by path,
// because part_of does a binary search over the result. Four files of cost 5 in 2 ranges total 20,
// so the third file, with 10 before it, starts range 1. Padding bounds are the last path plus a
// byte, which sorts after every file given.
PartBounds cut_bounds(const PartitionPlan& plan, const std::vector<PartFile>& sorted) {
    std::uint64_t total = 0;
    for (const PartFile& file : sorted) total += file_cost(static_cast<std::uintmax_t>(file.stamp.size), plan.byte_cost);
    // Range k + 1 starts at the first file whose cost before it reaches
    // (k + 1) / ranges of the whole.
    PartBounds bounds;
    const std::uint64_t ranges = plan.ranges;
    std::uint64_t before = 0;
    for (const PartFile& file : sorted) {
        // Cross-multiplied to avoid the rounding of a division. It is a loop because one large
        // file can pass several thresholds: costs 31, 1, 1 in 3 ranges push the second path twice,
        // which leaves range 1 empty.
        while (bounds.size() + 1 < ranges && before * ranges >= (bounds.size() + 1) * total && before > 0)
            bounds.push_back(file.rel);
        before += file_cost(static_cast<std::uintmax_t>(file.stamp.size), plan.byte_cost);
    }
    // Fewer files than ranges: the last ones stay empty.
    const std::string last = sorted.empty() ? std::string() : sorted.back().rel;
    while (bounds.size() + 1 < ranges) bounds.push_back(last + '\x01');
    return bounds;
}

std::size_t part_of(const PartitionPlan& plan, const PartBounds& bounds, const std::string& rel) {
    // An own part wins over the range the path would sort into.
    if (const auto own = plan.own.find(rel); own != plan.own.end()) return own->second;
    // Counts the bounds not after rel, so a path equal to a bound belongs to the range it starts.
    // With bounds "f" and "m", "a" is in 0, "f" in 1 and "z" in 2.
    return static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), rel) - bounds.begin());
}

std::string bounds_text(const PartBounds& bounds) {
    std::string text;
    for (const std::string& bound : bounds) text += counted(bound);
    return text;
}

// Returns nullopt, without throwing, for text that cannot be taken apart, bounds out of order or a
// count other than expected.
std::optional<PartBounds> parse_bounds(const std::string& text, std::size_t count) {
    PartBounds bounds;
    std::string_view rest = text;
    std::string bound;
    while (!rest.empty()) {
        // Equal neighbours pass, since cut_bounds may repeat a path; a descending pair would break
        // the binary search in part_of.
        if (!take_counted(rest, bound) || (!bounds.empty() && bound < bounds.back())) return std::nullopt;
        bounds.push_back(bound);
    }
    if (bounds.size() != count) return std::nullopt;
    return bounds;
}

// Gives the reason the plan no longer suits the tree, or empty text if it does. An oversized file
// is reported before the totals are complete, and fitting one unit takes precedence over growth or
// shrinkage.
std::string plan_misfit(const PartitionPlan& plan, const std::vector<std::vector<PartFile>>& parts) {
    std::uint64_t total = 0;
    std::uint64_t ranged = 0;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        for (const PartFile& file : parts[n]) {
            const std::uint64_t cost = file_cost(static_cast<std::uintmax_t>(file.stamp.size), plan.byte_cost);
            total += cost;
            // Own parts count towards the whole tree but not towards the low and high limits,
            // which concern the ranges.
            if (n >= plan.ranges) continue;
            ranged += cost;
            // An own line in the plan ends at a newline, so a path containing one could not be
            // given its own part there; such a file still counts in the sums.
            if (cost > plan.part_size && file.rel.find('\n') == std::string::npos)
                return file.rel + " alone costs more than a part";
        }
    }
    if (total <= plan.fits_one) return "the tree fits one unit again";
    if (ranged > plan.high) return "the tree grew well past its " + std::to_string(plan.ranges) + " parts";
    if (ranged < plan.low) return "the tree shrank well below its " + std::to_string(plan.ranges) + " parts";
    return "";
}

// Tells whether moving the bounds could help. A range holding a single file is exempt, because no
// cut can make it smaller. With a part_size of 100, two files costing 201 together have drifted,
// while 200 has not.
bool ranges_drifted(const PartitionPlan& plan, const std::vector<std::vector<PartFile>>& parts) {
    for (std::size_t n = 0; n < plan.ranges && n < parts.size(); ++n) {
        std::uint64_t cost = 0;
        for (const PartFile& file : parts[n]) cost += file_cost(static_cast<std::uintmax_t>(file.stamp.size), plan.byte_cost);
        if (parts[n].size() > 1 && cost > 2 * plan.part_size) return true;
    }
    return false;
}

// Removes files named head, then a part number of at least parts, then nothing or a dot and more.
// With head "p-" and 3 parts, "p-3.cpp" and "p-12" go, while "p-2.cpp", "p-03.cpp" and "p-x.cpp"
// stay.
void remove_stale_parts(const fs::path& folder_path, const std::string& head, std::size_t parts) {
    os::Folder folder;
    if (os::open_folder(os::text_of(folder_path), folder) != 0) return;  // no folder yet: nothing left behind
    std::vector<std::string> names;
    if (const os::Error err = os::list_names(folder, names))
        throw fs::filesystem_error("cannot list directory", folder_path, std::error_code(err, std::generic_category()));
    for (const std::string& name : names) {
        if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) continue;
        // Without a dot, find gives npos and the length stays huge, so substr takes the rest of
        // the name.
        const std::string digits = name.substr(head.size(), name.find('.', head.size()) - head.size());
        // The order matters: std::stoul runs last, on one to seven digits, where it can neither
        // throw nor overflow.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() > 1 && digits[0] == '0') || digits.size() > 7 || std::stoul(digits) < parts)
            continue;
        os::Status status;
        if (os::status_at(folder, name, status) != 0 || status.kind == os::Kind::folder) continue;
        // ENOENT means the file has already gone, which is the result wanted.
        if (const os::Error err = os::remove_at(folder, name); err != 0 && err != ENOENT)
            throw fs::filesystem_error("cannot remove file", folder_path / os::path_of(name),
                                       std::error_code(err, std::generic_category()));
    }
}

// Sorted, so the same set of files gives the same text in whatever order it arrives. The views
// point into files, which outlives them.
std::string part_list_text(const std::vector<PartFile>& files) {
    std::vector<std::string_view> rels;
    for (const PartFile& file : files) rels.push_back(file.rel);
    if (!std::is_sorted(rels.begin(), rels.end())) std::sort(rels.begin(), rels.end());  // a sort's are
    std::string text;
    for (const std::string_view rel : rels) text += counted(rel);
    return text;
}

// Empty text is a valid list of no files, distinct from the nullopt for text that cannot be taken
// apart. The order is not checked.
std::optional<std::vector<std::string>> parse_part_list(const std::string& text) {
    std::vector<std::string> rels;
    std::string_view rest = text;
    std::string rel;
    while (!rest.empty()) {
        if (!take_counted(rest, rel)) return std::nullopt;
        rels.push_back(rel);
    }
    return rels;
}

namespace {

std::string names_digest(std::vector<std::string_view> names) {
    if (!std::is_sorted(names.begin(), names.end())) std::sort(names.begin(), names.end());
    std::uint64_t h = fnv_offset_basis;
    for (const std::string_view name : names) {
        h = fnv1a_update(h, reinterpret_cast<const unsigned char*>(name.data()), name.size());
        // One more byte follows each name, so that "ab", "c" and "a", "bc" do not hash alike.
        h = fnv1a_update(h, reinterpret_cast<const unsigned char*>(""), 1);
    }
    return to_hex64(h);
}

}  // namespace

// The first digest covers paths and file stamps, the second the paths alone. The names digest must
// stay at the end of the line, where stamp_names looks for it.
std::string part_stamp(const std::vector<PartFile>& files) {
    // In the order of the paths, whatever order the files came in.
    std::vector<const PartFile*> sorted;
    for (const PartFile& file : files) sorted.push_back(&file);
    const auto by_rel = [](const PartFile* a, const PartFile* b) { return a->rel < b->rel; };
    if (!std::is_sorted(sorted.begin(), sorted.end(), by_rel)) std::sort(sorted.begin(), sorted.end(), by_rel);
    std::uint64_t h = fnv_offset_basis;
    for (const PartFile* file : sorted) h = mix_entry(h, file->rel, file->stamp);
    std::vector<std::string_view> names;
    for (const PartFile* file : sorted) names.push_back(file->rel);
    return to_hex64(h) + " " + std::to_string(files.size()) + " files, names " + names_digest(std::move(names)) + "\n";
}

// True if the stamp was made from the same set of paths, even if the files' stamps differ since.
// rels may come in any order, as names_digest sorts them.
bool stamp_names(const std::string& stamp, const std::vector<std::string>& rels) {
    const std::string names = " names " + names_digest({rels.begin(), rels.end()}) + "\n";
    return stamp.size() > names.size() && stamp.compare(stamp.size() - names.size(), names.size(), names) == 0;
}
