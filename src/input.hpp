#pragma once
// An input file read safely into a unit file: once, in chunks, rendered as it is
// read, and only if it stays the same regular file throughout.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "file_stamp.hpp"

class OutputFile;

// Reads the file once, in chunks, and writes its array into out: open, then "1" for
// an empty file (so that the array is not zero-length), close, the body. Throws
// std::filesystem::filesystem_error when the file cannot be opened or read, and
// std::runtime_error "Not a regular file: " + file for anything else found there or
// "File changed while it was read: " + file when its size, times or inode moved.
ArrayStats write_array(const std::filesystem::path& file, OutputFile& out, std::string_view open,
                       std::string_view close);

// The whole file, read as write_array reads it, with the stamp it had; the same
// failures.
struct InputBytes {
    std::string bytes;
    FileStamp stamp;
};
InputBytes read_input(const std::filesystem::path& file);

// The file read as write_array reads it, each read's bytes handed to `chunk` (the
// last, empty read included), for a file too big to hold; the stamp it had.
FileStamp read_input_chunks(const std::filesystem::path& file,
                            const std::function<void(const unsigned char*, std::size_t)>& chunk);

// Whether two files, each still in the state its stamp gives, hold the same
// bytes: read side by side, a chunk at a time. False where either cannot be read.
bool same_inputs(const std::filesystem::path& a, const FileStamp& a_stamp, const std::filesystem::path& b,
                 const FileStamp& b_stamp);

// The whole text of a small file the build keeps (a stamp, a plan, a listing), or
// nothing where it cannot be opened (missing).
std::optional<std::string> read_small_file(const std::filesystem::path& file);
