#include "temp_files.hpp"

#include <algorithm>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr const char* temp_prefix = ".ambergel-";
constexpr const char* temp_suffix = ".tmp";
constexpr std::size_t temp_digits = 16;  // hexadecimal, between prefix and suffix

// Exactly 10 + 16 + 4 = 30 characters, with lower-case digits only, as next_temp_name writes them.
bool is_temp_name(std::string_view name) {
    const std::string_view prefix = temp_prefix, suffix = temp_suffix;
    if (name.size() != prefix.size() + temp_digits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    return name.substr(prefix.size(), temp_digits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

OutputDir::OutputDir(const std::string& dest_folder) : path(dest_folder) {
    os::Error err = os::open_folder(dest_folder, folder);
    if (err == EACCES) {
        // A folder we may write to but not list: no clean-up of old temporaries.
        err = os::open_folder_for_lookups(dest_folder, folder);
        listable = false;
    }
    if (err) fail_dir(*this, "cannot open directory", err);
    std::random_device random;
    name_base = (std::uint64_t{random()} << 32) ^ random();
}

void fail_dir(const OutputDir& dir, const char* what, int err) {
    throw std::filesystem::filesystem_error(what, os::path_of(dir.path), std::error_code(err, std::generic_category()));
}

std::string next_temp_name(OutputDir& dir) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t n = dir.name_base + dir.next_temp++;
    std::string hex(temp_digits, '0');
    // Filled from the last digit back: n = 47 ends in 2f, with zeros before it.
    for (std::size_t i = temp_digits; i-- > 0; n >>= 4) hex[i] = digits[n & 15];
    return temp_prefix + hex + temp_suffix;
}

bool claim(const os::File& file) {
    // A failed lock still passes where no_locks_here says so. With the lock held, a link count of
    // 0 means that the name was removed before the lock was taken.
    if (const os::Error err = os::try_lock(file)) return os::no_locks_here(err);
    os::Status status;
    return os::status(file, status) == 0 && status.links > 0;
}

void remove_stale_temps(const OutputDir& dir) {
    if (!dir.listable) return;
    std::vector<std::string> names;
    if (os::list_names(dir.folder, names) != 0) return;
    for (const std::string& name : names) {
        if (!is_temp_name(name)) continue;
        os::File temp;
        if (os::open_existing(dir.folder, name, true, temp) != 0 && os::open_existing(dir.folder, name, false, temp) != 0)
            continue;
        os::Status status;
        // A lock that cannot be had, whatever the error, leaves the file in place.
        if (os::status(temp, status) == 0 && status.kind == os::Kind::regular && os::try_lock(temp) == 0)
            os::remove_at(dir.folder, name);
    }
}

os::Error copy_bytes(const os::File& in, const os::File& out, std::uint64_t length, std::string& scratch,
                     std::uint64_t& copied) {
    std::uint64_t done = 0, in_offset = 0;
    while (done < length) {
        std::size_t n = 0;
        const os::Error err = os::copy_range(in, in_offset, out, static_cast<std::size_t>(length - done), n);
        // These errors do not end the copy: the second loop goes on from `done`.
        if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) break;
        if (err) return err;
        if (n == 0) break;
        done += n;
    }
    if (scratch.empty()) scratch.resize(buffer_size);
    while (done < length) {  // where the kernel cannot copy between these two files
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, scratch.size()));
        std::size_t got = 0;
        if (os::read_at(in, scratch.data(), want, done, got) != 0 || got == 0) break;
        if (const os::Error err = os::write_all(out, scratch.data(), got)) return err;
        done += got;
    }
    // Set only when 0 is returned; a failed read ends here too, so the caller must compare the
    // count with `length`.
    copied = done;
    return 0;
}
