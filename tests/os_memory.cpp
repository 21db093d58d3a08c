// The I/O layer over a disk in memory; see os_memory.hpp.
#include "os_memory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "os.hpp"

namespace {

// Serves the I/O layer's calls from a tree of shared nodes in one process-wide disk object. A path
// is resolved from the root by `lookup` and `parent_of`, which call each other; a call given an
// open folder or file finds its node through the disk's table of handles. Changes advance a
// counted clock and stamp nodes with it, so that a later status shows them. `memory_disk::reset`
// must run before a path is resolved, since the root is null until then.
struct Node {
    os::Kind kind = os::Kind::regular;
    std::string bytes;                                     // a file's
    std::map<std::string, std::shared_ptr<Node>> entries;  // a folder's, listed in name order
    std::string target;                                    // a link's
    std::uint64_t ino = 0;
    std::int64_t mtime = 0, ctime = 0;
    // A plain count, kept by link_at, unlink_entry and rename_at. It does not own the node: the
    // shared pointers do, so the count can be 0 while a handle still has the file open.
    std::uint64_t links = 1;
    std::uint32_t mode = 0644;
    // 0 means free, which no handle can be mistaken for, as their numbers start at 3.
    std::intptr_t locked_by = 0;  // the handle that holds its lock
};
using NodePtr = std::shared_ptr<Node>;

// The shared pointer keeps a file alive after its name is removed or renamed over, so a handle
// goes on reading the old bytes, as on POSIX.
struct Open {
    NodePtr node;
    // Moved by read and write_all; read_at takes its own offset and leaves this alone.
    std::uint64_t position = 0;
};

struct Disk {
    NodePtr root;
    // Counts ticks; the times given out are this number times 1000.
    std::int64_t clock = 1;
    std::uint64_t next_ino = 1;
    // Must stay clear of 0 (an unlocked node) and -1 (a closed handle). A number is not used again
    // before the next reset.
    std::intptr_t next_handle = 3;
    std::map<std::intptr_t, Open> open;
    std::vector<std::string> listed;
    std::function<void(const std::string&)> after_listing;
};

Disk& disk() {
    static Disk the_disk;
    return the_disk;
}

// The walk looks at folders from several threads: every call takes the disk's
// lock (recursive, for a hook that changes the disk from inside a listing).
std::unique_lock<std::recursive_mutex> hold_disk() {
    // The layer's calls nest as well: put_file holds this while put_folder and create_folders take
    // it again, which a plain mutex would not allow.
    static std::recursive_mutex lock;
    return std::unique_lock<std::recursive_mutex>(lock);
}

std::int64_t tick() { return ++disk().clock * 1000; }

// The node has no name until add_entry gives it one. Each of the two steps takes a tick: with the
// clock at 2, a new file is stamped 3000 and its folder 4000.
NodePtr make(os::Kind kind) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->ino = disk().next_ino++;
    node->mtime = node->ctime = tick();
    if (kind == os::Kind::folder) node->mode = 0755;
    return node;
}

// Dots are resolved in the text, before links are looked at: "/a/./b/../c/" gives "a" and "c" even
// where b is a link to some other place.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const std::filesystem::path& part : path.lexically_normal())
        if (part != "/" && part != "" && part != ".") parts.push_back(part.string());
    return parts;
}

// The folder that holds the entry at `path` and the entry's name, links of the
// folders on the way followed; ENOENT, ENOTDIR or ELOOP where there is none.
os::Error parent_of(const std::filesystem::path& path, NodePtr& folder, std::string& name, int depth = 0);

