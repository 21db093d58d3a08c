/*
 * Turns a list of sources into the names and files of one unit. read_sources parses the list, and
 * source_base works out the name that each source contributes; both walks and sourced_paths put
 * that name before the paths inside a folder, so they agree on what a file is called. The walks
 * hand files to the caller's visit as they find them and compare names across sources only at the
 * end, so a caller must discard what it gathered when a walk throws. No state is kept here between
 * calls.
 */
#include "sources.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "input.hpp"
#include "names.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

namespace {

// A prefix is names joined by "/": no empty name, "." or "..", no "\".
bool plain_prefix(const std::string& prefix) {
    if (prefix.empty()) return true;
    std::size_t at = 0;
    for (;;) {
        // Cuts at each "/": "a/b" gives "a", then "b", and is accepted, while "/a", "a//b" and
        // "a/" each give an empty name and are refused.
        const std::size_t slash = prefix.find('/', at);
        const std::string name = prefix.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return false;
        if (slash == std::string::npos) return true;
        at = slash + 1;
    }
}

// Puts a "/" only between two parts that both hold something, so a source without a prefix or a
// base gains no stray "/" at either end.
std::string joined(const std::string& head, const std::string& tail) {
    if (head.empty()) return tail;
    if (tail.empty()) return head;
    return head + "/" + tail;
}

}  // namespace

std::vector<UnitSource> read_sources(const fs::path& list) {
    const std::optional<std::string> text = read_small_file(list);
    if (!text) throw fs::filesystem_error("cannot open file", list, std::make_error_code(std::errc::no_such_file_or_directory));
    std::vector<UnitSource> sources;
    std::size_t at = 0, number = 0;
    while (at < text->size()) {
        // Without a final line feed find gives npos, so the last line ends at the text's size; at
        // then moves past it and the loop stops.
        const std::size_t end = std::min(text->find('\n', at), text->size());
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        // Counted before blank lines are skipped, so that an error gives the line's number as an
        // editor shows it.
        ++number;
        if (line.empty()) continue;
        // Only the first space divides the line: "source my files/a" has the value "my files/a". A
        // key without a space has an empty value, which a prefix may have but a source or a whence
        // may not.
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        const auto refuse = [&](const std::string& why) {
            throw std::runtime_error("the source list " + os::text_of(list) + " cannot be read at line " +
                                     std::to_string(number) + ": " + line + " (" + why + ")");
        };
        if (key == "source") {
            if (value.empty()) refuse("a source needs a path");
            sources.push_back({os::path_of(value), "", {}});
        } else if (key == "prefix" || key == "whence") {
            // refuse throws, so back() below is never reached with an empty vector. A second
            // prefix or whence for one source replaces the first.
            if (sources.empty()) refuse("a " + key + " follows its source");
            if (key == "prefix") {
                if (!plain_prefix(value)) refuse("a prefix is names joined by \"/\", without \".\" or \"..\"");
                sources.back().prefix = value;
            } else {
                if (value.empty()) refuse("a whence needs a folder");
                sources.back().whence = os::path_of(value);
            }
        } else {
            refuse("no such line");
        }
    }
    // Reached by an empty list or one of blank lines alone.
    if (sources.empty()) throw std::runtime_error("the source list " + os::text_of(list) + " names no source");
    return sources;
}

std::string sources_text(const std::vector<UnitSource>& sources) {
    std::string text;
    for (const UnitSource& source : sources) {
        text += "source " + os::text_of(source.path) + "\n";
        // Empty values are left out: read_sources takes an absent line as empty, and refuses a
        // whence without a folder.
        if (!source.prefix.empty()) text += "prefix " + source.prefix + "\n";
        if (!source.whence.empty()) text += "whence " + os::text_of(source.whence) + "\n";
    }
    return text;
}

