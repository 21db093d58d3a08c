#include "output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os.hpp"
#include "signals.hpp"
#include "temp_files.hpp"

namespace {

// Whether a file's bytes can have changed between two stamps. A rename changes
// the change time but not the bytes, and racing runs rename the old files.
bool same_bytes(const FileStamp& a, const FileStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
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
    remove_cleanup_slot(temp_slot_);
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
        temp_fd_ = os::open_unnamed_file(dir_->fd);
        if (temp_fd_ < 0) fail("cannot create file", errno);
        // Locked before it has a name, so no cleaner can take it. A new file that no
        // one else holds fails to lock only where the file system has no locks; no
        // cleaner can lock it there either, which a cleaner must do to remove it.
        if (::flock(temp_fd_, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP)
            fail("cannot lock file", errno);
    } else {
        install_cleanup_handlers();
        const SignalBlock block;  // the name and its slot appear together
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
        temp_slot_ = add_cleanup_slot(dir_->fd, temp_name_.c_str());
    }
    copy_old(matched_);
}

// Copies the first `length` bytes of the old file into the temporary.
void OutputFile::copy_old(std::uint64_t length) {
    if (length == 0) return;
    const std::int64_t done = copy_bytes(old_fd_, temp_fd_, length, old_buf_);
    if (done < 0) fail("cannot write file", errno);
    // The prefix was compared with these bytes; they must not have moved since.
    struct stat st{};
    if (static_cast<std::uint64_t>(done) < length || ::fstat(old_fd_, &st) != 0 || !same_bytes(stamp_of(st), old_stamp_))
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

int OutputFile::sync() const {
    if (::fsync(temp_fd_) == 0 || errno == EINVAL) return 0;  // EINVAL: a file that cannot be synced
    return errno;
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