// The node at `path`, its last link followed where asked.
os::Error lookup(const std::filesystem::path& path, bool follow, NodePtr& node, int depth = 0) {
    // The depth grows by one for each link followed and each folder resolved on the way, so links
    // that lead round to each other end here instead of recursing without limit.
    if (depth > 40) return ELOOP;
    NodePtr folder;
    std::string name;
    if (const os::Error err = parent_of(path, folder, name, depth)) return err;
    // Only the root has no name of its own; parent_of then gives the root itself as the folder.
    if (name.empty()) {
        node = folder;
        return 0;
    }
    const auto found = folder->entries.find(name);
    if (found == folder->entries.end()) return ENOENT;
    node = found->second;
    if (!follow || node->kind != os::Kind::link) return 0;
    const std::filesystem::path target = node->target;
    // A relative target is taken from the folder the link was named in: "/a/l" with the target
    // "../b" becomes "/a/../b", which is "/b". A chain of links is followed to its end, each one a
    // level deeper.
    return lookup(target.is_absolute() ? target : std::filesystem::path("/") / path.parent_path() / target, true, node,
                  depth + 1);
}

os::Error parent_of(const std::filesystem::path& path, NodePtr& folder, std::string& name, int depth) {
    std::vector<std::string> parts = components(path.is_absolute() ? path : std::filesystem::path("/") / path);
    folder = disk().root;
    name.clear();
    if (parts.empty()) return 0;
    // The last name is split off without a look at whether it exists, so that callers can use the
    // result to create it.
    name = parts.back();
    parts.pop_back();
    std::filesystem::path at = "/";
    for (const std::string& part : parts) {
        at /= part;
        NodePtr next;
        // Each longer prefix is resolved from the root again, links followed. `at` keeps the names
        // as they were given, while `folder` is the node they lead to.
        if (const os::Error err = lookup(at, true, next, depth + 1)) return err;
        if (next->kind != os::Kind::folder) return ENOTDIR;
        folder = next;
    }
    return 0;
}

os::Status status_of_node(const Node& node) {
    os::Status status;
    // There is one disk, so the device is the same for every node and the inode number alone tells
    // files apart. A folder's size is 0, as it holds no bytes.
    status.stamp = {1, node.ino, static_cast<std::int64_t>(node.bytes.size()), node.mtime, node.ctime};
    status.kind = node.kind;
    status.links = node.links;
    status.mode = node.mode;
    return status;
}

// A new handle on `node`.
std::intptr_t opened(const NodePtr& node) {
    const std::intptr_t id = disk().next_handle++;
    disk().open[id] = {node, 0};
    return id;
}

// Null for a handle that is closed or was never opened. The pointer stays good while other handles
// come and go, since map entries do not move, but not past this handle's own close.
Open* open_of(const os::Handle& handle) {
    const auto found = disk().open.find(handle.native());
    return found == disk().open.end() ? nullptr : &found->second;
}

NodePtr folder_node(const os::Folder& folder) {
    Open* open = open_of(folder);
    return open ? open->node : nullptr;
}

// The folder `at` and its entry `name` (EBADF for a folder not open, ENOENT
// where no entry has the name).
os::Error entry_at(const os::Folder& at, const std::string& name, NodePtr& folder, NodePtr& node) {
    folder = folder_node(at);
    if (!folder) return EBADF;
    const auto found = folder->entries.find(name);
    if (found == folder->entries.end()) return ENOENT;
    node = found->second;
    return 0;
}

// Both times move when a name comes or goes, so a folder's status shows that its listing changed.
// Rewriting the bytes of a file in it leaves them as they are.
void changed(Node& folder) { folder.mtime = folder.ctime = tick(); }

// Takes the place of an entry with the same name without a word, and leaves the link counts alone:
// callers check for the name, or count the old node down, beforehand.
void add_entry(Node& folder, const std::string& name, const NodePtr& node) {
    folder.entries[name] = node;
    changed(folder);
}

// Takes a name that is not a folder's out of `folder`, as unlink does.
os::Error unlink_entry(Node& folder, const std::string& name) {
    const auto found = folder.entries.find(name);
    if (found == folder.entries.end()) return ENOENT;
    if (found->second->kind == os::Kind::folder) return EISDIR;
    // Counted down before the erase, which ends the iterator and may free the node.
    --found->second->links;
    folder.entries.erase(found);
    changed(folder);
    return 0;
}

