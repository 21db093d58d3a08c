// An LD_PRELOAD library that puts faults into the tool's file operations, set by
// environment variables, so that tests can hit an exact point of a run:
//   AMBERGEL_SHIM_NO_TMPFILE=1     opening with O_TMPFILE fails with EOPNOTSUPP
//   AMBERGEL_SHIM_FIFO=NAME        a file NAME is replaced by a FIFO just before it is opened
//   AMBERGEL_SHIM_CHANGE=NAME:grow a file NAME grows (or, with :shrink, shrinks) after its first read
//   AMBERGEL_SHIM_SIGNAL=SIG:N     the process sends itself SIG before its Nth write to a regular file
//   AMBERGEL_SHIM_NO_EXCHANGE=1    renameat2 with RENAME_EXCHANGE fails with EINVAL
//   AMBERGEL_SHIM_CHANGE=NAME:swapdir  after the first read of NAME, its folder is renamed
//                                  away and a new folder holds a new NAME
//   AMBERGEL_SHIM_NO_LINK=1        linkat of a named file (a hard link) fails with EPERM
//   AMBERGEL_SHIM_RENAME_FAIL_SECOND=NAME  the second rename onto NAME (a put-back)
//                                  fails with EIO
//   AMBERGEL_SHIM_SIGNAL_AT_RENAME=SIG  the process sends itself SIG after its first
//                                  successful rename onto a name that starts with "_"
//   AMBERGEL_SHIM_SCRIBBLE=NAME    after the first pread of NAME, its first byte is
//                                  changed in place (same size, a new time)
//   AMBERGEL_SHIM_ADD_AT_RENAME=NAME:FILE  after a successful rename onto a name
//                                  NAME, the file FILE (a path) is made, unless it is
//                                  there: a change to a tree at that moment of a run
// Faults that need no process boundary (no exchange without a second process, a
// failing rename, no copy_file_range, short writes, a failing fsync) are put in
// the tests' own process instead: os_faults.hpp.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <string>

