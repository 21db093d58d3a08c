// ambergel-deps: the companion that tells a build what a tree unit depends on,
// SOURCE as ambergel walks it: every folder (whose time changes when an entry is
// added or removed) and every regular file.
//
//   ambergel-deps depfile DEPFILE TARGET LINKDIR SOURCE [-- COMMAND ...]
//     writes a Make-style depfile "TARGET: dep ..." as Ninja and Meson read it,
//     then runs COMMAND (typically ambergel itself) and exits with its status;
//     when the tree changed while COMMAND ran, it removes TARGET, so that the
//     next build runs it again. A
//     path that Ninja's depfile grammar, read through CMake's depfile transform,
//     cannot carry (";", ":", quotes, backslash, "$", "#", line breaks, ...) is
//     listed as a symbolic link LINKDIR/<n> to it: build tools look through a
//     link at the file's time. LINKDIR is written as given, so a relative one
//     (relative to the build's working folder) is always spellable. It holds only
//     these links, and the stale ones are removed; a LINKDIR that holds anything
//     else, or lies inside SOURCE, is refused before anything is changed.
//   ambergel-deps stamp STAMPFILE SOURCE
//     writes STAMPFILE, a digest of the names, sizes, times and inodes of the
//     tree, only when it differs from the one there: a rule that depends on the
//     stamp reruns exactly when the tree changed, whatever its names.
//   ambergel-deps folders STAMPFILE SOURCE
//     writes STAMPFILE, a listing of every folder of the tree (the tree's own
//     looked up through a link): its path, inode and change time, only when it
//     differs from the one there. Cheap enough for every build (one stat per
//     folder listed last time; the tree is listed again only when one of them
//     changed), it sees what no time a build tool reads reveals: an entry added
//     to a folder whose time was set back, a tree replaced by a copy that kept
//     its times, a source link pointed elsewhere.
//   ambergel-deps partition PLAN SOURCE PARTDIR [DEPFILE TARGET LINKDIR]
//     puts each file of SOURCE into a part, as PLAN says, and makes each part's
//     folder PARTDIR/<prefix><n> hold links to exactly its files, at their paths
//     below SOURCE; writes PARTDIR/<prefix><n>.stamp, as the stamp mode does, only
//     when that part changed; and, when asked, a depfile of the tree's folders
//     (whose times change when a file is added or removed: each part's own
//     depfile, of its folder of links, sees the edits).
//     When the plan no longer suits the tree, it touches the plan's resize file,
//     which the build watches to configure itself again.
//   ambergel-deps unit [-s] [--name NAME] [--part-of STEM] SOURCE DESTFOLDER
//     writes the table unit of SOURCE (a file or a folder) into DESTFOLDER, named
//     after NAME when given (_NAME.hpp, recreate_NAME), else as ambergel names it,
//     and prints the report line unless -s. A part of a tree cut into parts
//     takes its types from the tree's header _STEM.hpp, which the partition
//     writes, as the plan's table-stem and table-dest lines ask.
//   ambergel-deps cost PART_SIZE BYTE_COST SOURCE
//     prints what the tree costs to compile and which files get a part of their
//     own, for the configure of a tree that may be cut into parts.
//   --part-of PLAN TREE PARTDIR, right after depfile, says SOURCE is a part's
//     folder: one that no longer holds the files its stamp names has TREE sorted
//     again first, as the partition mode does.
//   --split-above COST FILE, right after depfile or stamp, touches FILE when the
//     tree costs more than COST to compile as one unit; --byte-cost N there sets
//     the bytes that cost one (7168 for the seed form, as by default).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli.hpp"
#include "digest.hpp"
#include "file_stamp.hpp"
#include "partition.hpp"
#include "table_unit.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

namespace {

// Bytes that Ninja's depfile reader takes as they are, and that CMake's transform
// of a depfile passes through unchanged; a space is written "\ ". ("$", "#" and
// "\" have Ninja spellings, but the transform writes them back raw or turns them
// into "/"; ":" ends a target.)
bool plain_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || u >= 0x80 ||
           std::string_view("/._+,=@~-(){}! ").find(c) != std::string_view::npos;
}

