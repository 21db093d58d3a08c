#include "output.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names.hpp"

// How a finished temporary gets its name in the folder.
enum class Route {
    unknown,     // not probed yet
    empty_path,  // O_TMPFILE, then linkat(fd, "", ..., AT_EMPTY_PATH)
    proc_fd,     // O_TMPFILE, then linkat of /proc/self/fd/N
    named,       // a named temporary from the start
};

struct OutputDir {
    int fd = -1;
    std::string path;       // as the user named it, for messages
    bool listable = true;   // false for a folder opened for lookups only
    Route route = Route::unknown;
    std::uint64_t name_base = 0;  // random, so that no user picks our names by accident
    std::uint64_t next_temp = 0;
    ~OutputDir() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr std::size_t buffer_size = 1 << 20;
constexpr const char* temp_prefix = ".ambergel-";
constexpr const char* temp_suffix = ".tmp";
constexpr std::size_t temp_digits = 16;  // hexadecimal, between prefix and suffix
constexpr const char* lock_name = ".ambergel.lock";

// The named temporaries of this process, for the handlers of SIGINT, SIGTERM and
// SIGHUP, which remove them and then let the signal end the process. A handler
// may touch only plain data like this, so it is the one piece of process-wide
// state; a slot is filled before it is marked active.
struct TempSlot {
    volatile std::sig_atomic_t active = 0;
    int dir_fd = -1;
    char name[64] = {};
};
TempSlot temp_slots[8];
volatile std::sig_atomic_t handlers_installed = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temps_and_die(int sig) {
    const int saved = errno;
    for (TempSlot& slot : temp_slots)
        if (slot.active) ::unlinkat(slot.dir_fd, slot.name, 0);
    errno = saved;
    // SA_RESETHAND restored the default action; it ends the process once the
    // handler returns and the signal is unblocked.
    ::raise(sig);
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = 1;
    for (const int sig : cleanup_signals) {
        struct sigaction old{};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;  // keep SIG_IGN
        struct sigaction action{};
        action.sa_handler = remove_temps_and_die;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

// Holds SIGINT, SIGTERM and SIGHUP back for a scope; they arrive when it ends.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : cleanup_signals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};

[[noreturn]] void fail_dir(const OutputDir& dir, const char* what, int err) {
    throw std::filesystem::filesystem_error(what, dir.path, std::error_code(err, std::generic_category()));
}

// Runs that publish into one folder take turns, through a lock file in it that is
// opened for writing (a lock on NFS needs that) and removed by its holder. A run
// that locked a file another run removed meanwhile starts again with the new one.
// Where the file system has no locks at all, the run goes on without one.
class FolderLock {
public:
    explicit FolderLock(const OutputDir& dir) : dir_(dir) {
        for (;;) {
            fd_ = ::openat(dir.fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno == EINTR) continue;
            if (fd_ < 0) fail_dir(dir, "cannot lock directory", errno);
            int rc;
            while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                const int err = errno;
                ::close(fd_);
                fd_ = -1;
                if (err == ENOLCK || err == EOPNOTSUPP) return;
                fail_dir(dir, "cannot lock directory", err);
            }
            struct stat held{}, named{};
            if (::fstat(fd_, &held) == 0 && ::fstatat(dir.fd, lock_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            ::close(fd_);  // its holder removed it while we waited
        }
    }
    ~FolderLock() { release(); }
    void release() {
        if (fd_ < 0) return;
        ::unlinkat(dir_.fd, lock_name, 0);
        ::close(fd_);
        fd_ = -1;
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    const OutputDir& dir_;
    int fd_ = -1;
};

// Publishing holds the folder's lock, and SIGINT, SIGTERM and SIGHUP wait while the
// pair is swapped. Waiting for the lock stays interruptible; the lock file goes
// before a held-back signal can end the process.
class Publishing {
public:
    explicit Publishing(const OutputDir& dir) : lock_(dir), block_(std::make_unique<SignalBlock>()) {}
    ~Publishing() {
        lock_.release();
        block_.reset();
    }
    Publishing(const Publishing&) = delete;
    Publishing& operator=(const Publishing&) = delete;

private:
    FolderLock lock_;
    std::unique_ptr<SignalBlock> block_;
};

std::string next_temp_name(OutputDir& dir) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t n = dir.name_base + dir.next_temp++;
    std::string hex(temp_digits, '0');
    for (std::size_t i = temp_digits; i-- > 0; n >>= 4) hex[i] = digits[n & 15];
    return temp_prefix + hex + temp_suffix;
}

bool is_temp_name(std::string_view name) {
    const std::string_view prefix = temp_prefix, suffix = temp_suffix;
    if (name.size() != prefix.size() + temp_digits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    return name.substr(prefix.size(), temp_digits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Every named temporary is locked by its run for as long as the run lives: the
// lock, not a pid, tells a live run's file from a leftover, in any namespace and
// on any host. Returns whether fd, just given a name, is still ours: a cleaner may
// have taken it in the instant before the lock.
bool claim(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == ENOLCK || errno == EOPNOTSUPP;
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Removes the temporaries that no live run holds; runs under the folder's lock, so
// no backup of a publishing run is among them.
void remove_stale_temps(const OutputDir& dir) {
    if (!dir.listable) return;
    const int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temp_name(entry->d_name)) continue;
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int temp = ::openat(dir.fd, entry->d_name, O_RDWR | flags);
        if (temp < 0) temp = ::openat(dir.fd, entry->d_name, O_RDONLY | flags);
        if (temp < 0) continue;
        struct stat st{};
        if (::fstat(temp, &st) == 0 && S_ISREG(st.st_mode) && ::flock(temp, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir.fd, entry->d_name, 0);
        ::close(temp);
    }
    ::closedir(listing);
}

// Whether a file's bytes can have changed between two stamps. A rename changes
// the change time but not the bytes, and racing runs rename the old files.
bool same_bytes(const FileStamp& a, const FileStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// Links an unnamed temporary in as `name`; returns 0 or the errno of the failure.
int link_unnamed(const OutputDir& dir, int fd, const std::string& name, Route route) {
    int rc;
    if (route == Route::empty_path) {
        rc = ::linkat(fd, "", dir.fd, name.c_str(), AT_EMPTY_PATH);
    } else {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        rc = ::linkat(AT_FDCWD, proc.c_str(), dir.fd, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    return rc == 0 ? 0 : errno;
}

// Finds out, with an empty probe, whether unnamed temporaries can be linked in
// here. Returns the route, or sets err for a folder where no file can be made.
Route probe_route(OutputDir& dir, int& err) {
    const SignalBlock block;  // the probe has a name for an instant
    const int fd = ::openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Route::named;
        err = errno;
        return Route::unknown;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);  // held before the probe has a name, as for every temporary
    Route found = Route::named;
    for (const Route route : {Route::empty_path, Route::proc_fd}) {
        std::string name;
        int rc;
        do {
            name = next_temp_name(dir);
            rc = link_unnamed(dir, fd, name, route);
        } while (rc == EEXIST);
        if (rc == 0) {
            ::unlinkat(dir.fd, name.c_str(), 0);
            found = route;
            break;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

OutputFile::OutputFile(std::shared_ptr<OutputDir> dir, std::string name, std::string display_path)
    : dir_(std::move(dir)), name_(std::move(name)), path_(std::move(display_path)) {
    // The file now at the final name, if it is a regular file we can read. O_NONBLOCK
    // keeps a FIFO there from blocking the run; O_NOFOLLOW replaces a link, not its target.
    old_fd_ = ::openat(dir_->fd, name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (old_fd_ >= 0) {
        struct stat st{};
        const bool ok = ::fstat(old_fd_, &st) == 0;
        if (ok && S_ISREG(st.st_mode)) {
            old_stamp_ = stamp_of(st);
        } else {
            in_the_way_ = ok && S_ISDIR(st.st_mode);
            ::close(old_fd_);
            old_fd_ = -1;
        }
    }
    buf_.resize(buffer_size);
}

OutputFile::~OutputFile() {
    if (old_fd_ >= 0) ::close(old_fd_);
    if (temp_fd_ >= 0) ::close(temp_fd_);
    if (!temp_name_.empty()) ::unlinkat(dir_->fd, temp_name_.c_str(), 0);
    if (temp_slot_ >= 0) temp_slots[temp_slot_].active = 0;
}

void OutputFile::fail(const char* what, int err) const {
    throw std::filesystem::filesystem_error(what, path_, std::error_code(err, std::generic_category()));
}

char* OutputFile::reserve(std::size_t n) {
    if (buf_.size() - used_ < n) {
        flush();
        if (buf_.size() < n) buf_.resize(n);
    }
    return buf_.data() + used_;
}

void OutputFile::commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }

void OutputFile::write(std::string_view text) {
    while (!text.empty()) {
        const std::size_t room = buf_.size() - used_;
        if (room == 0) {
            flush();
            continue;
        }
        const std::size_t n = std::min(room, text.size());
        std::memcpy(buf_.data() + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
}

namespace {

// Whether the old file holds exactly `text` at `offset`.
bool holds_at(int fd, std::string& scratch, std::uint64_t offset, const char* text, std::size_t n) {
    if (scratch.empty()) scratch.resize(buffer_size);
    while (n > 0) {
        const ssize_t got = ::pread(fd, scratch.data(), std::min(n, scratch.size()), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // shorter, or unreadable: replace it
        const auto len = static_cast<std::size_t>(got);
        if (std::memcmp(scratch.data(), text, len) != 0) return false;
        text += len;
        n -= len;
        offset += len;
    }
    return true;
}

}  // namespace

void OutputFile::flush() {
    if (used_ == 0) return;
    if (temp_fd_ < 0) {
        if (old_fd_ >= 0 && holds_at(old_fd_, old_buf_, matched_, buf_.data(), used_)) {
            matched_ += used_;
            used_ = 0;
            return;
        }
        start_temp();
    }
    if (!write_all(temp_fd_, buf_.data(), used_)) fail("cannot write file", errno);
    used_ = 0;
}

void OutputFile::start_temp() {
    if (dir_->route == Route::unknown) {
        int err = 0;
        dir_->route = probe_route(*dir_, err);
        if (err) fail("cannot create file", err);
    }
    if (dir_->route != Route::named) {
        temp_fd_ = ::openat(dir_->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (temp_fd_ < 0) fail("cannot create file", errno);
        ::flock(temp_fd_, LOCK_EX | LOCK_NB);  // before it has a name: no cleaner can take it
    } else {
        install_handlers();
        const SignalBlock block;  // the name and its slot appear together
        auto slot = std::find_if(std::begin(temp_slots), std::end(temp_slots),
                                 [](const TempSlot& s) { return !s.active; });
        for (;;) {
            std::string name = next_temp_name(*dir_);
            temp_fd_ = ::openat(dir_->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (temp_fd_ >= 0 && claim(temp_fd_)) {
                temp_name_ = std::move(name);
                break;
            }
            if (temp_fd_ >= 0) {  // a cleaner took it first and removes it
                ::close(temp_fd_);
                temp_fd_ = -1;
                continue;
            }
            if (errno != EEXIST) fail("cannot create file", errno);
        }
        if (slot != std::end(temp_slots) && temp_name_.size() < sizeof slot->name) {
            std::memcpy(slot->name, temp_name_.c_str(), temp_name_.size() + 1);
            slot->dir_fd = dir_->fd;
            slot->active = 1;
            temp_slot_ = static_cast<int>(slot - std::begin(temp_slots));
        }
    }
    copy_old(matched_);
}

// Copies the first `length` bytes of the old file into the temporary.
void OutputFile::copy_old(std::uint64_t length) {
    if (length == 0) return;
    std::uint64_t done = 0;
    off_t in_offset = 0;
    while (done < length) {
        const ssize_t n = ::copy_file_range(old_fd_, &in_offset, temp_fd_, nullptr, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        if (n < 0) fail("cannot write file", errno);
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    if (old_buf_.empty()) old_buf_.resize(buffer_size);
    while (done < length) {  // where the kernel cannot copy between these two files
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, old_buf_.size()));
        const ssize_t got = ::pread(old_fd_, old_buf_.data(), want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!write_all(temp_fd_, old_buf_.data(), static_cast<std::size_t>(got))) fail("cannot write file", errno);
        done += static_cast<std::uint64_t>(got);
    }
    // The prefix was compared with these bytes; they must not have moved since.
    struct stat st{};
    if (done < length || ::fstat(old_fd_, &st) != 0 || !same_bytes(stamp_of(st), old_stamp_))
        throw std::runtime_error("File changed while it was read: " + path_);
}

void OutputFile::finish() {
    flush();
    if (temp_fd_ >= 0) return;
    struct stat st{};
    if (old_fd_ >= 0 && ::fstat(old_fd_, &st) == 0 && same_bytes(stamp_of(st), old_stamp_) &&
        static_cast<std::uint64_t>(st.st_size) == matched_) {
        kept_ = true;
        return;
    }
    start_temp();  // the old file holds the whole text and more
}

bool OutputFile::old_still_there() const {
    struct stat st{};
    return ::fstatat(dir_->fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && stamp_of(st) == old_stamp_;
}

void OutputFile::ensure_named() {
    if (!temp_name_.empty()) return;
    for (;;) {
        std::string name = next_temp_name(*dir_);
        const int err = link_unnamed(*dir_, temp_fd_, name, dir_->route);
        if (err == 0) {
            temp_name_ = std::move(name);
            return;
        }
        if (err != EEXIST) fail("cannot write file", err);
    }
}

UnitWriter::UnitWriter(const std::string& dest_folder, const std::string& header_name,
                       const std::string& source_name)
    : dir_(std::make_shared<OutputDir>()) {
    dir_->path = dest_folder;
    dir_->fd = ::open(dest_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_->fd < 0 && errno == EACCES) {
        // A folder we may write to but not list: no clean-up of old temporaries.
        dir_->fd = ::open(dest_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        dir_->listable = false;
    }
    if (dir_->fd < 0) fail_dir(*dir_, "cannot open directory", errno);
    std::random_device random;
    dir_->name_base = (std::uint64_t{random()} << 32) ^ random();
    header_ = std::make_unique<OutputFile>(dir_, header_name, join_path(dest_folder, header_name));
    source_ = std::make_unique<OutputFile>(dir_, source_name, join_path(dest_folder, source_name));
}

UnitWriter::~UnitWriter() = default;

namespace {

// How a changed file went in, and so how a failure later puts the old one back.
enum class Swap {
    exchanged,  // the old file holds the temporary's name
    created,    // there was no file at the name
    backed_up,  // the old file, or a copy of it, holds a second name
    last,       // nothing to undo: nothing comes after it
};

struct Swapped {
    Swap how;
    std::string backup;  // for backed_up: the old file's second name
};

bool no_exchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

// A second name for the file at the final name: a hard link, or where none can be
// made (protected_hardlinks, a file system without them) a copy of its bytes.
// Returns 0, ENOENT when no file is there, or the errno that stopped both.
int OutputFile::back_up(std::string& backup) {
    const int fd = dir_->fd;
    int rc;
    do {
        backup = next_temp_name(*dir_);
        rc = ::linkat(fd, name_.c_str(), fd, backup.c_str(), 0);
    } while (rc != 0 && errno == EEXIST);
    if (rc == 0) return 0;
    const int link_err = errno;
    if (link_err == ENOENT) return ENOENT;

    const int old = ::openat(fd, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0) return errno == ENOENT ? ENOENT : link_err;
    struct stat st{};
    int copy = -1;
    bool ok = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode);
    while (ok) {
        backup = next_temp_name(*dir_);
        copy = ::openat(fd, backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (copy >= 0 || errno != EEXIST) break;
    }
    ok = ok && copy >= 0;
    std::string chunk(buffer_size, '\0');
    for (off_t at = 0; ok;) {
        const ssize_t got = ::pread(old, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        ok = got > 0 && write_all(copy, chunk.data(), static_cast<std::size_t>(got));
        at += got;
    }
    ok = ok && ::fchmod(copy, st.st_mode & 07777) == 0;
    ::close(old);
    if (copy >= 0) ::close(copy);
    if (ok) return 0;
    if (copy >= 0) ::unlinkat(fd, backup.c_str(), 0);
    return link_err;
}

void UnitWriter::publish() {
    OutputFile* const files[] = {header_.get(), source_.get()};
    for (OutputFile* file : files) file->finish();
    // A folder in the way fails a rename: find it before either file lands.
    for (OutputFile* file : files)
        if (file->in_the_way_) file->fail("cannot write file", EISDIR);

    const Publishing publishing(*dir_);
    remove_stale_temps(*dir_);
    // Another run may have replaced a file that matched; ours then goes in after all,
    // from the old bytes, which equal our text.
    for (OutputFile* file : files) {
        if (file->kept_ && !file->old_still_there()) {
            file->kept_ = false;
            file->start_temp();
        }
    }
    std::vector<OutputFile*> changed;
    for (OutputFile* file : files)
        if (!file->kept_) changed.push_back(file);
    for (OutputFile* file : changed) file->ensure_named();

    const int fd = dir_->fd;
    std::vector<Swapped> done;
    const auto roll_back = [&] {
        for (std::size_t i = done.size(); i-- > 0;) {
            const OutputFile& file = *changed[i];
            switch (done[i].how) {
            case Swap::exchanged:
                ::renameat2(fd, file.temp_name_.c_str(), fd, file.name_.c_str(), RENAME_EXCHANGE);
                break;
            case Swap::created:
                ::unlinkat(fd, file.name_.c_str(), 0);
                break;
            case Swap::backed_up:
                ::renameat(fd, done[i].backup.c_str(), fd, file.name_.c_str());
                break;
            case Swap::last:
                break;
            }
        }
    };
    bool reordered = false;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        OutputFile* file = changed[i];
        const bool last = i + 1 == changed.size();
        const char* temp = file->temp_name_.c_str();
        const char* name = file->name_.c_str();
        // The old file keeps the temporary's name until both are in, so that a
        // failure of the second can put the first back.
        if (::renameat2(fd, temp, fd, name, RENAME_EXCHANGE) == 0) {
            done.push_back({Swap::exchanged, {}});
            continue;
        }
        int err = errno;
        Swapped step{Swap::last, {}};
        if (err == ENOENT) {
            step.how = Swap::created;
        } else if (no_exchange(err) && !last) {
            // No exchange on this file system: a second name holds the old file.
            const int backup_err = file->back_up(step.backup);
            if (backup_err == ENOENT) {
                step.how = Swap::created;
            } else if (backup_err == 0) {
                step.how = Swap::backed_up;
            } else if (!reordered) {
                // This one cannot be put back: it goes in last, when nothing can fail after it.
                reordered = true;
                std::swap(changed[i], changed[i + 1]);
                --i;
                continue;
            } else {
                roll_back();  // nothing is renamed yet: both old files are as they were
                file->fail("cannot write file", backup_err);
            }
        } else if (!no_exchange(err)) {
            roll_back();
            file->fail("cannot write file", err);
        }
        if (::renameat(fd, temp, fd, name) == 0) {
            done.push_back(std::move(step));
            continue;
        }
        err = errno;
        if (step.how == Swap::backed_up) ::unlinkat(fd, step.backup.c_str(), 0);
        roll_back();
        file->fail("cannot write file", err);
    }
    // Both are in: drop the old files' second names.
    for (std::size_t i = 0; i < done.size(); ++i) {
        OutputFile& file = *changed[i];
        if (done[i].how == Swap::exchanged) ::unlinkat(fd, file.temp_name_.c_str(), 0);
        if (done[i].how == Swap::backed_up) ::unlinkat(fd, done[i].backup.c_str(), 0);
        file.temp_name_.clear();
    }
}
