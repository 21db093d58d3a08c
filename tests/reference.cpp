/*
 * Each helper passes the whole content through one low-level call with fresh state, so calls are
 * independent.
 */
#include "reference.hpp"

#include "bytes.hpp"
#include "digest.hpp"

std::string hash_data(std::string_view content) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    return to_hex64(fnv1a_update(fnv_offset_basis, bytes, content.size()));
}

std::string array_body(std::string_view content) {
    std::string text(render_bound(content.size()), '\0');
    ArrayStats stats;
    char* end = render_bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                             stats, text.data());
    // render_bound only sizes the buffer; the returned end pointer gives the real length, dropping
    // unused trailing NULs.
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