bool spellable(const std::string& path) {
    return !path.empty() && std::all_of(path.begin(), path.end(), plain_byte);
}

std::string escaped(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ') out += '\\';
        out += c;
    }
    return out;
}

// A target in Ninja's own spelling: "\ ", "\#", "\:" and "$$".
std::string escaped_target(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ' || c == '#' || c == ':') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

bool is_link_name(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code ec;
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos && entry.is_symlink(ec);
}

// Whether `inner` is `outer` or lies below it, as the two resolve now.
bool lies_in(const fs::path& inner, const fs::path& outer) {
    const fs::path in = fs::weakly_canonical(fs::absolute(inner));
    const fs::path out = fs::weakly_canonical(fs::absolute(outer));
    return std::mismatch(out.begin(), out.end(), in.begin(), in.end()).first == out.end();
}

// A count given on the command line for `option`.
std::uint64_t count_argument(const std::string& option, const char* text) {
    try {
        return parse_count(text);
    } catch (const std::logic_error&) {
        throw std::runtime_error(option + " needs a count, not " + text);
    }
}

// LINKDIR must hold nothing but links this companion made, and must not lie in the
// tree it lists (its links would become part of the tree).
void check_link_dir(const fs::path& link_dir, const fs::path& source) {
    if (lies_in(link_dir, source))
        throw std::runtime_error("the link folder " + link_dir.string() + " lies inside the tree " +
                                 source.string() + "; give the links a folder of their own outside it");
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(link_dir, ec))) {
        if (fs::exists(fs::symlink_status(link_dir, ec)))
            throw std::runtime_error("the link folder " + link_dir.string() + " is not a folder");
        return;
    }
    for (const auto& entry : fs::directory_iterator(link_dir))
        if (!is_link_name(entry))
            throw std::runtime_error("the link folder " + link_dir.string() + " holds " + entry.path().string() +
                                     ", which is not one of its links; give the links a folder of their own");
}

// The link LINKDIR/<n> to `target`, made anew only when it points elsewhere.
void place_link(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target) return;
    fs::remove(link, ec);
    fs::create_symlink(target, link);
}

std::vector<fs::path> tree_entries(const fs::path& source) {
    std::vector<fs::path> entries{source};
    walk_dir(
        source, [&](const fs::path& path, const std::string&, const struct stat&) { entries.push_back(path); },
        [&](const fs::path& folder) { entries.push_back(folder); });
    return entries;
}

// The folders that hold the targets of links to files outside `tree`: a target
// replaced by another file (one with an older time, as mv, tar or rsync leave
// it) moves no time a depfile of the tree lists, but its folder's.
std::vector<fs::path> folders_of_outside_targets(const std::vector<fs::path>& entries, const fs::path& tree) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(tree, ec);
    std::set<fs::path> folders;
    for (const fs::path& entry : entries) {
        if (!fs::is_symlink(fs::symlink_status(entry, ec))) continue;
        const fs::path target = fs::canonical(entry, ec);
        if (ec || fs::is_directory(target, ec)) continue;
        if (std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first != root.end())
            folders.insert(target.parent_path());
    }
    return {folders.begin(), folders.end()};
}

// The whole text of a file, or nothing where it cannot be read (missing).
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Writes text to path through a sibling temporary, unless path holds it already:
// the file is whole or as it was, and a failure names its cause.
void write_whole(const fs::path& path, const std::string& text);

void write_if_changed(const fs::path& path, const std::string& text) {
    if (read_whole(path) != text) write_whole(path, text);
}

// Writes text to path through a sibling temporary: the file is whole or as it was.
void write_whole(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // A temporary of its own: runs at once on one file each rename a whole one in.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw fs::filesystem_error("cannot write file", path, std::error_code(errno, std::generic_category()));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);  // as a plain create would; the file works either way
    std::string_view left = text;
    int err = 0;
    while (!left.empty() && err == 0) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw fs::filesystem_error("cannot write file", path, std::error_code(err, std::generic_category()));
    }
}

