// Failures of reading and writing: exit 1, one error line, and no unit changed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include <sys/stat.h>

#include "support.hpp"

namespace {

// Lists hidden entries too and does not descend into subfolders, so a leftover lock or temporary
// file in the folder breaks an exact comparison. The set makes the result independent of directory
// order.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Shared check for a failed run. The reason and path are searched for separately in the error
// text, so callers may pass fragments and their order does not matter.
void expect_failure(const RunResult& r, const std::string& reason, const std::string& path) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    // Exactly one newline: a message spread over two lines fails, and so does one with no line
    // end.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Failure, UnreadableSourceWritesNoUnit) {
    TempDir dir;
    write_file(dir / "secret.bin", "data");
    ::chmod((dir / "secret.bin").c_str(), 0);
    // The destination is open to everybody, so the source file is the only thing here that can
    // refuse access.
    fs::create_directory(dir / "gen");
    ::chmod((dir / "gen").c_str(), 0777);
    // The last argument runs the tool as another user. Root passes over mode bits, so a file with
    // mode 0 would still be readable to it.
    expect_failure(run_tool({"secret.bin", "gen"}, dir.path(), true), "Permission denied", "secret.bin");
    EXPECT_EQ(names_in(dir / "gen"), std::set<std::string>{});
}

TEST(Failure, UnwritableDestinationKeepsThePreviousUnit) {
    TempDir dir;
    write_file(dir / "in.txt", "old");
    ASSERT_EQ(run_tool({"-s", "in.txt", "gen"}, dir.path()).status, 0);
    const auto before = snapshot(dir / "gen");
    // The content has to differ from the first run, because an up-to-date unit succeeds even in a
    // read-only folder.
    write_file(dir / "in.txt", "new");
    ::chmod((dir / "gen").c_str(), 0555);
    // The path stops before the extension, so the error may name either _in.cpp or _in.hpp.
    expect_failure(run_tool({"in.txt", "gen"}, dir.path(), true), "Permission denied", "gen/_in.");
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
}

