// Measures ambergel against baselines run on the same inputs in the same run:
// a bare FNV-1a pass over the input, a plain write of the unit's size, xxd -i, and
// reading a tree with cat; then the compile cost of emitted units for a consumer.
//
//   ambergel_bench [--quick] [--check] [--runs N] [--dir FOLDER] [--tool PATH]
//                  [--no-build-table | --build-table-only] [--compiler g++|clang++]
//
// The build table configures a consumer project that embeds data through
// ambergel_add_unit, for each compiler and build type, and times the unit's own
// compile command from compile_commands.json, once as the function sets it up and
// once with just the target's flags (as the unit compiled before the function set
// its own); it takes tens of minutes, most of it optimizing the larger units.
//
// Each side runs N times in alternation; the table shows medians, min and max
// wall times and peak resident memory. --check exits 1 when a target ratio is
// missed, as a guard to run by hand.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Figures of one finished child process, as run() takes them from the monotonic clock and from the
// usage record that wait4 fills in.
struct Sample {
    double seconds;   // wall time
    double peak_mib;  // peak resident memory
    double cpu;       // user + system time
};

// All runs of one side of a comparison under the name shown in its table row. The statistics are
// worked out from samples on each call, so rows can be added at any time. With no samples median()
// gives 0, min() gives 1e300 and max() and peak() give 0, which is why main tests for empty series
// before it prints or divides by optional ones.
struct Series {
    std::string name;
    std::vector<Sample> samples;

    double median() const { return median_of([](const Sample& s) { return s.seconds; }); }
    double min() const {
        // Starts above any real wall time, so the first sample replaces it.
        double m = 1e300;
        for (const Sample& s : samples) m = std::min(m, s.seconds);
        return m;
    }
    double max() const {
        double m = 0;
        for (const Sample& s : samples) m = std::max(m, s.seconds);
        return m;
    }
    double cpu_median() const { return median_of([](const Sample& s) { return s.cpu; }); }
    // Sorts a copy of the chosen field, so samples keeps the order in which the runs were made and
    // each field gets its own median.
    template <class Field>
    double median_of(Field field) const {
        std::vector<double> t;
        for (const Sample& s : samples) t.push_back(field(s));
        std::sort(t.begin(), t.end());
        if (t.empty()) return 0;
        // With 5 samples this is element 2 of the sorted times; with 4 it is the mean of elements
        // 1 and 2. The empty case must have returned before this, as t.size() / 2 - 1 would wrap
        // around.
        return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }
    double peak() const {
        double m = 0;
        for (const Sample& s : samples) m = std::max(m, s.peak_mib);
        return m;
    }
};