void write_depfile(const fs::path& depfile, const std::string& target, const fs::path& link_dir,
                   const fs::path& source, const std::vector<fs::path>& entries) {
    std::vector<std::string> deps;
    std::size_t links = 0;
    const bool can_link = spellable(link_dir.string());
    if (can_link) {
        check_link_dir(link_dir, source);
        fs::create_directories(link_dir);
    }
    for (const fs::path& entry : entries) {
        if (spellable(entry.string())) {
            deps.push_back(entry.string());
        } else if (can_link) {
            const fs::path link = link_dir / std::to_string(links++);
            place_link(link, entry);
            deps.push_back(link.string());
        } else {
            std::cerr << "ambergel-deps: edits of " << entry << " are not tracked: neither its path nor the link folder "
                      << link_dir << " can be written in a depfile" << std::endl;
        }
    }
    if (can_link) {
        for (const auto& old : fs::directory_iterator(link_dir))
            if (is_link_name(old) && (old.path().filename().string().size() > 18 ||
                                      std::stoull(old.path().filename().string()) >= links))
                fs::remove(old.path());
    }
    std::string text = escaped_target(target) + ":";
    for (const std::string& dep : deps) text += " \\\n  " + escaped(dep);
    write_if_changed(depfile, text + "\n");
}

// A digest of the entries' names, inodes, sizes and times, and their number.
std::string listing_stamp(const std::vector<fs::path>& entries) {
    std::uint64_t h = fnv_offset_basis;
    std::size_t count = 0;
    for (const fs::path& entry : entries) {
        struct stat st{};
        if (::stat(entry.c_str(), &st) != 0) continue;  // gone since the walk: the next run sees it
        h = mix_entry(h, entry.native(), stamp_of(st));
        ++count;
    }
    return to_hex64(h) + " " + std::to_string(count) + " entries\n";
}

// The tree's folders as a text of one line per folder: "dev ino ctime length:path",
// the tree's own first (looked up through a link), the others as listed (links
// not followed, and a plain file costs no stat).
std::string folders_listing(const fs::path& source) {
    std::string text;
    const auto add = [&](const fs::path& folder, bool follow) {
        struct stat st{};
        if ((follow ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0)
            throw fs::filesystem_error("cannot get file status", folder, std::error_code(errno, std::generic_category()));
        const FileStamp state = stamp_of(st);
        text += std::to_string(state.dev) + ' ' + std::to_string(state.ino) + ' ' + std::to_string(state.ctime_ns) +
                ' ' + std::to_string(folder.native().size()) + ':' + folder.native() + '\n';
    };
    add(source, true);
    std::error_code ec;
    fs::recursive_directory_iterator it(source, ec);
    if (ec) throw fs::filesystem_error("cannot open directory", source, ec);
    for (const fs::recursive_directory_iterator end; it != end;) {
        const bool folder = !it->is_symlink(ec) && it->is_directory(ec);
        const fs::path path = it->path();
        if (folder) add(path, false);
        it.increment(ec);
        if (ec) throw fs::filesystem_error("cannot open directory", folder ? path : path.parent_path(), ec);
    }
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
        unsigned long long dev = 0, ino = 0, length = 0;
        long long ctime = 0;
        int used = 0;
        const std::string head(rest.substr(0, std::min<std::size_t>(rest.size(), 96)));
        if (std::sscanf(head.c_str(), "%llu %llu %lld %llu:%n", &dev, &ino, &ctime, &length, &used) != 4 || used == 0 ||
            rest.size() < used + length + 1 || rest[used + length] != '\n')
            return false;
        const std::string path(rest.substr(static_cast<std::size_t>(used), length));
        rest.remove_prefix(used + length + 1);
        struct stat st{};
        if ((first ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode)) return false;
        const FileStamp now = stamp_of(st);
        if (now.dev != dev || now.ino != ino || now.ctime_ns != ctime) return false;
        first = false;
    }
    return !first;
}

