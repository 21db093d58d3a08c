#pragma once
// Every call the tool and the companion make into the operating system, behind
// one interface in handles of its own. os_posix.cpp implements it in POSIX
// terms, with fallbacks where the build has no os_linux.cpp, which adds what
// Linux offers (unnamed temporaries, an atomic swap, an in-kernel copy, folders
// opened for lookups only); os_windows.cpp implements it in Win32 terms.
//
// Names and paths are UTF-8 text throughout the program; path_of and text_of
// convert at the boundary with std::filesystem (on Windows, to and from UTF-16).
//
// Every call that can fail returns an Error: 0, or an errno value saying why
// (a port maps its own codes to those). Nothing here throws.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_stamp.hpp"

namespace os {

using Error = int;

// An open file or folder, closed when the handle goes.
class Handle {
public:
    using Native = std::intptr_t;
    Handle() = default;
    explicit Handle(Native native) : native_(native) {}
    Handle(Handle&& other) noexcept : native_(other.native_) { other.native_ = -1; }
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    bool is_open() const { return native_ != -1; }
    void close();
    Native native() const { return native_; }  // for the implementation of this header

private:
    Native native_ = -1;
};

inline Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

class File : public Handle {
    using Handle::Handle;
};

// An open folder, which knows the path it was opened by (for a system without
// calls relative to a folder).
class Folder : public Handle {
public:
    Folder() = default;
    Folder(Native native, std::string path) : Handle(native), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A path from UTF-8 text, and a path's UTF-8 text; on POSIX systems both keep
// the bytes as they are, valid UTF-8 or not.
inline std::filesystem::path path_of(std::string_view text) {
#if defined(_WIN32)
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}
#if defined(_WIN32)
inline std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
#else
inline const std::string& text_of(const std::filesystem::path& path) { return path.native(); }
#endif

enum class Kind { regular, folder, link, other };

// What an entry is and which state it is in.
struct Status {
    FileStamp stamp;
    Kind kind = Kind::other;
    std::uint64_t links = 0;  // its names; 0 once removed
    std::uint32_t mode = 0;   // its permission bits
};

// Folders.
Error open_folder(const std::string& path, Folder& folder);
// A folder that may be searched and written but not listed (EACCES where the
// platform cannot open one so).
Error open_folder_for_lookups(const std::string& path, Folder& folder);
Error list_names(const Folder& folder, std::vector<std::string>& names);  // without "." and ".."
// A folder's entries by path, in the order the system lists them, each with
// whether the listing says it is a folder (a link is not one; no status is
// taken where the listing tells).
struct Listed {
    std::string name;
    bool folder = false;
};
Error list_folder(const std::filesystem::path& path, std::vector<Listed>& entries);

// Entries of a folder by name; a link at the name is the entry, not its target.
// An existing file, for reading or for reading and writing (a FIFO does not block).
Error open_existing(const Folder& at, const std::string& name, bool write, File& file);
// A new file for writing, where no entry has the name (EEXIST), with `mode` less
// the umask, as a plain create gives it.
Error create_new(const Folder& at, const std::string& name, File& file, std::uint32_t mode = 0666);
// A lock file: created where missing, opened for writing (a lock over NFS needs it).
Error open_lock_file(const Folder& at, const std::string& name, File& file);
// A temporary without a name, for writing (EOPNOTSUPP, EISDIR or EINVAL where the
// folder or the platform has none): it vanishes with the process unless linked.
Error create_unnamed(const Folder& at, File& file);
// The entry itself, or with follow_link the file a link at the name leads to.
Error status_at(const Folder& at, const std::string& name, Status& status, bool follow_link = false);
Error link_at(const Folder& at, const std::string& from, const std::string& to);
// The ways an unnamed file can be given a name.
enum class LinkRoute { empty_path, proc_fd };
Error link_unnamed(const Folder& at, const File& file, const std::string& name, LinkRoute route);
// How the unnamed files of `at` get a name, found with an empty probe linked in
// under fresh names from `probe_name` (and removed): `route`, or none where the
// folder or the platform has no unnamed files or none links in (named files
// serve then). An error only where no file can be made there at all.
Error probe_link_route(const Folder& at, const std::function<std::string()>& probe_name,
                       std::optional<LinkRoute>& route);
Error rename_at(const Folder& at, const std::string& from, const std::string& to);
// Swaps the files at two names in one step (EINVAL, ENOSYS or EOPNOTSUPP where no
// such swap exists; ENOENT when `to` is missing).
Error exchange_at(const Folder& at, const std::string& from, const std::string& to);
Error remove_at(const Folder& at, const std::string& name);

// Entries by path.
Error open_input(const std::filesystem::path& path, File& file);  // for reading, through links; a FIFO does not block
Error status_of(const std::filesystem::path& path, bool follow_link, Status& status);
Error touch(const std::filesystem::path& path);  // its time set to now, created where missing
// The whole of a file, through links.
Error read_whole(const std::filesystem::path& path, std::string& bytes);
// A folder and every missing folder above it (ENOTDIR where a file stands in the way).
Error create_folders(const std::filesystem::path& path);
Error remove_file(const std::filesystem::path& path);  // a file or a link, not its target
// Symbolic links: what one names, and a new one (EEXIST where the name is taken;
// ENOSYS, EPERM or EOPNOTSUPP where the system, the user or the file system makes none).
Error read_link(const std::filesystem::path& link, std::filesystem::path& target);
Error make_link(const std::filesystem::path& target, const std::filesystem::path& link);
// Waits until the clock that times files reads later than `time_ns`, so that a
// file changed from then on has a later time.
void wait_for_file_clock_past(std::int64_t time_ns);
// The time that a file written now would be given (the same clock, in
// nanoseconds since 1970).
std::int64_t file_clock_now();

// An open file.
Error status(const File& file, Status& status);
// Reads up to n bytes (got is 0 at the end); at `offset`, without moving the position.
Error read(const File& file, char* buffer, std::size_t n, std::size_t& got);
Error read_at(const File& file, char* buffer, std::size_t n, std::uint64_t offset, std::size_t& got);
Error write_all(const File& file, const char* data, std::size_t n);
Error write_all_to_standard_output(const char* data, std::size_t n);
Error sync(const File& file);  // 0 also for a file that cannot be synced
Error set_mode(const File& file, std::uint32_t mode);
// Copies up to n bytes from `in` at `offset` (advanced by the count) to the position
// of `out` without passing them through the process (EXDEV, EINVAL, ENOSYS or
// EOPNOTSUPP: copy by reading and writing).
Error copy_range(const File& in, std::uint64_t& offset, const File& out, std::size_t n, std::size_t& copied);
// An exclusive lock on the whole file, held until the handle closes: waiting for
// it (retried when a signal interrupts), or not (EWOULDBLOCK when another holds
// it). ENOLCK or EOPNOTSUPP: the file system has no locks.
Error lock(const File& file);
Error try_lock(const File& file);
inline bool no_locks_here(Error err) { return err == ENOLCK || err == EOPNOTSUPP; }

// Interruptions (SIGINT, SIGTERM, SIGHUP, or a port's console events).
// Holds them back for a scope; they arrive when it ends.
class Uninterrupted {
public:
    Uninterrupted();
    ~Uninterrupted();
    Uninterrupted(const Uninterrupted&) = delete;
    Uninterrupted& operator=(const Uninterrupted&) = delete;

private:
    alignas(8) unsigned char saved_[256];  // the platform's record of what was held back before
};
// Named temporaries that an interruption removes before it ends the process as it
// would have (one ignored stays ignored). The table of them is the one piece of
// process-wide state. Enter a name inside an Uninterrupted scope, so the name and
// its entry appear together: its slot, or -1 when none is free or the name is too
// long (the file is then left to the next run in that folder).
void remove_temporaries_on_interrupt();
int add_interrupt_cleanup(const Folder& at, const std::string& name);
void remove_interrupt_cleanup(int slot);

// The program's arguments as UTF-8 text (on Windows, from the wide command line,
// whatever the code page, and standard output and error then write "\n" as it
// is, as on POSIX). Called once, first, by each main.
std::vector<std::string> arguments(int argc, char** argv);

// Runs command (found on PATH) and waits: `status` gets its exit status (on
// Windows its exit code, each word quoted as the C runtime splits a command
// line), or 128 + the signal that ended it, or 127 when it could not be started.
Error run_process(const std::vector<std::string>& command, int& status);

}  // namespace os
