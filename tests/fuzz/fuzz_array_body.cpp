// The byte-array body parses back to the input bytes, holds exactly 16 values a
// line (the last line up to 16), and its digest is FNV-1a of the input, however
// the input is split into chunks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "digest.hpp"
#include "reference.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string body = array_body(input);

    // Parse: lines start with "\n    ", values are "0xhh" joined by ", ",
    // a full line ends in ", " before its line break.
    std::string bytes;
    std::size_t i = 0, lines = 0;
    while (i < body.size()) {
        require(body.compare(i, 5, "\n    ") == 0);
        i += 5;
        ++lines;
        std::size_t on_line = 0;
        for (;;) {
            require(i + 4 <= body.size() && body[i] == '0' && body[i + 1] == 'x');
            bytes += static_cast<char>(hex_digit(body[i + 2]) * 16 + hex_digit(body[i + 3]));
            i += 4;
            ++on_line;
            if (i == body.size()) break;
            require(body.compare(i, 2, ", ") == 0);
            i += 2;
            if (i < body.size() && body[i] == '\n') break;
        }
        require(on_line == 16 || i == body.size());
        if (i == body.size()) require(on_line >= 1 && on_line <= 16);
    }
    require(bytes == input);
    require(lines == (size + 15) / 16);

    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : input) h = (h ^ b) * 0x100000001b3ULL;
    require(hash_data(input) == to_hex64(h));

    // Streaming in two chunks gives the same text and digest.
    const std::size_t cut = size ? data[size - 1] % (size + 1) : 0;
    std::vector<char> text(render_bound(size));
    ArrayStats stats;
    char* end = render_bytes(data, cut, stats, text.data());
    end = render_bytes(data + cut, size - cut, stats, end);
    require(std::string(text.data(), end) == body);
    require(stats.hash == h && stats.size == size);
    return 0;
}
