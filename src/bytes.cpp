#include "bytes.hpp"

#include <array>
#include <cstring>

namespace {

// ", 0xhh" for every byte value, padded to 8 bytes so one copy moves it.
constexpr std::array<std::array<char, 8>, 256> make_values() {
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 8>, 256> table{};
    for (std::size_t b = 0; b < 256; ++b)
        table[b] = {',', ' ', '0', 'x', digits[b >> 4], digits[b & 15], 0, 0};
    return table;
}
constexpr auto values = make_values();

// ", \n    " padded so that an 8-byte copy from either start stays inside.
constexpr char line_break[16] = ", \n    ";
constexpr std::size_t line_break_len = 7;

}  // namespace

char* render_bytes(const unsigned char* data, std::size_t n, ArrayStats& stats, char* out) {
    std::uint64_t h = stats.hash;
    std::uint64_t index = stats.size;
    for (std::size_t i = 0; i < n; ++i, ++index) {
        const unsigned char b = data[i];
        h = (h ^ b) * fnv_prime;
        if (index % 16 == 0) {
            // A new line; the first value of all has no separator before it.
            const std::size_t skip = index == 0 ? 2 : 0;
            std::memcpy(out, line_break + skip, 8);
            out += line_break_len - skip;
            std::memcpy(out, values[b].data() + 2, 4);
            out += 4;
        } else {
            std::memcpy(out, values[b].data(), 8);
            out += 6;
        }
    }
    stats.hash = h;
    stats.size = index;
    return out;
}
