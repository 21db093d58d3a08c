// The walk of a tree that remembers what it saw: it gives what a fresh walk gives
// after every change that moves a folder, and lists only the folders that moved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "support.hpp"
#include "walk.hpp"

namespace {

using Seen = std::map<std::string, std::pair<std::uint64_t, std::int64_t>>;  // rel -> inode, size

Seen fresh(const fs::path& root) {
    Seen seen;
    walk_dir(root, [&](const fs::path&, const std::string& rel, const os::Status& status) {
        seen[rel] = {status.stamp.ino, status.stamp.size};
    });
    return seen;
}

Seen remembered(const fs::path& root, std::string& memory, std::set<std::string>* folders = nullptr) {
    Seen seen;
    walk_dir_remembered(
        root, [&](const std::string& rel, const FileStamp& stamp) { seen[rel] = {stamp.ino, stamp.size}; },
        [&](const fs::path& folder) {
            if (folders) folders->insert(folder.lexically_relative(root).string());
        },
        memory);
    return seen;
}

TEST(Walk, RememberedWalkSeesWhatMovesAFolder) {
    struct Case {
        const char* what;
        const char* change;  // a shell command run in the test folder
    };
    const Case cases[] = {
        {"a file added to a folder whose time is set back",
         "touch -r tree/a ref && echo new > tree/a/new && touch -r ref tree/a"},
        {"a file removed", "rm tree/a/b/f"},
        {"a file renamed", "mv tree/a/b/f tree/a/b/g"},
        {"a file replaced by another", "echo other > tree/x && mv tree/x tree/a/b/f"},
        {"a folder added with files", "mkdir -p tree/a/new/deep && echo d > tree/a/new/deep/d"},
        {"a folder removed", "rm -r tree/c"},
        {"the tree replaced by a copy that kept its times", "cp -a tree copy && rm -r tree && mv copy tree"},
        {"a link that dangled now leads to a file", "echo late > tree/late && ln -sf late tree/a/link"},
        {"the target of a dangling link appears outside the tree", "echo late > outside/late"},
        {"an edit in place, in a folder that did not change", "echo longer > tree/a/b/f"},
        {"a same-size rewrite whose time was put back", "touch -r tree/a/b/f ref && echo F > tree/a/b/f && touch -r ref tree/a/b/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "tree/a/b");
        fs::create_directories(dir / "tree/c");
        write_file(dir / "tree/a/b/f", "f");
        write_file(dir / "tree/c/g", "g");
        write_file(dir / "tree/top", "top");
        fs::create_symlink("gone", dir / "tree/a/link");
        fs::create_directories(dir / "outside");
        fs::create_symlink("../../outside/late", dir / "tree/a/far");
        std::string memory;
        EXPECT_EQ(remembered(dir / "tree", memory), fresh(dir / "tree"));
        ASSERT_EQ(run_shell(c.change, dir.path()).status, 0);
        EXPECT_EQ(remembered(dir / "tree", memory), fresh(dir / "tree"));
        // And from the memory of that walk, again the same.
        EXPECT_EQ(remembered(dir / "tree", memory), fresh(dir / "tree"));
    }
}

// A folder that did not move is not listed again, but its files are looked at
// again: an edit in place is seen. A memory of another root, or of no known
// form, is not used.
TEST(Walk, RememberedWalkSeesEditsInPlaceAndUsesOnlyItsOwnMemory) {
    TempDir dir;
    fs::create_directories(dir / "tree/a");
    write_file(dir / "tree/a/f", "f");
    std::string memory;
    remembered(dir / "tree", memory);
    write_file(dir / "tree/a/f", "longer now");
    EXPECT_EQ(remembered(dir / "tree", memory).at("a/f").second, 10);
    for (const std::string& other : {std::string("ambergel-walk 3 4:/elsewhere\n"), memory.substr(0, memory.size() - 3),
                                     std::string("nonsense")}) {
        std::string copy = other;
        EXPECT_EQ(remembered(dir / "tree", copy), fresh(dir / "tree"));
    }
}

}  // namespace
