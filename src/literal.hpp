#pragma once
// Bytes as the inside of adjacent C++ string literals: the text between the first
// and the last double quote of `"piece" "piece" ...`, one piece a line. Printable
// ASCII stands as it is; '"' and '\' get a backslash, line feeds and tabs their
// short escapes, every other byte a three-digit octal escape (so that no escape
// runs into the character after it), and a '?' after a '?' is "\?" (no trigraph).
// A piece ends after each line feed of the data and before it would pass
// literal_piece_max characters, MSVC's limit for one piece.
#include <cstddef>
#include <cstdint>

#include "digest.hpp"

inline constexpr std::size_t literal_piece_max = 16380;

struct LiteralState {
    std::uint64_t hash = fnv_offset_basis;  // FNV-1a of the bytes rendered so far
    std::size_t piece = 0;  // characters in the open piece; full after a line feed
    bool after_question = false;
};

// Largest text that render_literal writes for n bytes.
constexpr std::size_t literal_bound(std::size_t n) { return n * 5 + 16; }

// Renders n bytes that follow those already rendered with `state` at out; returns
// the new end.
char* render_literal(const unsigned char* data, std::size_t n, LiteralState& state, char* out);
