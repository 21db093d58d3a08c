#include "names.hpp"

#include <stdexcept>

namespace {

// Length of the well-formed UTF-8 sequence that starts text[i], or 0 when the byte
// there does not begin one (overlong forms, surrogates and values past U+10FFFF
// are not well formed).
size_t utf8_sequence_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    size_t len = 0;
    // The first byte narrows this range: after 0xed, hi 0x9f refuses ED A0 80 (surrogate U+D800),
    // and after 0xf4, hi 0x8f refuses F4 90 80 80 (U+110000).
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) len = 2;
    else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // Comes before the later bytes are read, so a sequence cut off by the end of the text counts
    // as malformed.
    if (i + len > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return len;
}

// The UTF-8 forms of U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to
// U+2069, which reorder how the text around them is shown.
bool is_bidi_control(std::string_view seq) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(seq[k]); };
    if (seq.size() == 2) return byte(0) == 0xd8 && byte(1) == 0x9c;
    if (seq.size() != 3 || byte(0) != 0xe2) return false;
    if (byte(1) == 0x80) return byte(2) == 0x8e || byte(2) == 0x8f || (byte(2) >= 0xaa && byte(2) <= 0xae);
    return byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9;
}

// Always three digits, the most an octal escape takes, so a digit that follows stays apart: 0x01
// before '7' gives \0017.
void append_octal(std::string& out, unsigned char b) {
    out += '\\';
    out += static_cast<char>('0' + (b >> 6));
    out += static_cast<char>('0' + ((b >> 3) & 7));
    out += static_cast<char>('0' + (b & 7));
}

bool holds_bidi_control(std::string_view text) {
    // Stepping by one byte is enough: a continuation byte never begins a sequence, so no match can
    // start inside another character.
    for (size_t i = 0; i < text.size(); ++i)
        if (const size_t len = utf8_sequence_length(text, i); len && is_bidi_control(text.substr(i, len))) return true;
    return false;
}

// Where a path's last component starts: after its last separator, which on
// Windows is \ as well as /, or after a drive ("C:name").
std::size_t last_component_start(std::string_view path) {
#if defined(_WIN32)
    const auto slash = path.find_last_of("/\\");
#else
    const auto slash = path.rfind('/');
#endif
    return slash == std::string_view::npos ? drive_length(path) : slash + 1;
}

bool is_separator(char c) {
#if defined(_WIN32)
    if (c == '\\') return true;
#endif
    return c == '/';
}

}  // namespace

std::string unit_stem(std::string_view source) {
    const std::string_view last = source.substr(last_component_start(source));
    if (last.size() <= 2 && !last.empty() && last.front() == '.')
        return std::string(last);
    const auto dot = last.rfind('.');
    if (dot != std::string_view::npos && dot != 0)
        return std::string(last.substr(0, dot));
    return std::string(last);
}

bool stem_fits_include(std::string_view stem) {
    return stem.find_first_of("\"\n\r") == std::string_view::npos && !holds_bidi_control(stem);
}

UnitNames unit_names(std::string_view source) {
    std::string stem = unit_stem(source);
    if (!stem_fits_include(stem))
        throw std::runtime_error("Source name cannot be used for a unit: " + std::string(source));
    return unit_names_of_stem(stem);
}

UnitNames unit_names_of_stem(std::string_view stem) {
    UnitNames names;
    names.name_space = "recreate_" + sanitize(stem);
    names.header_file.append("_").append(stem).append(".hpp");
    names.source_file.append("_").append(stem).append(".cpp");
    return names;
}

std::string private_stem(std::string_view name_space, std::string_view what) {
    constexpr std::string_view own = "recreate_";
    if (name_space.substr(0, own.size()) == own) name_space.remove_prefix(own.size());
    return std::string("ambergel_").append(name_space).append("_").append(what);
}

std::string sanitize(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) c = '_';
    }
    return out;
}

std::size_t drive_length(std::string_view path) {
#if defined(_WIN32)
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return 2;
#endif
    static_cast<void>(path);
    return 0;
}

std::string last_component(std::string_view path) { return std::string(path.substr(last_component_start(path))); }

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && !is_separator(out.back())) out += '/';
    out += name;
    return out;
}

std::string display_form(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}


std::string literal_form(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x80) {
            const size_t len = utf8_sequence_length(name, i);
            if (len && !is_bidi_control(name.substr(i, len))) {
                out.append(name.substr(i, len));
                i += len;
            } else {
                // Only this byte is escaped, and the scan resumes at the next. The rest of a
                // bidirectional control then begins no sequence and is escaped in turn: E2 80 8E
                // becomes \342\200\216.
                append_octal(out, b);
                ++i;
            }
            continue;
        }
        if (b < 0x20 || b == 0x7f) append_octal(out, b);
        else if (b == '"' || b == '\\') (out += '\\') += static_cast<char>(b);
        else if (b == '?' && i > 0 && name[i - 1] == '?') out += "\\?";
        else out += static_cast<char>(b);
        ++i;
    }
    return out;
}

std::string counted(std::string_view name) { return std::to_string(name.size()) + ':' + std::string(name) + '\n'; }

bool take_counted(std::string_view& rest, std::string& name) {
    std::size_t length = 0, used = 0;
    // Nineteen digits at most keep length below 2^64, so neither it nor length + 1 wraps in a
    // 64-bit size_t.
    while (used < rest.size() && used < 19 && rest[used] >= '0' && rest[used] <= '9')
        length = length * 10 + static_cast<std::size_t>(rest[used++] - '0');
    // The count, not the line feed, ends the name, so a name may hold line feeds itself:
    // "3:a\nb\n" has used 1 and length 3, and all 6 bytes are taken. On false, rest and name are
    // untouched.
    if (used == 0 || used >= rest.size() || rest[used] != ':' || rest.size() - used - 1 < length + 1 ||
        rest[used + 1 + length] != '\n')
        return false;
    name.assign(rest.substr(used + 1, length));
    rest.remove_prefix(used + 2 + length);
    return true;
}
