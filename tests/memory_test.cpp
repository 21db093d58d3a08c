// The walk and the sort over the in-memory disk of os_memory.hpp: which folders
// a run lists, what it sees, and what it does about a change made at an exact
// point of it, with no real disk, no clock and no process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "os_memory.hpp"
#include "partition.hpp"
#include "sources.hpp"
#include "tree_plan.hpp"
#include "tree_sort.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

namespace {

class MemoryDisk : public ::testing::Test {
protected:
    void SetUp() override {
        memory_disk::reset();
        memory_disk::put_file("/t/a.txt", "a");
        memory_disk::put_file("/t/b/c.txt", "cc");
        memory_disk::put_file("/t/b/d/e.txt", "eee");
        memory_disk::put_link("/t/link-to-file", "a.txt");
        memory_disk::put_link("/t/link-to-folder", "b");
        memory_disk::put_link("/t/dangling", "/nowhere");
    }
    void TearDown() override { memory_disk::after_listing({}); }

    // The folders listed from here on.
    std::vector<std::string> listed_since(std::size_t from) const {
        return {memory_disk::listed().begin() + static_cast<std::ptrdiff_t>(from), memory_disk::listed().end()};
    }
};

using Seen = std::vector<std::pair<std::string, std::int64_t>>;  // rel, size, in visit order

TEST_F(MemoryDisk, WalkFollowsLinksToFilesOnlyAndSkipsDanglingOnes) {
    Seen files;
    std::vector<std::string> folders;
    walk_dir(
        "/t", [&](const fs::path&, const std::string& rel, const os::Status& status) { files.emplace_back(rel, status.stamp.size); },
        [&](const fs::path& folder) { folders.push_back(folder.generic_string()); });
    EXPECT_EQ(files, (Seen{{"a.txt", 1}, {"b/c.txt", 2}, {"b/d/e.txt", 3}, {"link-to-file", 1}}));
    EXPECT_EQ(folders, (std::vector<std::string>{"/t/b", "/t/b/d"}));
}

TEST_F(MemoryDisk, RememberedWalkListsOnlyTheFoldersThatMoved) {
    std::string memory;
    const auto walk = [&] {
        Seen files;
        walk_dir_remembered(
            "/t", [&](const std::string& rel, const FileStamp& stamp) { files.emplace_back(rel, stamp.size); },
            {}, memory);
        return files;
    };
    const Seen first = {{"a.txt", 1}, {"b/c.txt", 2}, {"b/d/e.txt", 3}, {"link-to-file", 1}};  // as the paths sort
    EXPECT_EQ(walk(), first);
    EXPECT_EQ(memory_disk::listed(), (std::vector<std::string>{"/t", "/t/b", "/t/b/d"}));

    std::size_t from = memory_disk::listed().size();
    EXPECT_EQ(walk(), first);
    EXPECT_EQ(listed_since(from), std::vector<std::string>{}) << "an unmoved folder was listed again";

    // An edit in place moves no folder: it is seen by a stat, without a listing.
    from = memory_disk::listed().size();
    memory_disk::put_file("/t/b/c.txt", "longer");
    EXPECT_EQ(walk(), (Seen{{"a.txt", 1}, {"b/c.txt", 6}, {"b/d/e.txt", 3}, {"link-to-file", 1}}));
    EXPECT_EQ(listed_since(from), std::vector<std::string>{});

    // A dangling link whose target appears moves no folder of the tree: the
    // folder that holds it is listed again.
    from = memory_disk::listed().size();
    memory_disk::put_file("/nowhere", "now");
    EXPECT_EQ(walk(), (Seen{{"a.txt", 1}, {"b/c.txt", 6}, {"b/d/e.txt", 3}, {"dangling", 3}, {"link-to-file", 1}}));
    EXPECT_EQ(listed_since(from), std::vector<std::string>{"/t"});
    memory_disk::remove("/nowhere");
    EXPECT_EQ(walk(), (Seen{{"a.txt", 1}, {"b/c.txt", 6}, {"b/d/e.txt", 3}, {"link-to-file", 1}}));

    from = memory_disk::listed().size();
    memory_disk::put_file("/t/b/new.txt", "new!");
    EXPECT_EQ(walk(), (Seen{{"a.txt", 1}, {"b/c.txt", 6}, {"b/d/e.txt", 3}, {"b/new.txt", 4}, {"link-to-file", 1}}));
    EXPECT_EQ(listed_since(from), std::vector<std::string>{"/t/b"});

    from = memory_disk::listed().size();
    memory_disk::remove("/t/b/d");
    EXPECT_EQ(walk(), (Seen{{"a.txt", 1}, {"b/c.txt", 6}, {"b/new.txt", 4}, {"link-to-file", 1}}));
    EXPECT_EQ(listed_since(from), std::vector<std::string>{"/t/b"});

    // A memory of another root is not trusted.
    memory_disk::put_file("/u/x", "x");
    std::string other = memory;
    walk_dir_remembered("/u", [](const std::string&, const FileStamp&) {}, {}, other);
    EXPECT_EQ(memory_disk::listed().back(), "/u");
}

// A level of many folders is looked at side by side: the remembered walk then
// gives what the plain walk gives, in its own order, and lists each folder once.
TEST_F(MemoryDisk, AWideLevelIsLookedAtSideBySideAndSeenWhole) {
    for (int f = 0; f < 200; ++f)
        for (int i = 0; i < 2; ++i) memory_disk::put_file("/w/" + std::to_string(f) + "/" + std::to_string(i), "x");
    std::set<std::string> plain, remembered;
    walk_dir("/w", [&](const fs::path&, const std::string& rel, const os::Status&) { plain.insert(rel); });
    const std::size_t from = memory_disk::listed().size();
    std::string memory;
    walk_dir_remembered(
        "/w", [&](const std::string& rel, const FileStamp&) { remembered.insert(rel); }, {}, memory);
    EXPECT_EQ(plain.size(), 400u);
    EXPECT_EQ(remembered, plain);
    const std::vector<std::string> listed = listed_since(from);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), 201u);
    EXPECT_EQ(listed.size(), 201u);
}

