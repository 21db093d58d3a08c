#pragma once
// zstd for the table form: a dictionary trained on a unit's files, and each
// file's frame with it, kept only where it is smaller than the file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one codec there is, by its name on the command line ("zstd"); throws
// std::runtime_error for another, or where this build has no zstd.
void check_codec(const std::string& codec);

// A dictionary trained on the files (the same files give the same bytes), or
// empty where they are too few or too small to train one.
std::string train_dictionary(const std::vector<std::string_view>& files);

// Each file's zstd frame with `dictionary` (which may be empty), side by side on
// the machine's cores; none where the frame would not be smaller than the file.
std::vector<std::optional<std::string>> compress_files(const std::vector<std::string_view>& files,
                                                       const std::string& dictionary);
