#include "deps_cli.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>
#include <system_error>

#include "cli.hpp"
#include "compress.hpp"
#include "names.hpp"
#include "os.hpp"
#include "tree_stamp.hpp"
#include "tree_unit.hpp"
#include "unit_writer.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

UsageError::UsageError()
    : std::runtime_error(
          "Usage: ambergel-deps stamp [--form table|seed] [--byte-cost N] [--part-size N FILE] [--unit FILE]... [--sources LIST] STAMPFILE [SOURCE]\n"
          "       ambergel-deps partition PLAN SOURCE PARTDIR\n"
          "       ambergel-deps part [-s] [--] PLAN TREE PARTDIR PART\n"
          "       ambergel-deps unit [-s] [--no-restore] [--compress zstd [--dictionary FILE]] [--name NAME] [--part-of STEM]\n"
          "                          [--code FILE] [--] SOURCE DESTFOLDER\n"
          "       ambergel-deps unit [-s] [--no-restore] [--compress zstd [--dictionary FILE]] --name NAME [--code FILE]\n"
          "                          --sources LIST [--] DESTFOLDER\n"
          "       ambergel-deps plan [--ninja FILE RULE OBJDIR | --meson | --cmake] [--parts DIR] [--compress zstd] [--sources]\n"
          "                          table|seed PART_SIZE SOURCE PLAN RESIZE PREFIX STEM DEST\n"
          "       ambergel-deps check [--compress zstd] [--sources] table|seed PART_SIZE SOURCE PLAN RESIZE PREFIX STEM DEST\n"
          "       ambergel-deps build [--compress zstd] [--sources] table|seed PART_SIZE SOURCE PLAN RESIZE PREFIX STEM DEST N\n"
          "       ambergel-deps seed [-s] [--] NAME SOURCE DESTFOLDER\n"
          "       ambergel-deps alias NAME DESTFOLDER\n"
          "       ambergel-deps names SOURCE [--name NAME | --stem STEM]") {}

namespace {

// A count given on the command line for `option`.
std::uint64_t count_argument(const std::string& option, const std::string& text) {
    // The failure is worded again so that its message names the option or operand that held the
    // bad text.
    try {
        return parse_count(text);
    } catch (const std::logic_error&) {
        throw std::runtime_error(option + " needs a count, not " + text);
    }
}

// The options of the stamp mode, in any order, before the mode's
// `own` arguments. Returns where the mode's own arguments start.
std::size_t parse_tree_options(const std::vector<std::string>& args, std::size_t own, StampMode& stamp) {
    SizeCheck& size = stamp.size;
    const std::string& mode = args[0];
    std::size_t at = 1;
    while (at < args.size()) {
        const std::string& option = args[at];
        const std::size_t needs =
            option == "--part-size"                                                              ? 2
            : option == "--byte-cost" || option == "--form" || option == "--unit" || option == "--sources" ? 1
                                                                                                     : 0;
        if (needs > 0 && args.size() < at + 1 + needs + own)
            throw std::runtime_error(option +
                                     (needs == 2                ? " needs a part size and a file"
                                      : option == "--form"      ? " needs table or seed"
                                      : option == "--unit" || option == "--sources" ? " needs a file"
                                                                : " needs a count") +
                                     ", then the " + mode + " mode's own arguments");
        if (option == "--unit") {
            stamp.units.push_back(os::path_of(args[at + 1]));
        } else if (option == "--sources") {
            stamp.sources = os::path_of(args[at + 1]);
        } else if (option == "--form") {
            // The form's cost of a file's bytes, as the plan counts them.
            const std::string& form = args[at + 1];
            if (form != "table" && form != "seed") throw std::runtime_error("--form needs table or seed, not " + form);
            size.per = form == "table" ? table_byte_cost : seed_byte_cost;
        } else if (option == "--part-size") {
            size.part_size = parse_part_size(args[at + 1]);
            size.resize = os::path_of(args[at + 2]);
        } else if (option == "--byte-cost") {
            size.per = count_argument(option, args[at + 1]);
            if (size.per == 0) throw std::runtime_error("--byte-cost needs a count above 0");
        } else {
            break;
        }
        at += 1 + needs;
    }
    return at;
}

StampMode parse_stamp(const std::vector<std::string>& args) {
    StampMode mode;
    const bool listed = std::find(args.begin(), args.end(), "--sources") != args.end();
    const std::size_t at = parse_tree_options(args, listed ? 1 : 2, mode);
    const std::size_t words = mode.sources.empty() ? 2 : 1;
    if (args.size() - at != words) throw UsageError();
    mode.stamp = os::path_of(args[at]);
    if (words == 2) mode.source = os::path_of(args[at + 1]);
    return mode;
}

}  // namespace

