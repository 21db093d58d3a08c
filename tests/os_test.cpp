// The I/O layer against the system's real calls, and the writers above it, in
// this process: no shell, no fork, no fault shim, so that the same program runs
// on Linux and, cross-built with MinGW-w64, on Windows (under Wine here).
// Names are UTF-8 throughout, as the tool takes them.
//   ambergel_os_tests [gtest options]
//   ambergel_os_tests --echo-args FILE WORD...   (the child of the quoting test)
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "names.hpp"
#include "os.hpp"
#include "table_unit.hpp"
#include "tree_unit.hpp"
#include "walk.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string self;  // this program, for the tests that run it again

// A fresh folder below the system's temporary folder, removed with its contents.
class Scratch {
public:
    Scratch() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("ambergel-os-test-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }
    // The path of a UTF-8 name below the folder.
    fs::path operator/(const std::string& rel) const { return path_ / os::path_of(rel); }
    std::string text() const { return os::text_of(path_); }

private:
    fs::path path_;
};

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << os::text_of(path);
}

std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name in a folder, as UTF-8.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(os::text_of(entry.path().filename()));
    return names;
}

os::Status status_of(const fs::path& path) {
    os::Status status;
    EXPECT_EQ(os::status_of(path, false, status), 0) << os::text_of(path);
    return status;
}

const std::string cafe = "caf\xc3\xa9.txt";
const std::string nihon = "\xe6\x97\xa5\xe6\x9c\xac";            // 日本
const std::string go = "\xe8\xaa\x9e.bin";                       // 語.bin
const std::string donnees = "donn\xc3\xa9" "es";                 // données

TEST(OsLayer, UtfEightNamesRoundTripThroughPaths) {
    for (const std::string& name : {cafe, nihon + "/" + go, std::string("plain"), donnees + "/sp ace"}) {
        EXPECT_EQ(os::text_of(os::path_of(name)), name);
        EXPECT_EQ(os::text_of(os::path_of(name).filename()), last_component(name));
    }
#if defined(_WIN32)
    EXPECT_EQ(os::path_of(cafe).native(), L"caf\u00e9.txt");  // one UTF-16 unit, not two bytes as letters
#endif
}

TEST(OsLayer, FilesByNameInAFolder) {
    const Scratch dir;
    os::Folder folder;
    ASSERT_EQ(os::open_folder(dir.text(), folder), 0);
    EXPECT_EQ(folder.path(), dir.text());

    os::File file;
    ASSERT_EQ(os::create_new(folder, cafe, file), 0);
    os::File again;
    EXPECT_EQ(os::create_new(folder, cafe, again), EEXIST);
    ASSERT_EQ(os::write_all(file, "hello", 5), 0);
    os::Status status;
    ASSERT_EQ(os::status(file, status), 0);
    EXPECT_EQ(status.kind, os::Kind::regular);
    EXPECT_EQ(status.stamp.size, 5);
    EXPECT_EQ(status.links, 1u);
    file.close();
    EXPECT_EQ(get(dir / cafe), "hello");

    // A second name is the same file; a rename over a name replaces what it held.
    ASSERT_EQ(os::link_at(folder, cafe, "second"), 0);
    os::Status first, second;
    ASSERT_EQ(os::status_at(folder, cafe, first), 0);
    ASSERT_EQ(os::status_at(folder, "second", second), 0);
    EXPECT_EQ(first.stamp.ino, second.stamp.ino);
    EXPECT_EQ(first.stamp.dev, second.stamp.dev);
    EXPECT_EQ(second.links, 2u);
    put(dir / "new", "new bytes");
    ASSERT_EQ(os::rename_at(folder, "new", cafe), 0);
    EXPECT_EQ(get(dir / cafe), "new bytes");
    EXPECT_EQ(get(dir / "second"), "hello");
    ASSERT_EQ(os::remove_at(folder, "second"), 0);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{cafe}));

    EXPECT_EQ(os::open_existing(folder, "missing", false, again), ENOENT);
    EXPECT_EQ(os::status_at(folder, "missing", status), ENOENT);
    EXPECT_EQ(os::remove_at(folder, "missing"), ENOENT);
    EXPECT_EQ(os::rename_at(folder, "missing", "other"), ENOENT);
    EXPECT_NE(os::open_folder(os::text_of(dir / cafe), folder), 0);  // a file is no folder
}