// Without whence, a folder adds no name and a file adds its last component. With whence, both
// paths are made absolute and compared as text, without following links: the path a/b/c with
// whence a and prefix p gives p/b/c.
std::string source_base(const UnitSource& source, bool folder) {
    std::string base;
    if (source.whence.empty()) {
        if (!folder) base = last_component(os::text_of(source.path));
    } else {
        const fs::path path = fs::absolute(source.path).lexically_normal();
        const fs::path whence = fs::absolute(source.whence).lexically_normal();
        const fs::path inside = path.lexically_relative(whence);
        const std::string text = inside.generic_string();
        // An empty result means that no relative path exists, as between different roots. ".." is
        // tested as a whole name, so a folder called "..data" inside whence is still accepted.
        if (inside.empty() || text == ".." || text.rfind("../", 0) == 0)
            throw std::runtime_error("the source " + os::text_of(source.path) + " lies outside its whence " +
                                     os::text_of(source.whence));
        // A folder that is its own whence gives ".", which adds no name. A path written with a
        // trailing "/" keeps it through normalising, so it is taken off before joining.
        if (text != ".") base = text;
        if (!base.empty() && base.back() == '/') base.pop_back();
    }
    return joined(source.prefix, base);
}

void refuse_names_twice(const std::vector<std::pair<std::string, std::size_t>>& named,
                        const std::vector<UnitSource>& sources) {
    // Equal names are neighbours only because the caller sorted them; starting at 1 leaves a list
    // of none or one alone.
    for (std::size_t i = 1; i < named.size(); ++i)
        if (named[i].first == named[i - 1].first)
            throw std::runtime_error("two sources give the path " + named[i].first + ": " +
                                     os::text_of(sources[named[i - 1].second].path) + " and " +
                                     os::text_of(sources[named[i].second].path));
}

// status is filled for the caller too: for a file source, the walks pass this same state to visit
// without asking the disk again.
bool source_is_folder(const UnitSource& source, os::Status& status) {
    if (const os::Error err = os::status_of(source.path, true, status))
        throw fs::filesystem_error("Source does not exist", source.path, std::error_code(err, std::generic_category()));
    if (status.kind != os::Kind::folder && status.kind != os::Kind::regular)
        throw std::runtime_error("Source is neither a file nor a directory: " + os::text_of(source.path));
    return status.kind == os::Kind::folder;
}

std::vector<UnitSource> tree_sources(const fs::path& given, bool listed) {
    if (listed) return read_sources(given);
    return {UnitSource{given, "", {}}};
}

std::vector<UnitSource> standing_sources(const std::vector<UnitSource>& sources) {
    std::vector<UnitSource> standing;
    for (const UnitSource& source : sources) {
        os::Status status;
        // A single source is kept unchecked, so a later walk throws if it is missing. Several
        // sources that are all missing give an empty list.
        if (sources.size() == 1 || os::status_of(source.path, true, status) == 0) standing.push_back(source);
    }
    return standing;
}

namespace {

// Refuses two names of one path among `named` (name, source), sorting them:
// only where there are several sources, which alone can give a name twice.
void refuse_clashes(std::vector<std::pair<std::string, std::size_t>>& named, const std::vector<UnitSource>& sources) {
    if (sources.size() < 2) return;
    // Pairs sort by name, then by index, so the message names the source that was listed first
    // before the other.
    std::sort(named.begin(), named.end());
    refuse_names_twice(named, sources);
}

}  // namespace

void walk_sources(const std::vector<UnitSource>& sources,
                  const std::function<void(const fs::path&, const std::string&, const os::Status&, std::size_t)>& visit) {
    std::vector<std::pair<std::string, std::size_t>> named;
    const auto seen = [&](const fs::path& path, const std::string& rel, const os::Status& status, std::size_t n) {
        if (sources.size() > 1) named.emplace_back(rel, n);
        visit(path, rel, status, n);
    };
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const UnitSource& source = sources[n];
        os::Status status;
        if (source_is_folder(source, status)) {
            const std::string base = source_base(source, true);
            walk_dir(source.path, [&](const fs::path& path, const std::string& rel, const os::Status& state) {
                // With the base "img", the file a/b.png is named "img/a/b.png"; an empty base
                // leaves rel as it is.
                seen(path, joined(base, rel), state, n);
            });
        } else {
            seen(source.path, source_base(source, false), status, n);
        }
    }
    refuse_clashes(named, sources);
}