UnitUsageError::UnitUsageError()
    : std::runtime_error(
          "Usage: ambergel-deps unit [-s] [--no-restore] [--compress zstd [--dictionary FILE]] [--name NAME] [--part-of STEM]\n"
          "                          [--code FILE] [--] SOURCE DESTFOLDER\n"
          "       ambergel-deps unit [-s] [--no-restore] [--compress zstd [--dictionary FILE]] --name NAME [--code FILE]\n"
          "                          --sources LIST [--] DESTFOLDER") {}

// The options first, each at most once, "--" ending them; every word after them
// is a path: SOURCE and DESTFOLDER.
UnitMode parse_unit(const std::vector<std::string>& args) {
    UnitMode request;
    std::vector<std::string> seen;
    std::string sources;
    std::size_t at = 1;
    for (; at < args.size(); ++at) {
        const std::string& word = args[at];
        if (word == "--") {
            ++at;
            break;
        }
        const bool known = word == "-s" || word == "--no-restore" || word == "--name" || word == "--code" ||
                           word == "--part-of" || word == "--sources" || word == "--compress" || word == "--dictionary";
        if (!known) break;
        if (std::find(seen.begin(), seen.end(), word) != seen.end()) throw UnitUsageError();
        seen.push_back(word);
        if (word != "-s" && word != "--no-restore" && at + 1 >= args.size()) throw UnitUsageError();
        if (word == "-s") {
            request.silent = true;
        } else if (word == "--no-restore") {
            request.restore = false;
        } else if (word == "--name") {
            request.name = args[++at];
            check_unit_name(request.name);
        } else if (word == "--code") {
            request.code_file = args[++at];
            if (request.code_file.empty()) throw std::runtime_error("--code needs a file name");
        } else if (word == "--compress") {
            request.compress = args[++at];
            check_codec(request.compress);
        } else if (word == "--dictionary") {
            request.dictionary_file = args[++at];
            if (request.dictionary_file.empty()) throw std::runtime_error("--dictionary needs a file");
        } else if (word == "--sources") {
            sources = args[++at];
            if (sources.empty()) throw std::runtime_error("--sources needs a file");
        } else {
            // The tree's stem as the tool takes it from the folder's name, any
            // bytes but those an include line cannot hold: the parts' names
            // come from its namespace, not from it.
            request.aggregate = args[++at];
            if (request.aggregate.empty() || request.aggregate.find('/') != std::string::npos ||
                !stem_fits_include(request.aggregate))
                throw std::runtime_error("--part-of needs the stem of the tree, not \"" + request.aggregate + "\"");
        }
    }
    if (!request.dictionary_file.empty() && request.compress.empty())
        throw std::runtime_error("--dictionary is for a compressed unit: give --compress zstd");
    if (!sources.empty()) {
        // Several sources: the list names them, and one word is left, the folder.
        if (args.size() - at != 1) throw UnitUsageError();
        if (request.name.empty()) throw std::runtime_error("--sources needs --name: a unit of several sources has no stem");
        if (!request.aggregate.empty()) throw std::runtime_error("--sources makes a unit, not a part");
        request.sources = read_sources(os::path_of(sources));
        request.source = sources;
        request.dest_folder = args[at];
        return request;
    }
    if (args.size() - at != 2) throw UnitUsageError();
    request.source = args[at];
    request.dest_folder = args[at + 1];
    return request;
}

