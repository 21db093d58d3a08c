/*
 * Spells a 64-bit value as hexadecimal, filling the digits from the last backwards.
 */
#include "digest.hpp"

std::string to_hex64(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 0xf];
    return out;
}
