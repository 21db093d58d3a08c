#pragma once
// The 64-bit FNV-1a digest that every emitted unit also computes on restore.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

// Continues a running FNV-1a hash `h` over `data`.
inline std::uint64_t fnv1a_update(std::uint64_t h, const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ data[i]) * fnv_prime;
    return h;
}

// The value as 16 lower-case hexadecimal digits, zero-padded.
std::string to_hex64(std::uint64_t value);
