// ambergel-deps: the companion that tells a build what a tree unit depends on,
// SOURCE as ambergel walks it: every folder (whose time changes when an entry is
// added or removed) and every regular file.
//
//   ambergel-deps depfile DEPFILE TARGET LINKDIR SOURCE [-- COMMAND ...]
//     writes a Make-style depfile "TARGET: dep ..." as Ninja and Meson read it,
//     then runs COMMAND (typically ambergel itself) and exits with its status. A
//     path whose name a depfile cannot spell (";", ":", quotes, backslash, "$",
//     "#", line breaks, non-ASCII bytes, ...) is listed as a symbolic link
//     LINKDIR/<n> to it: build tools look through a link at the file's time.
//     LINKDIR holds only these links; stale ones are removed.
//   ambergel-deps stamp STAMPFILE SOURCE
//     writes STAMPFILE, a digest of the names, sizes, times and inodes of the
//     tree, only when it differs from the one there: a rule that depends on the
//     stamp reruns exactly when the tree changed, whatever its names.
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "digest.hpp"
#include "file_stamp.hpp"
#include "tree_unit.hpp"

namespace fs = std::filesystem;

namespace {

// Bytes that every depfile reader takes as they are; a space is written "\ ".
bool spellable(const std::string& path) {
    for (const char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("/._+,=@~- ").find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return !path.empty();
}

std::string escaped(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ') out += '\\';
        out += c;
    }
    return out;
}

// The link LINKDIR/<n> to `target`, made anew only when it points elsewhere.
void place_link(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target) return;
    fs::remove(link, ec);
    fs::create_symlink(target, link);
}

std::vector<fs::path> tree_entries(const fs::path& source) {
    std::vector<fs::path> entries{source};
    walk_dir(
        source, [&](const fs::path& path, const std::string&) { entries.push_back(path); },
        [&](const fs::path& folder) { entries.push_back(folder); });
    return entries;
}

// Writes text to path through a sibling temporary, unless path holds it already.
void write_if_changed(const fs::path& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in && old == text) return;
    }
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const fs::path temp = path.string() + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw fs::filesystem_error("cannot write file", temp, std::make_error_code(std::errc::io_error));
    fs::rename(temp, path);
}

void write_depfile(const fs::path& depfile, const std::string& target, const fs::path& link_dir,
                   const fs::path& source) {
    std::vector<std::string> deps;
    std::size_t links = 0;
    const bool can_link = spellable(link_dir.string());
    if (can_link) fs::create_directories(link_dir);
    for (const fs::path& entry : tree_entries(source)) {
        if (spellable(entry.string())) {
            deps.push_back(entry.string());
        } else if (can_link) {
            const fs::path link = link_dir / std::to_string(links++);
            place_link(link, entry);
            deps.push_back(link.string());
        } else {
            std::cerr << "ambergel-deps: edits of " << entry << " are not tracked: neither its path nor the link folder "
                      << link_dir << " can be written in a depfile" << std::endl;
        }
    }
    if (can_link) {
        for (const auto& old : fs::directory_iterator(link_dir)) {
            const std::string name = old.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos || std::stoull(name) >= links)
                fs::remove(old.path());
        }
    }
    std::string text = escaped(target) + ":";
    for (const std::string& dep : deps) text += " \\\n  " + escaped(dep);
    write_if_changed(depfile, text + "\n");
}

void write_stamp(const fs::path& stamp, const fs::path& source) {
    std::uint64_t h = fnv_offset_basis;
    std::size_t count = 0;
    const auto mix = [&](const void* data, std::size_t n) {
        h = fnv1a_update(h, static_cast<const unsigned char*>(data), n);
    };
    for (const fs::path& entry : tree_entries(source)) {
        struct stat st{};
        if (::stat(entry.c_str(), &st) != 0) continue;  // gone since the walk: the next run sees it
        const FileStamp state = stamp_of(st);
        const std::string& name = entry.native();
        mix(name.data(), name.size() + 1);
        mix(&state.ino, sizeof state.ino);
        mix(&state.size, sizeof state.size);
        mix(&state.mtime_ns, sizeof state.mtime_ns);
        ++count;
    }
    write_if_changed(stamp, to_hex64(h) + " " + std::to_string(count) + " entries\n");
}

// Runs argv[0] with its arguments and returns its exit status (128 + the signal
// that ended it).
int run_command(char** argv) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start a process");
    if (pid == 0) {
        ::execvp(argv[0], argv);
        std::cerr << "ambergel-deps: cannot run " << argv[0] << ": " << std::strerror(errno) << std::endl;
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for a process");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool then_run = argc > 7 && std::string_view(argv[6]) == "--";
    if (mode == "depfile" && (argc == 6 || then_run)) {
        write_depfile(argv[2], argv[3], fs::absolute(argv[4]), fs::absolute(argv[5]));
        return then_run ? run_command(argv + 7) : 0;
    }
    if (mode == "stamp" && argc == 4) {
        write_stamp(argv[2], fs::absolute(argv[3]));
        return 0;
    }
    std::cerr << "Usage: ambergel-deps depfile DEPFILE TARGET LINKDIR SOURCE [-- COMMAND ...]\n"
                 "       ambergel-deps stamp STAMPFILE SOURCE"
              << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ambergel-deps: " << e.what() << std::endl;
        return 1;
    }
}
