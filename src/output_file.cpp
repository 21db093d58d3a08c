#include "output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "os.hpp"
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
    // The file now at the final name, if it is a regular file we can read. A FIFO
    // there does not block the run; a link there is replaced, not its target.
    if (os::open_existing(dir_->folder, name_, false, old_) == 0) {
        os::Status status;
        const bool ok = os::status(old_, status) == 0;
        if (ok && status.kind == os::Kind::regular) {
            old_stamp_ = status.stamp;
        } else {
            in_the_way_ = ok && status.kind == os::Kind::folder;
            old_.close();
        }
    }
    buf_.resize(buffer_size);
}

OutputFile::~OutputFile() {
    temp_.close();
    if (!temp_name_.empty()) os::remove_at(dir_->folder, temp_name_);
    os::remove_interrupt_cleanup(temp_slot_);
}

void OutputFile::fail(const char* what, int err) const {
    throw std::filesystem::filesystem_error(what, os::path_of(path_), std::error_code(err, std::generic_category()));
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
bool holds_at(const os::File& file, std::string& scratch, std::uint64_t offset, const char* text, std::size_t n) {
    if (scratch.empty()) scratch.resize(buffer_size);
    while (n > 0) {
        std::size_t len = 0;
        if (os::read_at(file, scratch.data(), std::min(n, scratch.size()), offset, len) != 0 || len == 0)
            return false;  // shorter, or unreadable: replace it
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
    if (!temp_.is_open()) {
        if (old_.is_open() && holds_at(old_, old_buf_, matched_, buf_.data(), used_)) {
            matched_ += used_;
            used_ = 0;
            return;
        }
        start_temp();
    }
    if (const os::Error err = os::write_all(temp_, buf_.data(), used_)) fail("cannot write file", err);
    used_ = 0;
}

void OutputFile::start_temp() {
    if (!dir_->probed) {
        const auto probe_name = [&] { return next_temp_name(*dir_); };
        if (const os::Error err = os::probe_link_route(dir_->folder, probe_name, dir_->unnamed))
            fail("cannot create file", err);
        dir_->probed = true;
    }
    if (dir_->unnamed) {
        if (const os::Error err = os::create_unnamed(dir_->folder, temp_)) fail("cannot create file", err);
        // Locked before it has a name, so no cleaner can take it. A new file that no
        // one else holds fails to lock only where the file system has no locks; no
        // cleaner can lock it there either, which a cleaner must do to remove it.
        if (const os::Error err = os::try_lock(temp_); err && !os::no_locks_here(err)) fail("cannot lock file", err);
    } else {
        os::remove_temporaries_on_interrupt();
        const os::Uninterrupted hold;  // the name and its slot appear together
        for (;;) {
            std::string name = next_temp_name(*dir_);
            const os::Error err = os::create_new(dir_->folder, name, temp_);
            if (err == 0 && claim(temp_)) {
                temp_name_ = std::move(name);
                break;
            }
            if (err == 0) {  // a cleaner took it first and removes it
                temp_.close();
                continue;
            }
            if (err != EEXIST) fail("cannot create file", err);
        }
        temp_slot_ = os::add_interrupt_cleanup(dir_->folder, temp_name_);
    }
    copy_old(matched_);
}

// Copies the first `length` bytes of the old file into the temporary.
void OutputFile::copy_old(std::uint64_t length) {
    if (length == 0) return;
    std::uint64_t done = 0;
    if (const os::Error err = copy_bytes(old_, temp_, length, old_buf_, done)) fail("cannot write file", err);
    // The prefix was compared with these bytes; they must not have moved since.
    os::Status status;
    if (done < length || os::status(old_, status) != 0 || !same_bytes(status.stamp, old_stamp_))
        throw std::runtime_error("File changed while it was read: " + path_);
}

void OutputFile::finish() {
    flush();
    if (temp_.is_open()) return;
    os::Status status;
    if (old_.is_open() && os::status(old_, status) == 0 && same_bytes(status.stamp, old_stamp_) &&
        static_cast<std::uint64_t>(status.stamp.size) == matched_) {
        kept_ = true;
        return;
    }
    start_temp();  // the old file holds the whole text and more
}

bool OutputFile::old_still_there() const {
    os::Status status;
    return os::status_at(dir_->folder, name_, status) == 0 && status.stamp == old_stamp_;
}

int OutputFile::sync() const { return os::sync(temp_); }

void OutputFile::ensure_named() {
    if (!temp_name_.empty()) return;
    for (;;) {
        std::string name = next_temp_name(*dir_);
        const os::Error err = os::link_unnamed(dir_->folder, temp_, name, *dir_->unnamed);
        if (err == 0) {
            temp_name_ = std::move(name);
            return;
        }
        if (err != EEXIST) fail("cannot write file", err);
    }
}

