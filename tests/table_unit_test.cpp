// The table form of a unit (ambergel-deps unit): the same restore as the tree and
// single-file units, compiled with real compilers and run side by side with them,
// and the files read in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <tuple>

#include "literal.hpp"
#include "support.hpp"

namespace {

RunResult run_unit(const std::vector<std::string>& args, const fs::path& cwd) {
    std::string command = shell_quote(AMBERGEL_DEPS_BIN) + " unit";
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    return run_shell(command, cwd);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The status lines sorted (the two forms list files in different orders), then
// the rest of the output as it came.
std::string sorted_lines(const std::string& out) {
    std::vector<std::string> status;
    std::string rest;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[ambergel] ", 0) == 0) status.push_back(line);
        else rest += line + "\n";
    }
    std::sort(status.begin(), status.end());
    std::string text;
    for (const std::string& line : status) text += line + "\n";
    return text + rest;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
    return bytes;
}

// Contents and names that a literal or a restore can get wrong.
std::map<std::string, std::string> awkward_tree() {
    return {
        {"empty", ""},
        {"also-empty", ""},
        {"nul.bin", std::string("a\0b\0\0", 5)},
        {"quotes.txt", "say \"hi\" \\ back\\\\slash\\\"\n"},
        {"hexlike.bin", "\x80" "abc\xff" "0123\xc3" "f\x7f" "7"},
        {"trigraphs.txt", "?\?= ?\?/ ?\?' ?\?( ?\?) ?\?! ?\?< ?\?> ?\?- ?\?? ?\??\?=\n"},
        {"all.bin", all_bytes()},
        {"dup/all-again.bin", all_bytes()},
        {"big.bin", random_bytes(200000, 7)},
        {"lines.txt", std::string(40000, 'x') + "\n\n" + std::string(20000, '?') + "\n"},
        {"na?\?=me", "trigraph in the name"},
        {"sp ace/q\"uote\\back", "odd names"},
        {"-dash;semi$dollar", "more"},
        {"\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac", "utf-8"},
        {"deep/er/and/deeper/file", "deep"},
    };
}

void write_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
    fs::create_directories(root);
    for (const auto& [rel, content] : files) {
        fs::create_directories((root / rel).parent_path());
        write_file(root / rel, content);
    }
}

// The program: argv[1] is the form (seed, table or memory), argv[2] the folder.
// memory writes each file from the table's bytes, checking find() on the way.
constexpr const char* tree_main = R"(#include "_tree.hpp"
#include "_table.hpp"
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <string>
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '\''; }
    std::string do_grouping() const override { return "\3"; }
};
extern const std::size_t early_count;
extern const bool early_found;
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const std::string form = argv[1];
    try {
        bool written = false;
        if (form == "seed") written = recreate_tree::recreate_tree(argv[2]);
        if (form == "table") written = recreate_table::recreate_tree(argv[2]);
        if (form == "quiet") written = recreate_table::recreate_tree(argv[2], nullptr);
        if (form == "clog") written = recreate_table::recreate_tree(argv[2], &std::clog);
        if (form == "memory") {
            std::size_t n = 0;
            for (const recreate_table::file& f : recreate_table::files()) {
                ++n;
                if (recreate_table::find(f.path) != &f) std::cout << "find misses " << f.path << "\n";
                if (f.bytes.data()[f.bytes.size()] != '\0') std::cout << "no NUL after " << f.path << "\n";
                std::filesystem::path out = std::filesystem::path(argv[2]) / f.path.view();
                std::filesystem::create_directories(out.parent_path());
                std::ofstream(out, std::ios::binary).write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
            }
            std::cout << "files " << n << " of " << recreate_table::files().size() << ", early " << early_count
                      << " " << early_found << "\n";
            for (const char* absent : {"", "dup", "dup/", "all.bi", "all.binx", "/all.bin", "zzz", "\xff"})
                if (recreate_table::find(absent)) std::cout << "found absent " << absent << "\n";
        }
        std::cout << "returned " << written << std::endl;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cout << "threw: " << e.what() << std::endl;
        return 3;
    }
}
)";

// Another unit whose static initializers use the table, linked before it.
constexpr const char* early_unit = R"(#include "_table.hpp"
extern const std::size_t early_count = recreate_table::files().size();
extern const bool early_found = recreate_table::find("all.bin") != nullptr;
)";

// A compiler, and whether the table unit's code stands in a source apart from its
// data (--code), as ambergel_add_unit writes it.
struct ConsumerCase {
    Compiler compiler;
    bool apart;
};
void PrintTo(const ConsumerCase& c, std::ostream* os) { *os << c.compiler.name << (c.apart ? ", code apart" : ""); }
std::vector<ConsumerCase> consumer_cases() {
    std::vector<ConsumerCase> cases;
    for (const Compiler& compiler : compilers())
        for (const bool apart : {false, true}) cases.push_back({compiler, apart});
    return cases;
}