// The folders mode: STAMPFILE holds the listing of the tree's folders, rewritten
// only when it changed; an unchanged one costs a stat per folder.
void write_folders_stamp(const fs::path& stamp, const fs::path& source) {
    const std::optional<std::string> old = read_whole(stamp);
    const std::string head = std::to_string(source.native().size()) + ':' + source.native() + '\n';
    if (old && old->compare(0, head.size(), head) == 0 && folders_unchanged(old->substr(head.size()))) return;
    const std::string text = head + folders_listing(source);
    if (old != text) write_whole(stamp, text);
}

void write_stamp(const fs::path& stamp, const std::vector<fs::path>& entries) {
    write_if_changed(stamp, listing_stamp(entries));
}

// Sets the time of `file` to now, creating it if need be.
void touch(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::futimens(fd, nullptr) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        throw fs::filesystem_error("cannot touch file", file, std::error_code(err, std::generic_category()));
    }
    ::close(fd);
}

// What the tree costs to compile, as the cost mode prints it: "total OWN_COST",
// then an "own N REL" line for each file that costs more than half a part, in the
// order of their paths' bytes (names holding a line feed cannot stand in a plan).
std::string cost_text(const fs::path& source, std::uint64_t part_size, std::uint64_t per) {
    std::uint64_t total = 0;
    std::uint64_t own_cost = 0;
    std::vector<std::string> own;
    walk_dir(source, [&](const fs::path&, const std::string& rel, const struct stat& st) {
        const std::uint64_t cost = file_cost(static_cast<std::uintmax_t>(st.st_size), per);
        total += cost;
        if (cost > part_size / 2 && rel.find('\n') == std::string::npos) {
            own.push_back(rel);
            own_cost += cost;
        }
    });
    std::sort(own.begin(), own.end());
    std::string text = std::to_string(total) + " " + std::to_string(own_cost) + "\n";
    for (std::size_t n = 0; n < own.size(); ++n) text += "own " + std::to_string(n) + " " + own[n] + "\n";
    return text;
}

// Has the build configure again: the resize file, which it watches, gets the
// tree's cost as this walk counts it, for that configure to plan by (its own
// count may differ: CMake's glob misses names holding "\" and counts FIFOs).
void ask_for_configure(const fs::path& source, const std::string& why, const fs::path& resize,
                       std::uint64_t part_size, std::uint64_t per) {
    write_if_changed(resize, cost_text(source, part_size, per));
    touch(resize);
    std::cerr << "ambergel-deps: " << source.string() << ": " << why
              << "; the next build configures its parts anew" << std::endl;
}

// The whole tree's cost as one unit, against the most one unit should cost.
void check_single_unit(const fs::path& source, const std::vector<fs::path>& entries, std::uint64_t most,
                       std::uint64_t per, const fs::path& resize) {
    std::uint64_t total = 0;
    for (const fs::path& entry : entries) {
        struct stat st{};
        if (::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += file_cost(static_cast<std::uintmax_t>(st.st_size), per);
    }
    // COST is 5/4 of a part.
    if (total > most) ask_for_configure(source, "the tree grew too big for one unit", resize, most * 4 / 5, per);
}

void write_partition(const fs::path& plan_file, const fs::path& source, const fs::path& part_dir,
                     char** depfile_args, bool repair = false);

// A part's folder as the sort left it, or sorted again: one whose links no longer
// give the files its stamp names (emptied, removed, links that dangle since the
// tree was replaced) has the whole tree sorted anew first, under a lock, so that
// the parts built now hold their files. (Parts whose stamps that changes rebuild
// in the next build.)
void keep_part_sorted(const fs::path& plan_file, const fs::path& tree, const fs::path& part_dir,
                      const fs::path& part) {
    const auto current = [&] {
        std::error_code ec;
        if (!fs::is_directory(part, ec)) return false;
        std::vector<PartFile> files;
        walk_dir(part, [&](const fs::path& path, const std::string& rel, const struct stat& st) {
            files.push_back({path, rel, stamp_of(st)});
        });
        // The names, not the times: an edit of a file the part holds is this
        // part's to embed, not a reason to sort the tree.
        const std::optional<std::string> stamp = read_whole(part.string() + ".stamp");
        return stamp && stamp_names(*stamp, files);
    };
    if (current()) return;
    fs::create_directories(part_dir);
    const fs::path lock_path = part_dir / ".sort.lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw fs::filesystem_error("cannot lock", lock_path, std::error_code(errno, std::generic_category()));
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{fd};
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR && errno != ENOLCK && errno != EOPNOTSUPP)
            throw fs::filesystem_error("cannot lock", lock_path, std::error_code(errno, std::generic_category()));
        else if (errno != EINTR)
            break;  // no locks here: runs at once write the same links
    if (current()) return;  // another part's run sorted it meanwhile
    std::cerr << "ambergel-deps: " << part.string() << " no longer holds its files; sorting "
              << tree.string() << " again" << std::endl;
    write_partition(plan_file, tree, part_dir, nullptr, true);
}