// Several sources walked as one tree: each file by its name in the unit, each
// folder remembered apart, each name found on disk again, and a name that two
// sources come to give refused.
TEST_F(MemoryDisk, SeveralSourcesAreWalkedRememberedAndFoundAgain) {
    memory_disk::put_file("/u/index.html", "u");
    memory_disk::put_file("/u/js/app.js", "js");
    memory_disk::put_file("/LICENSE", "MIT");
    const std::vector<UnitSource> sources = {{"/t/b", "", {}}, {"/u", "", {}}, {"/LICENSE", "", {}}, {"/t/b/d", "static", {}}};
    const auto memory_of = [](std::size_t n) { return fs::path("/m/walk" + std::to_string(n)); };
    const auto walk = [&] {
        std::set<std::string> seen;
        for (auto& [file, memory] : walk_sources_remembered(
                 sources, memory_of, [&](const std::string& rel, const FileStamp&, std::size_t) { seen.insert(rel); }))
            memory_disk::put_file(os::text_of(file), memory);
        return seen;
    };
    const std::set<std::string> names = {"LICENSE", "c.txt", "d/e.txt", "index.html", "js/app.js", "static/e.txt"};
    EXPECT_EQ(walk(), names);
    const std::size_t from = memory_disk::listed().size();
    EXPECT_EQ(walk(), names);
    EXPECT_EQ(listed_since(from), std::vector<std::string>{}) << "an unmoved folder of a source was listed again";

    const std::vector<fs::path> paths =
        sourced_paths(sources, {"LICENSE", "c.txt", "d/e.txt", "index.html", "js/app.js", "static/e.txt", "gone"});
    EXPECT_EQ(paths, (std::vector<fs::path>{"/LICENSE", "/t/b/c.txt", "/t/b/d/e.txt", "/u/index.html", "/u/js/app.js",
                                            "/t/b/d/e.txt", ""}));

    memory_disk::put_file("/u/c.txt", "clash");
    try {
        walk();
        ADD_FAILURE() << "two sources of one name were walked";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "two sources give the path c.txt: /t/b and /u");
    }
}