class TableConsumer : public ::testing::TestWithParam<ConsumerCase> {
protected:
    void SetUp() override {
        if (compiler().command.empty()) GTEST_SKIP() << compiler().name << " is not installed";
    }
    const Compiler& compiler() const { return GetParam().compiler; }
    // Writes the table unit _<stem> of `source` (below dir; "" where the options
    // list the sources) into dir/gen, with
    // `options`; gives its sources, or none when the companion failed.
    std::vector<fs::path> table_unit(std::vector<std::string> options, const std::string& source,
                                     const std::string& stem) {
        options.insert(options.begin(), "-s");
        if (GetParam().apart) options.insert(options.end(), {"--code", "_" + stem + "_code.cpp"});
        if (!source.empty()) options.push_back(source);  // none: --sources names them
        options.push_back("gen");
        const RunResult r = run_unit(options, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return {};
        std::vector<fs::path> sources{dir / "gen" / ("_" + stem + ".cpp")};
        if (GetParam().apart) sources.push_back(dir / "gen" / ("_" + stem + "_code.cpp"));
        return sources;
    }
    // The seed unit _tree and the table unit _table of dir/tree, and dir/app.
    void build_tree() {
        RunResult r = run_tool({"-s", "tree", "gen"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<fs::path> sources = table_unit({"--name", "table"}, "tree", "table");
        ASSERT_FALSE(sources.empty());
        write_file(dir / "gen/main.cpp", tree_main);
        write_file(dir / "gen/early.cpp", early_unit);
        sources.insert(sources.end(), {dir / "gen/main.cpp", dir / "gen/early.cpp", dir / "gen/_tree.cpp"});
        ASSERT_EQ(compile(compiler(), sources, dir / "gen", dir / "app"), "");
    }
    // Runs the program in form's own folder, so that both print the same paths.
    RunResult run(const std::string& form, const std::string& folder, const char* as = "") {
        const std::string place = form == "seed" ? "s" : "t";
        fs::create_directories(dir / place);
        ::chmod((dir / place).c_str(), 0777);
        return run_shell(std::string(as) + shell_quote((dir / "app").string()) + " " + form + " " + shell_quote(folder),
                         dir / place);
    }
    // Both forms in the same situation print the same lines (in path order) and
    // return the same, and leave the same files.
    void expect_parity(const std::string& situation) {
        const RunResult seed = run("seed", "out"), table = run("table", "out");
        EXPECT_EQ(seed.status, 0) << situation << seed.out << seed.err;
        EXPECT_EQ(sorted_lines(table.out), sorted_lines(seed.out)) << situation;
        EXPECT_EQ(table.status, seed.status) << situation;
        EXPECT_TRUE(same_files(snapshot(dir / "t/out"), snapshot(dir / "s/out"))) << situation;
    }

    TempDir dir;
};

TEST_P(TableConsumer, TreeRestoresAsTheSeedFormDoes) {
    const auto files = awkward_tree();
    write_tree(dir / "tree", files);
    ASSERT_NO_FATAL_FAILURE(build_tree());

    expect_parity("into a missing folder");
    EXPECT_TRUE(same_files(snapshot(dir / "t/out"), files));
    EXPECT_TRUE(run("table", "out").out.ends_with("returned 0\n"));
    expect_parity("again");
    for (const char* place : {"s", "t"}) write_file(dir / place / "out/dup/all-again.bin", "edited");
    expect_parity("after an edit");
    EXPECT_TRUE(same_files(snapshot(dir / "t/out"), files));
    // Targets that differ only at the end: a prefix, one byte more (a NUL, as
    // follows the literal), across a read's buffer.
    const std::string big = files.at("big.bin");
    const std::pair<std::string, std::string> near_misses[] = {
        {"all.bin", all_bytes().substr(0, 255)}, {"lines.txt", files.at("lines.txt") + '\0'},
        {"empty", std::string(1, '\0')},         {"big.bin", big + "x"},
        {"big.bin", big.substr(0, 65536)},       {"big.bin", big.substr(0, 65537)},
    };
    for (const auto& [path, bytes] : near_misses) {
        for (const char* place : {"s", "t"}) write_file(dir / place / "out" / path, bytes);
        expect_parity(path + " of " + std::to_string(bytes.size()) + " bytes");
        EXPECT_TRUE(same_files(snapshot(dir / "t/out"), files)) << path << " of " << bytes.size() << " bytes";
    }

    // The status lines go where they are sent, and nowhere for nullptr.
    const RunResult table = run("table", "fresh");
    fs::remove_all(dir / "t/fresh");
    const RunResult clog = run("clog", "fresh");
    fs::remove_all(dir / "t/fresh");
    const RunResult quiet = run("quiet", "fresh");
    EXPECT_EQ(clog.out, "returned 1\n");
    EXPECT_EQ(clog.err, table.out.substr(0, table.out.size() - clog.out.size()));
    EXPECT_EQ(quiet.out, "returned 1\n");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(same_files(snapshot(dir / "t/fresh"), files));
    // In path order.
    std::string lines = table.out.substr(0, table.out.size() - clog.out.size());
    EXPECT_EQ(lines, sorted_lines(lines));

    // A folder where a file belongs: both forms throw the same.
    for (const char* place : {"s", "t"}) {
        fs::remove_all(dir / place / "blocked");
        fs::create_directories(dir / place / "blocked/nul.bin/inside");
    }
    const RunResult seed_blocked = run("seed", "blocked"), table_blocked = run("table", "blocked");
    EXPECT_EQ(table_blocked.status, 3) << table_blocked.out;
    const auto threw = [](const std::string& out) { return out.substr(out.find("threw: ")); };
    EXPECT_EQ(threw(table_blocked.out), threw(seed_blocked.out));
    EXPECT_NE(table_blocked.out.find("\"blocked/nul.bin\": updated (hash changed)\n"), std::string::npos);

    // A file that cannot be read is no match, and its write fails the same way.
    if (!running_as_root()) GTEST_SKIP() << "the unreadable case runs the program as another user";
    for (const char* place : {"s", "t"}) {
        for (const auto& entry : fs::recursive_directory_iterator(dir / place / "out"))
            ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
        ::chmod((dir / place / "out").c_str(), 0777);
        ::chmod((dir / place / "out/quotes.txt").c_str(), 0);
    }
    const char* nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const RunResult seed_locked = run("seed", "out", nobody), table_locked = run("table", "out", nobody);
    EXPECT_EQ(table_locked.status, 3) << table_locked.out << table_locked.err;
    EXPECT_NE(table_locked.out.find("Permission denied"), std::string::npos) << table_locked.out;
    EXPECT_EQ(threw(table_locked.out), threw(seed_locked.out));
}

TEST_P(TableConsumer, FilesAreReadInMemoryFromAnyStaticInitializer) {
    const auto files = awkward_tree();
    write_tree(dir / "tree", files);
    ASSERT_NO_FATAL_FAILURE(build_tree());
    const RunResult r = run("memory", "mem");
    EXPECT_EQ(r.out, "files " + std::to_string(files.size()) + " of " + std::to_string(files.size()) + ", early " +
                         std::to_string(files.size()) + " 1\nreturned 0\n");
    EXPECT_TRUE(same_files(snapshot(dir / "t/mem"), files));
}

TEST_P(TableConsumer, EmptyTreeRestoresNothing) {
    fs::create_directories(dir / "tree/only/folders");
    std::vector<fs::path> sources = table_unit({}, "tree", "tree");
    ASSERT_FALSE(sources.empty());
    write_file(dir / "gen/main.cpp", R"(#include "_tree.hpp"
#include <iostream>
int main() {
    std::cout << recreate_tree::recreate_tree("out") << recreate_tree::files().size()
              << (recreate_tree::find("") == nullptr) << (recreate_tree::files().begin() == recreate_tree::files().end())
              << std::endl;
}
)");
    sources.push_back(dir / "gen/main.cpp");
    ASSERT_EQ(compile(compiler(), sources, dir / "gen", dir / "app"), "");
    const RunResult r = run_shell("./app", dir.path());
    EXPECT_EQ(r.out, "0011\n");
    EXPECT_FALSE(fs::exists(dir / "out/only"));
}

// An empty destination names no folder: both forms refuse it alike, before they
// write anything (below the working folder, which "" would otherwise be).
TEST_P(TableConsumer, EmptyDestinationIsRefusedBeforeAnythingIsWritten) {
    write_tree(dir / "tree", {{"a.txt", "a"}, {"d/f", "f"}});
    ASSERT_NO_FATAL_FAILURE(build_tree());
    const RunResult seed = run("seed", ""), table = run("table", "");
    EXPECT_EQ(seed.status, 3) << seed.out;
    EXPECT_EQ(table.status, 3) << table.out;
    EXPECT_EQ(table.out, seed.out);
    EXPECT_TRUE(fs::is_empty(dir / "t")) << table.out;
}

// A folder's entries, walked from the top, give every file once and each folder
// once, in the order of files() (a folder's path taken with its "/", as git
// orders a tree's entries); is_folder() tells folders from files and from paths
// that are neither. The tree holds names around "/" ("a.txt" < "a/x" < "a0",
// "b.c/" < "b/").
TEST_P(TableConsumer, FoldersAreReadFromTheTable) {
    auto files = awkward_tree();
    files.insert({{"a.txt", "1"}, {"a/x", "2"}, {"a/b/y", "3"}, {"a0", "4"}, {"a/b.c/z", "5"}, {"a/b/c/w", "6"}});
    write_tree(dir / "tree", files);
    std::vector<fs::path> sources = table_unit({}, "tree", "tree");
    ASSERT_FALSE(sources.empty());
    write_file(dir / "gen/main.cpp", R"(#include "_tree.hpp"
#include <iostream>
#include <string>
std::size_t seen = 0;
int problems = 0;
void say(const std::string& what) {
    std::cout << what << "\n";
    ++problems;
}
void walk(std::string_view folder, int depth) {
    std::string last;
    for (const recreate_tree::entry& e : recreate_tree::entries(folder)) {
        const std::string path(e.path);
        const std::string key = path + (e.is_folder() ? "/" : "");
        if (!last.empty() && !(last < key)) say("out of order: " + last + " then " + key);
        last = key;
        const std::string expect = folder.empty() ? std::string(e.name) : std::string(folder) + "/" + std::string(e.name);
        if (expect != path || e.name.find('/') != std::string_view::npos) say("bad name " + path);
        if (e.is_folder() != recreate_tree::is_folder(e.path)) say("is_folder differs " + path);
        if (e.is_folder()) {
            std::cout << std::string(static_cast<std::size_t>(depth), ' ') << e.name << "/\n";
            walk(e.path, depth + 1);
        } else {
            ++seen;
            if (recreate_tree::find(e.path) != e.found) say("find differs " + path);
        }
    }
}
int main() {
    walk("", 0);
    for (const char* path : {"a.txt", "a0", "missing", "a/b/y", "a/", "/", "a/b/c/w/"})
        if (recreate_tree::is_folder(path) != (std::string_view(path) == "a/")) say(std::string("is_folder ") + path);
    if (!recreate_tree::entries("missing").empty() || !recreate_tree::entries("a.txt").empty()) say("entries of no folder");
    std::size_t in_a = 0;
    for (const recreate_tree::entry& e : recreate_tree::entries("a/")) {
        std::cout << e.name << (e.is_folder() ? "/ " : " ");
        ++in_a;
    }
    std::cout << "\n" << seen << " of " << recreate_tree::files().size() << ", " << in_a << " in a, " << problems
              << " problems\n";
}
)");
    sources.push_back(dir / "gen/main.cpp");
    ASSERT_EQ(compile(compiler(), sources, dir / "gen", dir / "app"), "");
    const RunResult r = run_shell("./app", dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string tail = "b.c/ b/ x \n" + std::to_string(files.size()) + " of " + std::to_string(files.size()) +
                             ", 3 in a, 0 problems\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_NE(r.out.find("a/\n b.c/\n b/\n  c/\n"), std::string::npos) << r.out;
}

// One unit of three sources under the names the program uses: a folder under a
// prefix, a file under its own name, and a file of another folder at its path
// below a whence; files() in the order of those names, the restore writing
// them there. Two sources that give one path are refused, naming both, when the
// unit is written and, for a file a folder gains later, by the check.
TEST_P(TableConsumer, SeveralSourcesUnderTheirNames) {
    write_tree(dir / "web", {{"app.js", "js"}, {"css/site.css", "css"}});
    write_file(dir / "LICENSE", "MIT");
    fs::create_directories(dir / "build/gen");
    write_file(dir / "build/gen/version.txt", "1.0");
    write_file(dir / "sources", "source web\nprefix static\nsource LICENSE\nsource build/gen/version.txt\nwhence build\n");
    std::vector<fs::path> sources = table_unit({"--name", "site", "--sources", "sources"}, "", "site");
    ASSERT_FALSE(sources.empty());
    write_file(dir / "gen/main.cpp", R"(#include "_site.hpp"
#include <iostream>
int main(int argc, char** argv) {
    for (const recreate_site::file& f : recreate_site::files()) std::cout << f.path << "=" << f.bytes << " ";
    std::cout << recreate_site::is_folder("static/css") << "\n";
    return argc == 2 && recreate_site::recreate_tree(argv[1], nullptr) ? 0 : 1;
}
)");
    sources.push_back(dir / "gen/main.cpp");
    ASSERT_EQ(compile(compiler(), sources, dir / "gen", dir / "app"), "");
    const RunResult r = run_shell("./app out", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "LICENSE=MIT gen/version.txt=1.0 static/app.js=js static/css/site.css=css 1\n");
    EXPECT_EQ(read_file(dir / "out/static/css/site.css"), "css");
    EXPECT_EQ(read_file(dir / "out/gen/version.txt"), "1.0");

    // The check of several sources sees each, and a clash that comes later.
    RunResult check = run_shell(shell_quote(AMBERGEL_DEPS_BIN) + " stamp --sources sources st", dir.path());
    EXPECT_EQ(check.status, 0) << check.err;
    const std::string stamp = read_file(dir / "st");
    write_file(dir / "build/gen/version.txt", "1.1");
    check = run_shell(shell_quote(AMBERGEL_DEPS_BIN) + " stamp --sources sources st", dir.path());
    EXPECT_NE(read_file(dir / "st"), stamp);
    write_file(dir / "web/LICENSE", "other");
    write_file(dir / "sources", "source web\nsource LICENSE\n");
    check = run_shell(shell_quote(AMBERGEL_DEPS_BIN) + " stamp --sources sources st", dir.path());
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "ambergel-deps: two sources give the path LICENSE: web and LICENSE\n");
    const RunResult unit = run_unit({"-s", "--name", "site", "--sources", "sources", "clash"}, dir.path());
    EXPECT_EQ(unit.status, 1);
    EXPECT_EQ(unit.err, "ambergel-deps: two sources give the path LICENSE: web and LICENSE\n");
    EXPECT_FALSE(fs::exists(dir / "clash/_site.cpp"));
}

// What a source list may not say is refused in one line.
TEST(TableUnit, SourceListsAreChecked) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    const std::pair<std::string, std::string> cases[] = {
        {"prefix p\n", "line 1: prefix p (a prefix follows its source)"},
        {"source a.txt\nprefix ../up\n", "line 2: prefix ../up (a prefix is names joined by \"/\""},
        {"source a.txt\nprefix /abs\n", "line 2: prefix /abs (a prefix is names joined by \"/\""},
        {"source a.txt\nowner me\n", "line 2: owner me (no such line)"},
        {"", "names no source"},
        {"source a.txt\nwhence sub\n", "the source a.txt lies outside its whence sub"},
        {"source missing\n", "Source does not exist"},
    };
    for (const auto& [list, says] : cases) {
        write_file(dir / "list", list);
        const RunResult r = run_unit({"-s", "--name", "u", "--sources", "list", "gen"}, dir.path());
        EXPECT_EQ(r.status, 1) << list;
        EXPECT_NE(r.err.find(says), std::string::npos) << list << " said: " << r.err;
    }
    write_file(dir / "list", "source a.txt\n");
    EXPECT_NE(run_unit({"-s", "--sources", "list", "gen"}, dir.path()).err.find("--sources needs --name"),
              std::string::npos);
    EXPECT_EQ(run_unit({"-s", "--name", "u", "--sources", "list", "gen"}, dir.path()).status, 0);
}

// A compressed unit: a random tree (text that compresses, random bytes that do
// not, an empty file, a script) restores exactly, read() gives each file's own
// bytes whose digest is the entry's, and a file whose frame would not be smaller
// is stored as it is. A frame damaged in the unit or cut short fails its read and
// its restore, naming the file, with nothing written under its name.
constexpr const char* compressed_main = R"(#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include "_packed.hpp"
namespace p = recreate_packed;
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    if (mode == "read") {
        std::size_t wrong = 0;
        std::string as_is;
        for (const p::file& f : p::files()) {
            const std::string own = p::read(f);
            std::uint64_t h = 0xcbf29ce484222325ULL;
            for (const char c : own) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
            std::string into(f.size, '?');
            const bool read_into = f.size == 0 || p::read(f, &into[0]);
            if (own.size() != f.size || h != f.hash || !read_into || into != own ||
                (!f.compressed && own != f.bytes.view()) || (f.compressed && f.bytes.size() >= f.size))
                ++wrong;
            if (!f.compressed) as_is += " " + std::string(f.path.view());
        }
        std::cout << wrong << " wrong; as is:" << as_is << "\n";
        return 0;
    }
    if (mode == "damaged") {
        const p::file* f = p::find(argv[2]);
        char out[1 << 16];
        std::cout << "read into: " << (f->size <= sizeof out && p::read(*f, out) ? "true" : "false") << "\n";
        try {
            p::read(*f);
        } catch (const std::exception& e) {
            std::cout << "read threw: " << e.what() << "\n";
        }
        return 0;
    }
    try {
        std::cout << "returned " << p::recreate_tree(argv[2], nullptr) << "\n";
    } catch (const std::exception& e) {
        std::cout << "threw: " << e.what() << "\n";
        return 3;
    }
}
)";

