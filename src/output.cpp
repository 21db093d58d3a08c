#include "output.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
    bool lockable = true;
    Route route = Route::unknown;
    unsigned next_temp = 0;
    ~OutputDir() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr std::size_t buffer_size = 1 << 20;
constexpr const char* temp_prefix = ".ambergel-";
constexpr const char* temp_suffix = ".tmp";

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

// Runs that publish into one folder take turns; the lock goes with the scope.
class FolderLock {
public:
    explicit FolderLock(const OutputDir& dir) : fd_(dir.lockable ? dir.fd : -1) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

std::string next_temp_name(OutputDir& dir) {
    return temp_prefix + std::to_string(::getpid()) + "-" + std::to_string(dir.next_temp++) + temp_suffix;
}

// The pid in a temporary's name, or 0 when the name is not one of ours.
pid_t temp_owner(std::string_view name) {
    const std::string_view prefix = temp_prefix, suffix = temp_suffix;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return 0;
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return 0;
    if (name.find_first_not_of("0123456789-") != std::string_view::npos || name.find('-', dash + 1) != std::string_view::npos)
        return 0;
    long long pid = 0;
    for (const char c : name.substr(0, dash)) {
        pid = pid * 10 + (c - '0');
        if (pid > 0x7fffffff) return 0;
    }
    return static_cast<pid_t>(pid);
}

// Temporaries whose process no longer runs were left by a killed run.
void remove_stale_temps(const OutputDir& dir) {
    const int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t pid = temp_owner(entry->d_name);
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            ::unlinkat(dir.fd, entry->d_name, 0);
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
    } else {
        install_handlers();
        const SignalBlock block;  // the name and its slot appear together
        auto slot = std::find_if(std::begin(temp_slots), std::end(temp_slots),
                                 [](const TempSlot& s) { return !s.active; });
        for (;;) {
            std::string name = next_temp_name(*dir_);
            temp_fd_ = ::openat(dir_->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (temp_fd_ >= 0) {
                temp_name_ = std::move(name);
                break;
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
    dir_->fd = ::open(dest_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_->fd < 0 && errno == EACCES) {
        // A folder we may write to but not list: no lock, no clean-up of old temporaries.
        dir_->fd = ::open(dest_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        dir_->lockable = false;
    }
    if (dir_->fd < 0)
        throw std::filesystem::filesystem_error("cannot open directory", dest_folder,
                                                std::error_code(errno, std::generic_category()));
    if (dir_->lockable) remove_stale_temps(*dir_);
    header_ = std::make_unique<OutputFile>(dir_, header_name, join_path(dest_folder, header_name));
    source_ = std::make_unique<OutputFile>(dir_, source_name, join_path(dest_folder, source_name));
}

UnitWriter::~UnitWriter() = default;

namespace {

enum class Swap { exchanged, created, backed_up };

struct Swapped {
    Swap how;
    std::string backup;  // for backed_up: the old file's second name
};

}  // namespace

void UnitWriter::publish() {
    OutputFile* const files[] = {header_.get(), source_.get()};
    for (OutputFile* file : files) file->finish();
    // A folder in the way fails a rename: find it before either file lands.
    for (OutputFile* file : files)
        if (file->in_the_way_) file->fail("cannot write file", EISDIR);

    const SignalBlock block;
    const FolderLock lock(*dir_);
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
            }
        }
    };
    for (OutputFile* file : changed) {
        const char* temp = file->temp_name_.c_str();
        const char* name = file->name_.c_str();
        // The old file keeps the temporary's name until both are in, so that a
        // failure of the second can put the first back.
        if (::renameat2(fd, temp, fd, name, RENAME_EXCHANGE) == 0) {
            done.push_back({Swap::exchanged, {}});
            continue;
        }
        int err = errno;
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            // No exchange on this file system: a second name holds the old file.
            std::string backup;
            int rc;
            do {
                backup = next_temp_name(*dir_);
                rc = ::linkat(fd, name, fd, backup.c_str(), 0);
            } while (rc != 0 && errno == EEXIST);
            const bool linked = rc == 0;
            if (::renameat(fd, temp, fd, name) == 0) {
                done.push_back(linked ? Swapped{Swap::backed_up, backup} : Swapped{Swap::created, {}});
                continue;
            }
            err = errno;
            if (linked) ::unlinkat(fd, backup.c_str(), 0);
        } else if (err == ENOENT) {
            if (::renameat(fd, temp, fd, name) == 0) {
                done.push_back({Swap::created, {}});
                continue;
            }
            err = errno;
        }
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
