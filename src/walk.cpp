#include "walk.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "names.hpp"

namespace fs = std::filesystem;

std::vector<FolderEntry> list_folder(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    if (const os::Error err = os::list_folder(folder, entries))
        throw fs::filesystem_error("cannot open directory", folder, std::error_code(err, std::generic_category()));
    return entries;
}

void walk_dir(const fs::path& root,
              const std::function<void(const fs::path& path, const std::string& rel, const os::Status& status)>& visit,
              const std::function<void(const fs::path& folder)>& visit_folder) {
    const std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& folder,
                                                                             const std::string& prefix) {
        for (const FolderEntry& entry : list_folder(folder)) {
            const fs::path path = folder / os::path_of(entry.name);
            const std::string rel = prefix + entry.name;
            os::Status status;
            if (const os::Error err = os::status_of(path, true, status)) {
                // A link whose target is missing is skipped like any non-file.
                if (err != ENOENT && err != ENOTDIR)
                    throw fs::filesystem_error("cannot get file status", path,
                                               std::error_code(err, std::generic_category()));
            } else if (status.kind == os::Kind::regular) {
                visit(path, rel, status);
            }
            if (!entry.folder) continue;
            if (visit_folder) visit_folder(path);
            walk(path, rel + '/');
        }
    };
    walk(root, "");
}

namespace {

// One folder as a walk saw it: which folder it was, its files and subfolders.
struct Listing {
    FileStamp folder;
    std::vector<std::pair<std::string, FileStamp>> files;
    std::vector<std::string> folders;
    std::vector<std::string> others;  // neither a file nor a folder when listed: a dangling link, a FIFO
};


// Takes numbers, each followed by one space, off the front of `rest`.
template <class... Number>
bool take_numbers(std::string_view& rest, Number&... numbers) {
    const auto take = [&](auto& number) {
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        // A number must have a space after it: "12 7 " gives 12 and 7, while "12 7" fails at the
        // 7. A value too large for its type fails too.
        if (ec != std::errc{} || end == rest.data() + rest.size() || *end != ' ') return false;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
        return true;
    };
    return (take(numbers) && ...);
}

// The listings a memory holds, by folder below the root; none where it is not
// of this root or not of this form.
std::map<std::string, Listing> recall(const std::string& memory, const std::string& head) {
    std::map<std::string, Listing> listings;
    if (memory.compare(0, head.size(), head) != 0) return listings;
    std::string_view rest = std::string_view(memory).substr(head.size());
    Listing* current = nullptr;
    std::string name;
    while (!rest.empty()) {
        const char kind = rest[0];
        if (rest.size() < 2 || rest[1] != ' ') return {};
        rest.remove_prefix(2);
        unsigned long long dev = 0, ino = 0;
        long long size = 0, mtime = 0, ctime = 0;
        if (kind == 'D' && take_numbers(rest, dev, ino, ctime) && take_counted(rest, name)) {
            current = &listings[name];
            current->folder = {dev, ino, 0, 0, ctime};
        } else if (kind == 'F' && current && take_numbers(rest, dev, ino, size, mtime, ctime) &&
                   take_counted(rest, name)) {
            current->files.emplace_back(name, FileStamp{dev, ino, size, mtime, ctime});
        } else if (kind == 'S' && current && take_counted(rest, name)) {
            current->folders.push_back(name);
        } else if (kind == 'O' && current && take_counted(rest, name)) {
            current->others.push_back(name);
        } else {
            return {};
        }
    }
    return listings;
}

// What a walk finds of one folder before it visits anything: its own stamp and
// its listing, the memory's where the folder is the same folder with the same
// change time (so no entry was added, removed or renamed in it), with every
// entry looked at again; or what stopped either, thrown when the walk reaches
// that folder, as a walk that listed it then would.
struct Looked {
    FileStamp here;
    Listing listing;
    bool moved = true;  // listed anew, or an entry's state is not the memory's
    std::exception_ptr error;
};

// How an entry of one folder is looked at, through the link at its name: by its
// name in the folder opened once, or, where it cannot be opened, by its path.
struct EntryStat {
    const fs::path& path;
    os::Folder folder;
    bool opened = false;
    explicit EntryStat(const fs::path& folder_path) : path(folder_path) {
        opened = os::open_folder(os::text_of(path), folder) == 0;
    }
    os::Error operator()(const std::string& name, os::Status& status) const {
        return opened ? os::status_at(folder, name, status, true) : os::status_of(path / os::path_of(name), true, status);
    }
};

// Brings the entries of a remembered listing to their states now; false where
// one is no longer of the kind it was (a file gone, a link that dangled now
// leads to a file): the folder is listed again then.
bool restat(const EntryStat& stat, Listing& now, bool& moved) {
    moved = false;
    for (auto& [name, stamp] : now.files) {
        os::Status entry;
        if (stat(name, entry) != 0 || entry.kind != os::Kind::regular) return false;
        moved = moved || !(stamp == entry.stamp);
        stamp = entry.stamp;
    }
    for (const std::string& name : now.others) {
        os::Status entry;
        if (stat(name, entry) == 0 && entry.kind == os::Kind::regular) return false;
    }
    return true;
}

// `last` is the memory's listing of the folder, which each folder's look takes
// over (a folder is looked at once).
Looked look(const fs::path& path, bool top, Listing* last) {
    Looked looked;
    try {
        os::Status folder;
        if (const os::Error err = os::status_of(path, top, folder))
            throw fs::filesystem_error("cannot open directory", path, std::error_code(err, std::generic_category()));
        looked.here = folder.stamp;
        const EntryStat stat(path);
        if (last && last->folder.dev == looked.here.dev && last->folder.ino == looked.here.ino &&
            last->folder.ctime_ns == looked.here.ctime_ns) {
            if (restat(stat, *last, looked.moved)) {
                looked.listing = std::move(*last);
                return looked;
            }
        }
        looked.moved = true;
        looked.listing = Listing{};
        looked.listing.folder = looked.here;
        for (FolderEntry& listed : list_folder(path)) {
            os::Status entry;
            if (const os::Error err = stat(listed.name, entry)) {
                if (err != ENOENT && err != ENOTDIR)  // a dangling link is skipped like any non-file
                    throw fs::filesystem_error("cannot get file status", path / os::path_of(listed.name),
                                               std::error_code(err, std::generic_category()));
                looked.listing.others.push_back(listed.name);
            } else if (entry.kind == os::Kind::regular) {
                looked.listing.files.emplace_back(listed.name, entry.stamp);
            } else if (!listed.folder) {
                looked.listing.others.push_back(listed.name);
            }
            if (listed.folder) looked.listing.folders.push_back(std::move(listed.name));
        }
        // In the order the walk visits them (see walk_dir_remembered).
        std::sort(looked.listing.files.begin(), looked.listing.files.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::sort(looked.listing.folders.begin(), looked.listing.folders.end());
    } catch (...) {
        looked.error = std::current_exception();
    }
    return looked;
}

}  // namespace

void for_each_index(std::size_t n, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::min<std::size_t>({n, 16, std::max(1u, std::thread::hardware_concurrency())});
    if (threads < 2) {
        for (std::size_t i = 0; i < n; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t i; (i = next++) < n;) work(i);
    };
    std::vector<std::thread> pool;
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: this one takes what they leave.
    }
    run();
    for (std::thread& thread : pool) thread.join();
}