TEST_P(TableConsumer, CompressedUnitReadsAndRestoresEveryFile) {
    std::map<std::string, std::string> files = awkward_tree();
    std::mt19937 gen(39);
    const char* words[] = {"template", "typename", "const", "return", "struct", "namespace", "{", "}", ";", "\n"};
    for (int i = 0; i < 40; ++i) {
        std::string text;
        for (std::size_t n = gen() % 6000 + 200; text.size() < n;) text += std::string(words[gen() % 10]) + " ";
        files["src/f" + std::to_string(i) + ".h"] = text;
    }
    files["bin/random"] = random_bytes(5000, 40);
    // Past what the restore decodes whole: compared and written a piece at a time.
    std::string log;
    for (std::uint64_t line = 0; log.size() < (5u << 20); ++line) log += "line " + std::to_string(line * 7919 % 100003) + " ok\n";
    files["logs/big.log"] = log;
    files["bin/run.sh"] = "#!/bin/sh\necho ran\n";
    write_tree(dir / "tree", files);
    ::chmod((dir / "tree/bin/run.sh").c_str(), 0755);
    std::vector<fs::path> sources = table_unit({"--compress", "zstd", "--name", "packed"}, "tree", "packed");
    ASSERT_FALSE(sources.empty());
    const std::string unit = read_file(sources.front());
    write_file(dir / "gen/main.cpp", compressed_main);
    sources.push_back(dir / "gen/main.cpp");
    ASSERT_EQ(compile(compiler(), sources, dir / "gen", dir / "app", "-lzstd"), "");
    const auto app = [&](const std::string& mode, const std::string& arg) {
        return run_shell(shell_quote((dir / "app").string()) + " " + mode + " " + shell_quote(arg), dir.path());
    };

    const std::string read = app("read", "-").out;
    EXPECT_EQ(read.rfind("0 wrong; as is:", 0), 0u) << read;
    EXPECT_NE(read.find(" nul.bin"), std::string::npos) << "five bytes make no smaller frame: " << read;
    EXPECT_NE(read.find(" empty"), std::string::npos) << read;
    EXPECT_EQ(read.find(" src/"), std::string::npos) << "text that compresses is stored as it is: " << read;
    EXPECT_EQ(read.find(" lines.txt"), std::string::npos) << read;
    EXPECT_EQ(app("restore", "out").out, "returned 1\n");
    EXPECT_TRUE(same_files(snapshot(dir / "out"), files));
    EXPECT_EQ(run_shell("./out/bin/run.sh", dir.path()).out, "ran\n");
    EXPECT_EQ(app("restore", "out").out, "returned 0\n");
    // The big file differing only at its end, or one byte longer or shorter.
    for (const std::string& near : {log.substr(0, log.size() - 1) + "?", log + "\n", log.substr(0, log.size() - 1)}) {
        write_file(dir / "out/logs/big.log", near);
        EXPECT_EQ(app("restore", "out").out, "returned 1\n") << near.size() << " bytes";
        EXPECT_EQ(read_file(dir / "out/logs/big.log"), log) << near.size() << " bytes";
    }

    // The same unit with a frame cut short, and with a byte of one changed, for
    // a file decoded whole and for one decoded in pieces.
    for (const std::string path : {"src/f0.h", "logs/big.log"}) {
        const std::string entry = "{{\"" + path + "\", " + std::to_string(path.size()) + "}, {bytes_";
        const std::size_t at = unit.find(entry);
        ASSERT_NE(at, std::string::npos) << path;
        const std::size_t size_at = unit.find(", ", at + entry.size()) + 2;
        const std::size_t size_end = unit.find('}', size_at);
        const std::string id = unit.substr(at + entry.size(), unit.find(',', at + entry.size()) - at - entry.size());
        const std::size_t stored = std::stoul(unit.substr(size_at, size_end - size_at));
        std::string cut = unit;
        cut.replace(size_at, size_end - size_at, std::to_string(stored - 3));
        std::string changed = unit;
        const std::size_t literal = changed.find("bytes_" + id + " = \"") + ("bytes_" + id + " = \"").size() + 40;
        const std::size_t letter = changed.find_first_of("abcdefghijklmnopqrstuvwxyz", literal);
        ASSERT_NE(changed[letter - 1], '\\');
        changed[letter] = changed[letter] == 'a' ? 'b' : 'a';
        for (const auto& [how, text] : {std::pair{"cut short", cut}, std::pair{"changed", changed}}) {
            SCOPED_TRACE(path + " " + how);
            write_file(sources.front(), text);
            ASSERT_EQ(compile(compiler(), sources, dir / "gen", dir / "app", "-lzstd"), "");
            fs::remove_all(dir / "damaged");
            const RunResult restored = app("restore", "damaged");
            EXPECT_EQ(restored.status, 3) << restored.out;
            EXPECT_NE(restored.out.find("cannot restore file: its compressed bytes are damaged"), std::string::npos)
                << restored.out;
            EXPECT_NE(restored.out.find("damaged/" + path), std::string::npos) << restored.out;
            EXPECT_FALSE(fs::exists(dir / "damaged" / path));
            EXPECT_EQ(app("damaged", path).out,
                      "read into: false\nread threw: cannot read \"" + path + "\": its compressed bytes are damaged\n");
        }
    }
}

