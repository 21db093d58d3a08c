// Emitted units compiled with real compilers into a program that restores them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

#include "support.hpp"

namespace {

// A program that calls the unit's restore function for the folder argv[1].
std::string consumer_main(const std::string& header, const std::string& call) {
    // `call` is just the function's qualified name; the argument is added here. The exit status
    // tells the outcomes apart: 0 after a return, 2 for a wrong argument count, 3 for a
    // filesystem_error. The bool prints as 1 or 0, so "returned 1" means something was written.
    return "#include \"" + header + "\"\n" + R"(#include <filesystem>
#include <iostream>
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        bool written = )" + call + R"((argv[1]);
        std::cout << "returned " << written << std::endl;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cout << "threw: " << e.what() << std::endl;
        return 3;
    }
}
)";
}

// The line that the emitted code prints for a target: the path as std::quoted shows it.
std::string status_line(const std::string& path, const std::string& status) {
    // Quotes and backslashes get a backslash in front, so q"uote becomes "q\"uote". Other bytes
    // stay raw: a newline in a name splits the status line in two.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "[ambergel] " + quoted + "\": " + status + "\n";
}

// Runs each test once per compiler, in a temporary folder of its own. A test writes a source,
// calls build to generate the unit and compile it with a small main into dir/app, then calls
// restore, as often as needed, and compares the output and the files on disk.
class Consumer : public ::testing::TestWithParam<Compiler> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (GetParam().command.empty()) GTEST_SKIP() << GetParam().name << " is not installed";
    }
    // Generates the unit for `source` below dir/gen and builds dir/app from it.
    void build(const std::string& source, const std::string& stem, const std::string& call) {
        const RunResult r = run_tool({"-s", source, "gen"}, dir.path());
        // A failed ASSERT returns from this helper only, not from the test. Callers therefore wrap
        // build in ASSERT_NO_FATAL_FAILURE, so that they do not go on without a program.
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(dir / "gen/main.cpp", consumer_main("_" + stem + ".hpp", call));
        const std::string failure =
            compile(GetParam(), {dir / "gen/main.cpp", dir / ("gen/_" + stem + ".cpp")}, dir / "gen", dir / "app");
        ASSERT_EQ(failure, "");
    }
    // Runs in the test folder, so a relative `folder` appears unchanged in the printed paths.
    RunResult restore(const std::string& folder) { return run_shell("./app " + shell_quote(folder), dir.path()); }

    TempDir dir;
};

TEST_P(Consumer, SingleFileIsCreatedKeptAndUpdated) {
    // The awkward bytes come after the dot, so the stem, and with it the unit's file and namespace
    // names, is plain "data". The last byte makes the name invalid as UTF-8.
    const std::string name = "data.q\"b\\\xc3\xa9\xff";
    const std::string content = all_bytes() + "trailer";
    write_file(dir / name, content);
    ASSERT_NO_FATAL_FAILURE(build(name, "data", "recreate_data::recreate_file"));
    fs::create_directory(dir / "out");

    RunResult r = restore("out");
    EXPECT_EQ(r.out, status_line("out/" + name, "created") + "returned 1\n");
    EXPECT_EQ(read_file(dir / "out" / name), content);

    // Nothing changed since the first run, so the digest matches, no write happens and the
    // function returns false.
    r = restore("out");
    EXPECT_EQ(r.out, status_line("out/" + name, "unchanged (hash match)") + "returned 0\n");

    write_file(dir / "out" / name, "edited");
    r = restore("out");
    EXPECT_EQ(r.out, status_line("out/" + name, "updated (hash changed)") + "returned 1\n");
    EXPECT_EQ(read_file(dir / "out" / name), content);
    EXPECT_EQ(r.status, 0);
}