TEST(OsLayer, ListingGivesUtfEightNamesAndWhichAreFolders) {
    const Scratch dir;
    put(dir / cafe, "x");
    put(dir / (nihon + "/" + go), "y");
    put(dir / "empty", "");
    std::vector<os::Listed> listed;
    ASSERT_EQ(os::list_folder(dir.path(), listed), 0);
    std::map<std::string, bool> got;
    for (const os::Listed& entry : listed) got[entry.name] = entry.folder;
    EXPECT_EQ(got, (std::map<std::string, bool>{{cafe, false}, {nihon, true}, {"empty", false}}));

    os::Folder folder;
    ASSERT_EQ(os::open_folder(dir.text(), folder), 0);
    std::vector<std::string> names;
    ASSERT_EQ(os::list_names(folder, names), 0);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{cafe, nihon, "empty"}));

    listed.clear();
    EXPECT_EQ(os::list_folder(dir / "missing", listed), ENOENT);
    EXPECT_EQ(status_of(dir / nihon).kind, os::Kind::folder);
}

TEST(OsLayer, StampsMoveWithAWriteAndTheClockWaits) {
    const Scratch dir;
    put(dir / "f", "one");
    const os::Status before = status_of(dir / "f");
    os::wait_for_file_clock_past(before.stamp.mtime_ns);
    put(dir / "f", "two!");
    const os::Status after = status_of(dir / "f");
    EXPECT_EQ(after.stamp.ino, before.stamp.ino);
    EXPECT_EQ(after.stamp.size, 4);
    EXPECT_GT(after.stamp.mtime_ns, before.stamp.mtime_ns);

    os::wait_for_file_clock_past(after.stamp.mtime_ns);
    ASSERT_EQ(os::touch(dir / "f"), 0);
    EXPECT_GT(status_of(dir / "f").stamp.mtime_ns, after.stamp.mtime_ns);
    ASSERT_EQ(os::touch(dir / "made"), 0);  // created where missing
    EXPECT_EQ(status_of(dir / "made").stamp.size, 0);
}

TEST(OsLayer, ReadsAtAnOffsetLeaveThePosition) {
    const Scratch dir;
    put(dir / "f", "0123456789");
    os::File file;
    ASSERT_EQ(os::open_input(dir / "f", file), 0);
    char buffer[8] = {};
    std::size_t got = 0;
    ASSERT_EQ(os::read(file, buffer, 2, got), 0);
    EXPECT_EQ(std::string(buffer, got), "01");
    ASSERT_EQ(os::read_at(file, buffer, 3, 6, got), 0);
    EXPECT_EQ(std::string(buffer, got), "678");
    ASSERT_EQ(os::read(file, buffer, 3, got), 0);
    EXPECT_EQ(std::string(buffer, got), "234");
    ASSERT_EQ(os::read_at(file, buffer, 8, 10, got), 0);
    EXPECT_EQ(got, 0u);  // at the end
    EXPECT_EQ(os::open_input(dir / "missing", file), ENOENT);
}

TEST(OsLayer, ALockExcludesAnotherHandleUntilItCloses) {
    const Scratch dir;
    os::Folder folder;
    ASSERT_EQ(os::open_folder(dir.text(), folder), 0);
    os::File first, second;
    ASSERT_EQ(os::open_lock_file(folder, ".lock", first), 0);
    ASSERT_EQ(os::open_lock_file(folder, ".lock", second), 0);
    ASSERT_EQ(os::lock(first), 0);
    EXPECT_EQ(os::try_lock(second), EWOULDBLOCK);
    first.close();
    EXPECT_EQ(os::try_lock(second), 0);
}

TEST(OsLayer, ACommandGetsItsWordsAsTheyAreAndGivesItsStatus) {
    const Scratch dir;
    const std::vector<std::string> words = {"plain", "two words", "", "quote\"d", "trailing\\", "back\\\"slash",
                                            "a\\\\b c", cafe, "tab\there"};
    std::vector<std::string> command = {self, "--echo-args", os::text_of(dir / "args")};
    command.insert(command.end(), words.begin(), words.end());
    int status = -1;
    ASSERT_EQ(os::run_process(command, status), 0);
    EXPECT_EQ(status, 3);
    std::string expected;
    for (const std::string& word : words) expected += word + '\n';
    EXPECT_EQ(get(dir / "args"), expected);

    status = 0;
    EXPECT_EQ(os::run_process({os::text_of(dir / "no such program")}, status), 0);
    EXPECT_EQ(status, 127);
}

