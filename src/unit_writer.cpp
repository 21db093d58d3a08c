#include "unit_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "folder_lock.hpp"
#include "names.hpp"
#include "os.hpp"
#include "temp_files.hpp"

UnitWriter::UnitWriter(const std::string& dest_folder, const std::string& header_name,
                       const std::string& source_name)
    : dir_(std::make_shared<OutputDir>(dest_folder)) {
    files_.push_back(std::make_unique<OutputFile>(dir_, header_name, join_path(dest_folder, header_name)));
    files_.push_back(std::make_unique<OutputFile>(dir_, source_name, join_path(dest_folder, source_name)));
}

OutputFile& UnitWriter::add(const std::string& name) {
    files_.push_back(std::make_unique<OutputFile>(dir_, name, join_path(dir_->path, name)));
    return *files_.back();
}

// One file alone.
UnitWriter::UnitWriter(std::shared_ptr<OutputDir> dir, const std::string& name, const std::string& display_path)
    : dir_(std::move(dir)) {
    files_.push_back(std::make_unique<OutputFile>(dir_, name, display_path));
}

void publish_files(const std::filesystem::path& folder,
                   const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string where = folder.empty() ? "." : os::text_of(folder);
    if (!folder.empty()) create_dest_folder(where);
    // One opening of the folder serves them all: one probe, one clean-up.
    const auto dir = std::make_shared<OutputDir>(where);
    for (const auto& [name, text] : files) {
        UnitWriter writer(dir, name, folder.empty() ? name : join_path(where, name));
        writer.header().write(text);
        writer.publish();
    }
}

void publish_file(const std::filesystem::path& path, std::string_view text) {
    publish_files(path.parent_path(), {{os::text_of(path.filename()), std::string(text)}});
}

UnitWriter::~UnitWriter() = default;

namespace {

// How a changed file went in, and so how a failure later puts the old one back.
enum class Swap {
    exchanged,  // the old file holds the temporary's name
    created,    // there was no file at the name
    backed_up,  // the old file, or a copy of it, holds a second name
    last,       // nothing to undo: nothing comes after it
};

struct Swapped {
    Swap how;
    std::string backup;  // for backed_up: the old file's second name
};

bool no_exchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// A second name for the file at the final name: a hard link, or where none can be
// made (protected_hardlinks, a file system without them) a copy of its bytes.
// Returns 0, ENOENT when no file is there, or the errno that stopped both.
int back_up(OutputDir& dir, const std::string& name, std::string& backup) {
    os::Error link_err;
    do {
        backup = next_temp_name(dir);
        link_err = os::link_at(dir.folder, name, backup);
    } while (link_err == EEXIST);
    if (link_err == 0 || link_err == ENOENT) return link_err;

    os::File old;
    if (const os::Error err = os::open_existing(dir.folder, name, false, old))
        return err == ENOENT ? ENOENT : link_err;
    os::Status status;
    os::File copy;
    bool ok = os::status(old, status) == 0 && status.kind == os::Kind::regular;
    os::Error create_err = EEXIST;
    while (ok && create_err == EEXIST) {
        backup = next_temp_name(dir);
        create_err = os::create_new(dir.folder, backup, copy, 0600);  // private until its mode is the old one's
    }
    ok = ok && create_err == 0;
    std::string scratch;
    std::uint64_t copied = 0;
    const auto size = static_cast<std::uint64_t>(status.stamp.size);
    ok = ok && copy_bytes(old, copy, size, scratch, copied) == 0 && copied == size;
    ok = ok && os::set_mode(copy, status.mode) == 0;
    const bool made = copy.is_open();
    copy.close();
    if (ok) return 0;
    if (made) os::remove_at(dir.folder, backup);
    return link_err;
}

}  // namespace

void create_dest_folder(const std::string& dest_folder) {
    namespace fs = std::filesystem;
    const fs::path dest = os::path_of(dest_folder);
    os::Status status;
    if (os::status_of(dest, false, status) == 0 && status.kind == os::Kind::link && os::status_of(dest, true, status) != 0) {
        fs::path target;
        os::read_link(dest, target);
        throw fs::filesystem_error("cannot create directory: a dangling link stands there, pointing to", dest, target,
                                   std::error_code(ENOENT, std::generic_category()));
    }
    create_folders(dest);
}

void create_folders(const std::filesystem::path& path) {
    if (const os::Error err = os::create_folders(path))
        throw std::filesystem::filesystem_error("cannot create directories", path,
                                                std::error_code(err, std::generic_category()));
}

