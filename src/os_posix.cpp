// The system calls in POSIX terms (Linux, macOS, the BSDs). Where the build has
// no os_linux.cpp (AMBERGEL_OS_LINUX unset: other systems, or Linux built with
// AMBERGEL_PORTABLE), the calls POSIX lacks answer "unsupported" and the callers
// take their portable route: named temporaries, a backup link, a copy by reading
// and writing, and a folder that cannot be listed refused ("cannot open
// directory: Permission denied").
#include "os.hpp"
#include "os_calls.hpp"

#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace os {

namespace {

int fd_of(const Handle& handle) { return static_cast<int>(handle.native()); }

// Callers pass the stat call itself as `rc`. Since st is a reference, it is read here only after
// that call has filled it, whatever the order of the arguments. On failure the errno is returned
// and status stays as it was.
Error status_from(int rc, const struct stat& st, Status& status) {
    if (rc != 0) return errno;
#if defined(__APPLE__)
    const auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    status.stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::int64_t>(st.st_size), ns(st.st_mtimespec), ns(st.st_ctimespec)};
#else
    // Seconds and nanoseconds joined into one count: 2 s and 5 ns give 2000000005. The cast comes
    // before the product, which would overflow a 32-bit time_t.
    const auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    status.stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
#endif
    // S_ISLNK can match only where the caller's stat call did not follow links; fstat, stat and a
    // following fstatat report what the link leads to.
    status.kind = S_ISREG(st.st_mode)   ? Kind::regular
                  : S_ISDIR(st.st_mode) ? Kind::folder
                  : S_ISLNK(st.st_mode) ? Kind::link
                                        : Kind::other;
    status.links = static_cast<std::uint64_t>(st.st_nlink);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type:
    // 0100644 becomes 0644.
    status.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return 0;
}

// The result of an open: the handle, or the error.
Error opened(int fd, File& file) {
    if (fd < 0) return errno;
    file = File(fd);
    return 0;
}

}  // namespace

// -1 marks a handle that holds nothing. Setting it makes a second close do nothing, where it could
// otherwise close a descriptor number the system has since given to another file.
void Handle::close() {
    if (native_ != -1) ::close(static_cast<int>(native_));
    native_ = -1;
}

Error open_folder(const std::string& path, Folder& folder) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    folder = Folder(fd, path);
    return 0;
}

namespace {

// The entries of an open listing (without "." and ".."), which it then closes.
Error read_listing(DIR* listing, std::vector<Listed>& entries) {
    // readdir returns null both at the end and on an error, and only errno tells the two apart. So
    // it is cleared before each call, also after a skipped entry, because the calls in the loop
    // body may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            errno = 0;
            continue;
        }
        // The type comes from the listing where the file system gives it; a further call per entry
        // is made only where it does not. Either way a symbolic link to a folder is no folder, and
        // neither is an entry that fstatat cannot find any more.
        bool folder = false;
#if defined(DT_UNKNOWN)
        if (entry->d_type != DT_UNKNOWN) {
            folder = entry->d_type == DT_DIR;
        } else
#endif
        {
            struct stat st{};
            folder = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({entry->d_name, folder});
        errno = 0;
    }
    // Taken before closedir, which may change errno. The entries read before an error stay in the
    // vector.
    const Error err = errno;
    ::closedir(listing);
    return err;
}

}  // namespace

Error list_names(const Folder& folder, std::vector<std::string>& names) {
    // A second descriptor for the same folder: closedir closes the one it is given and reading
    // moves its position, and neither may happen to the Folder's own.
    const int fd = ::openat(fd_of(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const Error err = errno;
        ::close(fd);
        return err;
    }
    std::vector<Listed> entries;
    const Error err = read_listing(listing, entries);
    // The names are appended to what the caller already has, and those found before an error are
    // handed over along with it.
    for (Listed& entry : entries) names.push_back(std::move(entry.name));
    return err;
}

Error list_folder(const std::filesystem::path& path, std::vector<Listed>& entries) {
    DIR* listing = ::opendir(path.c_str());
    return listing ? read_listing(listing, entries) : errno;
}

Error open_existing(const Folder& at, const std::string& name, bool write, File& file) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_NOFOLLOW makes a symbolic link at the name an
    // error.
    const int flags = (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    return opened(::openat(fd_of(at), name.c_str(), flags), file);
}

Error create_new(const Folder& at, const std::string& name, File& file, std::uint32_t mode) {
    // O_EXCL fails with EEXIST where the name is taken, even by a dangling link, so success means
    // that this call made the file. The umask still narrows the mode.
    return opened(::openat(fd_of(at), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)),
                  file);
}

