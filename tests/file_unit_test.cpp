/*
 * Runs the tool in a fresh temporary folder and checks the generated C++ header and source as
 * text; the units are not compiled or run here. One test pins a whole pair byte for byte, so a
 * change to the generated wording has to be made in the expected strings too. The others look at
 * the parts that vary with the input: the array, its length, the digest, the names and the target
 * path.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

// The whole unit for data/logo.png holding the bytes 0x00 0x0a 0xff.
const std::string expected_header = "#pragma once\n#include <string>\nnamespace recreate_logo {\nbool recreate_file(std::string destination_folder);\n}\n";
// The raw string opens straight after its parenthesis and closes after a line break, so the
// expected text has no blank first line and does end in a newline. The array, length, digest and
// names belong to one input and change together.
const std::string expected_source = R"(#include <fstream>
#include <filesystem>
#include <string>
#include <iostream>
#include <iomanip>
#include <sstream>
#include <cstdint>
#include <cerrno>
#include <locale>

// Tiny dependency-free FNV-1a 64-bit hash
static uint64_t fnv1a_64(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < len; ++i)
        h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}
#include "_logo.hpp"
namespace recreate_logo {
static const unsigned char filedata[] = {
    0x00, 0x0a, 0xff
};
static const size_t filedata_len = 3;
static const char* file_hash = "d92a37186bf0d530";

bool recreate_file(std::string destination_folder) {
    namespace fs = std::filesystem;
    fs::path outpath = fs::path(destination_folder) / "logo.png";
    std::string existing_hash;
    if (fs::exists(outpath)) {
        std::ifstream in(outpath, std::ios::binary);
        std::ostringstream oss;
        oss << in.rdbuf();
        std::string data = oss.str();
        uint64_t h = fnv1a_64(data.data(), data.size());
        std::ostringstream hex;
        hex.imbue(std::locale::classic());
        hex << std::hex << std::setw(16) << std::setfill('0') << h;
        existing_hash = hex.str();
        if (!in.is_open() || !fs::is_regular_file(outpath)) existing_hash.clear();
    }
    bool needs_write = !fs::exists(outpath) || existing_hash != file_hash;
    std::cout << "[ambergel] " << outpath << ": ";
    if (!fs::exists(outpath)) {
        std::cout << "created\n";
    } else if (needs_write) {
        std::cout << "updated (hash changed)\n";
    } else {
        std::cout << "unchanged (hash match)\n";
    }
    if (needs_write) {
        std::ofstream out(outpath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(filedata), filedata_len);
        out.close();
        if (!out)
            throw fs::filesystem_error("cannot write file", outpath, std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    return needs_write;
}
}
)";

// Cuts out the text from the first match of `from` through the next match of `to`, both included.
// If `from` is absent the result is a marker naming it, so the failed comparison explains itself;
// if `to` is absent the rest of the text is returned.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const auto start = text.find(from);
    if (start == std::string::npos) return "<missing " + from + ">";
    const auto end = text.find(to, start + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end + to.size() - start);
}

TEST(FileUnit, ExactText) {
    TempDir dir;
    fs::create_directory(dir / "data");
    // The explicit length is needed because the content starts with a NUL: built from the bare
    // literal, the string would be empty.
    write_file(dir / "data/logo.png", std::string("\0\n\xff", 3));
    ASSERT_EQ(run_tool({"data/logo.png", "gen"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "gen/_logo.hpp"), expected_header);
    EXPECT_EQ(read_file(dir / "gen/_logo.cpp"), expected_source);
}

TEST(FileUnit, RerunIsByteIdentical) {
    TempDir dir;
    write_file(dir / "in.bin", all_bytes());
    ASSERT_EQ(run_tool({"-s", "in.bin", "gen"}, dir.path()).status, 0);
    const std::string first = read_file(dir / "gen/_in.cpp");
    ASSERT_EQ(run_tool({"-s", "in.bin", "gen"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "gen/_in.cpp"), first);
    // Counts the folder's entries. Two are the header and the source, so a temporary file left
    // behind by either run would make this fail.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "gen"), fs::directory_iterator()), 2);
}

// The digests are FNV-1a 64 of the contents, worked out apart from this suite
// (the empty content's is the offset basis itself).
TEST(FileUnit, ArrayLengthAndDigestForSizes) {
    // One full row of the array: the first value plus 15 from the loop. It has no trailing
    // separator, since the 16-byte case ends here and the 17-byte case adds ", " before its second
    // row.
    std::string line16 = "\n    0x61";
    for (int i = 1; i < 16; ++i) line16 += ", 0x61";
    struct Case {
        std::string content;
        std::string array;
        std::string len;
        std::string hash;
    };
    // The sizes sit on the edges of the layout. Empty content still declares one element, because
    // C++ has no zero-length arrays, while the recorded length stays 0; 16 bytes fill a row
    // exactly and 17 spill one value onto the next.
    const Case cases[] = {
        {"", "filedata[1] = {\n};\n", "filedata_len = 0;", "cbf29ce484222325"},
        {std::string(16, 'a'), "filedata[] = {" + line16 + "\n};\n", "filedata_len = 16;", "a4b1b1605dd85975"},
        {std::string(17, 'a'), "filedata[] = {" + line16 + ", \n    0x61\n};\n", "filedata_len = 17;", "b2497abf769f5cfc"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "f.txt", c.content);
        ASSERT_EQ(run_tool({"-s", "f.txt", "gen"}, dir.path()).status, 0);
        const std::string unit = read_file(dir / "gen/_f.cpp");
        EXPECT_EQ(between(unit, "filedata[", "\n};\n"), c.array);
        EXPECT_NE(unit.find("static const size_t " + c.len + "\n"), std::string::npos) << c.len;
        EXPECT_NE(unit.find("file_hash = \"" + c.hash + "\";"), std::string::npos) << c.hash;
    }
}

TEST(FileUnit, NamesInTheUnit) {
    struct Case {
        std::string source;  // created below the test folder
        std::string unit_file;
        std::string name_space;
        std::string target_line;
    };
    // The unit's file name drops the last extension, the namespace also turns bytes unfit for an
    // identifier into underscores (two for the two-byte \xc3\xa9), and the target line keeps the
    // full name, escaped as a string literal. A line break there becomes \012.
    const Case cases[] = {
        {"archive.tar.gz", "_archive.tar.cpp", "recreate_archive_tar", "/ \"archive.tar.gz\";"},
        {".bashrc", "_.bashrc.cpp", "recreate__bashrc", "/ \".bashrc\";"},
        {"notes.", "_notes.cpp", "recreate_notes", "/ \"notes.\";"},
        {"my data-1.bin", "_my data-1.cpp", "recreate_my_data_1", "/ \"my data-1.bin\";"},
        {"caf\xc3\xa9.txt", "_caf\xc3\xa9.cpp", "recreate_caf__", "/ \"caf\xc3\xa9.txt\";"},
        {"back\\slash.x", "_back\\slash.cpp", "recreate_back_slash", "/ \"back\\\\slash.x\";"},
        {"q.a\"b", "_q.cpp", "recreate_q", "/ \"q.a\\\"b\";"},
        {"w.t\nx", "_w.cpp", "recreate_w", "/ \"w.t\\012x\";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        write_file(dir / c.source, "x");
        ASSERT_EQ(run_tool({"-s", c.source, "gen/"}, dir.path()).status, 0);
        const std::string unit = read_file(dir / "gen" / c.unit_file);
        // The leading line break and the trailing brace pin the whole line, so a longer namespace
        // that merely starts the same does not match.
        EXPECT_NE(unit.find("\nnamespace " + c.name_space + " {\n"), std::string::npos);
        EXPECT_NE(unit.find(c.target_line), std::string::npos);
    }
}

}  // namespace
