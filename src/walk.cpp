#include "walk.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void walk_dir(const fs::path& root,
              const std::function<void(const fs::path& path, const std::string& rel, const struct stat& st)>& visit,
              const std::function<void(const fs::path& folder)>& visit_folder) {
    std::vector<std::string> names;  // names[d]: the entry's component at depth d
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    if (ec) throw fs::filesystem_error("cannot open directory", root, ec);
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::path& path = it->path();
        const auto depth = static_cast<std::size_t>(it.depth());
        names.resize(depth + 1);
        names[depth] = path.filename().native();

        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) {
            // A link whose target is missing is skipped like any non-file.
            if (errno != ENOENT && errno != ENOTDIR)
                throw fs::filesystem_error("cannot get file status", path, std::error_code(errno, std::generic_category()));
        } else if (S_ISREG(st.st_mode)) {
            std::string rel = names[0];
            for (std::size_t d = 1; d <= depth; ++d) (rel += '/') += names[d];
            visit(path, rel, st);
        }

        // Stepping on opens the entry when it is a folder (links are not followed),
        // so a failure names it; otherwise it is the listing of its parent that failed.
        // The listing's own type says which, without a stat where it knows.
        const bool descends = !it->is_symlink(ec) && it->is_directory(ec);
        if (descends && visit_folder) visit_folder(path);
        const fs::path failing = descends ? path : path.parent_path();
        it.increment(ec);
        if (ec) throw fs::filesystem_error("cannot open directory", failing, ec);
    }
}