// Seconds on the monotonic clock, which setting the system time does not move. Only the difference
// of two calls has a meaning.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs argv (stdout to out_path when given, else /dev/null); returns its time and
// the peak resident memory of it and its descendants.
Sample run(const std::vector<std::string>& argv, const std::string& out_path = "/dev/null") {
    ::sync();  // start each run without the previous runs' writeback pending
    // The clock starts after the sync, so waiting for old writeback is not counted, but the fork,
    // the exec and the opening of the output file are.
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child opens the output itself, so the parent's stdout stays where it is. It leaves
        // through _exit on failure, which skips the exit handlers and the flushing of stdio
        // buffers copied from the parent. Its stderr is inherited, so error messages of the
        // command still reach the terminal.
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        // execvp wants an array of pointers ending in a null pointer. The pointers borrow the
        // strings of argv, which live until the exec replaces the process. argv must hold at least
        // the program's name.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 instead of waitpid, since it also reports the usage of this very child. The peak it
    // gives is that of the largest single process among the child and the descendants it waited
    // for, not their sum.
    if (wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
    const double seconds = now() - start;
    // A non-zero exit or a death by signal throws, so a failed run never ends up in a series as a
    // fast one. 126 and 127 from the child branch above arrive here too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& a : argv) line += a + " ";
        throw std::runtime_error("command failed: " + line);
    }
    const auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
    // Linux gives ru_maxrss in KiB, so 16384 becomes 16.0 MiB.
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// The sample covers the shell as well as what it starts. The command is parsed by the shell, so
// paths put into it have to go through shq first.
Sample run_shell(const std::string& command) { return run({"/bin/sh", "-c", command}); }

// The baselines that this program runs in child copies of itself.
int fnv_pass(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return 1;
    constexpr std::size_t chunk = 256 * 1024;
    auto buf = std::make_unique<unsigned char[]>(chunk);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (ssize_t n; (n = ::read(fd, buf.get(), chunk)) > 0;)
        for (ssize_t i = 0; i < n; ++i) h = (h ^ buf[static_cast<std::size_t>(i)]) * 0x100000001b3ULL;
    // Printing the hash makes the result of the loop count, so the compiler can't drop the loop as
    // unused work.
    std::printf("%016llx\n", static_cast<unsigned long long>(h));
    return 0;
}

// Fills the file with the character '0', not with zero bytes. The size comes as decimal text
// because it passes through a child's command line. An existing file is cut to nothing first.
int write_zeros(const char* size_text, const char* path) {
    std::uint64_t left = std::strtoull(size_text, nullptr, 10);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    std::vector<char> block(1 << 20, '0');
    while (left > 0) {
        // Full blocks of 1 MiB until the rest is smaller: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        // The minimum is taken in 64 bits before the cast.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        // A short write counts as a failure and is not continued, so a full disk ends in exit
        // status 1 and run() throws.
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return 1;
        left -= n;
    }
    return ::close(fd) == 0 ? 0 : 1;
}

// The generator starts from the same fixed state on each call, so files of one size are identical
// from run to run, and a smaller file is a prefix of a larger one.
void make_random_file(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    // 131072 words of 8 bytes, which is 1 MiB for each round of the loop below.
    std::vector<std::uint64_t> block(1 << 17);
    // Must not be 0: xorshift maps 0 to 0, and the file would hold nothing but zero bytes.
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t written = 0; written < size;) {
        for (auto& v : block) {  // xorshift64
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        // The last block is cut to what is left, so the size need not be a multiple of 8 or of the
        // block.
        const auto n = std::min<std::uint64_t>(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    // A failed write leaves the stream in its error state, so one test after the loop covers the
    // writes in it.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Creates folders * files_per_folder files of file_size bytes each. file_size must be at least 1,
// as the first byte is overwritten for each file.
void make_tree(const fs::path& root, int folders, int files_per_folder, std::size_t file_size) {
    std::string content(file_size, 'x');
    for (int d = 0; d < folders; ++d) {
        const fs::path folder = root / ("dir" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < files_per_folder; ++f) {
            // The first byte runs from 'a' to 'z' and starts again, so file0 and file26 are equal,
            // and so are files of the same name in different folders.
            content[0] = static_cast<char>('a' + f % 26);
            std::ofstream(folder / ("file" + std::to_string(f) + ".bin"), std::ios::binary) << content;
        }
    }
}

// Flips one byte of the file in place.
void flip_byte(const fs::path& path, std::uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDWR);
    unsigned char b = 0;
    if (fd < 0 || ::pread(fd, &b, 1, static_cast<off_t>(offset)) != 1) throw std::runtime_error("cannot read " + path.string());
    // Flipping all bits is its own inverse: 0x41 becomes 0xbe and a second call brings 0x41 back.
    // The rerun section of main relies on this to restore its input.
    b ^= 0xff;
    if (::pwrite(fd, &b, 1, static_cast<off_t>(offset)) != 1 || ::close(fd) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

// n one-byte files in one folder, all named alike after sanitize (15 bytes of '-'
// and '.') or all unique.
void make_named_tree(const fs::path& root, int n, bool alike) {
    fs::create_directories(root);
    for (int i = 0; i < n; ++i) {
        std::string name;
        if (alike) {
            // Spells i in binary, highest bit first, with '.' for 1 and '-' for 0: 5 gives twelve
            // '-' and then ".-.". Fifteen bits keep names distinct up to n = 32768; beyond that
            // they would repeat and files would overwrite each other.
            for (int bit = 14; bit >= 0; --bit) name += (i >> bit) & 1 ? '.' : '-';
        } else {
            name = "f" + std::to_string(i);
        }
        std::ofstream(root / name, std::ios::binary) << 'x';
    }
}

// Quotes a path for /bin/sh. Inside single quotes only the single quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shq(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Asks the shell whether it can find the program. The name goes into the command unquoted, so pass
// plain program names only.
bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The dashes are two wider than the columns, for the space on either side: 34 + 2, 8 + 2 and 9 +
// 2. Change the widths here and in print_row together.
void print_header(const std::string& title) {
    std::printf("\n%s\n", title.c_str());
    std::printf("| %-34s | %8s | %8s | %8s | %8s | %9s |\n", "run", "median s", "min s", "max s", "cpu s",
                "peak MiB");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(11, '-').c_str());
}

void print_row(const Series& s) {
    std::printf("| %-34s | %8.3f | %8.3f | %8.3f | %8.3f | %9.1f |\n", s.name.c_str(), s.median(), s.min(), s.max(),
                s.cpu_median(), s.peak());
}

// Collects the outcome of the target ratios. One miss turns ok false for good, while later checks
// still run and print.
struct Verdict {
    bool ok = true;
    // at_most chooses the direction: true means value may not exceed limit, false means it must
    // reach it. Hitting the limit exactly passes. A NaN, such as 0 / 0 from two empty series,
    // fails in both directions.
    void check(const std::string& what, double value, double limit, bool at_most) {
        const bool pass = at_most ? value <= limit : value >= limit;
        std::printf("%-62s %8.2f  (target %s %.2f)  %s\n", what.c_str(), value, at_most ? "<=" : ">=", limit,
                    pass ? "ok" : "MISSED");
        ok = ok && pass;
    }
};


// {directory, command} of the entry for `file` in a compile_commands.json.
std::pair<std::string, std::string> compile_command(const fs::path& db, const std::string& file) {
    // The database is searched as text, not parsed, so this depends on the layout CMake writes:
    // one space after each colon, and directory and command ahead of file within an entry. file
    // must be spelled exactly as it stands there.
    std::ifstream in(db);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = json.find("\"file\": \"" + file + "\"");
    if (at == std::string::npos) throw std::runtime_error("no compile command for " + file);
    const auto field = [&](const std::string& key) {
        const std::string open = "\"" + key + "\": \"";
        // Searching backwards from the file key finds the nearest earlier key, which belongs to
        // the same entry because of that order.
        const auto start = json.rfind(open, at) + open.size();
        std::string value;
        for (auto i = start; json[i] != '"'; ++i) value += json[i] == '\\' ? json[++i] : json[i];
        return value;
    };
    return {field("directory"), field("command")};
}

// The command less the options ambergel_add_unit gives the unit's source.
std::string with_target_flags_only(const std::string& command) {
    // Only whole words are compared: "g++ -O0 -w -c a.cpp" becomes "g++ -c a.cpp". A word that the
    // target itself sets goes too if it is spelled the same.
    std::string out, word;
    std::istringstream words(command);
    while (words >> word)
        if (word != "-O0" && word != "-fno-lto" && word != "-w" && word != "-Wno-pedantic") out += (out.empty() ? "" : " ") + word;
    return out;
}

// Compile time and memory of units as a consumer builds them through
// ambergel_add_unit, for each compiler and build type, against the same command
// with only the target's flags.
void build_table_section(const fs::path& dir, const std::string& only_compiler, Verdict& verdict) {
    const fs::path project = dir / "consumer";
    fs::create_directories(project);
    make_random_file(project / "data1m.bin", std::uint64_t{1} << 20);
    make_random_file(project / "data16m.bin", std::uint64_t{16} << 20);
    // Folders of 50 files with 64 bytes each, so the trees have 2, 3 and 20 folders.
    for (const int files : {100, 150, 1000}) make_tree(project / ("tree" + std::to_string(files)), files / 50, 50, 64);
    std::ofstream(project / "main.cpp") << "int main() {}\n";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before cmake reads it.
    std::ofstream(project / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(consumer CXX)\n"
        << "add_subdirectory(\"" << AMBERGEL_SOURCE_DIR << "\" ambergel)\n"
        << "add_executable(app main.cpp)\n"
        << "foreach(input data1m.bin data16m.bin tree100 tree150 tree1000)\n"
        << "  ambergel_add_unit(app ${input} PART_SIZE 0)\nendforeach()\n";
    // First the stem, from which both the build target and the unit's path are made below, then
    // the label for the table. The stems have to match the inputs in the foreach above.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"data1m", "1 MiB file"}, {"data16m", "16 MiB file"}, {"tree100", "100 files"}, {"tree150", "150 files"},
        {"tree1000", "1000 files"}};
    for (const std::string compiler : {"g++", "clang++"}) {
        // A compiler that isn't installed is skipped silently. A --compiler value other than these
        // two names leaves the table empty.
        if (!have(compiler) || (!only_compiler.empty() && compiler != only_compiler)) continue;
        for (const std::string type : {"Debug", "Release"}) {
            const fs::path build = dir / ("build-" + compiler + "-" + type);
            run_shell("cmake -S " + shq(project) + " -B " + shq(build) + " -G Ninja -DCMAKE_CXX_COMPILER=" + compiler +
                      " -DCMAKE_BUILD_TYPE=" + type + " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null");
            // Builds just the generated sources, not the app, so emitting the units is done before
            // the timing starts and the samples below hold compile time alone.
            std::string targets;
            for (const auto& [stem, what] : inputs) targets += " ambergel/app/_" + stem + ".cpp";
            run_shell("cmake --build " + shq(build) + " --target" + targets + " > /dev/null");
            print_header("Compiling units, " + compiler + " " + type + " (one run each)");
            for (const auto& [stem, what] : inputs) {
                const std::string unit = (build / "ambergel/app" / ("_" + stem + ".cpp")).string();
                // The command may use paths relative to its directory, hence the cd before it in
                // both timed runs.
                const auto [cwd, command] = compile_command(build / "compile_commands.json", unit);
                Series via{what + ", ambergel_add_unit", {}}, own{what + ", target's flags", {}};
                via.samples.push_back(run_shell("cd " + shq(cwd) + " && " + command));
                print_row(via);
                // The only ratio in this table that has a target: the unit's command in Release
                // against a plain -O0 compile of the same file. The own-flags row is just shown
                // for comparison.
                if (type == "Release" && stem == "tree150") {
                    Series hand{what + ", by hand at -O0", {}};
                    hand.samples.push_back(run({compiler, "-std=c++17", "-O0", "-c", "-I" + (build / "ambergel/app").string(),
                                                unit, "-o", (dir / "hand.o").string()}));
                    print_row(hand);
                    verdict.check(compiler + " Release 150-file unit / by hand at -O0", via.median() / hand.median(), 1.5,
                                  true);
                }
                own.samples.push_back(run_shell("cd " + shq(cwd) + " && " + with_target_flags_only(command)));
                print_row(own);
            }
            fs::remove_all(build);
        }
    }
    fs::remove_all(project);
}

}  // namespace

int main(int argc, char** argv) {
    // Child modes, started by run() with this same binary. They come before the options are parsed
    // and need the exact argument count.
    if (argc == 3 && std::string(argv[1]) == "--fnv") return fnv_pass(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--write") return write_zeros(argv[2], argv[3]);

    // Line buffering shows each row as soon as it is printed, also when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool quick = false, check = false, build_table = true, only_build_table = false;
    std::string only_compiler;
    int runs = 5;
    // By default the tool is looked for next to this program, as far as argv[0] gives a folder;
    // otherwise in the current one.
    fs::path dir, tool = fs::path(argv[0]).parent_path() / "ambergel";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Options apply from left to right, so --runs has to follow --quick to have an effect:
        // "--quick --runs 7" makes 7 runs, "--runs 7 --quick" makes 3.
        if (a == "--quick") quick = true, runs = 3;
        else if (a == "--check") check = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--tool" && i + 1 < argc) tool = argv[++i];
        else if (a == "--no-build-table") build_table = false;
        else if (a == "--build-table-only") only_build_table = true;
        else if (a == "--compiler" && i + 1 < argc) only_compiler = argv[++i];
        else {
            // An option that needs a value but stands last also ends up here, since its test asks
            // for a following word.
            std::cerr << "usage: ambergel_bench [--quick] [--check] [--runs N] [--dir FOLDER] [--tool PATH]"
                         " [--no-build-table | --build-table-only] [--compiler g++|clang++]\n";
            return 2;
        }
    }
    try {
        // execvp searches PATH for a name without a slash; an absolute path makes sure that the
        // chosen tool is the one run.
        tool = fs::absolute(tool);
        // The path of the running binary, whatever argv[0] says, for the --fnv and --write
        // children.
        const std::string me = fs::read_symlink("/proc/self/exe").string();
        if (dir.empty()) dir = fs::temp_directory_path() / ("ambergel-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Deletes the working folder with all it holds when the try block is left, by return or by
        // exception. This includes a folder given with --dir, so it must be one for the benchmark
        // alone. The error_code overload keeps the destructor from throwing.
        struct Cleanup {
            fs::path d;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(d, ec);
            }
        } cleanup{dir};
        Verdict verdict;
        if (only_build_table) {
            build_table_section(dir, only_compiler, verdict);
            return check && !verdict.ok ? 1 : 0;
        }

        // Single file of 64 MiB.
        const fs::path input = dir / "random64.bin";
        make_random_file(input, std::uint64_t{64} << 20);
        const fs::path gen = dir / "gen";
        // An untimed run, needed to learn how large the unit is, so that the write baseline moves
        // the same number of bytes.
        run({tool.string(), "-s", input.string(), gen.string()});
        const auto unit_size = fs::file_size(gen / "_random64.cpp");
        const fs::path plain = dir / "plain.out";
        const bool with_xxd = have("xxd");

        Series amb{"ambergel 64 MiB", {}}, fnv{"bare FNV-1a pass", {}}, write{"write of the unit's size", {}},
            xxd{"xxd -i", {}};
        // Each run starts on a clean page cache: its output from before is gone
        // and synced away, so no run pays for another's writeback.
        fs::remove_all(gen);
        // The sides take turns within each round, so a slow phase of the machine touches all of
        // them and not just one.
        for (int r = 0; r < runs; ++r) {
            amb.samples.push_back(run({tool.string(), "-s", input.string(), gen.string()}));
            fs::remove_all(gen);
            write.samples.push_back(run({me, "--write", std::to_string(unit_size), plain.string()}));
            fs::remove(plain);
            fnv.samples.push_back(run({me, "--fnv", input.string()}));
            // With --quick xxd runs only in the first round; its median is then that single time.
            if (with_xxd && (r == 0 || !quick)) {
                xxd.samples.push_back(run({"xxd", "-i", input.string()}, plain.string()));
                fs::remove(plain);
            }
        }
        print_header("Single file, 64 MiB of random bytes (" + std::to_string(runs) + " runs)");
        for (const Series* s : {&amb, &fnv, &write, &xxd})
            if (!s->samples.empty()) print_row(*s);

        // Rerunning over the unit already there: unchanged, changed in its first
        // bytes, changed near its end.
        run({tool.string(), "-s", input.string(), gen.string()});
        const fs::path old_unit = gen / "_random64.cpp";
        Series same{"rerun, input unchanged", {}}, first{"rerun, first byte changed", {}},
            last{"rerun, last byte changed", {}}, rd{"read of the unit (cat)", {}};
        for (int r = 0; r < runs; ++r) {
            // The unit matches the input at the start of each round, which the untimed run at the
            // end of the round restores.
            same.samples.push_back(run({tool.string(), "-s", input.string(), gen.string()}));
            rd.samples.push_back(run({"cat", old_unit.string()}));
            flip_byte(input, 0);
            first.samples.push_back(run({tool.string(), "-s", input.string(), gen.string()}));
            // The first byte stays flipped here. The unit was just rewritten with it, so input and
            // unit now differ in the last byte only.
            flip_byte(input, fs::file_size(input) - 1);
            last.samples.push_back(run({tool.string(), "-s", input.string(), gen.string()}));
            flip_byte(input, 0);  // back to the unit of the next "unchanged" run
            flip_byte(input, fs::file_size(input) - 1);
            run({tool.string(), "-s", input.string(), gen.string()});
        }
        fs::remove_all(gen);
        print_header("Rerun over an existing 64 MiB unit (" + std::to_string(runs) + " runs)");
        for (const Series* s : {&same, &rd, &first, &last}) print_row(*s);

        // Entry ids of 20,000 names that sanitize alike, against 20,000 unique ones.
        const fs::path alike = dir / "alike", unique = dir / "unique";
        make_named_tree(alike, 20000, true);
        make_named_tree(unique, 20000, false);
        Series ids_alike{"tree of 20000 alike names", {}}, ids_unique{"tree of 20000 unique names", {}};
        for (int r = 0; r < runs; ++r) {
            ids_alike.samples.push_back(run({tool.string(), "-s", alike.string(), gen.string()}));
            ids_unique.samples.push_back(run({tool.string(), "-s", unique.string(), gen.string()}));
        }
        fs::remove_all(gen);
        fs::remove_all(alike);
        fs::remove_all(unique);
        print_header("Entry ids (" + std::to_string(runs) + " runs)");
        print_row(ids_alike);
        print_row(ids_unique);

        // Memory at 1 GiB (one run: it writes a 6.6 GB unit).
        Series big{"ambergel 1 GiB", {}};
        // When this is skipped big stays empty, and its check at the end is left out.
        if (!quick) {
            const fs::path huge = dir / "random1g.bin";
            make_random_file(huge, std::uint64_t{1} << 30);
            big.samples.push_back(run({tool.string(), "-s", huge.string(), gen.string()}));
            fs::remove(huge);
            fs::remove_all(gen);
            print_row(big);
        }

        // A tree of 20,000 files of 1 KiB in 200 folders.
        const fs::path tree = dir / "tree";
        make_tree(tree, 200, 100, 1024);
        Series tamb{"ambergel tree 20000 x 1 KiB", {}}, tcat{"find -exec cat (reading them)", {}};
        for (int r = 0; r < runs; ++r) {
            // Without this, rounds after the first would be reruns over an existing unit and not
            // full writes.
            fs::remove_all(gen);
            tamb.samples.push_back(run({tool.string(), "-s", tree.string(), gen.string()}));
            // The "+" hands many files to each cat, so the baseline isn't dominated by starting
            // one process per file.
            tcat.samples.push_back(run_shell("find " + shq(tree) + " -type f -exec cat {} + > /dev/null"));
        }
        print_header("Tree, 20,000 files of 1 KiB in 200 folders");
        print_row(tamb);
        print_row(tcat);
        fs::remove_all(tree);

        // Compile cost of emitted units for a consumer.
        print_header("Compiling a unit (-O2 -c), one run each");
        for (const std::uint64_t mib : {std::uint64_t{1}, std::uint64_t{16}}) {
            const fs::path data = dir / ("data" + std::to_string(mib) + ".bin");
            make_random_file(data, mib << 20);
            const fs::path cgen = dir / "cgen";
            run({tool.string(), "-s", data.string(), cgen.string()});
            const fs::path unit = cgen / ("_data" + std::to_string(mib) + ".cpp");
            const fs::path xxd_unit = dir / "xxd_unit.cpp";
            // xxd writes to stdout, so the unit is caught through run()'s output path.
            if (with_xxd) run({"xxd", "-i", data.string()}, xxd_unit.string());
            for (const std::string compiler : {"g++", "clang++"}) {
                if (!have(compiler)) continue;
                Series s{compiler + " ambergel unit " + std::to_string(mib) + " MiB", {}};
                s.samples.push_back(run({compiler, "-std=c++17", "-O2", "-c", "-I" + cgen.string(), unit.string(),
                                         "-o", (dir / "unit.o").string()}));
                print_row(s);
                if (with_xxd) {
                    Series x{compiler + " xxd -i output " + std::to_string(mib) + " MiB", {}};
                    x.samples.push_back(run({compiler, "-x", "c++", "-std=c++17", "-O2", "-c", xxd_unit.string(), "-o",
                                             (dir / "xxd.o").string()}));
                    print_row(x);
                }
            }
            fs::remove_all(cgen);
            fs::remove(data);
        }

        std::printf("\nRatios (medians)\n");
        // The tool hashes and writes in one go, so the sum of the two baselines is the yardstick:
        // 0.44 s against 0.30 + 0.10 s gives 1.10 and passes.
        verdict.check("ambergel / (FNV pass + write)", amb.median() / (fnv.median() + write.median()), 1.15, true);
        std::printf("%-62s %8.2f  (cpu time, for reference)\n", "ambergel / (FNV pass + write), cpu",
                    amb.cpu_median() / (fnv.cpu_median() + write.cpu_median()));
        // The one target with a lower bound: xxd has to take at least 20 times as long.
        if (!xxd.samples.empty()) verdict.check("xxd -i / ambergel", xxd.median() / amb.median(), 20, false);
        // The limit is the same 16 MiB for the 64 MiB and the 1 GiB input, so passing both shows
        // that memory doesn't grow with the input.
        verdict.check("peak MiB, 64 MiB input", amb.peak(), 16, true);
        if (!big.samples.empty()) verdict.check("peak MiB, 1 GiB input", big.peak(), 16, true);
        verdict.check("tree / reading the tree", tamb.median() / tcat.median(), 3, true);
        verdict.check("unchanged rerun / (FNV pass + read)", same.median() / (fnv.median() + rd.median()), 1.2, true);
        verdict.check("first byte changed / (FNV pass + write)", first.median() / (fnv.median() + write.median()), 1.15,
                      true);
        verdict.check("last byte changed / (FNV pass + read + write)",
                      last.median() / (fnv.median() + rd.median() + write.median()), 1.15, true);
        verdict.check("peak MiB of the reruns", std::max({same.peak(), first.peak(), last.peak()}), 16, true);
        verdict.check("20000 alike names / 20000 unique", ids_alike.median() / ids_unique.median(), 3, true);
        // Runs last and adds its own check to the same verdict, so it counts for the exit status
        // below.
        if (build_table) build_table_section(dir, only_compiler, verdict);
        // A missed target gives 1 only with --check; without it the misses are just printed.
        // Exceptions and usage errors give 2.
        return check && !verdict.ok ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "ambergel_bench: " << e.what() << '\n';
        return 2;
    }
}