TEST(StemRule, SeparatorsOfThisSystem) {
    struct Case {
        const char* source;
        const char* stem;
    };
    const std::vector<Case> cases = {
        {"data/config.json", "config"},
        {"./a/b.tar.gz", "b.tar"},
#if defined(_WIN32)
        {"C:\\data\\config.json", "config"},
        {"C:config.json", "config"},
        {"..\\assets", "assets"},
        {"mixed/dir\\logo.png", "logo"},
#else
        {"C:\\data\\config.json", "C:\\data\\config"},  // a backslash is a name's own byte here
        {"dir\\name.txt", "dir\\name"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(unit_stem(c.source), c.stem) << c.source;
#if defined(_WIN32)
    EXPECT_EQ(join_path("C:\\out\\", "_a.hpp"), "C:\\out\\_a.hpp");
#endif
}

// The tree of the writers' tests: UTF-8 names, an empty file, a big one.
void make_tree(const Scratch& dir) {
    put(dir / ("tree/" + cafe), "caf\xc3\xa9\n");
    put(dir / ("tree/" + nihon + "/" + go), "nihon");
    put(dir / "tree/empty", "");
    std::string big(100 * 1024, '\0');
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    put(dir / ("tree/" + donnees + "/big.bin"), big);
}

TEST(Walk, GivesUtfEightPathsBelowTheRootRememberedOrNot) {
    const Scratch dir;
    make_tree(dir);
    const std::set<std::string> expected = {cafe, nihon + "/" + go, "empty", donnees + "/big.bin"};
    std::set<std::string> fresh;
    walk_dir(dir / "tree", [&](const fs::path& path, const std::string& rel, const os::Status& status) {
        fresh.insert(rel);
        EXPECT_EQ(path, dir / ("tree/" + rel));
        EXPECT_EQ(static_cast<std::size_t>(status.stamp.size), get(path).size());
    });
    EXPECT_EQ(fresh, expected);

    std::string memory;
    std::set<std::string> remembered;
    const auto walk = [&] {
        remembered.clear();
        walk_dir_remembered(
            dir / "tree", [&](const std::string& rel, const FileStamp&) { remembered.insert(rel); },
            {}, memory);
    };
    walk();
    EXPECT_EQ(remembered, expected);
    walk();  // from memory
    EXPECT_EQ(remembered, expected);
    std::set<std::string> grown = expected;
    grown.insert(nihon + "/late.txt");
    os::Status folder = status_of(dir / ("tree/" + nihon));
    os::wait_for_file_clock_past(folder.stamp.ctime_ns);
    put(dir / ("tree/" + nihon + "/late.txt"), "late");
    walk();
    EXPECT_EQ(remembered, grown);
}

// A scratch folder holding the tree of the writers' tests, and the folder its
// unit goes to, both as the tool takes them.
struct Embedding {
    Embedding() { make_tree(dir); }
    Scratch dir;
    std::string source = os::text_of(dir / "tree");
    std::string dest = os::text_of(dir / "gen");
};

// Every file below a folder: UTF-8 path -> its size and a digest of its bytes
// (short, for a failure's message).
std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::u8string rel = entry.path().lexically_relative(root).generic_u8string();
        const std::string bytes = get(entry.path());
        files[std::string(rel.begin(), rel.end())] =
            std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
}

struct Writer {
    const char* name;
    std::function<void(const std::string& source, const std::string& dest)> write;
};

std::vector<Writer> writers() {
    return {
        {"tree unit", [](const std::string& source, const std::string& dest) { generate_folder_code(source, dest, true); }},
        {"table unit",
         [](const std::string& source, const std::string& dest) {
             TableRequest request;
             request.source = source;
             request.dest_folder = dest;
             request.tree = true;
             request.silent = true;
             request.code_file = "_tree_code.cpp";
             generate_table_code(request);
         }},
    };
}

TEST(Writers, AnUnchangedRerunKeepsTheFilesAndAChangedOneReplacesThemWhole) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        const Embedding embedding;
        const Scratch& dir = embedding.dir;
        const std::string &source = embedding.source, &dest = embedding.dest;
        writer.write(source, dest);
        const std::map<std::string, std::string> first = files_below(dir / "gen");
        ASSERT_GE(first.size(), 2u);
        ASSERT_EQ(first.count("_tree.cpp"), 1u);
        EXPECT_NE(get(dir / "gen/_tree.cpp").find(cafe), std::string::npos);
        std::map<std::string, os::Status> before;
        for (const auto& [name, bytes] : first) before[name] = status_of(dir / ("gen/" + name));

        writer.write(source, dest);
        EXPECT_EQ(files_below(dir / "gen"), first);
        for (const auto& [name, status] : before)
            EXPECT_EQ(status_of(dir / ("gen/" + name)).stamp, status.stamp) << name << " was written again";

        put(dir / ("tree/" + cafe), "changed");
        writer.write(source, dest);
        const std::map<std::string, std::string> changed = files_below(dir / "gen");
        EXPECT_EQ(changed.size(), first.size()) << "a temporary was left behind";
        EXPECT_NE(changed, first);
    }
}

