/*
 * Runs programs for the tests and gathers what they leave behind. Foreground runs go through
 * run_shell, which captures status and output; run_tool and compile build quoted command lines for
 * it. Background runs start in spawn, and the caller then collects the process with wait_for,
 * after watching it with waits_for_a_lock if need be. Trees are read into maps by snapshot and
 * compared by same_files, which leaves the contents to same_text. The file helpers throw on
 * failure, while compile and the comparisons return a message for the test to report.
 */
#include "support.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ambergel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp gives access to the owner alone; a tool run as another user must also get in and
    // write.
    fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore search and read rights a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Rights are added before the increment descends into this folder. Links are left out
        // because the change would land on their target, which may lie outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    ::chmod(path_.c_str(), 0777);
    fs::remove_all(path_, ec);
}

SmallDisk::SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted_) why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount off even while something still uses it. A failed mount is not
    // undone, so whatever else is mounted there stays.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

std::string shell_quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

RunResult run_shell(const std::string& command, const fs::path& cwd) {
    char out_name[] = "/tmp/ambergel-out-XXXXXX";
    char err_name[] = "/tmp/ambergel-err-XXXXXX";
    ::close(::mkstemp(out_name));
    ::close(::mkstemp(err_name));
    // The braces put the output of every part of the command into the files, and the newline lets
    // a command that ends in a comment still close the group. If cd fails, the command is not run.
    const std::string line = "cd " + shell_quote(cwd.string()) + " && { " + command + "\n} >" + out_name +
                             " 2>" + err_name;
    const int raw = std::system(line.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

bool running_as_root() { return ::geteuid() == 0; }

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd, bool as_nobody,
                   const std::vector<std::string>& env) {
    std::string command;
    if (!env.empty()) {
        command = "env";
        for (const std::string& setting : env) command += " " + shell_quote(setting);
        command += " ";
    }
    if (as_nobody && running_as_root()) {
        // The unprivileged user may not reach the build tree: run a copy.
        const fs::path copy = cwd / ".ambergel-under-test";
        // The copy stays in cwd, so a snapshot of cwd would include it; overwriting lets a test
        // call this more than once there.
        fs::copy_file(AMBERGEL_BIN, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        command += "setpriv --reuid=65534 --regid=65534 --clear-groups " + shell_quote(copy.string());
    } else {
        command += shell_quote(AMBERGEL_BIN);
    }
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    return run_shell(command, cwd);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    // For an empty file this sets text's failbit, but str() still returns the empty string.
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string all_bytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

std::vector<Compiler> compilers() {
    const std::string flags = " -std=c++17 -Wall -Wextra -Wpedantic -Werror";
    // Both entries are present even when a command is empty, and g++ comes first: tests take
    // front() or name their suites by index.
    std::vector<Compiler> list;
    list.push_back({"g++", std::string(CXX_GNU).empty() ? "" : std::string(CXX_GNU) + flags});
    list.push_back({"clang++ libc++", std::string(CXX_CLANG).empty() ? "" : std::string(CXX_CLANG) + " -stdlib=libc++" + flags});
    return list;
}

std::string compile(const Compiler& compiler, const std::vector<fs::path>& sources,
                    const fs::path& include_dir, const fs::path& exe) {
    std::string command = compiler.command + " -I" + shell_quote(include_dir.string());
    for (const fs::path& source : sources) command += " " + shell_quote(source.string());
    command += " -o " + shell_quote(exe.string());
    const RunResult result = run_shell(command, include_dir);
    return result.status == 0 ? std::string() : compiler.name + " failed:\n" + result.out + result.err;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (fs::is_regular_file(entry.path()))
            files[entry.path().lexically_relative(root).string()] = read_file(entry.path());
    return files;
}

std::string hash_of(std::string_view content) {
    unsigned long long h = 0xcbf29ce484222325ULL;
    // The unsigned char keeps bytes from 0x80 up from being sign-extended into the high bits.
    // Empty content returns the starting value.
    for (unsigned char c : content) h = (h ^ c) * 0x100000001b3ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", h);
    return text;
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env) {
    const std::string out = (cwd / ".spawned.out").string(), err = (cwd / ".spawned.err").string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group, so that what it starts can be stopped with it
        // An ignored signal stays ignored across exec, and so does a blocked one, so both are
        // reset before the program starts.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The child must not return or throw into the test runner's code; _exit also skips the
        // runner's exit handlers. 126 means the folder failed, 127 the exec.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        // putenv keeps the pointer it is given, hence the copy.
        for (const std::string& setting : env) ::putenv(::strdup(setting.c_str()));
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

pid_t spawn_tool(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& env) {
    std::vector<std::string> argv{AMBERGEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, cwd, env);
}

int wait_for(pid_t pid, int seconds) {
    // One poll every 10 ms, so 2 seconds make 200 polls. A process ended by SIGTERM (15) gives
    // 143. The wait collects the process, so call this once per pid.
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

bool waits_for_a_lock(pid_t pid, int seconds) {
    // The spaces keep pid 12 from matching 123. In /proc/locks, "-> " marks a waiter, not a
    // holder.
    const std::string wanted = " " + std::to_string(pid) + " ";
    for (int i = 0; i < seconds * 100; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> ") != std::string::npos && line.find(wanted) != std::string::npos) return true;
        siginfo_t info{};
        // WNOWAIT leaves an ended process uncollected, so wait_for can still fetch its status.
        // si_pid stays 0 while it runs.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return false;  // it ended instead
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

::testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // With both ends given, the search stops at the shorter text: "abc" expected and "ab" found
    // differ at byte 2.
    const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    return ::testing::AssertionFailure() << "the texts differ first at byte " << (diff.first - expected.begin())
                                         << " (" << actual.size() << " bytes, expected " << expected.size() << ")";
}

::testing::AssertionResult same_files(const std::map<std::string, std::string>& actual,
                                      const std::map<std::string, std::string>& expected) {
    for (const auto& [name, content] : expected) {
        const auto it = actual.find(name);
        if (it == actual.end()) return ::testing::AssertionFailure() << name << " is missing";
        if (auto same = same_text(it->second, content); !same) return same << " in " << name;
    }
    // Every expected name has been found by now, so only extra files are left to report.
    for (const auto& entry : actual)
        if (!expected.count(entry.first)) return ::testing::AssertionFailure() << entry.first << " is not expected";
    return ::testing::AssertionSuccess();
}
