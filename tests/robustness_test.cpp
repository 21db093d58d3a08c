// Runs that are interrupted, raced, or fed inputs that change under them: the folder
// then holds exactly the earlier unit, or a whole new one, never a mix or a leftover.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>

#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include "support.hpp"

namespace {

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Settings that load the fault shim into the tool, from a copy in `dir` that the
// unprivileged user can read.
std::vector<std::string> shim(const fs::path& dir, std::vector<std::string> settings) {
    const fs::path copy = dir / ".fault-shim.so";
    fs::copy_file(AMBERGEL_SHIM, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings.push_back("LD_PRELOAD=" + copy.string());
    // A sanitized tool wants its runtime first; the shim passes calls on to it.
    settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    return settings;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return bytes;
}

struct Interrupt {
    const char* route;  // "unnamed" (O_TMPFILE) or "named" (forced fallback)
    int sig;
    bool as_nobody;
};

void PrintTo(const Interrupt& c, std::ostream* os) {
    *os << c.route << " route, " << sigabbrev_np(c.sig) << (c.as_nobody ? ", unprivileged" : "");
}

std::string PrintInterrupt(const ::testing::TestParamInfo<Interrupt>& info) {
    return std::string(info.param.route) + "_" + sigabbrev_np(info.param.sig) + (info.param.as_nobody ? "_nobody" : "");
}

class Interrupted : public ::testing::TestWithParam<Interrupt> {};

// The tool sends itself the signal in the middle of writing a large unit.
TEST_P(Interrupted, LeavesExactlyTheEarlierUnit) {
    const Interrupt& c = GetParam();
    if (AMBERGEL_PORTABLE_BUILD && c.sig == SIGKILL)
        GTEST_SKIP() << "the portable build has no unnamed temporaries, and SIGKILL leaves a named one behind";
    TempDir dir;
    write_file(dir / "in.bin", "earlier");
    fs::create_directory(dir / "gen");
    ::chmod((dir / "gen").c_str(), 0777);
    ASSERT_EQ(run_tool({"-s", "in.bin", "gen"}, dir.path(), c.as_nobody).status, 0);
    const auto before = snapshot(dir / "gen");
    write_file(dir / "in.bin", random_bytes(8 << 20, 1));  // about 50 MB of text, many writes

    std::vector<std::string> settings = {"AMBERGEL_SHIM_SIGNAL=" + std::to_string(c.sig) + ":3"};
    if (std::string(c.route) == "named") settings.push_back("AMBERGEL_SHIM_NO_TMPFILE=1");
    const RunResult r = run_tool({"in.bin", "gen"}, dir.path(), c.as_nobody, shim(dir.path(), settings));
    EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
}

std::vector<Interrupt> interrupts() {
    std::vector<Interrupt> list;
    for (const bool nobody : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            list.push_back({"unnamed", sig, nobody});
            list.push_back({"named", sig, nobody});
        }
        list.push_back({"unnamed", SIGKILL, nobody});
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(interrupts()), PrintInterrupt);

TEST(Interrupted, KilledFallbackTemporaryIsRemovedByTheNextRun) {
    TempDir dir;
    write_file(dir / "in.bin", random_bytes(4 << 20, 2));
    const RunResult killed = run_tool({"-s", "in.bin", "gen"}, dir.path(), false,
                                      shim(dir.path(), {"AMBERGEL_SHIM_NO_TMPFILE=1", "AMBERGEL_SHIM_SIGNAL=9:2"}));
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    std::set<std::string> left = names_in(dir / "gen");
    ASSERT_EQ(left.size(), 1u);  // SIGKILL cannot be caught: the named temporary stays
    ASSERT_EQ(left.begin()->rfind(".ambergel-", 0), 0u) << *left.begin();
    // Temporaries the cleaner would take by their names: one that a live run
    // holds (its lock, here this test's) stays, one that no run holds goes; a
    // name of another shape is a user's own and stays.
    const std::string live = ".ambergel-0000000000000001.tmp", stale = ".ambergel-00000000000000ff.tmp";
    write_file(dir / "gen" / live, "live");
    write_file(dir / "gen" / stale, "stale");
    write_file(dir / "gen/.ambergel-x-0.tmp", "a user's own");
    const int held = ::open((dir / "gen" / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    ASSERT_EQ(run_tool({"-s", "in.bin", "gen"}, dir.path()).status, 0);
    ::close(held);
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{live, ".ambergel-x-0.tmp", "_in.cpp", "_in.hpp"}));
}

// Two runs write the unit `x` at once, from the file x.bin and from the folder x/.
TEST(Race, TwoSourcesOfOneUnitNeverLeaveAMixedPair) {
    TempDir dir;
    write_file(dir / "x.bin", random_bytes(1 << 20, 3));
    fs::create_directories(dir / "x/sub");
    write_file(dir / "x/sub/data", random_bytes(1 << 20, 4));
    const std::string tool = shell_quote(AMBERGEL_BIN);
    for (int round = 0; round < 40; ++round) {
        const RunResult r = run_shell(tool + " -s x.bin gen & " + tool + " -s x gen & wait", dir.path());
        ASSERT_EQ(r.err, "");
        const std::string header = read_file(dir / "gen/_x.hpp");
        const std::string source = read_file(dir / "gen/_x.cpp");
        const bool file_header = header.find("recreate_file") != std::string::npos;
        const bool file_source = source.find("bool recreate_file(") != std::string::npos;
        ASSERT_EQ(file_header, file_source) << "round " << round << ": a mixed pair";
        ASSERT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_x.cpp", "_x.hpp"})) << "round " << round;
    }
}

// The unit x of the file x.bin in a sticky folder gen, written by the unprivileged
// user, whose source then passes to root; x/ is a tree for the same unit.
void make_sticky_pair(const TempDir& dir) {
    write_file(dir / "x.bin", "file");
    fs::create_directories(dir / "x");
    write_file(dir / "x/f", "tree");
    fs::create_directory(dir / "gen");
    ::chmod((dir / "gen").c_str(), 01777);
    ASSERT_EQ(run_tool({"-s", "x.bin", "gen"}, dir.path(), true).status, 0);
    ASSERT_EQ(::chown((dir / "gen/_x.cpp").c_str(), 0, 0), 0);
}

// In a sticky folder the unprivileged user may replace its own header but not
// root's source: the header that went in first must go back out.
TEST(Race, FailedSecondRenamePutsTheFirstBack) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to own one file of the pair";
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "with RENAME_EXCHANGE" : "without RENAME_EXCHANGE");
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(make_sticky_pair(dir));
        const auto before = snapshot(dir / "gen");
        std::vector<std::string> settings;
        if (!exchange) settings.push_back("AMBERGEL_SHIM_NO_EXCHANGE=1");
        const RunResult r = run_tool({"x", "gen"}, dir.path(), true, shim(dir.path(), settings));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Operation not permitted"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("gen/_x.cpp"), std::string::npos) << r.err;
        EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
        EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_x.cpp", "_x.hpp"}));
    }
}