// A read-only unit is replaced as any other, as a rename over it does on POSIX
// (Windows refuses until the attribute is off), and again the next time; with
// both files of the pair to replace, the first one's backup, read-only too, is
// removed once both are in.
TEST(Writers, AReadOnlyUnitIsReplacedAsAnyOther) {
    const Embedding embedding;
    const Scratch& dir = embedding.dir;
    const std::string &source = embedding.source, &dest = embedding.dest;
    generate_folder_code(source, dest, true);
    const std::map<std::string, std::string> written = files_below(dir / "gen");
    for (int round = 0; round < 2; ++round) {
        for (const char* name : {"gen/_tree.hpp", "gen/_tree.cpp"}) {
            fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
            put(dir / name, "an old unit file");
            fs::permissions(dir / name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        generate_folder_code(source, dest, true);
        EXPECT_EQ(files_below(dir / "gen"), written) << "round " << round;
    }
}

// A temporary that a killed run left is removed by the next run that writes in
// its folder; one that a live run holds locked stays.
TEST(Writers, TheNextRunRemovesTemporariesNoRunHolds) {
    const Embedding embedding;
    const Scratch& dir = embedding.dir;
    const std::string &source = embedding.source, &dest = embedding.dest;
    generate_folder_code(source, dest, true);
    put(dir / "gen/.ambergel-00000000000000aa.tmp", "left by a killed run");
    put(dir / "gen/.ambergel-00000000000000bb.tmp", "a live run's");
    put(dir / "gen/.ambergel-notatemp.tmp", "not one of ours");
    os::Folder folder;
    ASSERT_EQ(os::open_folder(dest, folder), 0);
    os::File live;
    ASSERT_EQ(os::open_existing(folder, ".ambergel-00000000000000bb.tmp", true, live), 0);
    ASSERT_EQ(os::lock(live), 0);
    put(dir / ("tree/" + cafe), "changed");
    generate_folder_code(source, dest, true);
    const std::set<std::string> names = names_in(dir / "gen");
    EXPECT_EQ(names.count(".ambergel-00000000000000aa.tmp"), 0u);
    EXPECT_EQ(names.count(".ambergel-00000000000000bb.tmp"), 1u);
    EXPECT_EQ(names.count(".ambergel-notatemp.tmp"), 1u);
}

#if defined(_WIN32)
// A unit file that another program holds open without sharing its deletion
// (as an editor or a compiler may) cannot be replaced: the run fails naming it,
// and the old pair stays whole, with no temporary left beside it.
TEST(Writers, ARenameThatFailsKeepsTheOldPair) {
    const Embedding embedding;
    const Scratch& dir = embedding.dir;
    const std::string &source = embedding.source, &dest = embedding.dest;
    generate_folder_code(source, dest, true);
    // Both files differ from the new text, so the header goes in first and must
    // be put back when the source cannot follow.
    put(dir / "gen/_tree.hpp", "an old header");
    const std::map<std::string, std::string> first = files_below(dir / "gen");
    put(dir / ("tree/" + cafe), "changed");
    {
        const HANDLE held = ::CreateFileW((dir / "gen/_tree.cpp").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        try {
            generate_folder_code(source, dest, true);
            ADD_FAILURE() << "the run replaced a file held open";
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot write file"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("_tree.cpp"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("back failed"), std::string::npos) << e.what();
        }
        ::CloseHandle(held);
    }
    EXPECT_EQ(files_below(dir / "gen"), first);
    generate_folder_code(source, dest, true);
    EXPECT_NE(files_below(dir / "gen"), first);
    EXPECT_EQ(files_below(dir / "gen").size(), first.size());
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::arguments(argc, argv);
    if (args.size() >= 3 && args[1] == "--echo-args") {
        std::ofstream out(os::path_of(args[2]), std::ios::binary);
        for (std::size_t i = 3; i < args.size(); ++i) out << args[i] << '\n';
        return 3;
    }
    self = args.front();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
