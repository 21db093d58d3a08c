// Unit names, sanitize, join and display form over any source text.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "names.hpp"

namespace {

// Aborts instead of using assert, so the check also holds in builds that define NDEBUG and the
// fuzzer sees a crash.
void require(bool ok) {
    if (!ok) std::abort();
}

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reverses display_form and checks its shape on the way: outer quotes, no bare quote inside, and a
// backslash only before a quote or another backslash. The bound i + 2 keeps the closing quote from
// being taken as an escaped character.
std::string undisplay(const std::string& shown) {
    require(shown.size() >= 2 && shown.front() == '"' && shown.back() == '"');
    std::string out;
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
        char c = shown[i];
        require(c != '"');
        if (c == '\\') {
            require(i + 2 < shown.size());
            c = shown[++i];
            require(c == '"' || c == '\\');
        }
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string id = sanitize(input);
    require(id.size() == input.size());
    for (std::size_t i = 0; i < id.size(); ++i) {
        require(id_char(id[i]));
        // Letters and digits must come through unchanged at the same position; for other bytes
        // only the output alphabet is checked.
        if (id_char(input[i]) && input[i] != '_') require(id[i] == input[i]);
    }

    const std::string last = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
    const std::string stem = unit_stem(input);
    require(last.compare(0, stem.size(), stem) == 0);
    // The stem is either the whole last component or stops right before a dot.
    require(stem.size() == last.size() || last[stem.size()] == '.');
    // A stem is refused when it holds a byte or a bidirectional control that an
    // include line cannot carry.
    bool unusable = stem.find_first_of("\"\n\r") != std::string::npos;
    for (const char* control : {"\xd8\x9c", "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xaa", "\xe2\x80\xab",
                                "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7",
                                "\xe2\x81\xa8", "\xe2\x81\xa9"})
        unusable = unusable || stem.find(control) != std::string::npos;
    // Checks both directions: an accepted name must be usable and a refused one unusable. A failed
    // require aborts rather than throws, so the catch cannot swallow it.
    try {
        const UnitNames names = unit_names(input);
        require(!unusable);
        require(names.name_space == "recreate_" + sanitize(stem));
        require(names.header_file == "_" + stem + ".hpp" && names.source_file == "_" + stem + ".cpp");
    } catch (const std::runtime_error&) {
        require(unusable);
    }

    // Split the input into a folder and a name at its first byte's value.
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string folder = input.substr(0, cut), name = input.substr(cut);
    const std::string joined = join_path(folder, name);
    if (folder.empty() || folder.back() == '/') require(joined == folder + name);
    else require(joined == folder + "/" + name);

    require(undisplay(display_form(input)) == input);
    return 0;
}
