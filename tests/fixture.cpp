// What a test needs of files on every system, Windows included: a scratch
// folder, whole files read and written, snapshots of a tree compared.
#include "support.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if !defined(_WIN32)
#include <stdlib.h>
#endif

// The folder exists and is empty once this returns, and every failure throws, so a test never runs
// against a missing folder.
TempDir::TempDir() {
#if defined(_WIN32)
    std::random_device random;
    for (;;) {
        path_ = fs::temp_directory_path() / ("ambergel-test-" + std::to_string(random()) + std::to_string(random()));
        // False means the name is already taken, so another is drawn; other failures throw and end
        // the loop.
        if (fs::create_directory(path_)) break;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "ambergel-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp gives rights to the owner only; this opens the folder to other users too, whatever
    // the umask.
    fs::permissions(path_, fs::perms::all);
#endif
}

TempDir::~TempDir() {
    // Failures go into a code, since an exception leaving a destructor would end the program.
    std::error_code ec;
    // Restore search and read rights a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // A folder is reached before its contents, so the rights are back when the iterator tries
        // to enter it. Links are left out because the change would follow them to a folder outside
        // the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator never yields the root itself, and removing its entries needs write access to
    // it.
    fs::permissions(path_, fs::perms::all, ec);
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps Windows from turning "\r\n" into "\n".
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open is caught here as well, because the stream stays in its failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string all_bytes() {
    std::string bytes;
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (fs::is_regular_file(entry.path()))
            files[entry.path().lexically_relative(root).string()] = read_file(entry.path());
    return files;
}

std::string hash_of(std::string_view content) {
    unsigned long long h = 0xcbf29ce484222325ULL;
    // Bytes are taken unsigned; a negative char such as 0x80 would be sign-extended and flip the
    // upper bits of h too.
    for (unsigned char c : content) h = (h ^ c) * 0x100000001b3ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", h);
    return text;
}

::testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // The four-iterator form stops at the shorter text: "abc" against "abcd" differs at byte 3.
    const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    return ::testing::AssertionFailure() << "the texts differ first at byte " << (diff.first - expected.begin())
                                         << " (" << actual.size() << " bytes, expected " << expected.size() << ")";
}

::testing::AssertionResult same_files(const std::map<std::string, std::string>& actual,
                                      const std::map<std::string, std::string>& expected) {
    for (const auto& [name, content] : expected) {
        const auto it = actual.find(name);
        if (it == actual.end()) return ::testing::AssertionFailure() << name << " is missing";
        if (auto same = same_text(it->second, content); !same) return same << " in " << name;
    }
    // The first loop cannot notice extra files, so the names are checked the other way round.
    for (const auto& entry : actual)
        if (!expected.count(entry.first)) return ::testing::AssertionFailure() << entry.first << " is not expected";
    return ::testing::AssertionSuccess();
}