bool walk_dir_remembered(const fs::path& root,
                         const std::function<void(const std::string& rel, const FileStamp& stamp)>& visit,
                         const std::function<void(const fs::path& folder)>& visit_folder, std::string& memory) {
    const std::string head = "ambergel-walk 3 " + counted(os::text_of(root));
    std::map<std::string, Listing> before = recall(memory, head);
    const auto remembered = [&](const std::string& rel) -> Listing* {
        const auto last = before.find(rel);
        return last == before.end() ? nullptr : &last->second;
    };
    // Every folder is looked at first, a level of the tree at a time, the folders
    // of a level side by side: a big tree's first walk is mostly waiting on stats.
    std::map<std::string, Looked> looked;
    std::vector<std::pair<fs::path, std::string>> level{{root, ""}};
    for (bool top = true; !level.empty(); top = false) {
        std::vector<Looked> found(level.size());
        for_each_index(level.size(),
                       [&](std::size_t i) { found[i] = look(level[i].first, top, remembered(level[i].second)); });
        std::vector<std::pair<fs::path, std::string>> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const auto& [path, rel] = level[i];
            if (!found[i].error) {
                const Listing& listing = found[i].listing;
                for (const std::string& name : listing.folders)
                    next.emplace_back(path / os::path_of(name), rel.empty() ? name : rel + '/' + name);
            }
            looked.emplace(rel, std::move(found[i]));
        }
        level = std::move(next);
    }

    // Where every folder is the memory's and no entry moved, the memory stands as
    // it is, and only the visits are made.
    bool moved = looked.size() != before.size();
    for (const auto& [rel, here] : looked) moved = moved || here.moved || here.error;
    std::string seen = moved ? head : std::string();
    if (moved) seen.reserve(memory.size() + memory.size() / 8 + 4096);
    // The numbers of a line, each followed by one space, written in place.
    const auto numbers = [&seen](auto... values) {
        char text[24];
        ((seen.append(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, values).ptr - text)),
          seen += ' '),
         ...);
    };
    const std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& path,
                                                                             const std::string& rel) {
        const Looked& here = looked.at(rel);
        if (here.error) std::rethrow_exception(here.error);
        const Listing* listing = &here.listing;
        if (moved) {
            seen += "D ";
            numbers(here.here.dev, here.here.ino, here.here.ctime_ns);
            seen += counted(rel);
            for (const auto& [name, stamp] : listing->files) {
                seen += "F ";
                numbers(stamp.dev, stamp.ino, stamp.size, stamp.mtime_ns, stamp.ctime_ns);
                seen += counted(name);
            }
            for (const std::string& name : listing->folders) seen += "S " + counted(name);
            for (const std::string& name : listing->others) seen += "O " + counted(name);
        }
        // Files and folders merged as their paths sort: a folder's own paths all
        // start with its name and "/", which sorts just after the name.
        const std::string prefix = rel.empty() ? rel : rel + '/';
        auto file = listing->files.begin();
        for (const std::string& name : listing->folders) {
            const std::string key = name + '/';
            for (; file != listing->files.end() && file->first < key; ++file) visit(prefix + file->first, file->second);
            const fs::path folder = path / os::path_of(name);
            if (visit_folder) visit_folder(folder);
            walk(folder, prefix + name);
        }
        for (; file != listing->files.end(); ++file) visit(prefix + file->first, file->second);
    };
    walk(root, "");
    if (moved) memory = std::move(seen);
    return moved;
}

bool lies_in(const fs::path& inner, const fs::path& outer) {
    const fs::path in = fs::weakly_canonical(fs::absolute(inner));
    const fs::path out = fs::weakly_canonical(fs::absolute(outer));
    return std::mismatch(out.begin(), out.end(), in.begin(), in.end()).first == out.end();
}