// Sorts the tree into its parts. Only the parts whose stamps change have their
// folders of links made again: an unchanged stamp names the same files at the
// same paths, whose links stand. To `repair` (from within a part's rule, under
// Ninja) every part's folder is made again, and a stamp is rewritten only where
// its names changed: an edit since the last sort is each part's own to embed,
// and a stamp rewritten now would run that part once more in the next build.
void write_partition(const fs::path& plan_file, const fs::path& source, const fs::path& part_dir,
                     char** depfile_args, bool repair) {
    // Everything is checked before anything is written.
    const PartitionPlan plan = read_plan(plan_file);
    if (lies_in(part_dir, source))
        throw std::runtime_error("the part folder " + part_dir.string() + " lies inside the tree " + source.string() +
                                 "; give the parts a folder of their own outside it");
    if (depfile_args && spellable(fs::path(depfile_args[2]).string())) check_link_dir(depfile_args[2], source);
    std::vector<std::vector<PartFile>> parts(plan.parts());
    // The folder that holds the tree's name too: its time moves when the tree is
    // replaced (a copy that keeps every time inside) or, for a link, retargeted.
    std::vector<fs::path> folders{source};
    if (source.has_parent_path() && source.parent_path() != source) folders.push_back(source.parent_path());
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
    if (depfile_args && !repair) {
        walk_before = read_whole(walk_file).value_or("");
        walk_seen = walk_before;
        walk_dir_remembered(source, add, add_folder, walk_seen);
    } else {
        walk_dir(
            source,
            [&](const fs::path& path, const std::string& rel, const struct stat& st) { add(path, rel, stamp_of(st)); },
            add_folder);
    }
    // How far each folder spreads, kept from the last sort while it suits.
    const fs::path spread_file = part_dir / (plan.prefix + "spread");
    const SpreadFolders spread = spread_folders(plan, hashed, parse_spread(read_whole(spread_file).value_or("")));
    for (PartFile& file : hashed) parts[part_of(plan, spread, file.rel)].push_back(std::move(file));
    // The folders to make again are listed once, to check them all and then to
    // mirror each.
    std::vector<std::string> stamps;
    std::vector<bool> restamp;
    std::vector<std::pair<std::size_t, PartListing>> remade;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const fs::path folder = part_dir / (plan.prefix + std::to_string(n));
        stamps.push_back(part_stamp(parts[n]));
        const std::optional<std::string> old = read_whole(folder.string() + ".stamp");
        restamp.push_back(repair ? !(old && stamp_names(*old, parts[n])) : old != stamps[n]);
        std::error_code ec;
        if (repair || restamp[n] || !fs::is_directory(fs::symlink_status(folder, ec)))
            remade.emplace_back(n, list_part(folder));
    }
    for (const auto& [n, present] : remade) {
        const fs::path folder = part_dir / (plan.prefix + std::to_string(n));
        mirror_part(folder, parts[n], present);
        if (restamp[n]) write_whole(folder.string() + ".stamp", stamps[n]);  // differs: compared above
    }
    write_if_changed(spread_file, spread_text(spread));
    if (!walk_seen.empty() && walk_seen != walk_before) write_whole(walk_file, walk_seen);
    if (const std::string why = plan_misfit(plan, parts); !why.empty())
        ask_for_configure(source, why, plan.resize, plan.part_size, plan.byte_cost);
    if (!plan.table_stem.empty()) {
        TableAggregate aggregate{plan.table_stem, plan.table_dest.string(), plan.prefix, plan.buckets, {}, spread};
        for (const auto& [rel, part] : plan.own) aggregate.own.emplace(rel, part);
        generate_table_aggregate(aggregate);
    }
    if (depfile_args) write_depfile(depfile_args[0], depfile_args[1], depfile_args[2], source, folders);
}