TEST_P(Consumer, SingleFileIntoAMissingFolderThrows) {
    write_file(dir / "empty.txt", "");
    ASSERT_NO_FATAL_FAILURE(build("empty.txt", "empty", "recreate_empty::recreate_file"));
    const RunResult r = restore("missing");
    EXPECT_EQ(r.status, 3);
    // The status line comes before the write, so "created" is printed even though the write then
    // fails. rfind from position 0 tests that the output starts with it.
    EXPECT_EQ(r.out.rfind(status_line("missing/empty.txt", "created"), 0), 0u) << r.out;
    EXPECT_NE(r.out.find("threw: "), std::string::npos);
    EXPECT_NE(r.out.find("cannot write file"), std::string::npos);
    EXPECT_NE(r.out.find("missing/empty.txt"), std::string::npos);
    // recreate_file does not make its target folder, unlike recreate_tree, which the tree test
    // below runs into a missing out/new.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST_P(Consumer, RestoreOntoAFullDiskThrows) {
    write_file(dir / "big.bin", std::string(64 * 1024, 'b'));
    ASSERT_NO_FATAL_FAILURE(build("big.bin", "big", "recreate_big::recreate_file"));
    fs::create_directory(dir / "small");
    // Mounted after the build, so only the restore meets the limit: 64 KiB of content for a 16 KiB
    // disk. Mounting needs privileges, hence the skip.
    if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {  // also when an assertion below ends the test
        fs::path at;
        // Runs when the test body ends, before the fixture's `dir` is destroyed, so the mount is
        // gone by then. MNT_DETACH lets it succeed even while something still uses the mount.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dir / "small"};
    const RunResult r = restore("small");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("threw: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
    // The failed write must surface as an exception; a normal return would print "returned".
    EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
}

// Awkward names: every one must come back under exactly its name.
const std::vector<std::pair<std::string, std::string>> awkward_tree = {
    {"a space.txt", "space"},
    {"q\"uote", "quote"},
    {"back\\slash", "backslash"},
    {"line\nbreak", "line break"},
    {"tab\there", "tab"},
    {"caf\xc3\xa9/\xe2\x82\xac.txt", "utf-8"},
    {"raw\xff\x80.bin", "not utf-8"},
    {"a-b.txt", "collides with a_b.txt"},
    {"a_b.txt", "collides with a-b.txt"},
    {"a.b.txt", "collides too"},
    {"what?\?=.txt", "trigraph"},
    {"d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/deep.bin", "deep"},
    {".keep", ""},
    {"big.bin", std::string(5000, '\x5a') + "\x01"},
};

TEST_P(Consumer, TreeIsRestoredKeptAndRepaired) {
    for (const auto& [rel, content] : awkward_tree) {
        fs::create_directories((dir / "tree" / rel).parent_path());
        write_file(dir / "tree" / rel, content);
    }
    ASSERT_NO_FATAL_FAILURE(build("tree", "tree", "recreate_tree::recreate_tree"));
    // Taken from the source tree, this snapshot is the yardstick for the names and contents of
    // each restore below.
    const auto expected = snapshot(dir / "tree");

    RunResult r = restore("out/new");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_files(snapshot(dir / "out/new"), expected));
    // Each file reports once, so the number of status lines equals the number of files.
    EXPECT_EQ(occurrences(r.out, ": created\n"), expected.size()) << r.out;
    EXPECT_NE(r.out.find(status_line("out/new/q\"uote", "created")), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("returned 1\n"));

    r = restore("out/new");
    EXPECT_EQ(occurrences(r.out, ": unchanged (hash match)\n"), expected.size()) << r.out;
    EXPECT_NE(r.out.find(status_line("out/new/back\\slash", "unchanged (hash match)")), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("returned 0\n"));

    // One file edited and one removed: of the 14, 12 stay unchanged, one is updated and one
    // created. The function returns true as soon as any file was written.
    write_file(dir / "out/new/a_b.txt", "changed");
    fs::remove(dir / "out/new/line\nbreak");
    r = restore("out/new");
    EXPECT_EQ(occurrences(r.out, ": unchanged (hash match)\n"), expected.size() - 2) << r.out;
    EXPECT_EQ(occurrences(r.out, ": updated (hash changed)\n"), 1u);
    EXPECT_EQ(occurrences(r.out, ": created\n"), 1u);
    EXPECT_NE(r.out.find(status_line("out/new/a_b.txt", "updated (hash changed)")), std::string::npos);
    EXPECT_NE(r.out.find(status_line("out/new/line\nbreak", "created")), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("returned 1\n"));
    EXPECT_TRUE(same_files(snapshot(dir / "out/new"), expected));

    // A folder now stands where a file belongs, so the write cannot succeed and the program exits
    // with 3. This comes last because it leaves the restored tree damaged.
    fs::remove(dir / "out/new/big.bin");
    fs::create_directory(dir / "out/new/big.bin");
    r = restore("out/new");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("threw: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("big.bin"), std::string::npos);
}

TEST_P(Consumer, EmptyTreeReturnsFalse) {
    // Only folders and a link to a folder: the link is not followed, so the tree holds no file to
    // embed.
    fs::create_directories(dir / "empty/sub/subsub");
    fs::create_directory_symlink("sub", dir / "empty/link");
    const RunResult r = run_tool({"-s", "empty", "gen"}, dir.path());
    ASSERT_EQ(r.status, 0);
    // Does the steps of build by hand, because the compile below needs extra flags.
    write_file(dir / "gen/main.cpp", consumer_main("_empty.hpp", "recreate_empty::recreate_tree"));
    // A unit without files leaves its hash helper and its parameter unused; allow
    // just those warnings.
    Compiler lenient = GetParam();
    lenient.command += " -Wno-unused-function -Wno-unused-parameter";
    ASSERT_EQ(compile(lenient, {dir / "gen/main.cpp", dir / "gen/_empty.cpp"}, dir / "gen", dir / "app"), "");
    // The whole output is compared, so no status line may appear either.
    EXPECT_EQ(restore("out").out, "returned 0\n");
}

// A program whose global locale groups digits, as many LANG settings do: the
// digest text of a file on disk must still compare equal.
TEST_P(Consumer, DigestIgnoresAGroupingGlobalLocale) {
    write_file(dir / "data.bin", all_bytes());
    fs::create_directories(dir / "tree/sub");
    write_file(dir / "tree/sub/f.txt", "tree file");
    // Both units go into one program, which also shows that a file unit and a tree unit link
    // together.
    for (const char* source : {"data.bin", "tree"}) ASSERT_EQ(run_tool({"-s", source, "gen"}, dir.path()).status, 0);
    write_file(dir / "gen/main.cpp", R"(#include "_data.hpp"
#include "_tree.hpp"
#include <iostream>
#include <locale>
#include <string>
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '\''; }
    std::string do_grouping() const override { return "\3"; }
};
int main(int, char** argv) {
    std::locale::global(std::locale(std::locale::classic(), new Grouping));
    bool file = recreate_data::recreate_file(argv[1]);
    bool tree = recreate_tree::recreate_tree(std::string(argv[1]) + "/tree");
    std::cout << "returned " << file << tree << std::endl;
}
)");
    ASSERT_EQ(compile(GetParam(), {dir / "gen/main.cpp", dir / "gen/_data.cpp", dir / "gen/_tree.cpp"}, dir / "gen",
                      dir / "app"), "");
    // The file unit needs an existing folder; the tree unit gets out/tree, which it creates
    // itself.
    fs::create_directory(dir / "out");
    // Two bools printed side by side: both units wrote something.
    EXPECT_TRUE(restore("out").out.ends_with("returned 11\n"));
    const RunResult again = restore("out");
    // Separators in the digest text of the files on disk would break the comparison, and the
    // second run would report updates instead of two matches.
    EXPECT_EQ(occurrences(again.out, "unchanged (hash match)"), 2u) << again.out;
    EXPECT_TRUE(again.out.ends_with("returned 00\n")) << again.out;
}

