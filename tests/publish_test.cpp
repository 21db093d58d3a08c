// Publishing a unit with faults put into the system calls under it, in this
// process (the tests' double of those calls): every way a file goes in gives the
// same unit and leaves nothing else, and a failure at any step leaves the earlier
// unit exactly as it was.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

#include "file_unit.hpp"
#include "os_faults.hpp"
#include "support.hpp"
#include "tree_unit.hpp"

namespace {

using os_faults::Faults;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
    return bytes;
}

// The unit of `source` (a file or a folder) into `dest`, as the tool writes it.
void generate(const fs::path& source, const fs::path& dest) {
    if (fs::is_directory(source))
        generate_folder_code(source.string(), dest.string(), true);
    else
        generate_file_code(source.string(), dest.string(), true);
}

// What the unit of `source` is, written afresh with no fault.
std::map<std::string, std::string> fresh_unit(const fs::path& source, const fs::path& dest) {
    os_faults::faults().reset();
    generate(source, dest);
    return snapshot(dest);
}

// The message of the filesystem_error that publishing `source` into `dest` throws.
std::string failure_of(const fs::path& source, const fs::path& dest) {
    try {
        generate(source, dest);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

class InProcess : public ::testing::Test {
protected:
    void SetUp() override { os_faults::faults().reset(); }
    void TearDown() override { os_faults::faults().reset(); }
};

// The file x.bin and the tree x/ give units named alike whose two files both differ.
void file_and_tree(const TempDir& dir, const std::string& stem) {
    write_file(dir / (stem + ".bin"), "file");
    fs::create_directories(dir / stem / "sub");
    write_file(dir / stem / "sub/f", "tree");
}

// Every route a file takes in, first into an empty folder and then over the old
// pair (whatever its mode): the same unit, nothing else beside it, the longest
// unit names fitting beside their temporaries and backups, and the mode an
// ordinary create gives (0666 less the umask).
TEST_F(InProcess, EveryRouteGivesTheSameUnitAndTheUsualMode) {
    const std::string stem(250, 'n');  // "_" + stem + ".hpp" is 255 bytes
    const struct {
        const char* name;
        bool no_unnamed, no_exchange, no_hard_link;
    } routes[] = {
        {"unnamed temporaries, exchange", false, false, false},
        {"unnamed temporaries, no exchange: a backup link", false, true, false},
        {"named temporaries", true, false, false},
        {"named, no exchange", true, true, false},
        {"named, no exchange, no hard links: a backup copy", true, true, true},
    };
    const mode_t mask = ::umask(027);
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        TempDir dir;
        file_and_tree(dir, stem);
        const std::set<std::string> unit = {"_" + stem + ".cpp", "_" + stem + ".hpp"};
        for (const std::string& source : {stem + ".bin", stem}) {
            SCOPED_TRACE(source == stem ? "over the old pair" : "into an empty folder");
            const auto expected = fresh_unit(dir / source, dir / "fresh");
            Faults& faults = os_faults::faults();
            faults.no_unnamed = route.no_unnamed;
            faults.no_exchange = route.no_exchange;
            faults.no_hard_link = route.no_hard_link;
            ASSERT_NO_THROW(generate(dir / source, dir / "gen"));
            EXPECT_TRUE(same_files(snapshot(dir / "gen"), expected));
            EXPECT_EQ(names_in(dir / "gen"), unit);
            for (const std::string& name : unit) {
                struct stat st{};
                ASSERT_EQ(::stat((dir / "gen" / name).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
                ::chmod((dir / "gen" / name).c_str(), 0604);
            }
        }
    }
    ::umask(mask);
}

// A rename that fails without an exchange and without hard links: the first file
// was backed up by a copy, and the old pair comes back whole.
TEST_F(InProcess, FailedRenameWithoutExchangeOrLinksKeepsTheOldPair) {
    for (const std::string failing : {"_x.cpp", "_x.hpp"}) {
        SCOPED_TRACE("the rename onto " + failing + " fails");
        TempDir dir;
        file_and_tree(dir, "x");
        generate(dir / "x.bin", dir / "gen");
        const auto before = snapshot(dir / "gen");
        Faults& faults = os_faults::faults();
        faults.no_exchange = faults.no_hard_link = true;
        faults.fail_rename_onto = failing;
        const std::string said = failure_of(dir / "x", dir / "gen");
        EXPECT_NE(said.find("Operation not permitted [" + (dir / "gen" / failing).string() + "]"), std::string::npos)
            << said;
        EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
        EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_x.cpp", "_x.hpp"}));
    }
}

// Without an exchange both files are on disk before the first rename (ext4 would
// otherwise write a replacing file's data inside its rename, and the pair stays
// mixed that long); a failed sync fails the run with the old pair in place.
TEST_F(InProcess, WithoutExchangeBothFilesAreSyncedBeforeEitherRename) {
    TempDir dir;
    file_and_tree(dir, "x");
    generate(dir / "x.bin", dir / "gen");
    os_faults::faults().no_exchange = os_faults::faults().renames_need_sync = true;
    ASSERT_NO_THROW(generate(dir / "x", dir / "gen"));
    EXPECT_EQ(read_file(dir / "gen/_x.hpp").find("recreate_file"), std::string::npos);

    const auto before = snapshot(dir / "gen");
    os_faults::faults().reset();
    os_faults::faults().no_exchange = os_faults::faults().fail_sync = true;
    const std::string said = failure_of(dir / "x.bin", dir / "gen");
    EXPECT_NE(said.find("cannot write file: Input/output error [" + (dir / "gen/_x.").string()), std::string::npos)
        << said;
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_x.cpp", "_x.hpp"}));
}

// Where the kernel cannot copy between the two files, the identical prefix of the
// old unit is read and written.
TEST_F(InProcess, PrefixIsCopiedWithoutAnInKernelCopy) {
    TempDir dir;
    std::string content = random_bytes(3 << 20, 10);
    write_file(dir / "in.bin", content);
    generate(dir / "in.bin", dir / "gen");
    content[content.size() - 10] ^= 1;
    write_file(dir / "in.bin", content);
    const auto expected = fresh_unit(dir / "in.bin", dir / "fresh");
    os_faults::faults().no_copy_range = true;
    ASSERT_NO_THROW(generate(dir / "in.bin", dir / "gen"));
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), expected));
}

// Writes that take a few bytes at a time are written on to the end; a write that
// makes no progress fails the run, naming the file, with the old unit in place.
TEST_F(InProcess, ShortWritesGoOnAndAStalledWriteFails) {
    TempDir dir;
    write_file(dir / "in.bin", random_bytes(1 << 16, 11));
    const auto expected = fresh_unit(dir / "in.bin", dir / "fresh");
    os_faults::faults().write_limit = 7;
    ASSERT_NO_THROW(generate(dir / "in.bin", dir / "gen"));
    EXPECT_GT(os_faults::faults().writes, 1000u);
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), expected));

    write_file(dir / "in.bin", "other bytes");
    const auto before = snapshot(dir / "gen");
    os_faults::faults().reset();
    os_faults::faults().writes_stall = true;
    const std::string said = failure_of(dir / "in.bin", dir / "gen");
    EXPECT_NE(said.find("cannot write file: Input/output error [" + (dir / "gen/_in.").string()), std::string::npos)
        << said;
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
}

}  // namespace
