// The planner's rules, each pinned at its threshold over the in-memory disk of
// os_memory.hpp: when a tree leaves one unit and comes back, which files get a
// part of their own, how the ranges are cut and when they are cut again, which
// part a path falls into, when a plan no longer suits its tree, and the order
// in which the parts compile and the aggregate calls them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os_memory.hpp"
#include "partition.hpp"
#include "tree_plan.hpp"
#include "tree_sort.hpp"
#include "tree_steps.hpp"

namespace {

// A table-form request over /t, parts of 8 (a file costs 1 + a KiB of it).
PlanRequest request(bool table = true) {
    PlanRequest r;
    r.plan.form = table ? PartForm::table : PartForm::seed;
    r.plan.part_size = 8;
    r.plan.resize = "/b/resize";
    r.plan.prefix = "ambergel_t_part";
    r.plan.stem = "t";
    r.plan.dest = "/b/gen";
    r.source = "/t";
    r.plan_file = "/b/plan";
    return r;
}

// `count` small files below /t/a (each costs 1), and a file of `size` bytes at
// /t/big where size is not 0.
void tree(int count, std::size_t big = 0) {
    memory_disk::reset();
    for (int i = 0; i < count; ++i) memory_disk::put_file("/t/a/f" + std::to_string(i), "x");
    if (big > 0) memory_disk::put_file("/t/big", std::string(big, 'b'));
}

PartFile file(const std::string& rel, std::int64_t size = 1) { return PartFile{rel, FileStamp{0, 0, size, 0, 0}}; }

// A tree leaves one unit above its part size on a first plan, above 5/4 of it
// once a build asked for a plan, and comes back at 3/4 of it once planned.
TEST(Planner, OneUnitThresholds) {
    struct Case {
        const char* what;
        int files;
        bool planned, asked;
        bool parts;
    };
    const Case cases[] = {
        {"a first plan at the part size", 8, false, false, false},
        {"a first plan past it", 9, false, false, true},
        {"asked, at 5/4", 10, false, true, false},
        {"asked, past 5/4", 11, false, true, true},
        {"planned, above 3/4", 7, true, false, true},
        {"planned, at 3/4", 6, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree(c.files);
        if (c.planned) memory_disk::put_file("/b/plan", plan_text(request().plan));
        if (c.asked) memory_disk::put_file("/b/resize", "");
        EXPECT_EQ(!plan_tree(request()).empty(), c.parts);
    }
}

// A file that costs more than half a part gets a part of its own; one of half a
// part shares a range.
TEST(Planner, OwnPartAboveHalfAPart) {
    for (const auto& [bytes, own] : std::vector<std::pair<std::size_t, bool>>{{3 * 1024, false}, {4 * 1024 - 1, false},
                                                                             {4 * 1024, true}}) {
        SCOPED_TRACE(bytes);
        tree(12, bytes);
        ASSERT_FALSE(plan_tree(request()).empty());
        const PartitionPlan plan = read_plan("/b/plan");
        EXPECT_EQ(plan.own.count("big"), own ? 1u : 0u);
    }
}

// The plan's file is its serializer's text, which its parser reads back whole.
TEST(Planner, APlanReadsBackAsItWasWritten) {
    for (const bool table : {true, false}) {
        SCOPED_TRACE(table ? "table" : "seed");
        tree(16, 8 * 7168);
        memory_disk::put_file("/t/huge", std::string(9 * 7168, 'h'));
        PlanRequest asked = request(table);
        if (table) {
            // The table's tree is a list of sources: the files by their names in the unit.
            asked.plan.compress = "zstd";
            asked.plan.listed = true;
            memory_disk::put_file("/b/sources", "source /t\nprefix p\n");
            asked.source = "/b/sources";
        }
        ASSERT_FALSE(plan_tree(asked).empty());
        const std::string text = memory_disk::bytes_of("/b/plan");
        EXPECT_EQ(plan_text(read_plan("/b/plan")), text);
        EXPECT_NE(text.find(table ? "\nown 1 p/huge\n" : "\nown 1 huge\n"), std::string::npos) << text;
        EXPECT_EQ(read_plan("/b/plan").compress, table ? "zstd" : "");
        EXPECT_EQ(read_plan("/b/plan").listed, table);
    }
}

// The parts compile the files of their own first, the last first, then the ranges.
TEST(Planner, CompileOrderPutsOwnPartsFirst) {
    tree(16, 8 * 1024);
    memory_disk::put_file("/t/huge", std::string(9 * 1024, 'h'));
    const std::vector<std::size_t> order = plan_tree(request());
    const PartitionPlan plan = read_plan("/b/plan");
    ASSERT_EQ(plan.own.size(), 2u);
    ASSERT_EQ(plan.ranges, 2u);
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 2, 0, 1}));
}