os::Error list(const NodePtr& folder, const std::string& path, std::vector<std::string>& names) {
    if (folder->kind != os::Kind::folder) return ENOTDIR;
    // Names are added to what the caller's vector already holds, and copied before the hook runs,
    // so the hook's changes do not show in them.
    for (const auto& [name, node] : folder->entries) names.push_back(name);
    const std::string generic = std::filesystem::path(path).generic_string();  // "/" on every system
    disk().listed.push_back(generic);
    // Runs with the disk's lock held by this thread. The put_ calls and remove list nothing, so a
    // hook that uses them does not set itself off again.
    if (disk().after_listing) disk().after_listing(generic);
    return 0;
}

}  // namespace

namespace memory_disk {

void reset() {
    const auto hold = hold_disk();
    disk() = Disk();
    // Made after the old disk is replaced, as `make` draws on the new one's counters: the root
    // gets inode 1 and the time 2000. Handle numbers start over too, so a handle kept across a
    // reset could come to name another file.
    disk().root = make(os::Kind::folder);
}

void put_folder(const std::string& path) {
    const auto hold = hold_disk();
    if (const os::Error err = os::create_folders(path)) throw std::runtime_error("put_folder " + path + ": " + std::strerror(err));
}

void put_file(const std::string& path, const std::string& bytes) {
    const auto hold = hold_disk();
    put_folder(std::filesystem::path(path).parent_path().string());
    NodePtr node;
    // An existing file keeps its node, and with it its inode, its other names and its open
    // handles; only the bytes and times change.
    if (lookup(path, true, node) == 0) {
        node->bytes = bytes;
        node->mtime = node->ctime = tick();
        return;
    }
    NodePtr folder;
    std::string name;
    // Cannot fail here: put_folder has just made the folders on the way, or has thrown.
    parent_of(path, folder, name);
    node = make(os::Kind::regular);
    node->bytes = bytes;
    add_entry(*folder, name, node);
}

void put_link(const std::string& path, const std::string& target) {
    const auto hold = hold_disk();
    put_folder(std::filesystem::path(path).parent_path().string());
    if (const os::Error err = os::make_link(target, path)) throw std::runtime_error("put_link " + path + ": " + std::strerror(err));
}

void remove(const std::string& path) {
    const auto hold = hold_disk();
    NodePtr folder;
    std::string name;
    // Dropping the entry drops a folder's whole tree with it, save what a handle or another name
    // still holds. A missing path is no error and takes no tick.
    if (parent_of(path, folder, name) == 0 && folder->entries.erase(name)) changed(*folder);
}

bool exists(const std::string& path) {
    const auto hold = hold_disk();
    NodePtr node;
    // The last link is not followed, so a link whose target is missing exists.
    return lookup(path, false, node) == 0;
}

std::string bytes_of(const std::string& path) {
    const auto hold = hold_disk();
    NodePtr node;
    return lookup(path, true, node) == 0 && node->kind == os::Kind::regular ? node->bytes : "";
}

// The live list, not a copy, and read without the lock: no walk may be listing meanwhile.
const std::vector<std::string>& listed() { return disk().listed; }

void after_listing(std::function<void(const std::string& folder)> hook) { disk().after_listing = std::move(hook); }

}  // namespace memory_disk

