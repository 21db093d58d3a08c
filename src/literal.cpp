#include "literal.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The escape of each byte value, at most four characters, and its length. A
// special byte takes the slow path: '?' (which may need "\?") and the line feed
// (which ends its piece).
struct alignas(8) Escape {
    char text[4];
    unsigned char length;
    bool special;
};

constexpr std::array<Escape, 256> make_escapes() {
    std::array<Escape, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        Escape& e = table[b];
        if (b == '"' || b == '\\') {
            e = {{'\\', static_cast<char>(b), 0, 0}, 2, false};
        } else if (b == '\n') {
            e = {{'\\', 'n', 0, 0}, 2, true};
        } else if (b == '\t') {
            e = {{'\\', 't', 0, 0}, 2, false};
        } else if (b >= 0x20 && b < 0x7f) {
            e = {{static_cast<char>(b), 0, 0, 0}, 1, b == '?'};
        } else {
            e = {{'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                  static_cast<char>('0' + (b & 7))},
                 4, false};
        }
    }
    return table;
}
constexpr auto escapes = make_escapes();

constexpr char piece_break[] = "\"\n\"";
constexpr std::size_t piece_break_len = 3;

}  // namespace

char* render_literal(const unsigned char* data, std::size_t n, LiteralState& state, char* out) {
    std::uint64_t h = state.hash;
    // Characters the open piece can still take; 0 after a line feed, so that the
    // next byte opens a piece.
    std::size_t room = literal_piece_max - state.piece;
    for (std::size_t i = 0; i < n; ++i) {
        // A run of bytes that fit the piece however they are escaped, up to the
        // first special one.
        for (const std::size_t end = i + std::min(n - i, room / 4); i < end; ++i) {
            const unsigned char b = data[i];
            const Escape& e = escapes[b];
            if (e.special) break;
            h = (h ^ b) * fnv_prime;
            std::memcpy(out, e.text, 4);
            out += e.length;
            room -= e.length;
        }
        if (i == n) break;
        const unsigned char b = data[i];
        h = (h ^ b) * fnv_prime;
        // "??" would start a trigraph: a '?' after a '?' (whose text ends in '?'
        // either way) is written "\?".
        const bool trigraph = b == '?' && (i > 0 ? data[i - 1] == '?' : state.after_question);
        const std::size_t length = trigraph ? 2 : escapes[b].length;
        if (room < length) {
            std::memcpy(out, piece_break, piece_break_len);
            out += piece_break_len;
            room = literal_piece_max;
        }
        std::memcpy(out, trigraph ? "\\?" : escapes[b].text, length);
        out += length;
        room -= length;
        if (b == '\n') room = 0;
    }
    if (n > 0) state.after_question = data[n - 1] == '?';
    state.piece = literal_piece_max - room;
    state.hash = h;
    return out;
}