// Range k + 1 starts at the first file whose cost before it reaches (k + 1) /
// ranges of the whole; with fewer files than ranges the last ones stay empty.
TEST(Planner, CutBoundsAndPartOf) {
    PartitionPlan plan;
    plan.part_size = 4;
    plan.ranges = 3;
    plan.byte_cost = 1024;
    std::vector<PartFile> sorted;
    for (const char* rel : {"a", "b", "c", "d", "e", "f"}) sorted.push_back(file(rel));
    EXPECT_EQ(cut_bounds(plan, sorted), (PartBounds{"c", "e"}));
    sorted[0].stamp.size = 3 * 1024;  // "a" costs 4 of 9
    EXPECT_EQ(cut_bounds(plan, sorted), (PartBounds{"b", "d"}));
    EXPECT_EQ(cut_bounds(plan, {file("a")}), (PartBounds{"a\x01", "a\x01"}));

    const PartBounds bounds{"c", "e"};
    plan.own.emplace("d/own", 3);
    EXPECT_EQ(part_of(plan, bounds, "a"), 0u);
    EXPECT_EQ(part_of(plan, bounds, "bz"), 0u);
    EXPECT_EQ(part_of(plan, bounds, "c"), 1u);  // a bound opens its range
    EXPECT_EQ(part_of(plan, bounds, "d/other"), 1u);
    EXPECT_EQ(part_of(plan, bounds, "d/own"), 3u);
    EXPECT_EQ(part_of(plan, bounds, "e"), 2u);
    EXPECT_EQ(part_of(plan, bounds, "zz"), 2u);
}

// A range of more than one file drifts past twice a part; a single file never does.
TEST(Planner, RangesDriftPastTwoParts) {
    PartitionPlan plan;
    plan.part_size = 4;
    plan.ranges = 2;
    plan.byte_cost = 1024;
    const auto parts_costing = [](int files) {
        std::vector<std::vector<PartFile>> parts(2);
        for (int i = 0; i < files; ++i) parts[0].push_back(file("f" + std::to_string(i)));
        parts[1].push_back(file("z"));
        return parts;
    };
    EXPECT_FALSE(ranges_drifted(plan, parts_costing(8)));
    EXPECT_TRUE(ranges_drifted(plan, parts_costing(9)));
    std::vector<std::vector<PartFile>> one_big(2);
    one_big[0].push_back(file("big", 20 * 1024));
    EXPECT_FALSE(ranges_drifted(plan, one_big));
}

// Why a plan no longer suits its tree, at each margin.
TEST(Planner, PlanMisfitAtEachMargin) {
    PartitionPlan plan;
    plan.part_size = 4;
    plan.ranges = 2;
    plan.byte_cost = 1024;
    plan.low = 4;
    plan.high = 12;
    plan.fits_one = 3;
    const auto misfit = [&](int small, std::int64_t big_size = 0) {
        std::vector<std::vector<PartFile>> parts(2);
        for (int i = 0; i < small; ++i) parts[i % 2].push_back(file("f" + std::to_string(i)));
        if (big_size > 0) parts[0].push_back(file("big", big_size));
        return plan_misfit(plan, parts);
    };
    EXPECT_EQ(misfit(3), "the tree fits one unit again");
    EXPECT_EQ(misfit(4), "");
    EXPECT_EQ(misfit(12), "");
    EXPECT_EQ(misfit(13), "the tree grew well past its 2 parts");
    plan.fits_one = 0;
    EXPECT_EQ(misfit(3), "the tree shrank well below its 2 parts");
    EXPECT_EQ(misfit(4, 3 * 1024), "");  // costs 4: a part's worth
    EXPECT_EQ(misfit(4, 4 * 1024), "big alone costs more than a part");
}

// The seed aggregate restores the parts in their compile order, the files of
// their own first, the last first: the order of its status lines.
TEST(Planner, SeedAggregateCallsThePartsInCompileOrder) {
    tree(16, 8 * 7168);
    memory_disk::put_file("/t/huge", std::string(9 * 7168, 'h'));
    const std::vector<std::size_t> order = plan_tree(request(false));
    ASSERT_EQ(order, (std::vector<std::size_t>{3, 2, 0, 1}));
    sort_tree("/b/plan", "/t", "/b/parts");
    const std::string aggregate = memory_disk::bytes_of("/b/gen/_t.cpp");
    std::vector<std::size_t> called;
    for (std::size_t at = 0; (at = aggregate.find("recreate_ambergel_t_part", at)) != std::string::npos;) {
        at += std::string("recreate_ambergel_t_part").size();
        called.push_back(static_cast<std::size_t>(std::stoul(aggregate.substr(at))));
    }
    ASSERT_FALSE(called.empty()) << aggregate;
    EXPECT_EQ(called, order) << aggregate;
}

