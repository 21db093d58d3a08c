#include "literal.hpp"

#include <array>
#include <cstring>

namespace {

// The escape of each byte value, at most four characters, and its length.
struct Escape {
    char text[4];
    unsigned char length;
};

constexpr std::array<Escape, 256> make_escapes() {
    std::array<Escape, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        Escape& e = table[b];
        if (b == '"' || b == '\\') {
            e = {{'\\', static_cast<char>(b), 0, 0}, 2};
        } else if (b == '\n') {
            e = {{'\\', 'n', 0, 0}, 2};
        } else if (b == '\t') {
            e = {{'\\', 't', 0, 0}, 2};
        } else if (b >= 0x20 && b < 0x7f) {
            e = {{static_cast<char>(b), 0, 0, 0}, 1};
        } else {
            e = {{'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                  static_cast<char>('0' + (b & 7))},
                 4};
        }
    }
    return table;
}
constexpr auto escapes = make_escapes();

constexpr char piece_break[] = "\"\n\"";
constexpr std::size_t piece_break_len = 3;

}  // namespace

char* render_literal(const unsigned char* data, std::size_t n, LiteralState& state, char* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = data[i];
        const bool question = b == '?';
        const bool trigraph = question && state.after_question;
        const std::size_t length = trigraph ? 2 : escapes[b].length;
        if (state.break_next || state.piece + length > literal_piece_max) {
            std::memcpy(out, piece_break, piece_break_len);
            out += piece_break_len;
            state.piece = 0;
            state.break_next = false;
        }
        if (trigraph) {
            out[0] = '\\';
            out[1] = '?';
        } else {
            std::memcpy(out, escapes[b].text, 4);
        }
        out += length;
        state.piece += length;
        // Both "?" and "\?" end in a '?' that the next '?' must not follow.
        state.after_question = question;
        state.break_next = b == '\n';
    }
    return out;
}
