#include "depfile.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "names.hpp"
#include "unit_writer.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

namespace {

// Bytes that Ninja's depfile reader takes as they are, and that CMake's transform
// of a depfile passes through unchanged; a space is written "\ ". ("$", "#" and
// "\" have Ninja spellings, but the transform writes them back raw or turns them
// into "/"; ":" ends a target.)
bool plain_byte(char c) {
    // char may be signed, so bytes from 0x80 up, as in UTF-8 names, are compared as unsigned.
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || u >= 0x80 ||
           std::string_view("/._+,=@~-(){}! ").find(c) != std::string_view::npos;
}

std::string escaped(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ') out += '\\';
        out += c;
    }
    return out;
}

// A target in Ninja's own spelling: "\ ", "\#", "\:" and "$$".
std::string escaped_target(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == ' ' || c == '#' || c == ':') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

bool is_link(const fs::path& path) {
    os::Status status;
    return os::status_of(path, false, status) == 0 && status.kind == os::Kind::link;
}

// Whether `name` in the link folder is one of this companion's links: digits only.
bool is_link_name(const fs::path& link_dir, const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos && is_link(link_dir / name);
}

// The link LINKDIR/<n> to `target`, made anew only when it points elsewhere.
void place_link(const fs::path& link, const fs::path& target) {
    fs::path now;
    if (is_link(link) && os::read_link(link, now) == 0 && now == target) return;
    os::remove_file(link);
    if (const os::Error err = os::make_link(target, link))
        throw fs::filesystem_error("cannot create symlink", target, link, std::error_code(err, std::generic_category()));
}

}  // namespace

bool spellable(const std::string& path) {
    // A drive's colon stands inside a word, where Ninja reads it as the path's own.
    const std::string_view rest = std::string_view(path).substr(drive_length(path));
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), plain_byte);
}

std::string depfile_form(const fs::path& path) {
#if defined(_WIN32)
    const std::u8string text = path.generic_u8string();  // C:/data/a.txt: "\\" would be an escape
    return std::string(text.begin(), text.end());
#else
    return path.native();
#endif
}

bool lies_in(const fs::path& inner, const fs::path& outer) {
    const fs::path in = fs::weakly_canonical(fs::absolute(inner));
    const fs::path out = fs::weakly_canonical(fs::absolute(outer));
    // Compares whole path components, so /a/bc doesn't lie in /a/b, while a folder does lie in
    // itself.
    return std::mismatch(out.begin(), out.end(), in.begin(), in.end()).first == out.end();
}

void check_link_dir(const fs::path& link_dir, const fs::path& source) {
    if (lies_in(link_dir, source))
        throw std::runtime_error("the link folder " + os::text_of(link_dir) + " lies inside the tree " +
                                 os::text_of(source) + "; give the links a folder of their own outside it");
    os::Status status;
    if (os::status_of(link_dir, false, status) != 0) return;
    if (status.kind != os::Kind::folder)
        throw std::runtime_error("the link folder " + os::text_of(link_dir) + " is not a folder");
    for (const FolderEntry& entry : list_folder(link_dir))
        if (!is_link_name(link_dir, entry.name))
            throw std::runtime_error("the link folder " + os::text_of(link_dir) + " holds " +
                                     os::text_of(link_dir / os::path_of(entry.name)) +
                                     ", which is not one of its links; give the links a folder of their own");
}

void write_depfile(const fs::path& depfile, const std::string& target, const fs::path& link_dir,
                   const fs::path& source, const std::vector<fs::path>& entries) {
    std::vector<std::string> deps;
    std::size_t links = 0;
    const bool can_link = spellable(depfile_form(link_dir));
    if (can_link) {
        check_link_dir(link_dir, source);
        create_folders(link_dir);
    }
    for (const fs::path& entry : entries) {
        if (std::string text = depfile_form(entry); spellable(text)) {
            deps.push_back(std::move(text));
            continue;
        }
        std::ostringstream why;
        why << "neither its path nor the link folder " << link_dir << " can be written in a depfile";
        if (can_link) {
            const fs::path link = link_dir / std::to_string(links);
            try {
                place_link(link, entry);
                deps.push_back(depfile_form(link));
                ++links;
                continue;
            } catch (const fs::filesystem_error& e) {
                if (e.code() != std::errc::function_not_supported && e.code() != std::errc::operation_not_permitted)
                    throw;
                why.str("");
                why << "its path cannot be written in a depfile, and this system makes no links (" << e.code().message()
                    << ")";
            }
        }
        std::cerr << "ambergel-deps: edits of " << entry << " are not tracked: " << why.str() << std::endl;
    }
    if (can_link) {
        for (const FolderEntry& entry : list_folder(link_dir))
            if (is_link_name(link_dir, entry.name) && (entry.name.size() > 18 || std::stoull(entry.name) >= links))
                os::remove_file(link_dir / entry.name);
    }
    std::string text = escaped_target(target) + ":";
    for (const std::string& dep : deps) text += " \\\n  " + escaped(dep);
    publish_file(depfile, text + "\n");
}