// A rerun that keeps both files needs no lock, so an up-to-date unit in a folder
// where no lock file can be made is a success; the files stay as they were.
TEST(Failure, UpToDateUnitInAReadOnlyFolderNeedsNoLock) {
    TempDir dir;
    write_file(dir / "in.txt", "same");
    ASSERT_EQ(run_tool({"-s", "in.txt", "gen"}, dir.path()).status, 0);
    struct stat before{};
    ::stat((dir / "gen/_in.cpp").c_str(), &before);
    ::chmod((dir / "gen").c_str(), 0555);
    const RunResult r = run_tool({"-s", "in.txt", "gen"}, dir.path(), true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat after{};
    ::stat((dir / "gen/_in.cpp").c_str(), &after);
    // Replacing the file by a rename would change the inode; rewriting it in place would keep the
    // inode but touch the modification time. The two checks together cover both.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
}

// A lock file that is a folder (or a link) fails the run, naming the lock file.
TEST(Failure, LockFileInTheWayIsNamed) {
    TempDir dir;
    write_file(dir / "in.txt", "data");
    fs::create_directories(dir / "gen/.ambergel.lock");
    expect_failure(run_tool({"in.txt", "gen"}, dir.path()), "cannot lock directory", "[gen/.ambergel.lock]");
    // The folder is empty, so a plain remove frees the name for the link that takes its place.
    fs::remove(dir / "gen/.ambergel.lock");
    fs::create_symlink("elsewhere", dir / "gen/.ambergel.lock");
    expect_failure(run_tool({"in.txt", "gen"}, dir.path()), "cannot lock directory", "[gen/.ambergel.lock]");
    // The link is relative to gen, so creating a lock file through it would leave gen/elsewhere
    // behind.
    EXPECT_FALSE(fs::exists(dir / "gen/elsewhere"));
}

// A destination that is a dangling link is named with where it points.
TEST(Failure, DestinationThatIsADanglingLinkIsNamed) {
    TempDir dir;
    write_file(dir / "in.txt", "data");
    fs::create_symlink("gone/away", dir / "gen");
    expect_failure(run_tool({"in.txt", "gen"}, dir.path()), "a dangling link stands there, pointing to",
                   "[gen] [gone/away]");
    // Creating the destination through the link would have made this folder.
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// A folder that may be written and searched but not listed: Linux opens it for
// lookups only; plain POSIX has no such opening and refuses it.
TEST(Failure, FolderThatCannotBeListed) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to run the tool as another user";
    TempDir dir;
    write_file(dir / "in.txt", "x");
    fs::create_directory(dir / "gen");
    ::chmod((dir / "gen").c_str(), 0333);
    const RunResult r = run_tool({"-s", "in.txt", "gen"}, dir.path(), true);
    ::chmod((dir / "gen").c_str(), 0777);
    if (AMBERGEL_PORTABLE_BUILD) {
        expect_failure(r, "cannot open directory: Permission denied", "gen");
        EXPECT_EQ(names_in(dir / "gen"), std::set<std::string>{});
    } else {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
        // The input is the single byte x, hence a length of 1.
        EXPECT_NE(read_file(dir / "gen/_in.cpp").find("filedata_len = 1;"), std::string::npos);
    }
}

TEST(Failure, FolderInTheWayOfAUnitFile) {
    TempDir dir;
    write_file(dir / "in.txt", "x");
    // A folder holds the name of the unit's source file, so no regular file can be put there. The
    // header must then stay as it was, or the unit would be half updated.
    fs::create_directories(dir / "gen/_in.cpp");
    write_file(dir / "gen/_in.hpp", "previous header");
    expect_failure(run_tool({"in.txt", "gen"}, dir.path()), "Is a directory", "gen/_in.cpp");
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
    EXPECT_EQ(read_file(dir / "gen/_in.hpp"), "previous header");
}

TEST(Failure, DiskFullKeepsThePreviousUnit) {
    TempDir dir;
    const SmallDisk small(dir / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << small.why();

    write_file(dir / "in.bin", "small");
    ASSERT_EQ(run_tool({"-s", "in.bin", "small/gen"}, dir.path()).status, 0);
    const auto before = snapshot(dir / "small/gen");
    // The input alone is 65536 bytes, the whole size of the disk, so its longer text form cannot
    // fit, while the five bytes of the first run do.
    write_file(dir / "in.bin", std::string(64 * 1024, 'x'));  // about 400 KiB of text
    expect_failure(run_tool({"in.bin", "small/gen"}, dir.path()), "No space left on device", "small/gen/_in.cpp");
    EXPECT_TRUE(same_files(snapshot(dir / "small/gen"), before));
    EXPECT_EQ(names_in(dir / "small/gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
}

TEST(Failure, TreeThatCannotBeWalkedOrReadWritesNoUnit) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& tree)> make;
        // True where the failure rests on mode bits, which root ignores; a loop of links fails for
        // every user.
        bool as_nobody;
        std::string reason;
        std::string path;
    };
    const Case cases[] = {
        {"closed subfolder", [](const fs::path& t) {
             fs::create_directories(t / "closed");
             write_file(t / "closed/f", "f");
             ::chmod((t / "closed").c_str(), 0);
         }, true, "Permission denied", "tree/closed"},
        {"unreadable file", [](const fs::path& t) {
             write_file(t / "locked.bin", "f");
             ::chmod((t / "locked.bin").c_str(), 0);
         }, true, "Permission denied", "tree/locked.bin"},
        {"loop of links", [](const fs::path& t) {
             // l1 leads to l2 and l2 back to l1, so resolving either never ends at a file. The
             // expected path is just tree/l because either link may be met first.
             fs::create_symlink("l2", t / "l1");
             fs::create_symlink("l1", t / "l2");
         }, false, "Too many levels of symbolic links", "tree/l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "tree");
        // A readable file stands beside the bad entry in each case, so a tool that wrote units for
        // what it could read would leave names in gen.
        write_file(dir / "tree/ok.txt", "ok");
        c.make(dir / "tree");
        fs::create_directory(dir / "gen");
        ::chmod((dir / "gen").c_str(), 0777);
        expect_failure(run_tool({"tree", "gen"}, dir.path(), c.as_nobody), c.reason, c.path);
        EXPECT_EQ(names_in(dir / "gen"), std::set<std::string>{});
    }
}

}  // namespace