// Where an empty embedded file goes, a folder or a file that cannot be read is no match.
TEST_P(Consumer, EmptyFileOverAFolderOrAnUnreadableFileIsNoMatch) {
    write_file(dir / "empty.txt", "");
    ASSERT_NO_FATAL_FAILURE(build("empty.txt", "empty", "recreate_empty::recreate_file"));
    // Reading a folder yields no content, which must not pass for the empty file's digest. The
    // program has to report an update and then fail on the write.
    fs::create_directories(dir / "out/empty.txt");
    RunResult r = restore("out");
    EXPECT_EQ(r.out.rfind(status_line("out/empty.txt", "updated (hash changed)"), 0), 0u) << r.out;
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("threw: "), std::string::npos) << r.out;

    // Root can read a file whatever its mode, so the case needs a switch to an ordinary user,
    // which only root can make.
    if (!running_as_root()) GTEST_SKIP() << "the unreadable case runs the program as another user";
    // The folder is open to everyone, so the mode of the file inside is what stops the other user.
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0777);
    write_file(dir / "locked/empty.txt", "");
    ::chmod((dir / "locked/empty.txt").c_str(), 0);
    r = run_shell("setpriv --reuid=65534 --regid=65534 --clear-groups ./app locked", dir.path());
    EXPECT_EQ(r.out.rfind(status_line("locked/empty.txt", "updated (hash changed)"), 0), 0u) << r.out;
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;
}

// Bidirectional controls in a name are escaped, so a -Werror build (g++ warns on
// them by default) passes, and the file still comes back under its exact name.
TEST_P(Consumer, NameWithBidiControlsBuildsWarningFree) {
    // Holds U+202E and U+2066 as raw UTF-8. The name is used inside the tree, so the stem stays
    // plain.
    const std::string name = "admin\xe2\x80\xae" "txt.exe\xe2\x81\xa6x";
    fs::create_directories(dir / "tree");
    write_file(dir / "tree" / name, "bidi");
    ASSERT_NO_FATAL_FAILURE(build("tree", "tree", "recreate_tree::recreate_tree"));
    // The raw bytes must not reach the generated source, while the restored file below still has
    // to carry them.
    EXPECT_EQ(read_file(dir / "gen/_tree.cpp").find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(restore("out").status, 0);
    EXPECT_EQ(read_file(dir / "out" / name), "bidi");
}

// Test names must be unique within a suite, and this naming knows two: index 0 is gcc, any later
// index clang_libcxx. A third compiler would need a name of its own.
INSTANTIATE_TEST_SUITE_P(Compilers, Consumer, ::testing::ValuesIn(compilers()),
                         [](const auto& info) { return info.index == 0 ? std::string("gcc") : std::string("clang_libcxx"); });

}  // namespace