namespace os {

void Handle::close() {
    const auto hold = hold_disk();
    if (native_ == -1) return;
    // Closing is what frees a lock, and only the holder's close does. It must come before the
    // erase, as the node is found through the handle's entry.
    if (Open* open = open_of(*this); open && open->node->locked_by == native_) open->node->locked_by = 0;
    disk().open.erase(native_);
    native_ = -1;
}

Error open_folder(const std::string& path, Folder& folder) {
    const auto hold = hold_disk();
    NodePtr node;
    if (const Error err = lookup(path, true, node)) return err;
    if (node->kind != Kind::folder) return ENOTDIR;
    // The path is kept as given: list_names reports it as the folder listed, and status_at builds
    // on it to follow a link.
    folder = Folder(opened(node), path);
    return 0;
}

// Modes are stored but not checked on this disk; this call refuses whatever path it gets.
Error open_folder_for_lookups(const std::string&, Folder&) { return EACCES; }

Error list_names(const Folder& folder, std::vector<std::string>& names) {
    const auto hold = hold_disk();
    const NodePtr node = folder_node(folder);
    return node ? list(node, folder.path(), names) : EBADF;
}

Error list_folder(const std::filesystem::path& path, std::vector<Listed>& entries) {
    const auto hold = hold_disk();
    NodePtr folder;
    if (const Error err = lookup(path, true, folder)) return err;
    std::vector<std::string> names;
    if (const Error err = list(folder, path.string(), names)) return err;
    for (const std::string& name : names) {
        // Looked up again because the hook may have removed the name since the listing. Such a
        // name is still given, as no folder; so is a link, even one to a folder.
        const auto found = folder->entries.find(name);
        entries.push_back({name, found != folder->entries.end() && found->second->kind == Kind::folder});
    }
    return 0;
}

// The flag goes unused: handles here carry no access mode, and each can both read and write.
Error open_existing(const Folder& at, const std::string& name, bool, File& file) {
    const auto hold = hold_disk();
    NodePtr folder, node;
    if (const Error err = entry_at(at, name, folder, node)) return err;
    if (node->kind == Kind::link) return ELOOP;  // not followed
    file = File(opened(node));
    return 0;
}

Error create_new(const Folder& at, const std::string& name, File& file, std::uint32_t mode) {
    const auto hold = hold_disk();
    const NodePtr folder = folder_node(at);
    if (!folder) return EBADF;
    if (folder->entries.count(name)) return EEXIST;
    const NodePtr node = make(Kind::regular);
    // As under a umask of 022: 0666 becomes 0644, and 0755 stays.
    node->mode = mode & 0777 & ~0022u;
    add_entry(*folder, name, node);
    file = File(opened(node));
    return 0;
}

Error open_lock_file(const Folder& at, const std::string& name, File& file) {
    // Held over both steps, so that no other thread can create the file between the failed open
    // and the creation.
    const auto hold = hold_disk();
    const Error err = open_existing(at, name, true, file);
    return err == ENOENT ? create_new(at, name, file) : err;
}

// Answers as a file system without O_TMPFILE does; link_unnamed below matches it.
Error create_unnamed(const Folder&, File&) { return EOPNOTSUPP; }

Error status_at(const Folder& at, const std::string& name, Status& status, bool follow_link) {
    // Following a link needs a path to start from, so this goes by the folder's recorded path and
    // not by its handle.
    if (follow_link) return status_of(std::filesystem::path(at.path()) / name, true, status);
    const auto hold = hold_disk();
    NodePtr folder, node;
    if (const Error err = entry_at(at, name, folder, node)) return err;
    status = status_of_node(*node);
    return 0;
}

Error link_at(const Folder& at, const std::string& from, const std::string& to) {
    const auto hold = hold_disk();
    NodePtr folder, node;
    if (const Error err = entry_at(at, from, folder, node)) return err;
    if (folder->entries.count(to)) return EEXIST;
    // Both names now share one node, so bytes, mode and inode are the same through either. The
    // name check comes first, so that a refused link leaves the count as it was.
    ++node->links;
    node->ctime = tick();
    add_entry(*folder, to, node);
    return 0;
}

Error link_unnamed(const Folder&, const File&, const std::string&, LinkRoute) { return EOPNOTSUPP; }

Error probe_link_route(const Folder&, const std::function<std::string()>&, std::optional<LinkRoute>& route) {
    const auto hold = hold_disk();
    // Success with an empty route: the probe worked and found no way to link an unnamed file.
    route.reset();
    return 0;
}

Error rename_at(const Folder& at, const std::string& from, const std::string& to) {
    const auto hold = hold_disk();
    NodePtr folder, node;
    if (const Error err = entry_at(at, from, folder, node)) return err;
    // Without this early return the node would be taken for the file being replaced, and its link
    // count would drop though its name stays.
    if (from == to) return 0;
    if (const auto old = folder->entries.find(to); old != folder->entries.end()) {
        // Refused before anything is changed, so both names stay as they were.
        if (old->second->kind == Kind::folder) return EISDIR;
        --old->second->links;
    }
    folder->entries.erase(from);
    node->ctime = tick();
    add_entry(*folder, to, node);
    return 0;
}

Error exchange_at(const Folder&, const std::string&, const std::string&) { return ENOSYS; }

Error remove_at(const Folder& at, const std::string& name) {
    const auto hold = hold_disk();
    const NodePtr folder = folder_node(at);
    return folder ? unlink_entry(*folder, name) : EBADF;
}

// A folder can be opened as well; it is `read` that then gives EISDIR.
Error open_input(const std::filesystem::path& path, File& file) {
    const auto hold = hold_disk();
    NodePtr node;
    if (const Error err = lookup(path, true, node)) return err;
    file = File(opened(node));
    return 0;
}

Error status_of(const std::filesystem::path& path, bool follow_link, Status& status) {
    const auto hold = hold_disk();
    NodePtr node;
    if (const Error err = lookup(path, follow_link, node)) return err;
    status = status_of_node(*node);
    return 0;
}

Error touch(const std::filesystem::path& path) {
    const auto hold = hold_disk();
    NodePtr node;
    if (lookup(path, true, node) == 0) {
        node->mtime = node->ctime = tick();
        return 0;
    }
    NodePtr folder;
    std::string name;
    if (const Error err = parent_of(path, folder, name)) return err;
    add_entry(*folder, name, make(Kind::regular));
    return 0;
}

Error read_whole(const std::filesystem::path& path, std::string& bytes) {
    const auto hold = hold_disk();
    NodePtr node;
    if (const Error err = lookup(path, true, node)) return err;
    if (node->kind == Kind::folder) return EISDIR;
    bytes = node->bytes;
    return 0;
}

// Climbs to the nearest folder that exists, then creates downwards: with only "/a" there, "/a/b/c"
// first calls itself for "/a/b", which adds b, and then adds c. The root is always found, which
// ends the climb. A file in the way gives ENOTDIR.
Error create_folders(const std::filesystem::path& path) {
    const auto hold = hold_disk();
    NodePtr node;
    const Error err = lookup(path, true, node);
    if (err == 0) return node->kind == Kind::folder ? 0 : ENOTDIR;
    if (err != ENOENT) return err;
    if (const Error up = create_folders(path.parent_path())) return up;
    NodePtr folder;
    std::string name;
    if (const Error up = parent_of(path, folder, name)) return up;
    add_entry(*folder, name, make(Kind::folder));
    return 0;
}

Error remove_file(const std::filesystem::path& path) {
    const auto hold = hold_disk();
    NodePtr folder;
    std::string name;
    if (const Error err = parent_of(path, folder, name)) return err;
    return unlink_entry(*folder, name);
}

Error read_link(const std::filesystem::path& link, std::filesystem::path& target) {
    const auto hold = hold_disk();
    NodePtr node;
    if (const Error err = lookup(link, false, node)) return err;
    if (node->kind != Kind::link) return EINVAL;
    // The target as it was stored, neither resolved nor checked; make_link takes one that does not
    // exist.
    target = node->target;
    return 0;
}

Error make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    const auto hold = hold_disk();
    NodePtr folder;
    std::string name;
    if (const Error err = parent_of(link, folder, name)) return err;
    if (folder->entries.count(name)) return EEXIST;
    const NodePtr node = make(Kind::link);
    node->target = target.string();
    node->bytes = node->target;  // a link's size is its target's length
    add_entry(*folder, name, node);
    return 0;
}

