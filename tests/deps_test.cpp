// The companion ambergel-deps: the checks a build runs on every build (what they
// see, what they leave alone), the sort into parts, the plan, and files that are
// whole or absent after a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "deps_cli.hpp"
#include "names.hpp"
#include "partition.hpp"
#include "support.hpp"

namespace {

RunResult run_deps(const std::vector<std::string>& args, const fs::path& cwd) {
    std::string command = shell_quote(AMBERGEL_DEPS_BIN);
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    return run_shell(command, cwd);
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

// On a full disk the stamp is as it was, with no partial temporary beside it, and
// the error names the real cause.
TEST(Deps, FullDiskLeavesNoPartialFile) {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const SmallDisk small(dir / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << small.why();
    fs::create_directories(dir / "src");
    write_file(dir / "src/f", "f");
    ASSERT_EQ(run_deps({"stamp", "small/x.stamp", "src"}, dir.path()).status, 0);
    const std::string stamp = read_file(dir / "small/x.stamp");
    // Enough entries for a walk's memory larger than the disk, and a disk that is full.
    for (int i = 0; i < 2000; ++i) write_file(dir / "src" / ("a-rather-long-file-name-" + std::to_string(i)), "");
    ASSERT_NE(run_shell("cat /dev/zero > small/filler 2>/dev/null", dir.path()).status, 0);

    const RunResult stamped = run_deps({"stamp", "small/x.stamp", "src"}, dir.path());
    EXPECT_EQ(stamped.status, 1);
    EXPECT_NE(stamped.err.find("No space left on device"), std::string::npos) << stamped.err;
    EXPECT_EQ(read_file(dir / "small/x.stamp"), stamp);
    EXPECT_EQ(listing(dir / "small"), (std::set<std::string>{"filler", "x.stamp", "x.stamp.walk"}));
}

// A part's list as the sort left it: the paths of its files.
std::vector<std::string> part_list(const fs::path& parts, const std::string& name) {
    const std::optional<std::vector<std::string>> rels = parse_part_list(read_file(parts / (name + ".list")));
    EXPECT_TRUE(rels) << name;
    return rels.value_or(std::vector<std::string>());
}

// The partition: every file in exactly one part, the others' ranges of paths in
// order, big files in parts of their own; one more file changes one part's
// stamp; a tree that outgrew its plan touches the resize file.
TEST(Deps, PartitionPutsEachFileInOnePart) {
    TempDir dir;
    fs::create_directories(dir / "src/sub");
    std::set<std::string> files;
    for (int i = 0; i < 30; ++i) {
        const std::string rel = (i % 2 ? "sub/f" : "f") + std::to_string(i) + (i == 7 ? " we$ird;name\nline" : "");
        write_file(dir / "src" / rel, "x");
        files.insert(rel);
    }
    write_file(dir / "src/big", std::string(70000, 'b'));
    files.insert("big");
    PartitionPlan plan = test_plan(10, 3, dir / "resize");
    plan.low = 15;
    plan.high = 45;
    plan.fits_one = 7;
    plan.own.emplace("big", 3);
    write_file(dir / "plan", plan_text(plan));
    wait_past_newest(dir / "src");  // no racy state: a stamp changes only with its files
    ASSERT_EQ(run_deps({"partition", "plan", "src", "parts"}, dir.path()).status, 0);
    std::multiset<std::string> seen;
    std::vector<std::string> stamps;
    std::string last_of_range;
    for (int n = 0; n < 4; ++n) {
        const std::vector<std::string> rels = part_list(dir / "parts", "p" + std::to_string(n));
        EXPECT_TRUE(std::is_sorted(rels.begin(), rels.end())) << n;
        if (n < 3) {
            ASSERT_FALSE(rels.empty()) << "part " << n << " is empty: the files are not spread over the parts";
            EXPECT_LT(last_of_range, rels.front()) << "the range of part " << n << " overlaps the one before";
            last_of_range = rels.back();
        } else {
            EXPECT_EQ(rels, std::vector<std::string>{"big"});
        }
        seen.insert(rels.begin(), rels.end());
        stamps.push_back(read_file(dir / "parts" / ("p" + std::to_string(n) + ".stamp")));
    }
    EXPECT_EQ(seen, std::multiset<std::string>(files.begin(), files.end()));
    EXPECT_FALSE(fs::exists(dir / "resize"));

    write_file(dir / "src/sub/new", "n");
    wait_past_newest(dir / "src");
    ASSERT_EQ(run_deps({"partition", "plan", "src", "parts"}, dir.path()).status, 0);
    int changed = 0;
    for (int n = 0; n < 4; ++n)
        changed += read_file(dir / "parts" / ("p" + std::to_string(n) + ".stamp")) != stamps[n];
    EXPECT_EQ(changed, 1);

    for (int i = 0; i < 20; ++i) write_file(dir / "src" / ("more" + std::to_string(i)), "m");
    const RunResult grown = run_deps({"partition", "plan", "src", "parts"}, dir.path());
    EXPECT_EQ(grown.status, 0);
    EXPECT_NE(grown.err.find("the tree grew well past its 3 parts"), std::string::npos) << grown.err;
    EXPECT_TRUE(fs::exists(dir / "resize"));
}

// The ranges stay from sort to sort: an edit, an addition or a removal changes
// one part, a folder renamed the parts it leaves and enters. Where additions
// pile up in one range past two parts' cost, the ranges are cut again.
TEST(Deps, PartitionKeepsItsRangesWhereFilesMove) {
    TempDir dir;
    for (int d = 0; d < 24; ++d) {
        fs::create_directories(dir / "src" / ("d" + std::to_string(d)));
        for (int f = 0; f < 3; ++f) write_file(dir / "src" / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "x");
    }
    PartitionPlan plan = test_plan(16, 5, dir / "resize");
    plan.low = 40;
    plan.high = 120;
    plan.fits_one = 12;
    write_file(dir / "plan", plan_text(plan));
    struct Sorted {
        std::vector<std::string> stamps;
        std::vector<std::vector<std::string>> lists;
    };
    const auto sort = [&] {
        // Past the tick of the last change: no state is racy, and a stamp
        // changes only where its files did.
        wait_past_newest(dir / "src");
        const RunResult r = run_deps({"partition", "plan", "src", "parts"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir / "resize"));
        Sorted sorted;
        for (int n = 0; n < 5; ++n) {
            sorted.stamps.push_back(read_file(dir / "parts" / ("p" + std::to_string(n) + ".stamp")));
            sorted.lists.push_back(part_list(dir / "parts", "p" + std::to_string(n)));
        }
        return sorted;
    };
    // The parts that hold a path below one of the folders, or one of the files.
    const auto holding = [](const Sorted& sorted, const std::vector<std::string>& touched) {
        std::set<int> parts;
        for (int n = 0; n < 5; ++n)
            for (const std::string& rel : sorted.lists[n])
                for (const std::string& t : touched)
                    if (rel == t || rel.rfind(t + "/", 0) == 0) parts.insert(n);
        return parts;
    };
    struct Step {
        const char* what;
        const char* change;  // a shell command run in the test folder
        std::vector<std::string> touched;  // the paths it moves, before and after
        std::size_t most;    // at most this many parts change
    };
    const Step steps[] = {
        {"an edit", "echo more >> src/d3/f1", {"d3/f1"}, 1},
        {"an addition", "echo new > src/d9/new", {"d9/new"}, 1},
        {"a removal", "rm src/d20/f2", {"d20/f2"}, 1},
        {"a folder renamed", "mv src/d5 'src/d17 moved'", {"d5", "d17 moved"}, 3},
        {"a folder moved to the end", "mkdir src/zz && mv src/d11 src/zz/", {"d11", "zz/d11"}, 3},
    };
    Sorted before = sort();
    const std::string bounds = read_file(dir / "parts/pbounds");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(run_shell(step.change, dir.path()).status, 0);
        const Sorted now = sort();
        std::set<int> changed, expected = holding(before, step.touched);
        for (int n = 0; n < 5; ++n)
            if (now.stamps[n] != before.stamps[n]) changed.insert(n);
        for (const int n : holding(now, step.touched)) expected.insert(n);
        EXPECT_EQ(changed, expected);
        EXPECT_LE(changed.size(), step.most);
        before = now;
    }
    EXPECT_EQ(read_file(dir / "parts/pbounds"), bounds);
    // Forty files into the last range: it holds more than two parts' cost.
    ASSERT_EQ(run_shell("mkdir src/zzz && for i in $(seq 40); do echo $i > src/zzz/$i; done", dir.path()).status, 0);
    sort();
    EXPECT_NE(read_file(dir / "parts/pbounds"), bounds);
    for (int n = 0; n < 5; ++n) EXPECT_LE(part_list(dir / "parts", "p" + std::to_string(n)).size(), 32u) << n;
}

TEST(Deps, OneUnitThatOutgrowsItsSizeAsksForAConfigure) {
    TempDir dir;
    fs::create_directories(dir / "src");
    for (int i = 0; i < 5; ++i) write_file(dir / "src" / std::to_string(i), "x");
    ASSERT_EQ(run_deps({"stamp", "--part-size", "4", "resize", "s", "src"}, dir.path()).status, 0);
    EXPECT_FALSE(fs::exists(dir / "resize"));
    write_file(dir / "src/5", "x");
    const RunResult stamped = run_deps({"stamp", "--part-size", "4", "resize", "s", "src"}, dir.path());
    EXPECT_EQ(stamped.status, 0);
    EXPECT_NE(stamped.err.find("the tree grew too big for one unit"), std::string::npos) << stamped.err;
    EXPECT_TRUE(fs::exists(dir / "resize"));
}

// A seed tree under another name is the tool's own unit for a folder of that
// name, byte for byte, with no link to name it by.
TEST(Deps, SeedUnitUnderANameIsTheToolsOwn) {
    TempDir dir;
    fs::create_directories(dir / "src/sub");
    for (const char* name : {"src/sub/f1", "src/sub/f2", "src/top", "src/sp ace"}) write_file(dir / name, name);
    fs::create_directories(dir / "links");
    fs::create_directory_symlink("../src", dir / "links/named");
    ASSERT_EQ(run_shell(shell_quote(AMBERGEL_BIN) + " -s links/named by-tool", dir.path()).status, 0);
    const RunResult r = run_deps({"seed", "-s", "named", "src", "by-name"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : {"_named.cpp", "_named.hpp"})
        EXPECT_EQ(read_file(dir / "by-name" / file), read_file(dir / "by-tool" / file)) << file;
    EXPECT_EQ(run_deps({"seed", "named", "src/top", "x"}, dir.path()).status, 1);
}

// The table unit of a tree is never written into that tree: every run would
// embed the units of the last.
TEST(Deps, UnitRefusesADestinationInsideItsSource) {
    TempDir dir;
    fs::create_directories(dir / "src/sub");
    write_file(dir / "src/a", "a");
    fs::create_symlink("src", dir / "via-link");
    for (const char* dest : {"src", "src/gen", "src/sub/gen", "via-link/gen", "src/../src/x"}) {
        const RunResult r = run_deps({"unit", "-s", "src", dest}, dir.path());
        EXPECT_EQ(r.status, 1) << dest;
        EXPECT_EQ(r.err, "ambergel-deps: the folder src holds " + std::string(dest) +
                             ", where the unit is written; write it to a folder outside the tree\n");
    }
    EXPECT_EQ(listing(dir / "src"), (std::set<std::string>{"a", "sub"}));
    EXPECT_EQ(run_deps({"unit", "-s", "src", "srcgen"}, dir.path()).status, 0);
    // A file's unit may go next to it.
    EXPECT_EQ(run_deps({"unit", "-s", "src/a", "src/sub"}, dir.path()).status, 0);
}

// A part of a tree takes the tree's stem as the folder's name gives it: any
// bytes an include line can hold, so a tree of any name splits; the types it
// shares are the tree's namespace's.
TEST(Deps, APartTakesAnyStemAnIncludeCanName) {
    TempDir dir;
    fs::create_directories(dir / "src");
    write_file(dir / "src/a", "a");
    for (const std::string stem : {"my tree", "donn\xc3\xa9" "es", "-dash", "a$b"}) {
        const RunResult r = run_deps({"unit", "-s", "--part-of", stem, "src", "out"}, dir.path());
        EXPECT_EQ(r.status, 0) << stem << ": " << r.err;
        EXPECT_NE(read_file(dir / "out/_src.hpp").find("#ifndef AMBERGEL_TYPES_" + unit_names_of_stem(stem).name_space),
                  std::string::npos);
    }
    for (const std::string stem : {"", "a/b", "quo\"te", "line\nfeed"}) {
        const RunResult r = run_deps({"unit", "-s", "--part-of", stem, "src", "refused"}, dir.path());
        EXPECT_EQ(r.status, 1) << stem;
        EXPECT_NE(r.err.find("--part-of needs the stem of the tree"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "refused"));
}

// The check of a one-unit tree rewrites its stamp with every change to the tree's
// files, those that no time a build tool reads reveals included, and leaves it
// as it is (not even rewritten) when nothing changed or the change lies beside
// the tree.
TEST(Deps, StampSeesWhatNoTimeRevealsAndNothingElse) {
    struct Case {
        const char* what;
        const char* change;  // a shell command run in the test folder
        bool seen;
    };
    const Case cases[] = {
        {"nothing", "true", false},
        {"a file beside the tree", "echo x > beside", false},
        {"a file added to a folder whose time is set back",
         "touch -r tree/a/b ref && echo x > tree/a/b/new && touch -r ref tree/a/b", true},
        {"a folder with a file added deep down", "mkdir tree/a/b/c && echo x > tree/a/b/c/g", true},
        {"a folder removed", "touch -r tree ref && rm -r tree/d && touch -r ref tree", true},
        {"the tree replaced by a copy that keeps its times",
         "cp -a tree copy && rm -r tree && mv copy tree", true},
        {"the tree's link pointed at a copy that keeps its times", "cp -a real other && ln -sfn other link", true},
        {"a file added to the top of a linked tree whose time is set back",
         "touch -r real ref && echo x > real/new && touch -r ref real", true},
        {"a same-size rewrite whose time was put back", "touch -r tree/a/b/f ref && echo F > tree/a/b/f && touch -r ref tree/a/b/f", true},
        {"a chmod", "chmod +x tree/a/b/f", true},
        {"the target that an entry dangled to appears", "echo late > target", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const char* tree : {"tree", "real"}) {
            fs::create_directories(dir / tree / "a/b");
            fs::create_directories(dir / tree / "d");
            write_file(dir / tree / "a/b/f", "f");
            write_file(dir / tree / "d/e", "e");
        }
        fs::create_symlink("../../../target", dir / "tree/a/b/dangling");
        fs::create_directory_symlink("real", dir / "link");
        const std::string source = std::string(c.what).find("link") != std::string::npos ? "link" : "tree";
        wait_past_newest(dir.path());
        ASSERT_EQ(run_deps({"stamp", "stamp", source}, dir.path()).status, 0);
        const std::string before = read_file(dir / "stamp");
        const auto time_before = fs::last_write_time(dir / "stamp");
        ASSERT_EQ(run_shell(c.change, dir.path()).status, 0);
        wait_past_newest(dir.path());
        ASSERT_EQ(run_deps({"stamp", "stamp", source}, dir.path()).status, 0);
        if (c.seen) {
            EXPECT_NE(read_file(dir / "stamp"), before);
        } else {
            EXPECT_EQ(read_file(dir / "stamp"), before);
            EXPECT_EQ(fs::last_write_time(dir / "stamp"), time_before);
        }
        // A stamp that is not this mode's is rewritten, whatever it holds.
        write_file(dir / "stamp", "7 7 7 99:x\n");
        ASSERT_EQ(run_deps({"stamp", "stamp", source}, dir.path()).status, 0);
        EXPECT_NE(read_file(dir / "stamp"), "7 7 7 99:x\n");
    }
}

// What the partition must not touch is refused in one line before anything is
// written: a part folder inside the tree.
TEST(Deps, PartitionRefusesWhatItMustNotTouch) {
    TempDir dir;
    fs::create_directories(dir / "src/sub");
    write_file(dir / "src/sub/f", "x");
    write_file(dir / "plan", plan_text(test_plan(10, 2, dir / "resize")));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"partition", "plan", "src", "src/sub/parts"}, "the part folder src/sub/parts lies inside the tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = run_deps(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "src/sub/parts"));
}

// A part is written from its list, whatever the tree holds beside it; a list
// gone has the tree sorted again first.
TEST(Deps, APartIsWrittenFromItsList) {
    for (const char* form : {"table", "seed"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        fs::create_directories(dir / "src/a");
        fs::create_directories(dir / "src/b");
        write_file(dir / "src/a/one", "1");
        write_file(dir / "src/a/two", "2");
        write_file(dir / "src/b/three", "3");
        write_file(dir / "plan", plan_text(test_plan(2, 2, dir / "resize",
                                                     form == std::string("table") ? PartForm::table : PartForm::seed,
                                                     "src", dir / "gen")));
        ASSERT_EQ(run_deps({"partition", "plan", "src", "parts"}, dir.path()).status, 0);
        const std::vector<std::string> first = part_list(dir / "parts", "p0");
        ASSERT_EQ(first, (std::vector<std::string>{"a/one", "a/two"}));
        // The sort writes every part's header, the text the part's run writes,
        // so what includes it can compile before the part is written.
        ASSERT_TRUE(fs::exists(dir / "gen/_p1.hpp"));
        const std::string header = read_file(dir / "gen/_p0.hpp");
        // A file added since the sort is not the part's until the next sort.
        write_file(dir / "src/a/late", "late");
        const RunResult r = run_deps({"part", "-s", "plan", "src", "parts", "0"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "gen/_p0.hpp"), header);
        const std::string unit = read_file(dir / "gen/_p0.cpp");
        EXPECT_NE(unit.find("a/one"), std::string::npos);
        EXPECT_NE(unit.find("a/two"), std::string::npos);
        EXPECT_EQ(unit.find("a/late"), std::string::npos);
        EXPECT_EQ(unit.find("three"), std::string::npos);

        fs::remove(dir / "parts/p0.list");
        const RunResult again = run_deps({"part", "-s", "plan", "src", "parts", "0"}, dir.path());
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.err.find("no longer lists its files; sorting"), std::string::npos) << again.err;
        EXPECT_NE(read_file(dir / "gen/_p0.cpp").find("a/late"), std::string::npos);
    }
}

TEST(Deps, CountsAreDigitsOnly) {
    TempDir dir;
    fs::create_directories(dir / "src");
    for (const char* cost : {"-1", " 5", "+3", "0x10", "", "18446744073709551616"}) {
        const RunResult r = run_deps({"stamp", "--part-size", cost, "resize", "s", "src"}, dir.path());
        EXPECT_EQ(r.status, 1) << cost;
        EXPECT_NE(r.err.find("PART_SIZE \"" + std::string(cost) + "\" must be a whole number from 0 to 1000000000"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "s")) << cost;
    }
    // Too few arguments after an option is an error, not a path.
    const RunResult r = run_deps({"stamp", "--part-size", "3"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--part-size needs a part size and a file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "--part-size"));
}

// The command line, parsed in the process: each mode's words land where they
// belong, and a line that fits no mode, or an option short of its arguments, is
// refused before anything runs.
TEST(DepsCli, EachModeTakesItsOwnWordsAndNoOthers) {
    using Args = std::vector<std::string>;
    const auto parsed = [](const Args& args) { return parse_deps_args(args); };

    const auto stamp = std::get<StampMode>(parsed({"stamp", "--byte-cost", "1024", "--part-size", "4", "r", "st", "s"}));
    EXPECT_EQ(stamp.size.per, 1024u);
    EXPECT_EQ(stamp.size.part_size, 4u);
    EXPECT_EQ(stamp.size.resize, "r");
    EXPECT_EQ(stamp.stamp, "st");
    EXPECT_EQ(stamp.source, "s");
    EXPECT_EQ(std::get<StampMode>(parsed({"stamp", "--form", "table", "st", "s"})).size.per, table_byte_cost);
    EXPECT_EQ(std::get<StampMode>(parsed({"stamp", "--unit", "u1", "--unit", "u2", "st", "s"})).units,
              (std::vector<fs::path>{"u1", "u2"}));
    const auto sort = std::get<PartitionMode>(parsed({"partition", "p", "s", "pd"}));
    EXPECT_EQ(sort.plan, "p");
    EXPECT_EQ(sort.source, "s");
    EXPECT_EQ(sort.part_dir, "pd");
    const auto part = std::get<PartMode>(parsed({"part", "-s", "p", "t", "pd", "7"}));
    EXPECT_TRUE(part.silent);
    EXPECT_EQ(part.tree, "t");
    EXPECT_EQ(part.part_dir, "pd");
    EXPECT_EQ(part.part, "7");
    EXPECT_FALSE(std::get<PartMode>(parsed({"part", "p", "t", "pd", "0"})).silent);
    const auto unit = std::get<UnitMode>(parsed({"unit", "-s", "--name", "n", "src", "dest"}));
    EXPECT_TRUE(unit.silent);
    EXPECT_EQ(unit.name, "n");
    EXPECT_EQ(unit.dest_folder, "dest");
    EXPECT_EQ(std::get<AliasMode>(parsed({"alias", "strings_de", "dest"})).name, "strings_de");
    const Args words{"table", "8", "s", "p", "r", "pp", "st", "d"};
    const auto with = [&](Args head, const Args& tail = {}) {
        head.insert(head.end(), words.begin(), words.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return parsed(head);
    };
    const auto check = std::get<CheckMode>(with({"check"}));
    EXPECT_EQ(check.plan.stem, "st");
    EXPECT_EQ(check.plan.part_size, 8u);
    EXPECT_EQ(std::get<BuildMode>(with({"build"}, {"3"})).unit, 3u);
    EXPECT_TRUE(std::get<PlanMode>(with({"plan", "--meson"})).meson);
    EXPECT_FALSE(std::get<PlanMode>(with({"plan"})).meson);
    EXPECT_TRUE(std::get<PlanMode>(with({"plan", "--cmake"})).cmake);
    const auto listed = std::get<CheckMode>(with({"check", "--sources", "--compress", "zstd"}));
    EXPECT_TRUE(listed.plan.listed);
    EXPECT_EQ(listed.plan.compress, "zstd");
    EXPECT_FALSE(check.plan.listed);

    const struct {
        Args args;
        const char* says;  // nullptr: the usage of every mode
    } refused[] = {
        {{}, nullptr},
        {{"stanp", "st", "s"}, nullptr},
        {{"stamp", "--part-of", "p", "t", "pd", "st", "s"}, nullptr},  // no option of this mode
        {{"stamp", "st"}, nullptr},
        {{"partition", "p", "s", "pd", "d"}, nullptr},
        {{"partition", "p", "s", "pd", "d", "tg", "l"}, nullptr},  // a depfile no mode writes now
        {{"part", "p", "t", "pd"}, nullptr},
        {{"part", "p", "t", "pd", "0", "d"}, nullptr},
        {{"part", "p", "t", "pd", "0", "d", "tg", "l"}, nullptr},
        {{"part", "p", "t", "pd", "-1"}, "PART needs a part's number or stem, not -1"},
        {{"depfile", "d", "t", "l", "s"}, nullptr},
        {{"watch", "p", "t", "pd", "0", "1", "2", "d", "tg", "l"}, nullptr},
        {{"folders", "st", "s"}, nullptr},
        {{"cost", "100", "1024", "s"}, nullptr},
        {{"stamp", "--byte-cost", "0", "st", "s"}, "--byte-cost needs a count above 0"},
        {{"stamp", "--byte-cost", "st", "s"}, "--byte-cost needs a count, then the stamp mode's own arguments"},
        {{"unit", "--name", "a;b", "src", "dest"}, "the unit name \"a;b\" must start"},
        {{"unit", "src"}, "Usage: ambergel-deps unit"},
        {{"alias", "strings_de"}, nullptr},
        {{"alias", "a;b", "dest"}, "the unit name \"a;b\" must start"},
        {{"plan", "--ninja", "f.ninja", "cxx"}, nullptr},
        {{"check", "table", "8", "s", "p", "r", "pp", "st"}, nullptr},
        {{"build", "table", "8", "s", "p", "r", "pp", "st", "d"}, nullptr},
        {{"build", "table", "8", "s", "p", "r", "pp", "st", "d", "x"}, "N needs a count, not x"},
        {{"plan", "--ninja", "f.ninja", "cxx", "obj", "table", "4", "s", "p"}, nullptr},
        {{"plan", "--ninja", "f.ninja", "c xx", "obj", "table", "4", "s", "p", "r", "x", "st", "d"},
         "RULE needs the name of a Ninja rule, not \"c xx\""},
        {{"plan", "table", "8", "tree", "p", "r", "p p", "g", "d"}, "PREFIX needs a name for the parts"},
        {{"plan", "table", "1000000001", "tree", "p", "r", "pp", "g", "d"},
         "PART_SIZE \"1000000001\" must be a whole number from 0 to 1000000000"},
        {{"plan", "seed", "ten", "tree", "p", "r", "pp", "g", "d"}, "PART_SIZE \"ten\" must be a whole number"},
        {{"stamp", "--part-size", "99999999999999999999", "r", "st", "s"}, "PART_SIZE \"99999999999999999999\" must"},
        {{"plan", "table", "8", "tree", "p", "r", "../../x", "g", "d"}, "PREFIX needs a name for the parts"},
        {{"plan", "table", "8", "tree", "p", "r", "pp", "a\"b", "d"}, "STEM needs a stem an include line can name"},
        {{"plan", "table", "8", "tree", "p", "r", "pp", "a/b", "d"}, "STEM needs a stem an include line can name"},
        {{"plan", "--sources", "seed", "8", "l", "p", "r", "pp", "g", "d"}, "--sources is for table units"},
        {{"check", "--sources", "--sources", "table", "8", "l", "p", "r", "pp", "g", "d"}, nullptr},
    };
    for (const auto& c : refused) {
        std::string said;
        bool usage = false;
        try {
            parse_deps_args(c.args);
        } catch (const UsageError& e) {
            usage = true;
            said = e.what();
        } catch (const std::runtime_error& e) {
            said = e.what();
        }
        const std::string line = ::testing::PrintToString(c.args);
        if (c.says == nullptr) {
            EXPECT_TRUE(usage) << line << " said: " << said;
            EXPECT_NE(said.find("ambergel-deps partition PLAN"), std::string::npos) << line;
        } else {
            EXPECT_FALSE(usage) << line;
            EXPECT_NE(said.find(c.says), std::string::npos) << line << " said: " << said;
        }
    }
}

// Runs on one stamp at once (two builds in one folder, an IDE beside a build)
// each write a whole stamp: no two share a temporary.
TEST(Deps, RunsAtOnceOnOneStampAllSucceed) {
    TempDir dir;
    fs::create_directories(dir / "src");
    write_file(dir / "src/f", "x");
    const std::string deps = shell_quote(AMBERGEL_DEPS_BIN);
    for (int round = 0; round < 5; ++round) {
        fs::remove(dir / "s");
        const RunResult r = run_shell("for i in $(seq 40); do (" + deps + " stamp s src || echo FAILED) & done; wait",
                                      dir.path());
        EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out << r.err;
        EXPECT_NE(read_file(dir / "s").find(" files"), std::string::npos);
    }
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"s", "s.walk", "src", "src/f"}));  // no temporary left
}

TEST(Deps, PlanThatCannotBeReadIsRefusedInOneLine) {
    TempDir dir;
    fs::create_directories(dir / "src");
    const std::pair<const char*, const char*> cases[] = {
        {"part-size ten\n", "cannot be read at line 1: part-size ten (not a whole number: \"ten\")"},
        {"colour blue\n", "cannot be read at line 1: colour blue (no such setting)"},
        {"part-size 10\nranges 0\nprefix p\n", "cannot be read at line 2: ranges 0 (the parts number 1 to"},
        {"part-size 10\nranges -2\n", "cannot be read at line 2: ranges -2 (not a whole number"},
        {"part-size 10\nranges +3\n", "cannot be read at line 2: ranges +3 (not a whole number"},
        {"part-size 10\nranges  5\n", "cannot be read at line 2: ranges  5 (not a whole number"},
        {"part-size 10\nranges 99999999999\n", "cannot be read at line 2: ranges 99999999999 (the parts number"},
        {"part-size 99999999999999999999\n", "cannot be read at line 1: part-size 99999999999999999999 (too large"},
        {"part-size 10\nranges 2\nprefix p\n", "is incomplete: no resize file"},
        {"part-size 10\nranges 2\nprefix p\nresize r\nown 1 f\n", "gives f no part"},
        {"part-size 10\nranges 2\nprefix ../../x\nresize r\n", "cannot be used: PREFIX needs a name for the parts"},
        {"part-size 10\nranges 2\nprefix p\nresize r\ntable-stem a\"b\ntable-dest g\n",
         "cannot be used: STEM needs a stem an include line can name, not \"a\"b\""},
        {"part-size 10\nranges 2\nprefix p\nresize r\ntable-stem a\ntable-dest g\ncompress lz4\n",
         "is incomplete: a codec other than zstd"},
        {"part-size 10\nranges 2\nprefix p\nresize r\nseed-stem a\nseed-dest g\ncompress zstd\n",
         "is incomplete: compress is for table parts"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        write_file(dir / "plan", text);
        const RunResult r = run_deps({"partition", "plan", "src", "parts"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "parts"));
    }
}

}  // namespace

// The companion's plan leans to what the last plan chose: a tree leaves one unit
// above 5/4 of a part and comes back below 3/4, and keeps its number of ranges
// while their cost stays between half and one and a half parts each; a file that
// costs more than half a part gets a part of its own, whose compile starts first.
TEST(Deps, PlanLeansToTheLastPlan) {
    struct Step {
        const char* what;
        int tenths;         // the small files' cost, in tenths of a part
        bool big;           // a file that costs more than half a part
        bool asked;         // the plan removed and a configure asked for
        const char* order;  // the parts' stems in the order their compiles start; "" for one unit
    };
    const Step steps[] = {
        {"a first plan", 20, false, false, "p0 p1"},
        {"the tree grown a little", 23, false, false, "p0 p1"},
        {"the tree grown past its parts", 50, false, false, "p0 p1 p2 p3 p4"},
        {"a big file added", 50, true, false, "p5 p0 p1 p2 p3 p4"},
        {"a build asked for a plan", 50, true, true, "p5 p0 p1 p2 p3 p4"},
        {"the tree shrunk within the margin", 9, false, false, "p0"},
        {"the tree shrunk just below the margin", 7, false, false, ""},
        {"the tree shrunk to one unit", 5, false, false, ""},
        {"the tree grown within the margin", 11, false, false, ""},
        {"the tree grown past one unit", 14, false, false, "p0 p1"},
    };
    for (const std::string form : {"table", "seed"}) {
        for (const int part_size : {10, 25}) {
            SCOPED_TRACE(form + " at part size " + std::to_string(part_size));
            TempDir dir;
            fs::create_directories(dir / "tree/a");
            for (const Step& step : steps) {
                SCOPED_TRACE(step.what);
                const int count = step.tenths * part_size / 10;
                for (int i = 0; i < 200; ++i) {
                    const fs::path file = dir / "tree/a" / ("f" + std::to_string(i));
                    if (i < count && !fs::exists(file)) write_file(file, "x");
                    if (i >= count) fs::remove(file);
                }
                fs::remove(dir / "tree/big");
                if (step.big)
                    write_file(dir / "tree/big", std::string(static_cast<std::size_t>(part_size) *
                                                                 (form == "table" ? table_byte_cost : seed_byte_cost),
                                                             'b'));
                if (step.asked) {
                    fs::remove(dir / "deps.plan");
                    write_file(dir / "deps.resize", "");
                }
                const RunResult r = run_deps({"plan", form, std::to_string(part_size), "tree", (dir / "deps.plan").string(),
                                              (dir / "deps.resize").string(), "p", "tree", (dir / "gen").string()},
                                             dir.path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, std::string(step.order) + "\n");
                EXPECT_EQ(fs::exists(dir / "deps.plan"), *step.order != '\0');
            }
            // The same parts, a line each with its number and namespace, for CMake.
            const RunResult r = run_deps({"plan", "--cmake", form, std::to_string(part_size), "tree",
                                          (dir / "deps.plan").string(), (dir / "deps.resize").string(), "p", "tree",
                                          (dir / "gen").string()},
                                         dir.path());
            EXPECT_EQ(r.out, "0 p0 recreate_p0\n1 p1 recreate_p1\n") << r.err;
        }
    }
}
