#include "output.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t buffer_size = 1 << 20;

// A hidden name beside final_path that does not grow with it, so any final name
// that fits the folder has a temporary that fits too.
std::string temp_sibling(const std::string& final_path, unsigned attempt) {
    const auto slash = final_path.rfind('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return final_path.substr(0, cut) + ".ambergel-" + std::to_string(::getpid()) + "-" +
           std::to_string(attempt) + ".tmp";
}

}  // namespace

OutputFile::OutputFile(std::string final_path) : final_path_(std::move(final_path)) {
    for (unsigned attempt = 0;; ++attempt) {
        temp_path_ = temp_sibling(final_path_, attempt);
        fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST || attempt > 1000) {
            const int err = errno;
            temp_path_.clear();
            fail("cannot create file", err);
        }
    }
    buf_.resize(buffer_size);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
}

void OutputFile::fail(const char* what, int err) {
    throw std::filesystem::filesystem_error(what, final_path_,
                                            std::error_code(err, std::generic_category()));
}

void OutputFile::flush() {
    const char* p = buf_.data();
    std::size_t left = used_;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write file", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    used_ = 0;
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

void OutputFile::close() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write file", errno);
}

void publish_unit(OutputFile& header, OutputFile& source) {
    header.close();
    source.close();
    // A folder in the way fails both renames alike: find it before either lands.
    for (OutputFile* file : {&header, &source}) {
        struct stat st{};
        if (::stat(file->final_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            file->fail("cannot write file", EISDIR);
    }
    for (OutputFile* file : {&header, &source}) {
        if (::rename(file->temp_path_.c_str(), file->final_path_.c_str()) != 0)
            file->fail("cannot write file", errno);
        file->published_ = true;
    }
}