// The time of the last change: as under a coarse clock, the next change may
// share it.
std::int64_t file_clock_now() {
    const auto hold = hold_disk();
    return disk().clock * 1000;
}

// No other program moves this clock, so the wait moves it itself and takes no real time. For 5000
// with the clock at 5, one tick makes it 6000, which is past.
void wait_for_file_clock_past(std::int64_t time_ns) {
    const auto hold = hold_disk();
    while (disk().clock * 1000 <= time_ns) tick();
}

Error status(const File& file, Status& status) {
    const auto hold = hold_disk();
    const Open* open = open_of(file);
    if (!open) return EBADF;
    status = status_of_node(*open->node);
    return 0;
}

Error read(const File& file, char* buffer, std::size_t n, std::size_t& got) {
    const auto hold = hold_disk();
    Open* open = open_of(file);
    if (!open) return EBADF;
    if (open->node->kind == Kind::folder) return EISDIR;
    // Reading at the handle's position and then moving it by what was got makes successive reads
    // follow on; at the end `got` is 0 and the position stays.
    if (const Error err = read_at(file, buffer, n, open->position, got)) return err;
    open->position += got;
    return 0;
}

Error read_at(const File& file, char* buffer, std::size_t n, std::uint64_t offset, std::size_t& got) {
    const auto hold = hold_disk();
    const Open* open = open_of(file);
    if (!open) return EBADF;
    const std::string& bytes = open->node->bytes;
    // Of 10 bytes, a read of 5 at offset 8 gets 2, and one at offset 10 gets 0. The offset is
    // compared first because the subtraction is unsigned and would wrap past the end.
    got = offset >= bytes.size() ? 0 : std::min<std::size_t>(n, bytes.size() - offset);
    if (got) std::memcpy(buffer, bytes.data() + offset, got);
    return 0;
}