std::vector<std::pair<fs::path, std::string>> walk_sources_remembered(
    const std::vector<UnitSource>& sources, const std::function<fs::path(std::size_t)>& memory_of,
    const std::function<void(const std::string&, const FileStamp&, std::size_t)>& visit) {
    std::vector<std::pair<std::string, std::size_t>> named;
    std::vector<std::pair<fs::path, std::string>> moved;
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const UnitSource& source = sources[n];
        os::Status status;
        std::string name;
        if (source_is_folder(source, status)) {
            std::string base = source_base(source, true);
            // Added once here, so that each file needs only its path appended; an empty base stays
            // empty, and rel is then passed on without a copy.
            if (!base.empty()) base += '/';
            const fs::path file = memory_of(n);
            std::string memory = read_small_file(file).value_or("");
            const auto each = [&](const std::string& rel, const FileStamp& state) {
                // Refers to rel or to name, whose storage the next file reuses, so visit must copy
                // what it wants to keep.
                const std::string& in_unit = base.empty() ? rel : name.assign(base).append(rel);
                if (sources.size() > 1) named.emplace_back(in_unit, n);
                visit(in_unit, state, n);
            };
            if (walk_dir_remembered(source.path, each, {}, memory)) moved.emplace_back(file, std::move(memory));
        } else {
            name = source_base(source, false);
            if (sources.size() > 1) named.emplace_back(name, n);
            visit(name, status.stamp, n);
        }
    }
    // A clash throws before moved is returned, so the caller gets no memories to keep from a
    // refused walk.
    refuse_clashes(named, sources);
    return moved;
}

// Works the names backwards, taking a source's base off the front, without walking a folder. Each
// source is looked at first, so a missing one throws even when no name asks for it.
std::vector<fs::path> sourced_paths(const std::vector<UnitSource>& sources, const std::vector<std::string>& rels) {
    struct Base {
        std::string name;  // a folder's, with its "/" where it has one; a file's own
        bool folder;
    };
    std::vector<Base> bases;
    for (const UnitSource& source : sources) {
        os::Status status;
        const bool folder = source_is_folder(source, status);
        std::string name = source_base(source, folder);
        // The "/" keeps a folder with the base "img" from claiming "img2/a".
        if (folder && !name.empty()) name += '/';
        bases.push_back({std::move(name), folder});
    }
    // Where only one source can give a name, it is that source's path, which
    // the caller looks at anyway; where several can, the first whose file stands.
    std::vector<fs::path> paths(rels.size()), candidates;
    for (std::size_t i = 0; i < rels.size(); ++i) {
        const std::string& rel = rels[i];
        candidates.clear();
        for (std::size_t n = 0; n < sources.size(); ++n) {
            const Base& base = bases[n];
            if (!base.folder) {
                if (rel == base.name) candidates.push_back(sources[n].path);
            } else if (rel.size() > base.name.size() && rel.compare(0, base.name.size(), base.name) == 0) {
                // With the base "img/", the name "img/a/b.png" leads to a/b.png in this source's
                // folder. The base alone is no match, since it leaves no file name.
                candidates.push_back(sources[n].path / os::path_of(rel.substr(base.name.size())));
            }
        }
        if (candidates.size() == 1) {
            paths[i] = std::move(candidates.front());
            continue;
        }
        // Tried in the order of the sources; if none is a regular file, paths[i] stays the empty
        // path it began as.
        for (fs::path& path : candidates) {
            os::Status status;
            if (os::status_of(path, true, status) == 0 && status.kind == os::Kind::regular) {
                paths[i] = std::move(path);
                break;
            }
        }
    }
    return paths;
}

std::vector<SourcedFile> gather_sources(const std::vector<UnitSource>& sources) {
    std::vector<SourcedFile> files;
    walk_sources(sources, [&](const fs::path& path, const std::string& rel, const os::Status& status, std::size_t) {
        files.push_back({rel, path, status});
    });
    // The walk goes source by source, so the files need one order across them all. Names shared
    // between sources were refused already, so the result does not depend on the order of the
    // list.
    std::sort(files.begin(), files.end(), [](const SourcedFile& a, const SourcedFile& b) { return a.rel < b.rel; });
    return files;
}
