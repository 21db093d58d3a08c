#pragma once
// Helpers for tests that run the built tool and compile what it emits.
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "partition.hpp"

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// A fresh world-accessible folder below /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

// A tiny tmpfs mounted at `at` (created) for the scope, to fill a disk; where
// mounting is refused, mounted() is false and why() says why.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

std::string shell_quote(std::string_view word);
// Runs a /bin/sh command line in `cwd`, capturing its standard output and error.
RunResult run_shell(const std::string& command, const fs::path& cwd);
// Runs the tool with arguments in `cwd`; as_nobody runs it as an unprivileged user
// (when the tests run as root), from a copy of the binary inside `cwd`. `env` holds
// NAME=VALUE settings for the tool's process alone. The status of a tool that died
// by a signal is 128 + the signal's number, as the shell gives it.
RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd, bool as_nobody = false,
                   const std::vector<std::string>& env = {});
bool running_as_root();

std::string read_file(const fs::path& path);
// Waits until the file clock has passed the newest time below `root` (and its
// own): a check from then on sees no racy state there.
void wait_past_newest(const fs::path& root);
void write_file(const fs::path& path, std::string_view content);

// A plan of `ranges` ranges of parts of `part_size`, the parts named p<n>, whose
// cost bounds never call for a new plan; `resize` is its resize file. With a
// form, the sort writes the aggregate _<stem>.* into `dest`.
PartitionPlan test_plan(std::uint64_t part_size, std::size_t ranges, const fs::path& resize,
                        PartForm form = PartForm::none, const std::string& stem = "", const fs::path& dest = {});
// Every byte value once, in order.
std::string all_bytes();

struct Compiler {
    std::string name;     // for messages: "g++" or "clang++ libc++"
    std::string command;  // compiler and flags, empty when not installed
};
inline void PrintTo(const Compiler& compiler, std::ostream* os) { *os << compiler.name; }
// g++ with libstdc++ and clang++ with libc++, C++17, -Wall -Wextra -Werror.
std::vector<Compiler> compilers();
// Compiles the sources into `exe`; returns the compiler's output, empty on success.
// Fails the calling test (via a returned message) when compilation fails.
// `libraries` follow the sources ("-lzstd").
std::string compile(const Compiler& compiler, const std::vector<fs::path>& sources,
                    const fs::path& include_dir, const fs::path& exe, const std::string& libraries = "");

// The tool started in the background in `cwd`, with SIGINT, SIGTERM and SIGHUP at
// their defaults and `env` added; its output goes to cwd/.spawned.out and .err.
pid_t spawn_tool(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& env = {});
// Any command, as spawn_tool starts the tool, in a process group of its own.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env = {});
// Waits up to `seconds` for the process to end; returns its status as run_tool
// gives it, or -1 after killing a process that was still running.
int wait_for(pid_t pid, int seconds);
// Waits up to `seconds` until the process waits for a file lock (/proc/locks).
bool waits_for_a_lock(pid_t pid, int seconds);

// rel path -> content of every regular file below root (links to files followed,
// links to folders not descended).
std::map<std::string, std::string> snapshot(const fs::path& root);
// Whether two texts are equal; otherwise says where they first differ, rather than
// printing both (unit files run to megabytes).
::testing::AssertionResult same_text(const std::string& actual, const std::string& expected);
// Whether two snapshots are equal; otherwise names the first file and byte offset
// that differ, rather than printing both.
::testing::AssertionResult same_files(const std::map<std::string, std::string>& actual,
                                      const std::map<std::string, std::string>& expected);

// hash_data of the content, computed here independently of the tool.
std::string hash_of(std::string_view content);