Error write_all(const File& file, const char* data, std::size_t n) {
    const auto hold = hold_disk();
    Open* open = open_of(file);
    if (!open) return EBADF;
    std::string& bytes = open->node->bytes;
    // Grows the file but does not cut it: 5 bytes written at position 8 of 10 make 13, while a
    // write within the file keeps what follows. If the file was made shorter meanwhile, the gap is
    // filled with zeros.
    if (bytes.size() < open->position + n) bytes.resize(open->position + n);
    std::memcpy(bytes.data() + open->position, data, n);
    open->position += n;
    open->node->mtime = open->node->ctime = tick();
    return 0;
}

// The output is dropped and reported as written.
Error write_all_to_standard_output(const char*, std::size_t) { return 0; }

Error sync(const File&) { return 0; }

Error set_mode(const File& file, std::uint32_t mode) {
    const auto hold = hold_disk();
    Open* open = open_of(file);
    if (!open) return EBADF;
    // Keeps the set-id and sticky bits along with the permissions. Only ctime moves, as with
    // chmod, since the bytes are the same.
    open->node->mode = mode & 07777;
    open->node->ctime = tick();
    return 0;
}

Error copy_range(const File&, std::uint64_t&, const File&, std::size_t, std::size_t&) { return ENOSYS; }

// One thread: a lock held elsewhere would never come free.
Error lock(const File& file) {
    const auto hold = hold_disk();
    const Error err = try_lock(file);
    // Waiting here would also keep the disk's lock, without which the holder could not close its
    // handle; an error ends the test instead of hanging it.
    return err == EWOULDBLOCK ? EDEADLK : err;
}

Error try_lock(const File& file) {
    const auto hold = hold_disk();
    Open* open = open_of(file);
    if (!open) return EBADF;
    // The lock belongs to a handle, not to the process: a second handle on the same file is
    // refused, while the holder may ask again.
    if (open->node->locked_by != 0 && open->node->locked_by != file.native()) return EWOULDBLOCK;
    open->node->locked_by = file.native();
    return 0;
}

// Interrupts need no care here, as the files vanish with the process; the cleanup calls below
// register nothing.
Uninterrupted::Uninterrupted() {}
Uninterrupted::~Uninterrupted() {}
void remove_temporaries_on_interrupt() {}
int add_interrupt_cleanup(const Folder&, const std::string&) { return -1; }
void remove_interrupt_cleanup(int) {}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

Error run_process(const std::vector<std::string>&, int& status) {
    const auto hold = hold_disk();
    // Set although the call fails, so that a caller who looks at the status does not read a
    // success; 127 is a shell's status for a command not found.
    status = 127;
    return ENOSYS;
}

}  // namespace os