// Runs argv[0] with its arguments and returns its exit status (128 + the signal
// that ended it).
int run_command(char** argv) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start a process");
    if (pid == 0) {
        ::execvp(argv[0], argv);
        std::cerr << "ambergel-deps: cannot run " << argv[0] << ": " << std::strerror(errno) << std::endl;
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for a process");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// cost PART_SIZE BYTE_COST SOURCE: what the tree costs to compile, as the plan
// counts it, for the configure: "total OWN_COST" on the first line, then an
// "own N REL" line for each file that costs more than half a part (in the order
// of their paths' bytes; names holding a line feed cannot stand in a plan).
int print_cost(int argc, char** argv) {
    if (argc != 3) throw std::runtime_error("Usage: ambergel-deps cost PART_SIZE BYTE_COST SOURCE");
    const std::uint64_t part_size = count_argument("PART_SIZE", argv[0]);
    const std::uint64_t per = count_argument("BYTE_COST", argv[1]);
    if (per == 0) throw std::runtime_error("BYTE_COST needs a count above 0");
    std::cout << cost_text(argv[2], part_size, per) << std::flush;
    if (!std::cout) throw std::runtime_error("cannot write the cost");
    return 0;
}

constexpr const char* unit_usage = "Usage: ambergel-deps unit [-s] [--name NAME] [--part-of STEM] SOURCE DESTFOLDER";

// unit [-s] [--name NAME] [--part-of STEM] SOURCE DESTFOLDER: the options first,
// then two paths.
int write_unit(int argc, char** argv) {
    TableRequest request;
    int at = 0;
    for (; at < argc; ++at) {
        const std::string_view word = argv[at];
        if (word == "-s") {
            request.silent = true;
        } else if (word == "--name" && at + 1 < argc) {
            request.name = argv[++at];
            check_unit_name(request.name);
        } else if (word == "--part-of" && at + 1 < argc) {
            request.aggregate = argv[++at];
            check_unit_name(request.aggregate);
        } else {
            break;
        }
    }
    if (argc - at != 2) throw std::runtime_error(unit_usage);
    request.source = argv[at];
    request.dest_folder = argv[at + 1];
    switch (source_kind(request.source)) {
    case SourceKind::missing:
        throw std::runtime_error("Source does not exist: " + request.source);
    case SourceKind::other:
        throw std::runtime_error("Source is neither a file nor a directory: " + request.source);
    case SourceKind::folder:
        request.tree = true;
        break;
    case SourceKind::file:
        break;
    }
    generate_table_code(request);
    return 0;
}

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // --split-above COST FILE, then the mode's own arguments.
    std::uint64_t most = 0;
    std::uint64_t per = seed_byte_cost;
    fs::path resize;
    std::vector<fs::path> sort;  // --part-of PLAN TREE PARTDIR: SOURCE is one of its parts
    while ((mode == "depfile" || mode == "stamp") && argc > 2) {
        const std::string_view option = argv[2];
        const int needs = option == "--split-above" ? 2 : option == "--byte-cost" ? 1 : option == "--part-of" ? 3 : 0;
        if (needs > 0 && argc < 3 + needs + (mode == "stamp" ? 2 : 4))
            throw std::runtime_error(std::string(option) +
                                     (needs == 3   ? " needs a plan, a tree and a part folder"
                                      : needs == 2 ? " needs a cost and a file"
                                                   : " needs a count") +
                                     ", then the " + mode + " mode's own arguments");
        if (option == "--split-above") {
            most = count_argument(argv[2], argv[3]);
            resize = argv[4];
            argv += 3;
            argc -= 3;
        } else if (option == "--part-of" && mode == "depfile") {
            sort = {argv[3], argv[4], argv[5]};
            argv += 4;
            argc -= 4;
        } else if (option == "--byte-cost") {
            per = count_argument(argv[2], argv[3]);
            if (per == 0) throw std::runtime_error("--byte-cost needs a count above 0");
            argv += 2;
            argc -= 2;
        } else {
            break;
        }
    }
    const bool then_run = argc > 7 && std::string_view(argv[6]) == "--";
    if (mode == "depfile" && (argc == 6 || then_run)) {
        const fs::path source = fs::absolute(argv[5]);
        if (!sort.empty()) keep_part_sorted(sort[0], fs::absolute(sort[1]), sort[2], argv[5]);
        const std::vector<fs::path> entries = tree_entries(source);
        std::vector<fs::path> listed = entries;
        for (const fs::path& folder : folders_of_outside_targets(entries, sort.empty() ? source : fs::absolute(sort[1])))
            listed.push_back(folder);
        write_depfile(argv[2], argv[3], argv[4], source, listed);
        if (!resize.empty()) check_single_unit(source, entries, most, per, resize);
        if (!then_run) return 0;
        const std::string before = listing_stamp(entries);
        const int status = run_command(argv + 7);
        // An edit while the command ran may not be in what it wrote, and a build
        // tool that restats the outputs takes it as seen: TARGET goes, so that
        // the next build runs the command again.
        if (status == 0 && listing_stamp(tree_entries(source)) != before) {
            std::error_code ec;
            fs::remove(argv[3], ec);
            std::cerr << "ambergel-deps: " << source.string()
                      << " changed while it was embedded; the next build embeds it again" << std::endl;
        }
        return status;
    }
    if (mode == "stamp" && argc == 4) {
        const fs::path source = fs::absolute(argv[3]);
        const std::vector<fs::path> entries = tree_entries(source);
        write_stamp(argv[2], entries);
        if (!resize.empty()) check_single_unit(source, entries, most, per, resize);
        return 0;
    }
    if (mode == "folders" && argc == 4) {
        write_folders_stamp(argv[2], fs::absolute(argv[3]));
        return 0;
    }
    if (mode == "unit") return write_unit(argc - 2, argv + 2);
    if (mode == "cost") return print_cost(argc - 2, argv + 2);
    if (mode == "partition" && (argc == 5 || argc == 8)) {
        write_partition(argv[2], fs::absolute(argv[3]), argv[4], argc == 8 ? argv + 5 : nullptr);
        return 0;
    }
    std::cerr << "Usage: ambergel-deps depfile [--byte-cost N] [--split-above COST FILE] [--part-of PLAN TREE PARTDIR]\n"
                 "                            DEPFILE TARGET LINKDIR SOURCE [-- COMMAND ...]\n"
                 "       ambergel-deps stamp [--byte-cost N] [--split-above COST FILE] STAMPFILE SOURCE\n"
                 "       ambergel-deps folders STAMPFILE SOURCE\n"
                 "       ambergel-deps partition PLAN SOURCE PARTDIR [DEPFILE TARGET LINKDIR]\n"
                 "       ambergel-deps unit [-s] [--name NAME] [--part-of STEM] SOURCE DESTFOLDER\n"
                 "       ambergel-deps cost PART_SIZE BYTE_COST SOURCE"
              << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ambergel-deps: " << e.what() << std::endl;
        return 1;
    }
}