// A file's executable bit goes with it, as git keeps it: a restored script runs,
// a new file gets 0777 or 0666 less the umask, and a bit that differs on disk
// is set again (an update, whose bytes are left as they are).
TEST_P(TableConsumer, ExecutableBitIsKept) {
    write_tree(dir / "tree", {{"bin/run.sh", "#!/bin/sh\necho ran\n"}, {"data.txt", "data"}});
    fs::permissions(dir / "tree/bin/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_NO_FATAL_FAILURE(build_tree());
    const auto mode = [&](const char* rel) {
        return static_cast<unsigned>(fs::status(dir / "t/out" / rel).permissions() & fs::perms::mask);
    };
    for (const auto& [umask, script, data] : {std::tuple{"022", 0755u, 0644u}, {"077", 0700u, 0600u}, {"002", 0775u, 0664u}}) {
        SCOPED_TRACE(umask);
        fs::remove_all(dir / "t/out");
        const RunResult r = run("table", "out", (std::string("umask ") + umask + "; ").c_str());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mode("bin/run.sh"), script);
        EXPECT_EQ(mode("data.txt"), data);
    }
    EXPECT_EQ(run_shell("./out/bin/run.sh", dir / "t").out, "ran\n");
    fs::permissions(dir / "t/out/bin/run.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    fs::permissions(dir / "t/out/data.txt", fs::perms::owner_exec, fs::perm_options::add);
    const fs::file_time_type before = fs::last_write_time(dir / "t/out/bin/run.sh");
    RunResult r = run("table", "out");
    EXPECT_EQ(sorted_lines(r.out), "[ambergel] \"out/bin/run.sh\": updated (mode changed)\n"
                                   "[ambergel] \"out/data.txt\": updated (mode changed)\n"
                                   "returned 1\n");
    EXPECT_EQ(mode("bin/run.sh"), 0775u);
    EXPECT_EQ(mode("data.txt"), 0664u);
    EXPECT_EQ(fs::last_write_time(dir / "t/out/bin/run.sh"), before);
    r = run("table", "out");
    EXPECT_NE(r.out.find("returned 0"), std::string::npos) << r.out;
}

// An embedded text prints to any output stream and to what derives from one,
// at C++17 and C++20, and the result chains as a stream's own would.
TEST_P(TableConsumer, TextPrintsToAnyOutputStream) {
    write_tree(dir / "tree", {{"a/b.txt", "bytes"}});
    std::vector<fs::path> sources = table_unit({}, "tree", "tree");
    ASSERT_FALSE(sources.empty());
    write_file(dir / "gen/main.cpp", R"(#include "_tree.hpp"
#include <fstream>
#include <iostream>
#include <sstream>
int main() {
    const recreate_tree::file* f = recreate_tree::find("a/b.txt");
    std::ostringstream os;
    os << f->path << ' ' << f->bytes;
    (os << f->path) << '!';
    std::ofstream("printed.txt") << f->bytes;
    std::ostream& back = (std::cerr << f->path);
    back << '\n';
    std::cout << os.str() << '\n';
}
)");
    sources.push_back(dir / "gen/main.cpp");
    for (const char* standard : {"", " -std=c++20"}) {
        Compiler at_standard = compiler();
        at_standard.command += standard;
        ASSERT_EQ(compile(at_standard, sources, dir / "gen", dir / "app"), "");
        const RunResult r = run_shell("./app", dir.path());
        EXPECT_EQ(r.out, "a/b.txt bytesa/b.txt!\n") << standard;
        EXPECT_EQ(r.err, "a/b.txt\n") << standard;
        EXPECT_EQ(read_file(dir / "printed.txt"), "bytes") << standard;
    }
}

// A target that is not a regular file, or a link to one, is never opened: it is
// reported changed and the call throws naming it, at once, and is left as it
// was. A folder (or a link to one) throws as the seed form does.
TEST_P(TableConsumer, TargetOfAnotherKindIsNeverOpened) {
    write_tree(dir / "tree", {{"a", "embedded"}, {"z", "after"}});
    ASSERT_NO_FATAL_FAILURE(build_tree());
    struct Case {
        const char* kind;
        const char* make;  // a shell command that makes out/a, run in the form's folder
        const char* error;
        bool seed_too;     // the seed form's restore does not hang on it either
    };
    const Case cases[] = {
        {"a FIFO", "mkfifo out/a", "Invalid argument", false},
        {"a link to a FIFO", "mkfifo fifo && ln -s ../fifo out/a", "Invalid argument", false},
        {"a link to /dev/zero", "ln -s /dev/zero out/a", "Invalid argument", false},
        {"a link to /dev/null", "ln -s /dev/null out/a", "Invalid argument", false},
        {"a socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"out/a\")'", "Invalid argument",
         false},
        {"a folder", "mkdir out/a", "Is a directory", true},
        {"a link to a folder", "mkdir elsewhere && ln -s ../elsewhere out/a", "Is a directory", true},
    };
    for (const Case& c : cases) {
        for (const char* place : {"s", "t"}) {
            fs::remove_all(dir / place);
            fs::create_directories(dir / place / "out");
            if (!c.seed_too && place == std::string("s")) continue;
            ASSERT_EQ(run_shell(c.make, dir / place).status, 0) << c.kind;
        }
        const fs::file_status before = fs::symlink_status(dir / "t/out/a");
        const RunResult table = run_shell("timeout 20 " + shell_quote((dir / "app").string()) + " table out", dir / "t");
        EXPECT_EQ(table.status, 3) << c.kind << ": " << table.out;
        // Each library words the error its own way, around the same parts.
        EXPECT_EQ(table.out.rfind("[ambergel] \"out/a\": updated (hash changed)\nthrew: ", 0), 0u) << table.out;
        for (const std::string part : {"cannot write file", c.error, "out/a"})
            EXPECT_NE(table.out.find(part, table.out.find("threw: ")), std::string::npos) << c.kind << table.out;
        EXPECT_EQ(fs::symlink_status(dir / "t/out/a").type(), before.type()) << c.kind;
        EXPECT_FALSE(fs::exists(dir / "t/out/z")) << c.kind;
        if (c.seed_too) {
            const RunResult seed = run_shell(shell_quote((dir / "app").string()) + " seed out", dir / "s");
            EXPECT_EQ(seed.status, 3) << c.kind;
            EXPECT_EQ(table.out.substr(table.out.find("threw: ")), seed.out.substr(seed.out.find("threw: ")))
                << c.kind;
        }
    }
}

// A file unit keeps recreate_file's ways: its one file under its own name, in a
// folder that must exist.
TEST_P(TableConsumer, FileUnitRestoresAsTheSeedFormDoes) {
    const std::string name = "data.q\"b\\\xc3\xa9\xff";
    write_file(dir / name, all_bytes() + "?\?=");
    ASSERT_EQ(run_tool({"-s", name, "gen"}, dir.path()).status, 0);
    std::vector<fs::path> sources = table_unit({"--name", "table"}, name, "table");
    ASSERT_FALSE(sources.empty());
    write_file(dir / "gen/main.cpp", R"(#include "_data.hpp"
#include "_table.hpp"
#include <filesystem>
#include <iostream>
#include <string>
int main(int, char** argv) {
    try {
        bool table = std::string(argv[1]) == "table";
        bool written = table ? recreate_table::recreate_file(argv[2]) : recreate_data::recreate_file(argv[2]);
        const recreate_table::file& f = *recreate_table::files().begin();
        std::cout << "returned " << written << " " << (recreate_table::find(f.path) == &f) << std::endl;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cout << "threw: " << e.what() << std::endl;
        return 3;
    }
}
)");
    sources.insert(sources.end(), {dir / "gen/main.cpp", dir / "gen/_data.cpp"});
    ASSERT_EQ(compile(compiler(), sources, dir / "gen", dir / "app"), "");
    const auto both = [&](const std::string& folder) {
        const RunResult seed = run("seed", folder), table = run("table", folder);
        EXPECT_EQ(table.out, seed.out) << folder;
        EXPECT_EQ(table.status, seed.status);
        return table;
    };
    EXPECT_EQ(both("missing").status, 3);
    EXPECT_FALSE(fs::exists(dir / "t/missing"));
    for (const char* place : {"s", "t"}) fs::create_directories(dir / place / "out");
    EXPECT_NE(both("out").out.find("created"), std::string::npos);
    EXPECT_NE(both("out").out.find("unchanged (hash match)"), std::string::npos);
    for (const char* place : {"s", "t"}) write_file(dir / place / "out" / name, "edited");
    EXPECT_NE(both("out").out.find("updated (hash changed)"), std::string::npos);
    EXPECT_EQ(read_file(dir / "t/out" / name), all_bytes() + "?\?=");
}

INSTANTIATE_TEST_SUITE_P(Compilers, TableConsumer, ::testing::ValuesIn(consumer_cases()), [](const auto& info) {
    return std::string(info.index / 2 == 0 ? "gcc" : "clang_libcxx") + (info.param.apart ? "_code_apart" : "");
});

TEST(TableUnit, EntriesAreSortedByPathBytesAndEachContentIsStoredOnce) {
    TempDir dir;
    // Created out of order; "B" < "a" < "a/b" < "a0" < "\xc3..." by bytes.
    for (const char* rel : {"\xc3\xa9", "a0", "a/b", "B", "a/a"}) {
        fs::create_directories((dir / "tree" / rel).parent_path());
        write_file(dir / "tree" / rel, std::string("same"));
    }
    write_file(dir / "tree/other", "sane");  // the same size, other bytes
    write_file(dir / "tree/e1", "");
    write_file(dir / "tree/e2", "");
    ASSERT_EQ(run_unit({"-s", "tree", "gen"}, dir.path()).status, 0);
    const std::string text = read_file(dir / "gen/_tree.cpp");
    EXPECT_EQ(occurrences(text, "constexpr const char* bytes_"), 3u) << text;
    EXPECT_EQ(occurrences(text, " = \"same\";\n"), 1u) << text;
    EXPECT_EQ(occurrences(text, " = \"sane\";\n"), 1u) << text;
    std::vector<std::size_t> at;
    for (const char* rel : {"B", "a/a", "a/b", "a0", "e1", "e2", "other", "\xc3\xa9"})
        at.push_back(text.find("    {{\"" + std::string(rel) + "\", "));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << text;

    // The same tree gives the same unit, left as it was.
    const auto time = fs::last_write_time(dir / "gen/_tree.cpp");
    ASSERT_EQ(run_unit({"-s", "tree", "gen"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "gen/_tree.cpp"), text);
    EXPECT_EQ(fs::last_write_time(dir / "gen/_tree.cpp"), time);
}

// The table form's two commands, the companion's unit mode and ambergel-table on
// PATH: the same units and report line, each with its own usage and prefix.
TEST(TableUnit, CommandLine) {
    struct Command {
        std::string program;  // with the words before the unit's own
        std::string prefix;   // of an error line
        std::string usage;    // the line a command line that fits no unit gets
    };
    const Command commands[] = {
        {shell_quote(AMBERGEL_DEPS_BIN) + " unit", "ambergel-deps: ",
         "ambergel-deps: Usage: ambergel-deps unit [-s] [--no-restore] [--compress zstd [--dictionary FILE]] [--name NAME] "
         "[--part-of STEM]\n"
         "                          [--code FILE] [--] SOURCE DESTFOLDER\n"
         "       ambergel-deps unit [-s] [--no-restore] [--compress zstd [--dictionary FILE]] --name NAME [--code FILE]\n"
         "                          --sources LIST [--] DESTFOLDER\n"},
        {shell_quote(AMBERGEL_TABLE_BIN), "ambergel-table: ",
         "Usage: ambergel-table [-s] [--no-restore] [--compress zstd [--dictionary FILE]] [--name NAME] [--] SOURCE "
         "DESTFOLDER\n"
         "       ambergel-table [-s] [--no-restore] [--compress zstd [--dictionary FILE]] --name NAME --sources LIST [--]\n"
         "                      DESTFOLDER\n"},
    };
    for (const Command& command : commands) {
        TempDir dir;
        const auto run = [&](const std::vector<std::string>& args) {
            std::string line = command.program;
            for (const std::string& arg : args) line += " " + shell_quote(arg);
            return run_shell(line, dir.path());
        };
        write_file(dir / "data.json", "{}");
        fs::create_directories(dir / "tree");
        RunResult r = run({"data.json", "gen"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "[ambergel] Generated: \"gen/_data.cpp\", \"gen/_data.hpp\"\n");
        EXPECT_NE(read_file(dir / "gen/_data.hpp").find("namespace recreate_data {"), std::string::npos);
        r = run({"-s", "--name", "strings.de", "tree", "gen"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(read_file(dir / "gen/_strings.de.hpp").find("namespace recreate_strings_de {"), std::string::npos);

        struct Case {
            std::vector<std::string> args;
            std::string err;
        };
        const std::string& p = command.prefix;
        const Case cases[] = {
            {{"tree"}, command.usage},
            {{"-s", "tree", "gen", "more"}, command.usage},
            {{"--name"}, command.usage},
            {{"-s", "-s", "tree", "gen"}, command.usage},
            {{"--name", "a", "--name", "b", "tree", "gen"}, command.usage},
            {{"-s", "--name", "a", "-s", "tree", "gen"}, command.usage},
            {{"--", "-s", "tree", "gen"}, command.usage},
            {{"missing", "gen"}, p + "Source does not exist: missing\n"},
            {{"/dev/null", "gen"}, p + "Source is neither a file nor a directory: /dev/null\n"},
            {{"--name", "../x", "tree", "gen"},
             p + "the unit name \"../x\" must start with a letter, digit or _ and hold only letters, digits "
                 "and _ . + -\n"},
            {{"--name", "", "tree", "gen"},
             p + "the unit name \"\" must start with a letter, digit or _ and hold only letters, digits "
                 "and _ . + -\n"},
        };
        for (const Case& c : cases) {
            r = run(c.args);
            EXPECT_EQ(r.status, 1) << c.err;
            EXPECT_EQ(r.err, c.err);
        }
        // "--" ends the options: a source named like an option is a path.
        write_file(dir / "-s", "dash");
        r = run({"-s", "--", "-s", "dashed"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir / "dashed/_-s.hpp"));
        EXPECT_EQ(read_file(dir / "gen/_data.cpp"), [&] {
            run_unit({"-s", "data.json", "by-mode"}, dir.path());
            return read_file(dir / "by-mode/_data.cpp");
        }());
    }
    // The companion's --code: a third file named in the unit's folder, and no
    // other name.
    {
        TempDir dir;
        write_file(dir / "data.json", "{}");
        RunResult r = run_unit({"--code", "code.cpp", "data.json", "gen"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "[ambergel] Generated: \"gen/_data.cpp\", \"gen/_data.hpp\", \"gen/code.cpp\"\n");
        EXPECT_EQ(read_file(dir / "gen/_data.cpp").find("<filesystem>"), std::string::npos);
        EXPECT_NE(read_file(dir / "gen/code.cpp").find("bool recreate_file(std::string destination_folder)"),
                  std::string::npos);
        for (const std::string name : {"_data.cpp", "_data.hpp", "sub/code.cpp", ".code.cpp"}) {
            r = run_unit({"--code", name, "data.json", "other"}, dir.path());
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.err, "ambergel-deps: the code's file needs a name of its own in the unit's folder, not \"" +
                                 name + "\"\n");
        }
        r = run_unit({"--code", "", "data.json", "other"}, dir.path());
        EXPECT_EQ(r.err, "ambergel-deps: --code needs a file name\n");
        EXPECT_FALSE(fs::exists(dir / "other/_data.cpp"));
    }
    // Help and version go to standard output and exit 0, for both programs.
    for (const std::string program : {"ambergel-deps", "ambergel-table"}) {
        const std::string bin = program == "ambergel-deps" ? AMBERGEL_DEPS_BIN : AMBERGEL_TABLE_BIN;
        RunResult r = run_shell(shell_quote(bin) + " --help", fs::temp_directory_path());
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.err, "") << program;
        EXPECT_NE(r.out.find("Usage: " + program), std::string::npos) << r.out;
        r = run_shell(shell_quote(bin) + " --version", fs::temp_directory_path());
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.out, program + " " + AMBERGEL_VERSION + "\n");
    }
}

// The text of adjacent literals, as the renderer writes it, in one pass or in
// chunks of any size.
std::string literal_text(std::string_view bytes, std::size_t chunk = 0) {
    if (chunk == 0) chunk = std::max<std::size_t>(bytes.size(), 1);
    std::string out(literal_bound(bytes.size()) + 16, '\0');
    LiteralState state;
    char* end = out.data();
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        end = render_literal(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n, state, end);
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

TEST(Literal, Escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"\"\\", "\\\"\\\\"},
        {"a\nb\n", "a\\n\"\n\"b\\n"},
        {"\t\r", "\\t\\015"},
        {std::string("\0" "1", 2), "\\0001"},
        {"\x80" "a\xff" "f\x7f" "7", "\\200a\\377f\\1777"},
        {"?\?=", "?\\?="},
        {"?\??", "?\\?\\?"},
        {"?a?", "?a?"},
        {"\xc3\xa9", "\\303\\251"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(literal_text(bytes), text) << bytes;
}

TEST(Literal, PiecesStayUnderTheLimitInAnyChunking) {
    const std::string bytes = random_bytes(50000, 3) + std::string(40000, 'x') + std::string(20000, '?');
    const std::string whole = literal_text(bytes);
    for (std::size_t chunk : {1, 7, 4096, 65536}) EXPECT_TRUE(same_text(literal_text(bytes, chunk), whole)) << chunk;
    std::size_t pieces = 1;
    for (std::size_t at = 0, next; at <= whole.size(); at = next + 3, ++pieces) {
        next = whole.find("\"\n\"", at);
        if (next == std::string::npos) next = whole.size();
        EXPECT_LE(next - at, literal_piece_max);
        if (next == whole.size()) break;
    }
    EXPECT_GE(pieces, 3u);
}

// Files too big to hold in memory are read in chunks, and still stored once: a
// copy and a hard link share one content, a file that differs in its last byte
// alone has its own, and the text is what holding them would give.
TEST(TableUnit, BigFilesAreStoredOnceByTheirBytes) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    const std::string big = random_bytes((5 << 20) + 3, 11);
    write_file(dir / "tree/a.bin", big);
    write_file(dir / "tree/copy.bin", big);
    fs::create_hard_link(dir / "tree/a.bin", dir / "tree/link.bin");
    std::string last = big;
    last.back() = static_cast<char>(last.back() ^ 1);
    write_file(dir / "tree/last.bin", last);
    write_file(dir / "tree/small", "small");
    ASSERT_EQ(run_unit({"-s", "tree", "gen"}, dir.path()).status, 0);
    const std::string text = read_file(dir / "gen/_tree.cpp");
    EXPECT_EQ(occurrences(text, "constexpr const char* bytes_"), 3u);
    const auto row = [&](const std::string& rel) {
        const std::size_t at = text.find("    {{\"" + rel + "\", ");
        return at == std::string::npos ? std::string() : text.substr(text.find("{bytes_", at), 10);
    };
    EXPECT_EQ(row("copy.bin"), row("a.bin"));
    EXPECT_EQ(row("link.bin"), row("a.bin"));
    EXPECT_NE(row("last.bin"), row("a.bin"));
    EXPECT_NE(text.find("0x" + hash_of(last) + "ULL"), std::string::npos);
    // Rendered from the disk a chunk at a time, the literal is the one that the
    // whole bytes give.
    const std::string head = "constexpr const char* bytes_0 = \"";
    const std::size_t at = text.find(head) + head.size();
    EXPECT_TRUE(same_text(text.substr(at, text.find("\";\n", at) - at), literal_text(big)));
}

}  // namespace

namespace {

// A tree of table units in parts, made by the companion as the build makes it
// (the sort writes the aggregate, each part is a unit of its own), compiled with
// each compiler as C++17 and C++20 with every warning an error (and the tree as
// one unit beside them): an empty part, a part of its own for a big file, and an
// aggregate without such parts.
class TableParts : public ::testing::TestWithParam<Compiler> {
protected:
    void SetUp() override {
        if (GetParam().command.empty()) GTEST_SKIP() << GetParam().name << " is not installed";
    }
    TempDir dir;
};

TEST_P(TableParts, CompileWarningFreeAndSpanEveryPart) {
    auto files = awkward_tree();
    files["dup.txt"] = "sorts before dup/";
    files["dup0"] = "sorts after dup/";
    // Folders to list, as given, and what each lists: the paths below it.
    const std::vector<std::string> folders = {"dup", "dup/", "deep/er", "d", "", "nope", "sp ace", "\xc3\xa9t\xc3\xa9", "zzz"};
    std::string listed;
    for (std::string folder : folders) {
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        std::string line;
        for (const auto& [rel, content] : files)
            if (folder.empty() || rel.rfind(folder + "/", 0) == 0) line += rel + ",";
        listed += line + "\n";
    }
    write_tree(dir / "tree", files);
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "a big file in a part of its own" : "ranged parts only");
        fs::remove_all(dir / "gen");
        fs::remove_all(dir / "parts");
        // Eight ranged parts for 15 files: some stay empty.
        PartitionPlan plan = test_plan(100, 8, dir / "resize", PartForm::table, "tree", dir / "gen");
        if (own) plan.own.emplace("big.bin", 8);
        write_file(dir / "plan", plan_text(plan));
        RunResult r = run_shell(shell_quote(AMBERGEL_DEPS_BIN) + " partition plan tree parts", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The same tree as one unit, compiled beside them.
        r = run_unit({"-s", "--name", "whole", "tree", "gen"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<fs::path> sources{dir / "gen/main.cpp", dir / "gen/_tree.cpp", dir / "gen/_whole.cpp"};
        for (int n = 0; n < (own ? 9 : 8); ++n) {
            const std::string part = "p" + std::to_string(n);
            r = run_shell(shell_quote(AMBERGEL_DEPS_BIN) + " part -s plan tree parts " + std::to_string(n), dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            sources.push_back(dir / ("gen/_" + part + ".cpp"));
        }
        // The same code for the tree in parts and as one unit: the same types,
        // the same order.
        std::string main_text = R"cc(#include "_tree.hpp"
#include "_whole.hpp"
#include <algorithm>
#include <iostream>
#include <string>
#define VISIT(ns)                                                                            \
    [] {                                                                                     \
        std::string order;                                                                   \
        ns::file_range::iterator it = ns::files().begin();                                   \
        const ns::file* first = &*it;                                                        \
        for (; it != ns::files().end(); ++it) order += std::string(it->path.view()) + '\n'; \
        return first == ns::find(first->path) ? order : std::string("first not found");      \
    }()
int main(int, char** argv) {
    std::size_t n = 0, misses = 0, unordered = 0;
    const recreate_tree::file* last = nullptr;
    for (const recreate_tree::file& f : recreate_tree::files()) {
        ++n;
        if (recreate_tree::find(f.path) != &f) ++misses;
        if (last && !(last->path.view() < f.path.view())) ++unordered;
        last = &f;
    }
    std::cout << n << " " << recreate_tree::files().size() << " " << misses << " " << unordered << " "
              << (VISIT(recreate_tree) == VISIT(recreate_whole)) << " "
              << (recreate_tree::find("nope") == nullptr) << " " << recreate_tree::recreate_tree(argv[1], nullptr)
              << std::endl;
    for (const char* folder : {FOLDERS}) {
        std::string tree, whole;
        const recreate_tree::file_range below = recreate_tree::files().under(folder);
        for (const recreate_tree::file& f : below) tree += std::string(f.path.view()) + ",";
        for (const recreate_whole::file& f : recreate_whole::files().under(folder)) whole += std::string(f.path.view()) + ",";
        if (below.size() != static_cast<std::size_t>(std::count(tree.begin(), tree.end(), ','))) tree += " (size differs)";
        std::cout << (tree == whole ? tree : tree + " but as one unit " + whole) << "\n";
    }
}
)cc";
        std::string quoted;
        for (const std::string& folder : folders) quoted += (quoted.empty() ? "\"" : ", \"") + folder + "\"";
        main_text.replace(main_text.find("FOLDERS"), 7, quoted);
        write_file(dir / "gen/main.cpp", main_text);
        for (const char* standard : {" -std=c++17", " -std=c++20"}) {
            Compiler compiler = GetParam();
            compiler.command += standard;
            ASSERT_EQ(compile(compiler, sources, dir / "gen", dir / "app"), "") << standard;
            fs::remove_all(dir / "out");
            r = run_shell("./app out", dir.path());
            const std::string count = std::to_string(files.size());
            EXPECT_EQ(r.out, count + " " + count + " 0 0 1 1 1\n" + listed) << standard;
            EXPECT_TRUE(same_files(snapshot(dir / "out"), files)) << standard;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, TableParts, ::testing::ValuesIn(compilers()),
                         [](const auto& info) { return info.index == 0 ? std::string("gcc") : std::string("clang_libcxx"); });

}  // namespace

namespace {

// Random trees cut into random plans: every file is found through the part the
// aggregate's emitted rule picks, which must be the part the sort put it in, and
// files() and under() give the one-unit order. Names mix bytes that sort around
// "/" and "." and past ASCII, and range bounds fall between any of them.
TEST(TablePartsRandom, EveryFileIsFoundThroughThePartTheSortChose) {
    const std::vector<Compiler> all = compilers();
    if (all.empty() || all.front().command.empty()) GTEST_SKIP() << "g++ is not installed";
    const std::string alphabet[] = {"a", "b", "-", ".", " ", "\x01", "\xc3\xa9", "\xff", "a.b", "z"};
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 gen(seed);
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
        TempDir dir;
        std::map<std::string, std::string> files;
        while (files.size() < 300) {
            std::string rel;
            for (std::size_t depth = pick(3) + 1; depth-- > 0;) {
                std::string name;
                for (std::size_t n = pick(3) + 1; n-- > 0;) name += alphabet[pick(std::size(alphabet))];
                if (name == "." || name == "..") name += "x";
                rel += (rel.empty() ? "" : "/") + name;
            }
            // A file cannot also be a folder of another.
            bool clash = false;
            for (const auto& [other, content] : files)
                clash = clash || other.rfind(rel + "/", 0) == 0 || rel.rfind(other + "/", 0) == 0;
            if (!clash) files.emplace(rel, std::string(pick(40), static_cast<char>('a' + pick(26))));
        }
        write_tree(dir / "tree", files);
        const std::size_t ranges = pick(9) + 1;
        PartitionPlan plan = test_plan(40, ranges, dir / "resize", PartForm::table, "tree", dir / "gen");
        std::vector<std::string> names;
        for (const auto& [rel, content] : files) names.push_back(rel);
        std::shuffle(names.begin(), names.end(), gen);
        const std::size_t own = pick(4);
        for (std::size_t n = 0; n < own; ++n) plan.own.emplace(names[n], ranges + n);
        write_file(dir / "plan", plan_text(plan));
        RunResult r = run_shell(shell_quote(AMBERGEL_DEPS_BIN) + " partition plan tree parts", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<fs::path> sources{dir / "gen/main.cpp", dir / "gen/_tree.cpp"};
        for (std::size_t n = 0; n < ranges + own; ++n) {
            r = run_shell(shell_quote(AMBERGEL_DEPS_BIN) + " part -s plan tree parts " + std::to_string(n), dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            sources.push_back(dir / ("gen/_p" + std::to_string(n) + ".cpp"));
        }
        write_file(dir / "gen/main.cpp", R"(#include "_tree.hpp"
#include <iostream>
int main() {
    std::size_t n = 0, misses = 0, unordered = 0, outside = 0;
    const recreate_tree::file* last = nullptr;
    for (const recreate_tree::file& f : recreate_tree::files()) {
        ++n;
        if (recreate_tree::find(f.path) != &f) ++misses;
        if (last && !(last->path.view() < f.path.view())) ++unordered;
        last = &f;
        // Each file's folders list it.
        const std::string_view path = f.path;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            bool listed = false;
            for (const recreate_tree::file& g : recreate_tree::files().under(path.substr(0, slash))) listed = listed || &g == &f;
            if (!listed) ++outside;
        }
        // And its folder's entries name it, across the parts.
        const std::size_t parent = path.rfind('/');
        bool entered = false;
        for (const recreate_tree::entry& e : recreate_tree::entries(parent == std::string_view::npos ? "" : path.substr(0, parent)))
            entered = entered || e.found == &f;
        if (!entered) ++outside;
    }
    std::cout << n << " " << recreate_tree::files().size() << " " << misses << " " << unordered << " " << outside << "\n";
}
)");
        ASSERT_EQ(compile(all.front(), sources, dir / "gen", dir / "app"), "");
        r = run_shell("./app", dir.path());
        const std::string count = std::to_string(files.size());
        EXPECT_EQ(r.out, count + " " + count + " 0 0 0\n") << "ranges " << ranges << ", own " << own;
    }
}

}  // namespace
