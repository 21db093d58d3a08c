#include "ninja_recipe.hpp"

#include <stdexcept>
#include <string_view>

#include "os.hpp"
#include "partition.hpp"
#include "template.hpp"

namespace fs = std::filesystem;

namespace {

// "@name@" marks the values: "$" is Ninja's own. The tree's check runs on every
// build (its edge waits for a phony target that is never made) and rewrites a
// stamp only where what it stands for changed; restat then prunes the rest.
constexpr std::string_view head = R"ninja(# Written by ambergel-deps plan: the rules of the tree @source_text@, @shape@.
# A build that finds the tree outgrew its plan has the plan made again and
# these rules rewritten, which Ninja reads again where the including file says
# "build build.ninja: phony @file_text@".
rule ambergel_plan_@id@
  command = $ambergel_deps plan --ninja @plan_args@
  description = Planning @source_text@
  generator = 1
  restat = 1
build @file@: ambergel_plan_@id@ @resize@
build ambergel_always_@id@: phony
)ninja";

constexpr std::string_view one_unit = R"ninja(rule ambergel_check_@id@
  command = $ambergel_deps stamp --form @form@ --part-size @part_size@ @resize_word@ @checked_words@
  restat = 1
  description = Checking @source_text@
build @stamp@: ambergel_check_@id@ | ambergel_always_@id@
rule ambergel_unit_@id@
  command = @embed@ @source_word@ @dest_word@
  restat = 1
  description = Embedding @source_text@
build @unit_files@: ambergel_unit_@id@ @stamp@
)ninja";

constexpr std::string_view in_parts = R"ninja(rule ambergel_sort_@id@
  command = $ambergel_deps partition @plan_word@ @source_word@ @dest_word@
  restat = 1
  description = Checking @source_text@, in @parts@ parts
build @sort_outputs@: ambergel_sort_@id@ @plan@ | ambergel_always_@id@
rule ambergel_part_@id@
  command = $ambergel_deps part -s @plan_word@ @source_word@ @dest_word@ $part
  restat = 1
  description = Embedding @source_text@, part $part of @parts@
)ninja";

constexpr std::string_view part_edge = R"ninja(build @unit@: ambergel_part_@id@ @stamp@
  part = @n@
)ninja";

constexpr std::string_view compile_edge = "build @object@: @rule@ @unit@\n";
// The objects twice: words for the link's command, and a phony target for its inputs.
constexpr std::string_view objects_lines = R"ninja(@var@_objects =@words@
build @var@_objects: phony@paths@
)ninja";

void refuse_line_feed(const std::string& text) {
    if (text.find('\n') != std::string::npos)
        throw std::runtime_error("a Ninja file cannot name \"" + text + "\": it holds a line feed");
}

// A path in a build line: "$", " " and ":" escaped.
std::string ninja_path(const std::string& text) {
    refuse_line_feed(text);
    std::string out;
    for (const char c : text) {
        if (c == '$' || c == ' ' || c == ':') out += '$';
        out += c;
    }
    return out;
}

// Text in a variable's value (a command, a description): "$" escaped.
std::string ninja_value(const std::string& text) {
    refuse_line_feed(text);
    std::string out;
    for (const char c : text) out += c == '$' ? std::string("$$") : std::string(1, c);
    return out;
}

// A word of a command as the shell reads it, then as a Ninja value.
std::string shell_word(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./+,:=@%^-") == std::string::npos;
    if (plain) return ninja_value(text);
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return ninja_value(quoted + "'");
}

// A name Ninja takes for a rule or a variable.
std::string ninja_name(const std::string& stem) {
    std::string out;
    for (const char c : stem) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        out += fits ? c : '_';
    }
    return out;
}

}  // namespace