namespace {

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool named(const char* path, const char* env) {
    const char* want = ::getenv(env);
    if (!want || !path) return false;
    std::string w = want;
    if (const auto colon = w.find(':'); colon != std::string::npos) w.resize(colon);
    const char* slash = ::strrchr(path, '/');
    return w == (slash ? slash + 1 : path);
}

// Returns -1 with errno set when the open must fail, else 0.
int before_open(const char* path, int flags) {
    if (::getenv("AMBERGEL_SHIM_NO_TMPFILE") && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static bool swapped = false;
    if (!swapped && !(flags & O_CREAT) && named(path, "AMBERGEL_SHIM_FIFO")) {
        swapped = true;
        ::unlink(path);
        ::mkfifo(path, 0666);
    }
    return 0;
}

int mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

std::string path_of_fd(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

extern "C" {

#define AMBERGEL_OPEN(name)                                                       \
    int name(const char* path, int flags, ...) {                                  \
        va_list args;                                                             \
        va_start(args, flags);                                                    \
        const int mode = mode_of(flags, args);                                    \
        va_end(args);                                                             \
        if (before_open(path, flags) != 0) return -1;                             \
        return next<int (*)(const char*, int, ...)>(#name)(path, flags, mode);    \
    }
#define AMBERGEL_OPENAT(name)                                                      \
    int name(int dir, const char* path, int flags, ...) {                          \
        va_list args;                                                              \
        va_start(args, flags);                                                     \
        const int mode = mode_of(flags, args);                                     \
        va_end(args);                                                              \
        if (before_open(path, flags) != 0) return -1;                              \
        return next<int (*)(int, const char*, int, ...)>(#name)(dir, path, flags, mode); \
    }
AMBERGEL_OPEN(open)
AMBERGEL_OPEN(open64)
AMBERGEL_OPENAT(openat)
AMBERGEL_OPENAT(openat64)

ssize_t read(int fd, void* buf, size_t n) {
    const ssize_t got = next<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n);
    static bool changed = false;
    const char* how = ::getenv("AMBERGEL_SHIM_CHANGE");
    if (!changed && how && got > 0) {
        const std::string path = path_of_fd(fd);
        if (named(path.c_str(), "AMBERGEL_SHIM_CHANGE")) {
            changed = true;
            struct stat st{};
            ::stat(path.c_str(), &st);
            if (::strstr(how, ":swapdir")) {
                const std::string parent = path.substr(0, path.rfind('/'));
                ::rename(parent.c_str(), (parent + ".old").c_str());
                ::mkdir(parent.c_str(), 0777);
                const int out = next<int (*)(const char*, int, ...)>("open")(path.c_str(), O_WRONLY | O_CREAT, 0666);
                next<ssize_t (*)(int, const void*, size_t)>("write")(out, "replaced", 8);
                ::close(out);
            } else if (::strstr(how, ":shrink")) {
                ::truncate(path.c_str(), st.st_size / 2);
            } else {
                const int out = next<int (*)(const char*, int, ...)>("open")(path.c_str(), O_WRONLY | O_APPEND);
                next<ssize_t (*)(int, const void*, size_t)>("write")(out, "more", 4);
                ::close(out);
            }
        }
    }
    return got;
}

ssize_t write(int fd, const void* buf, size_t n) {
    static int count = 0;
    if (const char* setting = ::getenv("AMBERGEL_SHIM_SIGNAL"); setting && fd > 2) {
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const int sig = ::atoi(setting);
            const char* colon = ::strchr(setting, ':');
            if (++count == (colon ? ::atoi(colon + 1) : 1)) ::kill(::getpid(), sig);
        }
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}

bool starts_with_underscore(const char* path) {
    const char* slash = ::strrchr(path, '/');
    return (slash ? slash[1] : path[0]) == '_';
}

// The rename switches, given the destination's name; returns -1 with errno set when
// the rename must fail.
int before_rename(const char* to) {
    static int seen = 0;
    if (named(to, "AMBERGEL_SHIM_RENAME_FAIL_SECOND") && ++seen == 2) {
        errno = EIO;
        return -1;
    }
    return 0;
}

void after_rename(int rc, const char* to) {
    if (rc == 0 && named(to, "AMBERGEL_SHIM_ADD_AT_RENAME")) {
        const std::string setting = ::getenv("AMBERGEL_SHIM_ADD_AT_RENAME");
        const std::string added = setting.substr(setting.find(':') + 1);
        const int out = next<int (*)(const char*, int, ...)>("open")(added.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (out >= 0) {
            next<ssize_t (*)(int, const void*, size_t)>("write")(out, "added late\n", 11);
            ::close(out);
        }
    }
    static bool sent = false;
    const char* sig = ::getenv("AMBERGEL_SHIM_SIGNAL_AT_RENAME");
    if (rc == 0 && sig && !sent && starts_with_underscore(to)) {
        sent = true;
        ::kill(::getpid(), ::atoi(sig));
    }
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (::getenv("AMBERGEL_SHIM_NO_EXCHANGE") && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    if (before_rename(to) != 0) return -1;
    const int rc =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
    after_rename(rc, to);
    return rc;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (before_rename(to) != 0) return -1;
    const int rc = next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
    after_rename(rc, to);
    return rc;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (::getenv("AMBERGEL_SHIM_NO_LINK") && flags == 0) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

static void scribble_after_pread(int fd, ssize_t got) {
    static bool done = false;
    if (done || got <= 0 || !::getenv("AMBERGEL_SHIM_SCRIBBLE")) return;
    const std::string path = path_of_fd(fd);
    if (!named(path.c_str(), "AMBERGEL_SHIM_SCRIBBLE")) return;
    done = true;
    const int out = next<int (*)(const char*, int, ...)>("open")(path.c_str(), O_RDWR);
    char first = 0;
    next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(out, &first, 1, 0);
    first ^= 1;
    next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(out, &first, 1, 0);
    ::close(out);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    const ssize_t got = next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, n, at);
    scribble_after_pread(fd, got);
    return got;
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
    const ssize_t got = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buf, n, at);
    scribble_after_pread(fd, got);
    return got;
}

}  // extern "C"
