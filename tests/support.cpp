/*
 * Runs shell commands, compilers and background processes for the tests and hands back what they
 * did. Foreground work is built up as one quoted command line and ends in run_shell, which
 * captures output through temporary files. Background work forks in spawn; its pid then goes to
 * wait_for, which reaps the process, so waits_for_a_lock has to be called before that. A failed
 * command or mount is reported in the returned value or object state, while a failed fork throws.
 */
#include "support.hpp"

#include "os.hpp"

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

SmallDisk::SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted_) why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

// Unmounts only what this object mounted, so a refused mount leaves the folder alone. MNT_DETACH
// lets the unmount succeed while files there are still open.
SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

// Inside single quotes the shell takes every character literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'. An empty word becomes '' and so still
// counts as an argument.
std::string shell_quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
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
    // The braces make the redirections cover every command in the line, and the newline ends the
    // last one even if it closes with a comment. A failed cd skips the group, leaving both
    // captures empty and the status nonzero.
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
    // When the tests are not root they are already unprivileged, so as_nobody changes nothing.
    if (as_nobody && running_as_root()) {
        // The unprivileged user may not reach the build tree: run a copy.
        const fs::path copy = cwd / ".ambergel-under-test";
        fs::copy_file(AMBERGEL_BIN, copy, fs::copy_options::overwrite_existing);
        // The copy belongs to root, so user 65534 gets at it through the permissions for others.
        // It stays in cwd after the run.
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        command += "setpriv --reuid=65534 --regid=65534 --clear-groups " + shell_quote(copy.string());
    } else {
        command += shell_quote(AMBERGEL_BIN);
    }
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    return run_shell(command, cwd);
}

// A missing compiler keeps its place with an empty command, without flags, so callers can test for
// empty and skip, and the indexes stay fixed.
std::vector<Compiler> compilers() {
    const std::string flags = " -std=c++17 -Wall -Wextra -Wpedantic -Werror";
    std::vector<Compiler> list;
    list.push_back({"g++", std::string(CXX_GNU).empty() ? "" : std::string(CXX_GNU) + flags});
    list.push_back({"clang++ libc++", std::string(CXX_CLANG).empty() ? "" : std::string(CXX_CLANG) + " -stdlib=libc++" + flags});
    return list;
}

std::string compile(const Compiler& compiler, const std::vector<fs::path>& sources,
                    const fs::path& include_dir, const fs::path& exe, const std::string& libraries) {
    std::string command = compiler.command + " -I" + shell_quote(include_dir.string());
    for (const fs::path& source : sources) command += " " + shell_quote(source.string());
    // Libraries follow the sources because linkers resolve symbols from left to right. They go in
    // unquoted, so one string can hold several flags.
    if (!libraries.empty()) command += " " + libraries;
    command += " -o " + shell_quote(exe.string());
    const RunResult result = run_shell(command, include_dir);
    return result.status == 0 ? std::string() : compiler.name + " failed:\n" + result.out + result.err;
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env) {
    const std::string out = (cwd / ".spawned.out").string(), err = (cwd / ".spawned.err").string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group, so that what it starts can be stopped with it
        // Ignored signals and the signal mask both survive exec, so they are reset here for the
        // new program.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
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

// Polls every 10 ms, so 2 seconds means 200 tries. Death by SIGTERM (15) gives 143.
int wait_for(pid_t pid, int seconds) {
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
    // The spaces keep pid 12 from matching 123.
    const std::string wanted = " " + std::to_string(pid) + " ";
    for (int i = 0; i < seconds * 100; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> ") != std::string::npos && line.find(wanted) != std::string::npos) return true;
        // WNOWAIT leaves an ended child unreaped, so wait_for can still collect its status. With
        // nothing to report the call also returns 0, which is why si_pid is checked.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return false;  // it ended instead
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}


PartitionPlan test_plan(std::uint64_t part_size, std::size_t ranges, const fs::path& resize, PartForm form,
                        const std::string& stem, const fs::path& dest) {
    // The own map is left for the caller to fill, numbering those parts after the ranges: with 8
    // ranges the first is 8.
    PartitionPlan plan;
    plan.part_size = part_size;
    plan.ranges = ranges;
    plan.high = 1000000;
    plan.prefix = "p";
    plan.resize = resize;
    plan.byte_cost = form_byte_cost(form);
    plan.form = form;
    plan.stem = stem;
    plan.dest = dest;
    return plan;
}

void wait_past_newest(const fs::path& root) {
    std::int64_t newest = 0;
    // Change time counts too, since a chmod or rename moves it without touching the modification
    // time. lstat reads a link's own times, and a path that cannot be read is passed over.
    const auto see = [&](const fs::path& path) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) return;
        for (const struct timespec& t : {st.st_mtim, st.st_ctim})
            newest = std::max<std::int64_t>(newest, static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec);
    };
    see(root);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) see(entry.path());
    os::wait_for_file_clock_past(newest);
}
