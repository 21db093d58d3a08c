#include "walk.hpp"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void walk_dir(const fs::path& root,
              const std::function<void(const fs::path& path, const std::string& rel)>& visit,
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

        const fs::file_status status = fs::status(path, ec);
        // A link whose target is missing is skipped like any non-file.
        const bool dangling = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
        if (ec && !dangling) throw fs::filesystem_error("cannot get file status", path, ec);
        if (fs::is_regular_file(status)) {
            std::string rel = names[0];
            for (std::size_t d = 1; d <= depth; ++d) (rel += '/') += names[d];
            visit(path, rel);
        }

        // Stepping on opens the entry when it is a folder (links are not followed),
        // so a failure names it; otherwise it is the listing of its parent that failed.
        const bool descends = fs::is_directory(it->symlink_status(ec));
        if (descends && visit_folder) visit_folder(path);
        const fs::path failing = descends ? path : path.parent_path();
        it.increment(ec);
        if (ec) throw fs::filesystem_error("cannot open directory", failing, ec);
    }
}