namespace {

// A mode whose one option is -s: sets `silent`, and returns where its paths start
// (after "--", where given).
std::size_t silent_option(const std::vector<std::string>& args, bool& silent) {
    std::size_t at = 1;
    silent = at < args.size() && args[at] == "-s";
    if (silent) ++at;
    if (at < args.size() && args[at] == "--") ++at;
    return at;
}

PartMode parse_part(const std::vector<std::string>& args) {
    PartMode mode;
    const std::size_t at = silent_option(args, mode.silent);
    if (args.size() - at != 4) throw UsageError();
    mode.plan = os::path_of(args[at]);
    mode.tree = os::path_of(args[at + 1]);
    mode.part_dir = os::path_of(args[at + 2]);
    mode.part = args[at + 3];
    if (mode.part.find_first_not_of("0123456789") != std::string::npos || mode.part.empty()) {
        try {
            check_unit_name(mode.part);
        } catch (const std::runtime_error&) {
            throw std::runtime_error("PART needs a part's number or stem, not " + mode.part);
        }
    }
    return mode;
}

// The plan's words from args[at] on: [--compress zstd] table|seed PART_SIZE
// SOURCE PLAN RESIZE PREFIX STEM DEST, and `more` words after them.
PlanRequest parse_plan_words(const std::vector<std::string>& args, std::size_t at, std::size_t more = 0) {
    PlanRequest request;
    bool compress = false;
    for (;;) {
        if (args.size() > at + 1 && args[at] == "--compress" && !compress) {
            check_codec(args[at + 1]);
            request.plan.compress = args[at + 1];
            compress = true;
            at += 2;
        } else if (args.size() > at && args[at] == "--sources" && !request.plan.listed) {
            request.plan.listed = true;
            ++at;
        } else {
            break;
        }
    }
    if (args.size() != at + 8 + more || (args[at] != "table" && args[at] != "seed")) throw UsageError();
    if (!request.plan.compress.empty() && args[at] != "table") throw std::runtime_error("--compress is for table units");
    if (request.plan.listed && args[at] != "table")
        throw std::runtime_error("--sources is for table units: a unit of several sources is a table unit");
    request.plan.form = args[at] == "table" ? PartForm::table : PartForm::seed;
    request.plan.part_size = parse_part_size(args[at + 1]);
    request.source = os::path_of(args[at + 2]);
    request.plan_file = os::path_of(args[at + 3]);
    request.plan.resize = os::path_of(args[at + 4]);
    request.plan.prefix = args[at + 5];
    request.plan.stem = args[at + 6];
    request.plan.dest = os::path_of(args[at + 7]);
    check_include_stem("STEM", request.plan.stem);
    check_plan_names(request.plan.prefix, request.plan.stem);
    return request;
}

PlanMode parse_plan(std::vector<std::string> args) {
    PlanMode mode;
    if (args.size() > 1 && args[1] == "--ninja") {
        if (args.size() < 5 || args[2].empty() || args[3].empty() || args[4].empty()) throw UsageError();
        mode.ninja = NinjaRecipe{os::path_of(args[2]), args[3], os::path_of(args[4])};
        if (mode.ninja->compile_rule.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") !=
            std::string::npos)
            throw std::runtime_error("RULE needs the name of a Ninja rule, not \"" + mode.ninja->compile_rule + "\"");
        args.erase(args.begin() + 1, args.begin() + 5);
    } else if (args.size() > 1 && (args[1] == "--meson" || args[1] == "--cmake")) {
        (args[1] == "--meson" ? mode.meson : mode.cmake) = true;
        args.erase(args.begin() + 1);
    }
    fs::path part_dir;
    if (args.size() > 2 && args[1] == "--parts") {
        part_dir = os::path_of(args[2]);
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    static_cast<PlanRequest&>(mode) = parse_plan_words(args, 1);
    mode.part_dir = part_dir;
    return mode;
}

int run(const PartMode& mode) {
    const fs::path tree = fs::absolute(mode.tree);
    const PartitionPlan plan = read_plan(mode.plan);
    const std::optional<std::size_t> part = part_named(plan.prefix, mode.part);
    if (!part) throw std::runtime_error("the partition plan " + os::text_of(mode.plan) + " has no part " + mode.part);
    const std::vector<std::string> rels = keep_part_sorted(mode.plan, plan, tree, mode.part_dir, *part);
    const std::string stem = part_stem(plan.prefix, *part);
    if (plan.form == PartForm::table) {
        TableRequest request;
        request.source = os::text_of(tree);
        request.dest_folder = os::text_of(plan.dest);
        request.name = stem;
        request.tree = true;
        request.aggregate = plan.stem;
        request.silent = mode.silent;
        request.listed = rels;
        request.listed_sources = tree_sources(tree, plan.listed);
        if (!plan.compress.empty()) {
            request.compress = plan.compress;
            request.dictionary_file = os::text_of(dictionary_of(mode.plan));
        }
        generate_table_code(request);
    } else if (plan.form == PartForm::seed) {
        generate_seed_part(stem, os::text_of(tree), rels, os::text_of(plan.dest), mode.silent);
    } else {
        throw std::runtime_error("the partition plan " + os::text_of(mode.plan) + " names no form for its parts");
    }
    return 0;
}

int run(const NamesMode& mode) {
    const std::string stem = mode.stem ? *mode.stem : unit_stem(mode.source);
    if (!stem_fits_include(stem)) throw std::runtime_error("Source name cannot be used for a unit: " + mode.source);
    const std::string name_space = unit_names_of_stem(stem).name_space;
    const std::string parts = private_stem(name_space, "part");
    std::cout << "stem " << stem << "\nnamespace " << name_space << "\nparts " << parts << "\npart-namespace "
              << unit_names_of_stem(parts).name_space << "\ncode " << private_stem(name_space, "code") << "\n";
    return 0;
}

int run(const StampMode& mode) {
    // A unit file gone counts as a change: the stamp is written anew.
    for (const fs::path& unit : mode.units) {
        os::Status status;
        if (os::status_of(unit, true, status) != 0) {
            if (const os::Error err = os::remove_file(mode.stamp); err != 0 && err != ENOENT)
                throw fs::filesystem_error("cannot remove file", mode.stamp, std::error_code(err, std::generic_category()));
            break;
        }
    }
    if (!mode.sources.empty()) {
        const std::uint64_t total = check_sources(mode.stamp, read_sources(mode.sources), mode.size.per);
        if (!mode.size.resize.empty()) check_single_unit(mode.sources, total, mode.size.part_size, mode.size.resize);
        return 0;
    }
    const fs::path source = fs::absolute(mode.source);
    const std::uint64_t total = check_tree(mode.stamp, source, mode.size.per);
    if (!mode.size.resize.empty()) check_single_unit(source, total, mode.size.part_size, mode.size.resize);
    return 0;
}

int run(const PartitionMode& mode) {
    sort_tree(mode.plan, fs::absolute(mode.source), mode.part_dir);
    return 0;
}

// The dictionary of a compressed tree, trained on its files as a unit of it
// would train one, beside its plan (left as it is where it is the same).
void train_tree_dictionary(const PlanRequest& request) {
    std::vector<fs::path> paths;
    for (SourcedFile& file : gather_sources(standing_sources(tree_sources(request.source, request.plan.listed))))
        paths.push_back(std::move(file.path));
    publish_file(dictionary_of(request.plan_file), train_dictionary_of(paths));
}

int run(const PlanMode& mode) {
    const std::vector<std::size_t> order = plan_tree(mode);
    // A tree that stays one unit whatever its size has its dictionary trained
    // by its unit's run.
    if (!mode.plan.compress.empty() && mode.plan.part_size > 0) train_tree_dictionary(mode);
    if (mode.meson) {
        std::cout << tree_steps(mode, order) << std::flush;
        if (!std::cout) throw std::runtime_error("cannot write the tree's steps");
        return 0;
    }
    if (mode.ninja) {
        publish_file(mode.ninja->file, ninja_recipe(mode, *mode.ninja, order));
        return 0;
    }
    std::string text;
    for (const std::size_t part : order) {
        const std::string stem = part_stem(mode.plan.prefix, part);
        if (mode.cmake)
            text += std::to_string(part) + " " + stem + " " + unit_names_of_stem(stem).name_space + "\n";
        else
            text += (text.empty() ? "" : " ") + stem;
    }
    std::cout << (mode.cmake ? text : text + "\n") << std::flush;
    if (!std::cout) throw std::runtime_error("cannot write the plan's parts");
    return 0;
}

int run(const SeedMode& mode) {
    if (source_kind(mode.source) != SourceKind::folder)
        throw std::runtime_error("Source is not a directory: " + mode.source);
    // The tool's own unit of a folder named NAME: its files in the walk's order.
    std::vector<std::string> rels;
    walk_dir(os::path_of(mode.source),
             [&](const fs::path&, const std::string& rel, const os::Status&) { rels.push_back(rel); });
    generate_seed_part(mode.name, mode.source, rels, mode.dest_folder, mode.silent);
    return 0;
}

// Whether the tree was planned into parts: its plan stands.
bool planned_in_parts(const PlanRequest& request) {
    os::Status status;
    return os::status_of(request.plan_file, true, status) == 0;
}

int run(const CheckMode& mode) {
    const fs::path source = fs::absolute(mode.source);
    if (planned_in_parts(mode)) {
        sort_tree(mode.plan_file, source, mode.plan.dest);
        return 0;
    }
    const fs::path stamp = mode.plan.dest / os::path_of(one_unit_stamp(mode));
    const std::uint64_t per = form_byte_cost(mode.plan.form);
    const std::uint64_t total =
        mode.plan.listed ? check_sources(stamp, read_sources(source), per) : check_tree(stamp, source, per);
    if (mode.plan.part_size > 0) check_single_unit(source, total, mode.plan.part_size, mode.plan.resize);
    return 0;
}

int run(const BuildMode& mode) {
    if (planned_in_parts(mode)) return run(PartMode{true, mode.plan_file, mode.source, mode.plan.dest, std::to_string(mode.unit)});
    if (mode.unit != 0) throw std::runtime_error("the tree " + os::text_of(mode.source) + " is one unit, unit 0");
    if (mode.plan.form == PartForm::seed) return run(SeedMode{true, mode.plan.stem, os::text_of(mode.source), os::text_of(mode.plan.dest)});
    TableRequest request;
    request.source = os::text_of(mode.source);
    request.dest_folder = os::text_of(mode.plan.dest);
    request.name = mode.plan.stem;
    request.silent = true;
    if (mode.plan.listed) request.sources = read_sources(mode.source);
    if (!mode.plan.compress.empty()) {
        request.compress = mode.plan.compress;
        request.dictionary_file = os::text_of(dictionary_of(mode.plan_file));
    }
    return run_unit(request);
}

int run(const AliasMode& mode) {
    generate_file_alias(mode.name, mode.dest_folder);
    return 0;
}

}  // namespace

int run_unit(UnitMode request) {
    if (!request.sources.empty()) {
        for (const UnitSource& source : request.sources)
            if (source_kind(os::text_of(source.path)) == SourceKind::folder &&
                lies_in(request.dest_folder, os::text_of(source.path)))
                throw std::runtime_error("the folder " + os::text_of(source.path) + " holds " + request.dest_folder +
                                         ", where the unit is written; write it to a folder outside the tree");
        request.tree = true;
        generate_table_code(request);
        return 0;
    }
    switch (source_kind(request.source)) {
    case SourceKind::missing:
        throw std::runtime_error("Source does not exist: " + request.source);
    case SourceKind::other:
        throw std::runtime_error("Source is neither a file nor a directory: " + request.source);
    case SourceKind::folder:
        // Units written into the tree would join it, and every run would embed
        // the last one's.
        if (lies_in(request.dest_folder, request.source))
            throw std::runtime_error("the folder " + request.source + " holds " + request.dest_folder +
                                     ", where the unit is written; write it to a folder outside the tree");
        request.tree = true;
        break;
    case SourceKind::file:
        break;
    }
    generate_table_code(request);
    return 0;
}

namespace {

// Gives UnitMode a run like the other modes, so that the visit in run_deps_command can call it.
int run(const UnitMode& request) { return run_unit(request); }

}  // namespace

DepsCommand parse_deps_args(const std::vector<std::string>& args) {
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "stamp") return parse_stamp(args);
    if (mode == "unit") return parse_unit(args);
    if (mode == "plan") return parse_plan(args);
    if (mode == "check") {
        CheckMode check;
        static_cast<PlanRequest&>(check) = parse_plan_words(args, 1);
        return check;
    }
    if (mode == "build") {
        BuildMode build;
        static_cast<PlanRequest&>(build) = parse_plan_words(args, 1, 1);
        build.unit = static_cast<std::size_t>(count_argument("N", args.back()));
        return build;
    }
    if (mode == "seed") {
        bool silent = false;
        const std::size_t at = silent_option(args, silent);
        if (args.size() != at + 3) throw UsageError();
        check_include_stem("NAME", args[at]);
        return SeedMode{silent, args[at], args[at + 1], args[at + 2]};
    }
    if (mode == "alias" && args.size() == 3) {
        check_unit_name(args[1]);
        return AliasMode{args[1], args[2]};
    }
    if (mode == "names" && args.size() == 2) return NamesMode{args[1], std::nullopt};
    if (mode == "names" && args.size() == 4 && (args[2] == "--name" || args[2] == "--stem")) {
        if (args[2] == "--name") check_unit_name(args[3]);
        return NamesMode{args[1], args[3]};
    }
    if (mode == "part") return parse_part(args);
    if (mode == "partition" && args.size() == 4)
        return PartitionMode{os::path_of(args[1]), os::path_of(args[2]), os::path_of(args[3])};
    throw UsageError();
}

int run_deps_command(const DepsCommand& command) {
    // The lambda is compiled once for each mode in the variant, so a mode added to DepsCommand
    // needs a run overload declared above this line, or the build fails.
    return std::visit([](const auto& mode) { return run(mode); }, command);
}
