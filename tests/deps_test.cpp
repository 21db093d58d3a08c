// The companion ambergel-deps: what its depfile spells and links, the link folder
// it may clean, and files that are whole or absent after a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support.hpp"

namespace {

RunResult run_deps(const std::vector<std::string>& args, const fs::path& cwd) {
    std::string command = shell_quote(AMBERGEL_DEPS_BIN);
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    return run_shell(command, cwd);
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

TEST(Deps, EntriesAreSpelledForNinjaOrLinked) {
    TempDir dir;
    fs::create_directories(dir / "src");
    const std::string plain[] = {"pa(re)n{s}!@=,+~-.txt", "sp ace", "\xc3\xa9t\xc3\xa9"};
    const std::string linked[] = {"dol$lar", "hash#x", "back\\slash", "co:lon", "quo'te", "amp&x", "br[a]ck", "pct%"};
    for (const std::string& name : plain) write_file(dir / "src" / name, "x");
    for (const std::string& name : linked) write_file(dir / "src" / name, "x");
    ASSERT_EQ(run_deps({"depfile", "out.d", "t$a#r g:et", "links", "src"}, dir.path()).status, 0);
    const std::string text = read_file(dir / "out.d");
    EXPECT_EQ(text.rfind("t$$a\\#r\\ g\\:et: \\\n", 0), 0u) << text;
    EXPECT_NE(text.find("/src/pa(re)n{s}!@=,+~-.txt \\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/src/sp\\ ace \\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/src/\xc3\xa9t\xc3\xa9"), std::string::npos) << text;
    for (const std::string& name : linked) EXPECT_EQ(text.find(name), std::string::npos) << name;
    // Links are written relative, as LINKDIR was given, one for each linked name.
    std::size_t links = 0;
    for (std::size_t at = 0; (at = text.find("\n  links/", at)) != std::string::npos; ++at) ++links;
    EXPECT_EQ(links, std::size(linked));
    EXPECT_EQ(listing(dir / "links").size(), std::size(linked));
}

// The link folder is the companion's own: anything else in it, or a folder inside
// the tree, is refused before anything is removed or written.
TEST(Deps, LinkFolderThatHoldsOtherFilesIsRefused) {
    struct Case {
        const char* link_dir;
        const char* message;
    };
    const Case cases[] = {
        {"gen", "holds gen/"},
        {"src", "lies inside the tree"},
        {"src/sub", "lies inside the tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link_dir);
        TempDir dir;
        fs::create_directories(dir / "src/sub");
        write_file(dir / "src/we$ird;name.txt", "data");
        write_file(dir / "src/sub/0", "a file named like a link");
        fs::create_directories(dir / "gen/full");
        write_file(dir / "gen/_src.cpp", "unit");
        write_file(dir / "gen/full/x", "x");
        const auto src_before = listing(dir / "src"), gen_before = listing(dir / "gen");
        const RunResult r = run_deps({"depfile", "out.d", "gen/_src.cpp", c.link_dir, "src"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(listing(dir / "src"), src_before);
        EXPECT_EQ(listing(dir / "gen"), gen_before);
        EXPECT_EQ(read_file(dir / "src/sub/0"), "a file named like a link");
        EXPECT_FALSE(fs::exists(dir / "out.d"));
    }
}

TEST(Deps, StaleLinksGoAndTheRestStay) {
    TempDir dir;
    fs::create_directories(dir / "src");
    write_file(dir / "src/a$1", "a");
    write_file(dir / "src/b$2", "b");
    ASSERT_EQ(run_deps({"depfile", "out.d", "t", "links", "src"}, dir.path()).status, 0);
    EXPECT_EQ(listing(dir / "links"), (std::set<std::string>{"0", "1"}));
    fs::remove(dir / "src/b$2");
    ASSERT_EQ(run_deps({"depfile", "out.d", "t", "links", "src"}, dir.path()).status, 0);
    EXPECT_EQ(listing(dir / "links"), std::set<std::string>{"0"});
    EXPECT_EQ(listing(dir / "src"), std::set<std::string>{"a$1"});
}

// On a full disk the depfile and the stamp are as they were, with no partial
// temporary beside them, and the error names the real cause.
TEST(Deps, FullDiskLeavesNoPartialFile) {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const SmallDisk small(dir / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << small.why();
    fs::create_directories(dir / "src");
    write_file(dir / "src/f", "f");
    ASSERT_EQ(run_deps({"depfile", "small/x.d", "t", "links", "src"}, dir.path()).status, 0);
    ASSERT_EQ(run_deps({"stamp", "small/x.stamp", "src"}, dir.path()).status, 0);
    const std::string depfile = read_file(dir / "small/x.d"), stamp = read_file(dir / "small/x.stamp");
    // Enough entries for a depfile larger than the disk, and a disk that is full.
    for (int i = 0; i < 2000; ++i) write_file(dir / "src" / ("a-rather-long-file-name-" + std::to_string(i)), "");
    ASSERT_NE(run_shell("cat /dev/zero > small/filler 2>/dev/null", dir.path()).status, 0);

    const RunResult deps = run_deps({"depfile", "small/x.d", "t", "links", "src"}, dir.path());
    EXPECT_EQ(deps.status, 1);
    EXPECT_NE(deps.err.find("No space left on device"), std::string::npos) << deps.err;
    const RunResult stamped = run_deps({"stamp", "small/x.stamp", "src"}, dir.path());
    EXPECT_EQ(stamped.status, 1);
    EXPECT_NE(stamped.err.find("No space left on device"), std::string::npos) << stamped.err;
    EXPECT_EQ(read_file(dir / "small/x.d"), depfile);
    EXPECT_EQ(read_file(dir / "small/x.stamp"), stamp);
    EXPECT_EQ(listing(dir / "small"), (std::set<std::string>{"filler", "x.d", "x.stamp"}));
}

}  // namespace