// When putting the first file back fails too, the run says so, naming which
// file holds which text.
TEST(Race, FailedPutBackIsReportedWithTheFirstError) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to own one file of the pair";
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_sticky_pair(dir));
    const RunResult r =
        run_tool({"x", "gen"}, dir.path(), true, shim(dir.path(), {"AMBERGEL_SHIM_RENAME_FAIL_SECOND=_x.hpp"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Operation not permitted [gen/_x.cpp]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("putting the old gen/_x.hpp back failed too (Input/output error), so it holds the new text"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Inputs, FifoSwappedInMidWalkFailsWithoutHanging) {
    TempDir dir;
    fs::create_directories(dir / "tree/sub");
    write_file(dir / "tree/a.txt", "a");
    write_file(dir / "tree/sub/swapped", "b");
    // Bounded: a tool that opens the FIFO for reading would wait for a writer forever.
    std::string command = "timeout 60 env";
    for (const std::string& setting : shim(dir.path(), {"AMBERGEL_SHIM_FIFO=swapped"})) command += " " + shell_quote(setting);
    const RunResult r = run_shell(command + " " + shell_quote(AMBERGEL_BIN) + " tree gen", dir.path());
    ASSERT_NE(r.status, 124) << "the tool hung on the FIFO";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Not a regular file: tree/sub/swapped\n");
    EXPECT_EQ(names_in(dir / "gen"), std::set<std::string>{});
}

TEST(Inputs, SourceThatChangesWhileReadFails) {
    for (const char* how : {"grow", "shrink"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        write_file(dir / "in.bin", "earlier");
        ASSERT_EQ(run_tool({"-s", "in.bin", "gen"}, dir.path()).status, 0);
        const auto before = snapshot(dir / "gen");
        write_file(dir / "in.bin", random_bytes(1 << 20, 5));  // four reads
        const RunResult r = run_tool({"in.bin", "gen"}, dir.path(), false,
                                     shim(dir.path(), {std::string("AMBERGEL_SHIM_CHANGE=in.bin:") + how}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "File changed while it was read: in.bin\n");
        EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
    }
}

// The name now leads to another file, though the one read never changed.
TEST(Inputs, SourceWhoseFolderIsSwappedWhileReadFails) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub/in.bin", random_bytes(1 << 20, 8));
    const RunResult r =
        run_tool({"sub/in.bin", "gen"}, dir.path(), false, shim(dir.path(), {"AMBERGEL_SHIM_CHANGE=in.bin:swapdir"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File changed while it was read: sub/in.bin\n");
    EXPECT_EQ(read_file(dir / "sub/in.bin"), "replaced");
}

TEST(Inputs, FileLongerThanItsSizeSaysStillWorks) {
    TempDir dir;
    const RunResult r = run_tool({"-s", "/proc/self/status", "gen"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string unit = read_file(dir / "gen/_status.cpp");
    EXPECT_EQ(unit.find("filedata_len = 0;"), std::string::npos);
}

TEST(Report, LineThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    write_file(dir / "in.txt", "x");
    const RunResult r = run_shell(shell_quote(AMBERGEL_BIN) + " in.txt gen >/dev/full", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write the report line: No space left on device\n");
    EXPECT_NE(read_file(dir / "gen/_in.cpp").find("filedata_len = 1;"), std::string::npos);  // the unit stays
}

TEST(Report, ClosedPipeEndsTheRunBySigpipe) {
    TempDir dir;
    write_file(dir / "in.txt", "x");
    // The reader is gone before the tool writes its line.
    const RunResult r = run_shell("{ sleep 0.5; " + shell_quote(AMBERGEL_BIN) + " in.txt gen; echo $? >&2; } | true",
                                  dir.path());
    EXPECT_EQ(r.err, std::to_string(128 + SIGPIPE) + "\n");
}

struct Stamp {
    ino_t ino;
    std::int64_t mtime_ns;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

TEST(Unchanged, RerunKeepsBothFilesAndAnEditReplacesOnlyTheSource) {
    for (const char* source : {"in.bin", "tree"}) {
        SCOPED_TRACE(source);
        TempDir dir;
        write_file(dir / "in.bin", random_bytes(3 << 20, 6));  // more than one output buffer
        fs::create_directories(dir / "tree/sub");
        write_file(dir / "tree/sub/f", random_bytes(3 << 20, 7));
        write_file(dir / "tree/g", "g");
        const std::string stem = std::string(source) == "tree" ? "tree" : "in";
        const fs::path header = dir / ("gen/_" + stem + ".hpp"), unit = dir / ("gen/_" + stem + ".cpp");
        ASSERT_EQ(run_tool({"-s", source, "gen"}, dir.path()).status, 0);
        // Older times, so that a rewrite within the same clock tick would still show.
        ASSERT_EQ(run_shell("touch -d '2020-01-01 00:00:00' gen/*", dir.path()).status, 0);
        const Stamp header_before = stamp(header), unit_before = stamp(unit);
        const std::string text = read_file(unit);

        const RunResult again = run_tool({source, "gen"}, dir.path());
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "[ambergel] Generated: \"gen/_" + stem + ".cpp\", \"gen/_" + stem + ".hpp\"\n");
        EXPECT_EQ(stamp(header), header_before);
        EXPECT_EQ(stamp(unit), unit_before);

        // One byte near the end of the data: the prefix is taken from the old file.
        const fs::path edited = std::string(source) == "tree" ? dir / "tree/sub/f" : dir / "in.bin";
        std::string content = read_file(edited);
        content[content.size() - 10] ^= 1;
        write_file(edited, content);
        ASSERT_EQ(run_tool({"-s", source, "gen"}, dir.path()).status, 0);
        EXPECT_EQ(stamp(header), header_before);
        EXPECT_NE(stamp(unit).ino, unit_before.ino);
        const std::string new_text = read_file(unit);
        EXPECT_EQ(new_text.size(), text.size());
        EXPECT_FALSE(new_text == text) << "the edit did not reach the unit";
        EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_" + stem + ".cpp", "_" + stem + ".hpp"}));

        // A unit file cut short or grown is replaced too.
        for (const std::string& damaged : {new_text.substr(0, new_text.size() - 1), new_text + "\n"}) {
            write_file(unit, damaged);
            ASSERT_EQ(run_tool({"-s", source, "gen"}, dir.path()).status, 0);
            EXPECT_TRUE(same_text(read_file(unit), new_text));
        }
    }
}

TEST(Unchanged, ReplacesALinkAtTheFinalNameAndLeavesItsTarget) {
    TempDir dir;
    write_file(dir / "in.txt", "x");
    ASSERT_EQ(run_tool({"-s", "in.txt", "gen"}, dir.path()).status, 0);
    fs::rename(dir / "gen/_in.cpp", dir / "elsewhere.cpp");
    fs::create_symlink("../elsewhere.cpp", dir / "gen/_in.cpp");
    ASSERT_EQ(run_tool({"-s", "in.txt", "gen"}, dir.path()).status, 0);
    EXPECT_FALSE(fs::is_symlink(dir / "gen/_in.cpp"));
    EXPECT_TRUE(same_text(read_file(dir / "gen/_in.cpp"), read_file(dir / "elsewhere.cpp")));
}

// The earlier unit file changes in place (same size) after its first buffer was
// compared: the prefix taken from it would no longer be what was compared.
TEST(Unchanged, OldUnitChangedAfterTheCompareFailsTheRun) {
    TempDir dir;
    std::string content = random_bytes(3 << 20, 9);
    write_file(dir / "in.bin", content);
    ASSERT_EQ(run_tool({"-s", "in.bin", "gen"}, dir.path()).status, 0);
    ASSERT_EQ(run_shell("touch -d '2020-01-01 00:00:00' gen/*", dir.path()).status, 0);
    content[content.size() - 10] ^= 1;
    write_file(dir / "in.bin", content);
    const RunResult r =
        run_tool({"-s", "in.bin", "gen"}, dir.path(), false, shim(dir.path(), {"AMBERGEL_SHIM_SCRIBBLE=_in.cpp"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File changed while it was read: gen/_in.cpp\n");
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_in.cpp", "_in.hpp"}));
}

// The pair of x.bin in gen, and a tree x/ whose unit differs in both files.
void earlier_pair(const TempDir& dir) {
    write_file(dir / "x.bin", "file");
    fs::create_directories(dir / "x");
    write_file(dir / "x/f", "tree");
    fs::create_directory(dir / "gen");
    ::chmod((dir / "gen").c_str(), 0777);
    ASSERT_EQ(run_tool({"-s", "x.bin", "gen"}, dir.path()).status, 0);
    ASSERT_EQ(run_tool({"-s", "x", "fresh"}, dir.path()).status, 0);
}

// Without RENAME_EXCHANGE and without hard links, where neither old file can be
// read (so neither can be backed up), nothing is renamed at all. (The other
// failed renames are faulted in process: publish_test.cpp.)
TEST(Race, FailedRenameWithoutExchangeOrLinksKeepsTheOldPair) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to run the tool as another user";
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(earlier_pair(dir));
    ::chmod((dir / "gen/_x.hpp").c_str(), 0);
    ::chmod((dir / "gen/_x.cpp").c_str(), 0);
    const auto before = snapshot(dir / "gen");
    const RunResult r = run_tool({"-s", "x", "gen"}, dir.path(), true,
                                 shim(dir.path(), {"AMBERGEL_SHIM_NO_EXCHANGE=1", "AMBERGEL_SHIM_NO_LINK=1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Operation not permitted [gen/_x."), std::string::npos) << r.err;
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), before));
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_x.cpp", "_x.hpp"}));
}

// A signal that arrives between the two renames waits until both are in.
TEST(Race, SignalBetweenTheRenamesWaitsForTheSecond) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(earlier_pair(dir));
        std::vector<std::string> settings = {"AMBERGEL_SHIM_SIGNAL_AT_RENAME=" + std::to_string(SIGINT)};
        if (named) settings.push_back("AMBERGEL_SHIM_NO_TMPFILE=1");
        const RunResult r = run_tool({"-s", "x", "gen"}, dir.path(), false, shim(dir.path(), settings));
        EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
        EXPECT_TRUE(same_files(snapshot(dir / "gen"), snapshot(dir / "fresh")));
        EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_x.cpp", "_x.hpp"}));
    }
}

// The unit files in a folder, without the lock file a holder may have left or the
// named temporaries of a run that waits.
std::map<std::string, std::string> unit_files(const fs::path& folder) {
    auto files = snapshot(folder);
    std::erase_if(files, [](const auto& file) { return file.first.rfind(".ambergel", 0) == 0; });
    return files;
}

// Holds gen's lock, as another run would, until released.
class LockHolder {
public:
    explicit LockHolder(const TempDir& dir) : pid_(spawn({"flock", "gen/.ambergel.lock", "sleep", "120"}, dir.path())) {
        for (int i = 0; i < 2000 && !fs::exists(dir / "gen/.ambergel.lock"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~LockHolder() { release(); }
    void release() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        wait_for(pid_, 10);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

TEST(Lock, RunWaitsForTheFolderLockBeforeItPublishes) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(earlier_pair(dir));
    const auto before = unit_files(dir / "gen");
    LockHolder holder(dir);
    const pid_t tool = spawn_tool({"-s", "x", "gen"}, dir.path());
    ASSERT_TRUE(waits_for_a_lock(tool, 30)) << "the tool did not wait for the lock";
    EXPECT_TRUE(same_files(unit_files(dir / "gen"), before));
    holder.release();
    EXPECT_EQ(wait_for(tool, 30), 0) << read_file(dir / ".spawned.err");
    EXPECT_TRUE(same_files(unit_files(dir / "gen"), snapshot(dir / "fresh")));
    EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{"_x.cpp", "_x.hpp"}));
}

// A run queued behind a hung holder ends at once on Ctrl-C and the like.
TEST(Lock, SignalEndsARunThatWaitsForTheLock) {
    for (const bool named : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporaries, " + sigabbrev_np(sig));
            TempDir dir;
            ASSERT_NO_FATAL_FAILURE(earlier_pair(dir));
            const auto before = unit_files(dir / "gen");
            LockHolder holder(dir);
            std::vector<std::string> env;
            if (named) env = shim(dir.path(), {"AMBERGEL_SHIM_NO_TMPFILE=1"});
            const pid_t tool = spawn_tool({"-s", "x", "gen"}, dir.path(), env);
            ASSERT_TRUE(waits_for_a_lock(tool, 30)) << "the tool did not wait for the lock";
            ::kill(tool, sig);
            EXPECT_EQ(wait_for(tool, 10), 128 + sig);
            EXPECT_TRUE(same_files(unit_files(dir / "gen"), before));
            EXPECT_EQ(names_in(dir / "gen"), (std::set<std::string>{".ambergel.lock", "_x.cpp", "_x.hpp"}));
        }
    }
}

// A file that matched when compared is replaced by another run before this one
// gets the lock: this run's text goes in after all.
TEST(Lock, KeptFileReplacedMeanwhileIsWrittenAgain) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(earlier_pair(dir));
    ASSERT_EQ(run_tool({"-s", "x", "gen"}, dir.path()).status, 0);  // both files will match
    LockHolder holder(dir);
    const pid_t tool = spawn_tool({"-s", "x", "gen"}, dir.path());
    ASSERT_TRUE(waits_for_a_lock(tool, 30)) << "the tool did not wait for the lock";
    ASSERT_EQ(run_tool({"-s", "x.bin", "other"}, dir.path()).status, 0);
    for (const char* name : {"_x.hpp", "_x.cpp"}) fs::rename(dir / "other" / name, dir / "gen" / name);
    holder.release();
    EXPECT_EQ(wait_for(tool, 30), 0) << read_file(dir / ".spawned.err");
    EXPECT_TRUE(same_files(unit_files(dir / "gen"), snapshot(dir / "fresh")));
}

// Runs in other PID namespaces (containers sharing a build folder) or on other
// hosts must not take a live run's temporary for a leftover.
TEST(Lock, LiveRunsTemporaryOutlivesACleanerInAnotherPidNamespace) {
    if (!running_as_root()) GTEST_SKIP() << "needs root for a PID namespace";
    TempDir dir;
    write_file(dir / "in.bin", random_bytes(4 << 20, 11));
    write_file(dir / "other.txt", "other");
    fs::create_directory(dir / "gen");
    const pid_t stopped = spawn_tool({"-s", "in.bin", "gen"}, dir.path(),
                                     shim(dir.path(), {"AMBERGEL_SHIM_NO_TMPFILE=1",
                                                       "AMBERGEL_SHIM_SIGNAL=" + std::to_string(SIGSTOP) + ":3"}));
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(stopped), &info, WSTOPPED), 0);
    const RunResult other = run_shell("unshare --pid --fork --mount-proc " + shell_quote(AMBERGEL_BIN) +
                                          " -s other.txt gen",
                                      dir.path());
    if (other.err.find("unshare failed") != std::string::npos) {
        ::kill(stopped, SIGKILL);
        wait_for(stopped, 10);
        GTEST_SKIP() << "no PID namespace here: " << other.err;
    }
    ASSERT_EQ(other.status, 0) << other.err;
    ::kill(stopped, SIGCONT);
    EXPECT_EQ(wait_for(stopped, 60), 0) << read_file(dir / ".spawned.err");
    ASSERT_EQ(run_tool({"-s", "in.bin", "fresh"}, dir.path()).status, 0);
    ASSERT_EQ(run_tool({"-s", "other.txt", "other-unit"}, dir.path()).status, 0);
    EXPECT_TRUE(same_files(snapshot(dir / "gen"), [&] {
        auto expected = snapshot(dir / "fresh");
        for (const auto& [name, text] : snapshot(dir / "other-unit")) expected[name] = text;
        return expected;
    }()));
}

}  // namespace