// The plan removes what parts it no longer has left behind: their unit files in
// the destination and their stamps and lists in the part folder; all of them
// where the tree is one unit again. What is not a part's stays.
TEST(Planner, StalePartsGoWithThePlan) {
    tree(16);
    PlanRequest r = request();
    r.part_dir = "/b/parts";
    ASSERT_EQ(plan_tree(r).size(), 2u);
    for (const char* name : {"/b/gen/_ambergel_t_part1.cpp", "/b/gen/_ambergel_t_part2.cpp", "/b/gen/_ambergel_t_part2.hpp",
                             "/b/parts/ambergel_t_part1.stamp", "/b/parts/ambergel_t_part2.stamp",
                             "/b/parts/ambergel_t_part12.list", "/b/parts/ambergel_t_partial", "/b/gen/_t.cpp"})
        memory_disk::put_file(name, "x");
    ASSERT_EQ(plan_tree(r).size(), 2u);
    EXPECT_TRUE(memory_disk::exists("/b/gen/_ambergel_t_part1.cpp"));
    EXPECT_TRUE(memory_disk::exists("/b/parts/ambergel_t_part1.stamp"));
    EXPECT_FALSE(memory_disk::exists("/b/gen/_ambergel_t_part2.cpp"));
    EXPECT_FALSE(memory_disk::exists("/b/gen/_ambergel_t_part2.hpp"));
    EXPECT_FALSE(memory_disk::exists("/b/parts/ambergel_t_part2.stamp"));
    EXPECT_FALSE(memory_disk::exists("/b/parts/ambergel_t_part12.list"));
    EXPECT_TRUE(memory_disk::exists("/b/parts/ambergel_t_partial"));
    EXPECT_TRUE(memory_disk::exists("/b/gen/_t.cpp"));
    for (int i = 4; i < 16; ++i) memory_disk::remove("/t/a/f" + std::to_string(i));
    EXPECT_TRUE(plan_tree(r).empty());
    EXPECT_FALSE(memory_disk::exists("/b/gen/_ambergel_t_part1.cpp"));
    EXPECT_FALSE(memory_disk::exists("/b/parts/ambergel_t_part1.stamp"));
    EXPECT_TRUE(memory_disk::exists("/b/parts/ambergel_t_partial"));
}

// A check waits until the file clock has passed the tick of every state it saw:
// the state's newest time, or, for a file system of whole seconds, two seconds on.
TEST(Planner, AStateSettlesWhenItsTickHasPassed) {
    const auto at = [](std::int64_t mtime, std::int64_t ctime) { return settles_at(FileStamp{0, 0, 0, mtime, ctime}); };
    EXPECT_EQ(at(1500, 900), 1500);
    EXPECT_EQ(at(900, 1500), 1500);
    EXPECT_EQ(at(7000000000, 7000000000), 8999999999);
    EXPECT_EQ(at(7000000001, 7000000000), 7000000001);
}

// A part is named by its number or by its stem, as part_stem spells it.
TEST(Planner, APartIsNamedByItsNumberOrItsStem) {
    const std::pair<const char*, std::optional<std::size_t>> cases[] = {
        {"3", 3}, {"p3", 3}, {"p0", 0}, {"p12", 12}, {"p03", std::nullopt}, {"q3", std::nullopt},
        {"p", std::nullopt}, {"p-1", std::nullopt}, {"", std::nullopt}, {"p99999999999999999999", std::nullopt},
    };
    for (const auto& [word, part] : cases) EXPECT_EQ(part_named("p", word), part) << word;
    for (const std::size_t n : {0u, 7u, 1000u}) EXPECT_EQ(part_named("ambergel_t_part", part_stem("ambergel_t_part", n)), n);
}

// The steps a build file without loops reads: the check's outputs, each unit's
// step (its stamp's index among them, its number, its outputs) in compile
// order, and the unit files, the tree's header first.
TEST(Planner, StepsForABuildFileWithoutLoops) {
    PlanRequest r = request();
    r.plan.prefix = "p";
    EXPECT_EQ(tree_steps(r, {}), "t.tree\n0 0 _t.cpp,_t.hpp\n1:1 1:0\n");
    EXPECT_EQ(tree_steps(r, {2, 0, 1}),
              "p0.stamp p0.list p1.stamp p1.list p2.stamp p2.list _t.cpp _t.hpp _p0.hpp _p1.hpp _p2.hpp\n"
              "4 2 _p2.cpp\n"
              "0 0 _p0.cpp\n"
              "2 1 _p1.cpp\n"
              "0:7 0:6 1:0 0:10 2:0 0:8 3:0 0:9\n");
    r.plan.stem = "a b";
    EXPECT_THROW(tree_steps(r, {}), std::runtime_error);
}

}  // namespace