Error open_lock_file(const Folder& at, const std::string& name, File& file) {
    for (;;) {
        // There is no O_EXCL here: the runs that contend for a lock must open the same file,
        // whichever of them creates it.
        const int fd = ::openat(fd_of(at), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EINTR) continue;
        return opened(fd, file);
    }
}

Error status_at(const Folder& at, const std::string& name, Status& status, bool follow_link) {
    struct stat st{};
    return status_from(::fstatat(fd_of(at), name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW), st, status);
}

Error link_at(const Folder& at, const std::string& from, const std::string& to) {
    // With flags 0 a symbolic link is linked itself, not its target. An existing `to` gives
    // EEXIST, whereas rename_at replaces it.
    return AMBERGEL_OS_CALL(linkat)(fd_of(at), from.c_str(), fd_of(at), to.c_str(), 0) == 0 ? 0 : errno;
}

Error rename_at(const Folder& at, const std::string& from, const std::string& to) {
    return AMBERGEL_OS_CALL(renameat)(fd_of(at), from.c_str(), fd_of(at), to.c_str()) == 0 ? 0 : errno;
}

Error remove_at(const Folder& at, const std::string& name) {
    return ::unlinkat(fd_of(at), name.c_str(), 0) == 0 ? 0 : errno;
}

Error open_input(const std::filesystem::path& path, File& file) {
    // Unlike open_existing this follows a symbolic link, since the path is not taken relative to
    // an open folder and O_NOFOLLOW is absent.
    return opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), file);
}

Error status_of(const std::filesystem::path& path, bool follow_link, Status& status) {
    struct stat st{};
    return status_from(follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), st, status);
}

Error touch(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    // Opening an existing file leaves its times alone, so they are set here; null stands for the
    // present time for both of them.
    const Error err = ::futimens(fd, nullptr) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

Error read_whole(const std::filesystem::path& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    bytes.clear();
    struct stat st{};
    // The size only saves reallocations. The loop reads until read gives 0, so a file that has
    // grown or shrunk since is taken as far as it reaches.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    Error err = 0;
    for (;;) {
        const ssize_t done = ::read(fd, buffer, sizeof buffer);
        if (done < 0 && errno == EINTR) continue;
        // On an error the loop ends with the bytes read so far still in the string, so the caller
        // must look at the result first.
        if (done < 0) err = errno;
        if (done <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(done));
    }
    ::close(fd);
    return err;
}

// Works from the deepest folder up, then creates on the way back: for a/b/c with only a present,
// the calls go c, b, a; a is found, then b and c are made. For a relative path the recursion ends
// at the empty parent, which counts as present.
Error create_folders(const std::filesystem::path& path) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) == 0) return path.empty() || S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const std::filesystem::path parent = path.parent_path();
    // The root is its own parent; without this test the recursion would not end there.
    if (parent != path)
        if (const Error err = create_folders(parent)) return err;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    const Error err = errno;
    // Another process may make the folder between stat and mkdir. EEXIST is then a success, but
    // only if what now stands there is a folder.
    return err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : err;
}

Error remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

Error read_link(const std::filesystem::path& link, std::filesystem::path& target) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) return errno;
        // readlink cuts a long target short without an error and adds no null. A result that fills
        // the buffer may be cut, so only a shorter one is accepted: a target of 256 bytes is read
        // again with 512.
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            target = text;
            return 0;
        }
        text.resize(text.size() * 2);
    }
}

Error make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
}

