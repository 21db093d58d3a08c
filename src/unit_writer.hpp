#pragma once
// A unit's files, published as a pair (or a triple, with a source of code apart
// from the data): each appears whole or not at all, a file
// whose new text equals the one already at its final name is left untouched, and
// the pair is never mixed with another run's or left half replaced. Failures throw
// std::filesystem::filesystem_error naming the final path (or, for an old file
// changed while its bytes were reused, std::runtime_error); the files of the
// earlier unit then stay as they were.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output_file.hpp"

struct OutputDir;

// The pair, in one folder. publish() takes the folder's lock (a ".ambergel.lock"
// file it removes again), removes temporaries that no live run holds, checks that
// every kept file is still the one compared, renames the changed files in and, if
// the second rename fails, puts the first back. Waiting for the lock can be
// interrupted; once it is held, SIGINT, SIGTERM and SIGHUP wait until the renames
// are done.
// Creates the destination folder with its parents. A dangling link standing there
// throws std::filesystem::filesystem_error naming the link and where it points.
void create_dest_folder(const std::string& dest_folder);

class UnitWriter {
public:
    // Opens dest_folder, which must exist.
    UnitWriter(const std::string& dest_folder, const std::string& header_name,
               const std::string& source_name);
    ~UnitWriter();
    UnitWriter(const UnitWriter&) = delete;
    UnitWriter& operator=(const UnitWriter&) = delete;

    OutputFile& header() { return *files_.front(); }
    OutputFile& source() { return *files_[1]; }
    // A further file of the unit, in the same folder, published with the others.
    OutputFile& add(const std::string& name);
    void publish();

private:
    friend void publish_files(const std::filesystem::path& folder,
                              const std::vector<std::pair<std::string, std::string>>& files);
    UnitWriter(std::shared_ptr<OutputDir> dir, const std::string& name, const std::string& display_path);

    std::shared_ptr<OutputDir> dir_;
    std::vector<std::unique_ptr<OutputFile>> files_;
};

// One file written as a unit's files are: whole or as it was, left untouched
// where it holds `text` already. Creates its folder; the same failures.
void publish_file(const std::filesystem::path& path, std::string_view text);
// A folder and the folders above it, made where missing; throws
// std::filesystem::filesystem_error "cannot create directories" naming it.
void create_folders(const std::filesystem::path& path);
// Files of one folder (name, text), each published so, alone, in the order given.
void publish_files(const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& files);
