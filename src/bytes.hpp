#pragma once
// The byte-array body of an emitted array: "\n    " before every 16th value,
// values as "0xhh" separated by ", ", no comma after the last one.
// The digest of the same bytes is computed in the same pass.
#include <cstddef>
#include <cstdint>

#include "digest.hpp"

struct ArrayStats {
    std::uint64_t size = 0;              // bytes rendered so far
    std::uint64_t hash = fnv_offset_basis;  // FNV-1a of those bytes
};

// Largest text that render_bytes writes for n bytes.
constexpr std::size_t render_bound(std::size_t n) { return n * 7 + 16; }

// Renders n bytes that follow stats.size earlier ones at out; returns the new end.
char* render_bytes(const unsigned char* data, std::size_t n, ArrayStats& stats, char* out);
