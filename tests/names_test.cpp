/*
 * Checks how a source's path becomes the names of its generated unit, and how arbitrary bytes are
 * carried through paths, counted records and C string literals. Most tests are tables of input and
 * expected text, run in a loop that adds the input to a failure's message. One test repeats the
 * naming check through a CMake script run in a shell, so that the build's names and the library's
 * names are held to the same rules. Bytes outside ASCII are spelled as escapes, which keeps the
 * expected values independent of the encoding of the source.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <stdexcept>

#include "names.hpp"
#include "support.hpp"

namespace {

// One source path with the names expected from it. The .cpp name has no field because the test
// builds it from the stem.
struct NameCase {
    const char* source;
    const char* stem;
    const char* name_space;
    const char* header_file;
};

TEST(UnitNames, FromSourceAsTyped) {
    // The stem is the last path component up to its last dot, but a dot in first place does not
    // end it: "archive.tar.gz" gives "archive.tar", while ".bashrc" stays whole. The namespace
    // replaces bytes, not characters, so the two bytes of the accented letter in "caf\xc3\xa9"
    // become two underscores. The file names keep the stem unchanged.
    const NameCase cases[] = {
        {"logo.png", "logo", "recreate_logo", "_logo.hpp"},
        {"data/config.json", "config", "recreate_config", "_config.hpp"},
        {"archive.tar.gz", "archive.tar", "recreate_archive_tar", "_archive.tar.hpp"},
        {".bashrc", ".bashrc", "recreate__bashrc", "_.bashrc.hpp"},
        {"notes.", "notes", "recreate_notes", "_notes.hpp"},
        {"assets", "assets", "recreate_assets", "_assets.hpp"},
        {"assets/", "", "recreate_", "_.hpp"},
        {".", ".", "recreate__", "_..hpp"},
        {"..", "..", "recreate___", "_...hpp"},
        {".a", ".a", "recreate__a", "_.a.hpp"},
        {"/abs/dir/.x.y", ".x", "recreate__x", "_.x.hpp"},
        {"my-file name.txt", "my-file name", "recreate_my_file_name", "_my-file name.hpp"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9", "recreate_caf__", "_caf\xc3\xa9.hpp"},
#if defined(_WIN32)
        {"a\\b.bin", "b", "recreate_b", "_b.hpp"},  // "\\" separates there
        {"C:\\data\\config.json", "config", "recreate_config", "_config.hpp"},
#else
        {"a\\b.bin", "a\\b", "recreate_a_b", "_a\\b.hpp"},
#endif
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.source);
        const UnitNames names = unit_names(c.source);
        EXPECT_EQ(unit_stem(c.source), c.stem);
        EXPECT_EQ(names.name_space, c.name_space);
        EXPECT_EQ(names.header_file, c.header_file);
        EXPECT_EQ(names.source_file, "_" + std::string(c.stem) + ".cpp");
    }
}

TEST(UnitNames, StemThatCannotStandInAnIncludeLineIsRefused) {
    // Refused are a quote, line breaks and the bidirectional controls U+202E, U+061C and U+2066,
    // here given as their UTF-8 bytes.
    for (const char* source : {"dir/a\"b.txt", "a\nb", "x\r.bin", "evil\xe2\x80\xae.txt", "d/\xd8\x9cx", "\xe2\x81\xa6"}) {
        try {
            unit_names(source);
            // Reached only when nothing was thrown; an exception of another type passes the catch
            // and fails the test too.
            ADD_FAILURE() << "accepted " << source;
        } catch (const std::runtime_error& e) {
            // The message holds the source as typed, folder included, although the stem alone
            // caused the refusal.
            EXPECT_EQ(e.what(), "Source name cannot be used for a unit: " + std::string(source));
        }
    }
    // Only the stem matters: a quote in the extension or a folder is fine.
    EXPECT_EQ(unit_names("a\"dir/data.b\"in").header_file, "_data.hpp");
}

#if !defined(_WIN32)  // (through a POSIX shell)
// ambergel_add_unit takes the unit's names from the companion at configure time,
// through its own path rule (absolute, normalized, trailing slashes dropped) and
// its reading of the companion's lines: each source name gives these names.
TEST(UnitNames, CMakeFunctionGivesTheseNames) {
    // "dir/" gives "dir" here, whereas unit_names, given "assets/" as typed, finds an empty stem.
    // The semicolon in "a;b.txt" separates list items in CMake, so that case shows the name is not
    // split on its way through. The two characters of the ".bin" case take six bytes, hence six
    // underscores after the one that ends "recreate_".
    const struct {
        const char* source;
        const char* stem;
        const char* name_space;
    } cases[] = {
        {"data.json", "data", "recreate_data"},   {"noext", "noext", "recreate_noext"},
        {".hidden", ".hidden", "recreate__hidden"}, {".a", ".a", "recreate__a"},
        {".x.y", ".x", "recreate__x"},           {"a.b.c", "a.b", "recreate_a_b"},
        {"x.", "x", "recreate_x"},               {"...", "..", "recreate___"},
        {"dir/", "dir", "recreate_dir"},         {"dir//", "dir", "recreate_dir"},
        {"trail.d/", "trail", "recreate_trail"}, {"caf\xc3\xa9.txt", "caf\xc3\xa9", "recreate_caf__"},
        {"\xe6\x97\xa5\xe6\x9c\xac.bin", "\xe6\x97\xa5\xe6\x9c\xac", "recreate_______"},
        {"a;b.txt", "a;b", "recreate_a_b"},      {"sp ace.txt", "sp ace", "recreate_sp_ace"},
        {"a-b.c", "a-b", "recreate_a_b"},        {"sub/a+b@c.json", "a+b@c", "recreate_a_b_c"},
        {"v1.2.3", "v1.2", "recreate_v1_2"},     {"[x].y", "[x]", "recreate__x_"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // The definitions stand before -P because CMake hands a script only the variables defined
        // ahead of it. Each argument is quoted by itself, so spaces, semicolons and brackets in a
        // source name reach CMake unchanged.
        const RunResult r = run_shell(shell_quote(CMAKE_COMMAND) + " -DMODULE=" +
                                          shell_quote(AMBERGEL_SOURCE_DIR "/cmake/ambergelUnit.cmake") +
                                          " -DCOMPANION=" + shell_quote(AMBERGEL_DEPS_BIN) + " " +
                                          shell_quote("-DSOURCE=" + std::string(c.source)) + " -P " +
                                          shell_quote(AMBERGEL_SOURCE_DIR "/tests/stem_rule.cmake"),
                                      dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> cmake;
        std::istringstream lines(r.out);
        // Splitting at the first "=" leaves later ones in the value; lines without one are
        // skipped.
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); eq != std::string::npos) cmake[line.substr(0, eq)] = line.substr(eq + 1);
        // A key the script did not print reads as an empty string, so it shows up as a mismatch.
        EXPECT_EQ(cmake["stem"], c.stem);
        EXPECT_EQ(cmake["namespace"], c.name_space);
        EXPECT_EQ(cmake["path"].back() == '/', false) << cmake["path"];
    }
}
#endif

TEST(Sanitize, ReplacesEveryByteButAsciiLettersAndDigits) {
    EXPECT_EQ(sanitize("img/logo.png"), "img_logo_png");
    EXPECT_EQ(sanitize("AZaz09"), "AZaz09");
    // Six bytes give six underscores: two for the accented letter, then the hyphen, 0xff, the
    // space and 0x7f.
    EXPECT_EQ(sanitize("\xc3\xa9-\xff \x7f"), "______");
    EXPECT_EQ(sanitize(""), "");
}

// A name in the build's own files takes any bytes, and only a whole one is taken.
TEST(Counted, RoundTripsAnyNameAndRefusesWhatIsNotWhole) {
    // The third name contains both a line break and a colon, the marks of the format itself, so
    // only the count can tell where a name ends. The last is built with a length because its null
    // byte would otherwise end it.
    for (const std::string& name : {std::string(), std::string("a b"), std::string("x\ny:z"), std::string("\0\xff", 2)}) {
        std::string_view rest;
        // The string is kept in a variable because rest is only a view into it.
        const std::string text = counted(name) + "after";
        rest = text;
        std::string got;
        ASSERT_TRUE(take_counted(rest, got)) << name;
        EXPECT_EQ(got, name);
        // A successful take moves the view past the record, ready for whatever follows.
        EXPECT_EQ(rest, "after");
    }
    // A whole record is a decimal length, a colon, that many bytes and a line break. In "3:ab\n"
    // the break is used up as the third byte and none is left to close the record; "3:abcd" has a
    // letter where the break belongs. The last length does not fit in 64 bits.
    for (const char* text : {"", "3:ab\n", "3:abcd", "3:abc", "x:abc\n", ":\n", "99999999999999999999:a\n"}) {
        std::string_view rest = text;
        std::string got;
        EXPECT_FALSE(take_counted(rest, got)) << text;
        // A refusal leaves the view where it was, so a caller can still see the text that was not
        // taken.
        EXPECT_EQ(rest, text);
    }
}

TEST(Paths, JoinAndDisplayForm) {
    EXPECT_EQ(join_path("out", "_x.cpp"), "out/_x.cpp");
    EXPECT_EQ(join_path("out/", "_x.cpp"), "out/_x.cpp");
    // An empty folder adds no slash, which would have turned the name into a path from the root.
    EXPECT_EQ(join_path("", "_x.cpp"), "_x.cpp");
    EXPECT_EQ(display_form("out/_x.cpp"), "\"out/_x.cpp\"");
    EXPECT_EQ(display_form("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(LiteralForm, EscapesWhatCannotStandInAStringLiteral) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"q\"b\\", "q\\\"b\\\\"},
        {"line\nbreak\ttab\r", "line\\012break\\011tab\\015"},
        {std::string("nul\0x", 5), "nul\\000x"},
        {"del\x7f", "del\\177"},
        {"\xff\xfe", "\\377\\376"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc3", "\\303"},                      // truncated sequence
        {"\xc0\xaf", "\\300\\257"},             // overlong
        {"\xed\xa0\x80", "\\355\\240\\200"},    // surrogate
        {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},  // past U+10FFFF
        {"\xe2\x82", "\\342\\202"},
        {"a\x80z", "a\\200z"},
        {"what?\?=x", "what?\\?=x"},
        {"???", "?\\?\\?"},
        {"?a?", "?a?"},
        {"1\0012", "1\\0012"},                  // the digit after an escape stays a digit
        // Bidirectional controls are escaped byte by byte; their neighbours stay.
        {"a\xe2\x80\xae" "b", "a\\342\\200\\256b"},
        {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
         "\\330\\234\\342\\200\\216\\342\\200\\217\\342\\200\\252\\342\\201\\246\\342\\201\\251"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
    };
    for (const auto& [name, literal] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(literal_form(name), literal);
    }
}

}  // namespace