// A tree of 12 files in 3 folders, planned into parts of 2 (table form), and
// sorted as a build's check sorts it.
class MemorySort : public ::testing::Test {
protected:
    void SetUp() override {
        memory_disk::reset();
        for (const char* folder : {"x", "y", "z"})
            for (int i = 0; i < 4; ++i) memory_disk::put_file(std::string("/t/") + folder + "/" + std::to_string(i), "1");
        PlanRequest request;
        request.plan.form = PartForm::table;
        request.plan.part_size = 2;
        request.source = "/t";
        request.plan_file = "/b/plan";
        request.plan.resize = "/b/resize";
        request.plan.prefix = "ambergel_t_part";
        request.plan.stem = "t";
        request.plan.dest = "/b/gen";
        ASSERT_GT(plan_tree(request).size(), 1u);
    }
    void TearDown() override { memory_disk::after_listing({}); }

    void sort() { sort_tree("/b/plan", "/t", "/b/parts"); }

    // Every part's stamp, in the order of the parts.
    std::vector<std::string> stamps() const {
        const PartitionPlan plan = read_plan("/b/plan");
        std::vector<std::string> all;
        for (std::size_t n = 0; n < plan.parts(); ++n)
            all.push_back(memory_disk::bytes_of("/b/parts/ambergel_t_part" + std::to_string(n) + ".stamp"));
        return all;
    }

    // Every path the part lists hold.
    std::set<std::string> listed_files() const {
        const PartitionPlan plan = read_plan("/b/plan");
        std::set<std::string> files;
        for (std::size_t n = 0; n < plan.parts(); ++n) {
            const std::string list = memory_disk::bytes_of("/b/parts/ambergel_t_part" + std::to_string(n) + ".list");
            for (const std::string& rel : list_rels(list)) files.insert(rel);
        }
        return files;
    }

    static std::vector<std::string> list_rels(const std::string& list) {
        return parse_part_list(list).value_or(std::vector<std::string>());
    }
};

TEST_F(MemorySort, AFileAddedWhileTheTreeIsSortedIsNotLost) {
    sort();
    ASSERT_EQ(listed_files().size(), 12u);

    // Just after the sort looked at y, a file lands there: this sort's lists
    // miss it, and the next one, whose walk lists y again, holds it.
    memory_disk::put_file("/t/y/trigger", "1");
    bool added = false;
    memory_disk::after_listing([&](const std::string& folder) {
        if (!added && folder == "/t/y") {
            added = true;
            memory_disk::put_file("/t/y/late", "1");
        }
    });
    sort();
    ASSERT_TRUE(added);
    EXPECT_EQ(listed_files().count("y/late"), 0u);

    memory_disk::after_listing({});
    const std::vector<std::string> before = stamps();
    sort();
    EXPECT_EQ(listed_files().count("y/late"), 1u);
    EXPECT_EQ(listed_files().size(), 14u);
    EXPECT_NE(stamps(), before);
}

TEST_F(MemorySort, AnUnchangedTreeIsSortedFromMemoryAndKeepsItsStamps) {
    sort();
    sort();  // past any racy state
    const std::vector<std::string> before = stamps();
    const std::size_t from = memory_disk::listed().size();
    sort();
    EXPECT_EQ(stamps(), before);
    for (std::size_t i = from; i < memory_disk::listed().size(); ++i)
        EXPECT_EQ(memory_disk::listed()[i].rfind("/t", 0), std::string::npos) << "listed " << memory_disk::listed()[i];
}

// A file written in the sort's own clock tick may be written again in that tick
// with no time moving: the sort returns only once the clock has passed every
// time it saw, so that a part's run, which comes after it, reads the state it
// recorded, and a later write moves a time. The next sort rewrites no stamp.
TEST_F(MemorySort, TheSortOutwaitsTheTickOfWhatItSaw) {
    memory_disk::after_listing([](const std::string& folder) {
        if (folder == "/t/z") memory_disk::put_file("/t/z/3", "2");
    });
    sort();
    memory_disk::after_listing({});
    os::Status written;
    ASSERT_EQ(os::status_of("/t/z/3", true, written), 0);
    EXPECT_GT(os::file_clock_now(), written.stamp.mtime_ns);
    const std::vector<std::string> first = stamps();
    sort();
    EXPECT_EQ(stamps(), first);
}

}  // namespace