std::int64_t file_clock_now() {
    // Linux times files by its coarse clock, one tick behind the fine one.
#if defined(CLOCK_REALTIME_COARSE)
    const clockid_t clock = CLOCK_REALTIME_COARSE;
#else
    const clockid_t clock = CLOCK_REALTIME;
#endif
    struct timespec now{};
    // 0 means that the clock cannot be read; wait_for_file_clock_past stops on it instead of
    // looping for ever.
    if (::clock_gettime(clock, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void wait_for_file_clock_past(std::int64_t time_ns) {
    // An equal time still waits, so a file stamped by this clock after the wait gets a time later
    // than time_ns. Each round sleeps 1 ms.
    for (std::int64_t now = file_clock_now(); now != 0 && now <= time_ns; now = file_clock_now()) {
        const struct timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

Error status(const File& file, Status& status) {
    struct stat st{};
    return status_from(::fstat(fd_of(file), &st), st, status);
}

Error read(const File& file, char* buffer, std::size_t n, std::size_t& got) {
    for (;;) {
        const ssize_t done = ::read(fd_of(file), buffer, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        // Fewer than n bytes is no error, and 0 for a nonzero n is the end of the file.
        got = static_cast<std::size_t>(done);
        return 0;
    }
}

Error read_at(const File& file, char* buffer, std::size_t n, std::uint64_t offset, std::size_t& got) {
    for (;;) {
        // pread leaves the file's own position where it was, so these reads can be mixed with
        // read.
        const ssize_t done = ::pread(fd_of(file), buffer, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        got = static_cast<std::size_t>(done);
        return 0;
    }
}

namespace {

Error write_all_fd(int fd, const char* p, std::size_t n) {
    // A write may take only a part: of 10 bytes with 4 written, p moves on by 4 and 6 remain. On
    // an error the part already written stays written.
    while (n > 0) {
        const ssize_t done = AMBERGEL_OS_CALL(write)(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        if (done == 0) return EIO;  // no progress: never loop on it
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}

}  // namespace

Error write_all(const File& file, const char* data, std::size_t n) { return write_all_fd(fd_of(file), data, n); }

Error write_all_to_standard_output(const char* data, std::size_t n) { return write_all_fd(STDOUT_FILENO, data, n); }

Error sync(const File& file) {
    if (AMBERGEL_OS_CALL(fsync)(fd_of(file)) == 0 || errno == EINVAL) return 0;  // EINVAL: a file that cannot be synced
    return errno;
}

Error set_mode(const File& file, std::uint32_t mode) {
    return ::fchmod(fd_of(file), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

Error lock(const File& file) {
    // The call waits until the lock is free. A signal handled meanwhile ends it with EINTR, and
    // the wait begins again.
    while (::flock(fd_of(file), LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

Error try_lock(const File& file) {
    if (::flock(fd_of(file), LOCK_EX | LOCK_NB) == 0) return 0;
    // Gives a lock held elsewhere one error value, also on a system where EAGAIN and EWOULDBLOCK
    // differ.
    return errno == EAGAIN ? EWOULDBLOCK : errno;
}

Uninterrupted::Uninterrupted() {
    // The old signal mask lives in plain storage of the object, so the build stops where a
    // sigset_t would not fit.
    static_assert(sizeof(sigset_t) <= sizeof saved_ && alignof(sigset_t) <= 8);
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(saved_));
}

// Puts back the mask the constructor found instead of unblocking the three signals, so an inner
// scope leaves them held for the outer one. A signal that came meanwhile is delivered once its
// block is gone.
Uninterrupted::~Uninterrupted() { ::sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr); }

namespace {

// A slot is filled before it is marked active, and only plain data is in it.
struct TempSlot {
    // A volatile sig_atomic_t is what a handler may share with the code it interrupts; a plain
    // bool gives no such promise.
    volatile std::sig_atomic_t active = 0;
    // Borrowed from the Folder, not owned: that folder must stay open as long as the slot is
    // active, because the handler removes the name relative to it.
    int dir_fd = -1;
    char name[64] = {};
};
TempSlot temp_slots[8];
volatile std::sig_atomic_t handlers_installed = 0;

extern "C" void remove_temps_and_die(int sig) {
    const int saved = errno;
    // unlinkat may be called in a signal handler. Nothing here allocates or takes a lock, which
    // could hang if the signal came in the middle of either.
    for (TempSlot& slot : temp_slots)
        if (slot.active) ::unlinkat(slot.dir_fd, slot.name, 0);
    errno = saved;
    // SA_RESETHAND restored the default action; it ends the process once the
    // handler returns and the signal is unblocked.
    ::raise(sig);
}

}  // namespace

void remove_temporaries_on_interrupt() {
    if (handlers_installed) return;
    handlers_installed = 1;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old{};
        // Only a signal with its default action gets the handler, so one ignored by the parent (as
        // nohup does with SIGHUP) or already handled keeps its action.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;  // keep SIG_IGN
        struct sigaction action{};
        action.sa_handler = remove_temps_and_die;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

// Returns the slot's index for remove_interrupt_cleanup, or -1 when all the slots are taken or the
// name does not fit. With -1 nothing is registered and an interrupt leaves the file behind.
int add_interrupt_cleanup(const Folder& at, const std::string& name) {
    for (TempSlot& slot : temp_slots) {
        if (slot.active) continue;
        // The terminating null needs a place too: 63 bytes fit, 64 do not.
        if (name.size() >= sizeof slot.name) return -1;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.dir_fd = fd_of(at);
        slot.active = 1;
        return static_cast<int>(&slot - temp_slots);
    }
    return -1;
}

void remove_interrupt_cleanup(int slot) {
    // -1 from add_interrupt_cleanup is accepted and does nothing, so callers need not test for it.
    if (slot >= 0) temp_slots[slot].active = 0;
}

// Finds by trial which way of naming an unnamed file works in this folder. An empty route with
// result 0 means that none does; an error is returned only when the probe itself cannot be made or
// locked.
Error probe_link_route(const Folder& at, const std::function<std::string()>& probe_name,
                       std::optional<LinkRoute>& route) {
    route.reset();
    const Uninterrupted hold;  // the probe has a name for an instant
    File probe;
    // These three say that the system or file system has no unnamed files; EISDIR comes from a
    // kernel that does not know O_TMPFILE and sees a folder opened for writing. Other errors, such
    // as a full disk, are real.
    if (const Error err = create_unnamed(at, probe))
        return err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? 0 : err;
    // Held before the probe has a name, as every temporary is (and, as there,
    // unlocked only where the file system has no locks, which no cleaner can take).
    if (const Error err = try_lock(probe); err && !no_locks_here(err)) return err;
    for (const LinkRoute how : {LinkRoute::empty_path, LinkRoute::proc_fd}) {
        std::string name;
        Error err;
        // A name already taken says nothing about the route, so another is tried. `probe_name`
        // must therefore give a new name at each call, or this loop does not end.
        do {
            name = probe_name();
            err = link_unnamed(at, probe, name, how);
        } while (err == EEXIST);
        if (err == 0) {
            // The link was made only to see that it works. With its name gone, the file itself
            // goes when `probe` closes.
            remove_at(at, name);
            route = how;
            return 0;
        }
    }
    return 0;
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

Error run_process(const std::vector<std::string>& command, int& status) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `command`, which outlive the call; execvp wants them
    // non-const but does not change them.
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        // Reached only if execvp fails. _exit then ends the child without running the exit
        // handlers or flushing the stdio buffers it copied from the parent.
        std::cerr << "ambergel-deps: cannot run " << argv[0] << ": " << std::strerror(errno) << std::endl;
        ::_exit(127);
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0)
        if (errno != EINTR) return errno;
    // A child ended by a signal is reported as shells do: SIGTERM, 15, gives 143. A command that
    // could not be started gives 127 from the child, with result 0 here.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return 0;
}

#if !defined(AMBERGEL_OS_LINUX)
Error open_folder_for_lookups(const std::string&, Folder&) { return EACCES; }

// This value is one that probe_link_route takes for "no unnamed files", so on these systems it
// reports an empty route and no error.
Error create_unnamed(const Folder&, File&) { return EOPNOTSUPP; }

Error link_unnamed(const Folder&, const File&, const std::string&, LinkRoute) { return EOPNOTSUPP; }

Error exchange_at(const Folder&, const std::string&, const std::string&) { return ENOSYS; }

Error copy_range(const File&, std::uint64_t&, const File&, std::size_t, std::size_t&) { return ENOSYS; }
#endif

}  // namespace os