std::string ninja_recipe(const PlanRequest& request, const NinjaRecipe& recipe, const std::vector<std::size_t>& order) {
    const std::string dest = os::text_of(request.plan.dest), source = os::text_of(request.source);
    const std::string id = ninja_name(request.plan.stem);
    const auto at_dest = [&](const std::string& name) { return os::text_of(request.plan.dest / os::path_of(name)); };
    const auto object_of = [&](const std::string& unit) {
        return os::text_of(recipe.object_dir / os::path_of("_" + unit + ".o"));
    };
    const std::string form = request.plan.form == PartForm::table ? "table" : "seed";
    std::string plan_args;
    std::vector<std::string> plan_words{os::text_of(recipe.file), recipe.compile_rule, os::text_of(recipe.object_dir)};
    if (!request.plan.compress.empty()) plan_words.insert(plan_words.end(), {"--compress", request.plan.compress});
    if (request.plan.listed) plan_words.push_back("--sources");
    plan_words.insert(plan_words.end(), {form, std::to_string(request.plan.part_size), source,
                                         os::text_of(request.plan_file), os::text_of(request.plan.resize),
                                         request.plan.prefix, request.plan.stem, dest});
    for (const std::string& word : plan_words) plan_args += (plan_args.empty() ? "" : " ") + shell_word(word);
    const std::string shape = order.empty() ? "one unit" : std::to_string(order.size()) + " parts";
    std::string text = fill(head, {{"source_text", ninja_value(source)},
                                   {"shape", shape},
                                   {"file_text", ninja_value(os::text_of(recipe.file))},
                                   {"id", id},
                                   {"plan_args", plan_args},
                                   {"file", ninja_path(os::text_of(recipe.file))},
                                   {"resize", ninja_path(os::text_of(request.plan.resize))}},
                            '@');

    std::string words, paths, compiles;
    const auto compile = [&](const std::string& unit) {
        const std::string object = object_of(unit);
        words += " " + shell_word(object);
        paths += " " + ninja_path(object);
        compiles += fill(compile_edge, {{"object", ninja_path(object)},
                                        {"rule", recipe.compile_rule},
                                        {"unit", ninja_path(at_dest("_" + unit + ".cpp"))}},
                         '@');
    };
    compile(request.plan.stem);
    if (order.empty()) {
        const std::string stamp = at_dest("." + request.plan.stem + ".stamp");
        std::string embed = request.plan.form == PartForm::table ? "$ambergel_deps unit -s --name " + shell_word(request.plan.stem)
                                                : std::string("$ambergel -s");
        if (!request.plan.compress.empty())
            embed += " --compress " + request.plan.compress + " --dictionary " +
                     shell_word(os::text_of(dictionary_of(request.plan_file)));
        // A list of sources: the check and the unit take it as their --sources.
        if (request.plan.listed) embed += " --sources";
        const std::string checked = request.plan.listed ? "--sources " + shell_word(source) + " " + shell_word(stamp)
                                                        : shell_word(stamp) + " " + shell_word(source);
        text += fill(one_unit, {{"id", id},
                                {"form", form},
                                {"part_size", std::to_string(request.plan.part_size)},
                                {"resize_word", shell_word(os::text_of(request.plan.resize))},
                                {"checked_words", checked},
                                {"source_word", shell_word(source)},
                                {"embed", embed},
                                {"dest_word", shell_word(dest)},
                                {"source_text", ninja_value(source)},
                                {"stamp", ninja_path(stamp)},
                                {"unit_files", ninja_path(at_dest("_" + request.plan.stem + ".cpp")) + " " +
                                                   ninja_path(at_dest("_" + request.plan.stem + ".hpp"))}},
                     '@');
    } else {
        std::string sort_outputs = ninja_path(at_dest("_" + request.plan.stem + ".cpp")) + " " +
                                   ninja_path(at_dest("_" + request.plan.stem + ".hpp"));
        std::string parts;
        for (const std::size_t n : order) {
            const std::string part = part_stem(request.plan.prefix, n);
            for (const char* suffix : {".stamp", ".list"}) sort_outputs += " " + ninja_path(at_dest(part + suffix));
            sort_outputs += " " + ninja_path(at_dest("_" + part + ".hpp"));
            parts += fill(part_edge, {{"unit", ninja_path(at_dest("_" + part + ".cpp"))},
                                      {"id", id},
                                      {"stamp", ninja_path(at_dest(part + ".stamp"))},
                                      {"n", std::to_string(n)}},
                         '@');
            compile(part);
        }
        text += fill(in_parts, {{"id", id},
                                {"plan_word", shell_word(os::text_of(request.plan_file))},
                                {"source_word", shell_word(source)},
                                {"dest_word", shell_word(dest)},
                                {"source_text", ninja_value(source)},
                                {"parts", std::to_string(order.size())},
                                {"sort_outputs", sort_outputs},
                                {"plan", ninja_path(os::text_of(request.plan_file))}},
                     '@') +
                parts;
    }
    return text + compiles + fill(objects_lines, {{"var", id}, {"words", words}, {"paths", paths}}, '@');
}
