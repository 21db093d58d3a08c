#pragma once
// The byte-array body of an emitted array: "\n    " before every 16th value,
// values as "0xhh" separated by ", ", no comma after the last one.
// The digest of the same bytes is computed in the same pass.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "digest.hpp"

class OutputFile;

struct ArrayStats {
    std::uint64_t size = 0;              // bytes rendered so far
    std::uint64_t hash = fnv_offset_basis;  // FNV-1a of those bytes
};

// Largest text that render_bytes writes for n bytes.
constexpr std::size_t render_bound(std::size_t n) { return n * 7 + 16; }

// Renders n bytes that follow stats.size earlier ones at out; returns the new end.
char* render_bytes(const unsigned char* data, std::size_t n, ArrayStats& stats, char* out);

// The whole body of an in-memory content.
std::string array_body(std::string_view content);

// Reads the file once, in chunks, and writes its array into out: open, then "1" for
// an empty file (so that the array is not zero-length), close, the body. Throws
// std::filesystem::filesystem_error when the file cannot be opened or read, and
// std::runtime_error "Not a regular file: " + file for anything else found there or
// "File changed while it was read: " + file when its size, times or inode moved.
ArrayStats write_array(const std::filesystem::path& file, OutputFile& out, std::string_view open,
                       std::string_view close);