void UnitWriter::publish() {
    std::vector<OutputFile*> files;
    for (const auto& file : files_) files.push_back(file.get());
    for (OutputFile* file : files) file->finish();
    // A folder in the way fails a rename: find it before either file lands.
    for (OutputFile* file : files)
        if (file->in_the_way_) file->fail("cannot write file", EISDIR);

    // A run that keeps both files needs no lock where none can be made (a
    // read-only folder): it only checks that both are still the ones compared.
    const bool all_kept = std::all_of(files.begin(), files.end(), [](const OutputFile* file) { return file->kept_; });
    const Publishing publishing(*dir_, all_kept);
    const bool locked = publishing.lock().held_or_unneeded();
    if (locked && !dir_->cleaned) {
        remove_stale_temps(*dir_);
        dir_->cleaned = true;
    }
    // Another run may have replaced a file that matched; ours then goes in after all,
    // from the old bytes, which equal our text.
    for (OutputFile* file : files) {
        if (file->kept_ && !file->old_still_there()) {
            publishing.lock().throw_if_unlocked();
            file->kept_ = false;
            file->start_temp();
        }
    }
    std::vector<OutputFile*> changed;
    for (OutputFile* file : files)
        if (!file->kept_) changed.push_back(file);
    for (OutputFile* file : changed) file->ensure_named();
    // Every comparison is done: no old file stays open while a rename replaces it
    // (Windows refuses to replace a file open in this process).
    for (OutputFile* file : changed) file->old_.close();

    // Without an exchange the pair is mixed from the first rename to the second,
    // and SIGKILL there leaves it so. Both files go to disk before either rename:
    // else ext4 writes a file's data inside the rename that replaces the old one,
    // and the second rename waits for it.
    bool synced = false;

    const os::Folder& folder = dir_->folder;
    std::vector<Swapped> done;
    // Puts back the old files of the renames done; says which could not be put
    // back, and so hold the new text, or "" when all were.
    const auto roll_back = [&] {
        std::string left;
        for (std::size_t i = done.size(); i-- > 0;) {
            const OutputFile& file = *changed[i];
            int err = 0;
            switch (done[i].how) {
            case Swap::exchanged:
                err = os::exchange_at(folder, file.temp_name_, file.name_);
                break;
            case Swap::created:
                err = os::remove_at(folder, file.name_);
                break;
            case Swap::backed_up:
                err = os::rename_at(folder, done[i].backup, file.name_);
                break;
            case Swap::last:
                break;
            }
            if (err != 0)
                left += "; putting the old " + file.path() + " back failed too (" + std::strerror(err) +
                        "), so it holds the new text";
        }
        return left;
    };
    const auto fail_after_roll_back = [&](OutputFile& file, int err) {
        const std::string left = roll_back();
        file.fail(("cannot write file" + left).c_str(), err);
    };
    bool reordered = false;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        OutputFile* file = changed[i];
        const bool last = i + 1 == changed.size();
        const std::string& temp = file->temp_name_;
        const std::string& name = file->name_;
        // The old file keeps the temporary's name until both are in, so that a
        // failure of the second can put the first back.
        os::Error err = os::exchange_at(folder, temp, name);
        if (err == 0) {
            done.push_back({Swap::exchanged, {}});
            continue;
        }
        Swapped step{Swap::last, {}};
        if (err == ENOENT) {
            step.how = Swap::created;
        } else if (no_exchange(err) && !last) {
            if (!synced) {
                synced = true;
                for (std::size_t j = i; j < changed.size(); ++j)
                    if (const int sync_err = changed[j]->sync(); sync_err != 0)
                        fail_after_roll_back(*changed[j], sync_err);
            }
            // No exchange on this file system: a second name holds the old file.
            const int backup_err = back_up(*dir_, file->name_, step.backup);
            if (backup_err == ENOENT) {
                step.how = Swap::created;
            } else if (backup_err == 0) {
                step.how = Swap::backed_up;
            } else if (!reordered) {
                // This one cannot be put back: it goes in last, when nothing can fail after it.
                reordered = true;
                std::swap(changed[i], changed[i + 1]);
                --i;
                continue;
            } else {
                fail_after_roll_back(*file, backup_err);  // nothing is renamed yet: both old files are as they were
            }
        } else if (!no_exchange(err)) {
            fail_after_roll_back(*file, err);
        }
        err = os::rename_at(folder, temp, name);
        if (err == 0) {
            file->temp_.close();  // now at its final name, where a roll-back may replace it
            done.push_back(std::move(step));
            continue;
        }
        if (step.how == Swap::backed_up) os::remove_at(folder, step.backup);
        fail_after_roll_back(*file, err);
    }
    // Both are in: drop the old files' second names.
    for (std::size_t i = 0; i < done.size(); ++i) {
        OutputFile& file = *changed[i];
        if (done[i].how == Swap::exchanged) os::remove_at(folder, file.temp_name_);
        if (done[i].how == Swap::backed_up) os::remove_at(folder, done[i].backup);
        file.temp_name_.clear();
    }
}
