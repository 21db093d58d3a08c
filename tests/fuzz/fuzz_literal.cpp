// literal_form: the text contains no raw control byte, no unescaped quote and no
// "??", any byte of 0x80 or more belongs to well-formed UTF-8 other than a
// bidirectional control, and decoding it by C escape rules gives back exactly
// the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "names.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::string decode(const std::string& literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        require(c != '"');
        if (c != '\\') {
            out += c;
            continue;
        }
        require(i + 1 < literal.size());
        const char e = literal[++i];
        if (e == '\\' || e == '"' || e == '?') {
            out += e;
        } else {
            // Exactly three octal digits.
            require(i + 2 < literal.size());
            int value = 0;
            for (int k = 0; k < 3; ++k, ++i) {
                const char d = literal[i];
                require(d >= '0' && d <= '7');
                value = value * 8 + (d - '0');
            }
            --i;
            require(value <= 0xff);
            out += static_cast<char>(value);
        }
    }
    return out;
}

// Every byte of 0x80 or more is part of a well-formed UTF-8 sequence, and none
// of them encodes a bidirectional control.
void require_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
        require(b >= 0xc2 && b <= 0xf4 && i + len <= text.size());
        std::uint32_t cp = b & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            require((c & 0xc0) == 0x80);
            cp = (cp << 6) | (c & 0x3f);
        }
        const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        require(cp >= min && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff));
        const bool bidi = cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
                          (cp >= 0x2066 && cp <= 0x2069);
        require(!bidi);
        i += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string literal = literal_form(input);
    for (char c : literal) {
        const auto b = static_cast<unsigned char>(c);
        require(b >= 0x20 && b != 0x7f);
    }
    require(literal.find("??") == std::string::npos);
    require_utf8(literal);
    require(decode(literal) == input);
    return 0;
}
