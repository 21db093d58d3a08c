// render_literal: fed in chunks of any size, the text is a run of pieces "..."
// joined by a quote, a line break and a quote; no piece passes the limit, none
// holds a raw byte outside printable ASCII, an unescaped quote or a "??", every
// escape is one of \" \\ \? \n \t or three octal digits, and decoding the pieces
// by C escape rules gives back exactly the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "literal.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string decode_piece(const std::string& piece) {
    require(piece.size() <= literal_piece_max);
    require(piece.find("??") == std::string::npos);
    std::string out;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const auto c = static_cast<unsigned char>(piece[i]);
        require(c >= 0x20 && c < 0x7f && c != '"');
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        require(i + 1 < piece.size());
        const char e = piece[++i];
        if (e == '\\' || e == '"' || e == '?') {
            out += e;
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 't') {
            out += '\t';
        } else {
            require(i + 2 < piece.size());
            int value = 0;
            for (int k = 0; k < 3; ++k, ++i) {
                require(piece[i] >= '0' && piece[i] <= '7');
                value = value * 8 + (piece[i] - '0');
            }
            --i;
            require(value <= 0xff);
            out += static_cast<char>(value);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size, the rest is the data.
    const std::size_t chunk = 1 + data[0] * 37u;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text(literal_bound(input.size()), '\0');
    LiteralState state;
    char* end = text.data();
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        const std::size_t n = std::min(chunk, input.size() - at);
        end = render_literal(reinterpret_cast<const unsigned char*>(input.data()) + at, n, state, end);
    }
    text.resize(static_cast<std::size_t>(end - text.data()));
    std::string decoded;
    for (std::size_t at = 0;;) {
        const auto next = text.find("\"\n\"", at);
        decoded += decode_piece(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 3;
    }
    require(decoded == input);
    return 0;
}
