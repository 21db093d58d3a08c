/*
 * Checks the command line at two levels: parse_args called in the process, then the built tool run
 * in a temporary folder. Both are held to the same usage text, which is the exception's message in
 * the first case and the single line on stderr in the second. The tool runs use relative paths, so
 * messages and reports are expected to show paths as they were typed. Failed runs must exit with 1
 * and print nothing on stdout.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

#include "cli.hpp"
#include "support.hpp"

namespace {

const std::string usage = "Usage: ambergel [-s] SOURCE DESTFOLDER";

// Takes the words by value so that the program name can go in front. No null pointer follows the
// last word, so parse_args has to stop at argc.
Args parse(std::vector<const char*> words) {
    words.insert(words.begin(), "ambergel");
    return parse_args(static_cast<int>(words.size()), words.data());
}

TEST(ParseArgs, AcceptedCommandLines) {
    struct Case {
        std::vector<const char*> words;
        bool silent;
        const char* source;
        const char* dest;
    };
    // Only a leading -s is an option; the two words after it are taken as they stand. So "-s -s
    // out" is silent with a source named "-s", and "-x" is a plain source name.
    const Case cases[] = {
        {{"in.bin", "gen"}, false, "in.bin", "gen"},
        {{"-s", "in.bin", "gen/"}, true, "in.bin", "gen/"},
        {{"-x", "a"}, false, "-x", "a"},
        {{"-s", "-s", "out"}, true, "-s", "out"},
        {{"./a/", "/abs"}, false, "./a/", "/abs"},
    };
    for (const Case& c : cases) {
        const Args args = parse(c.words);
        EXPECT_EQ(args.silent, c.silent);
        EXPECT_EQ(args.source, c.source);
        EXPECT_EQ(args.dest_folder, c.dest);
    }
}

TEST(ParseArgs, WrongCountsThrowTheUsageLine) {
    // A leading -s does not count towards the two names: "-s a" is one short, while "a -s b" is
    // three names because its -s comes too late.
    const std::vector<std::vector<const char*>> cases = {
        {}, {"a"}, {"-s"}, {"-s", "a"}, {"a", "b", "c"}, {"a", "-s", "b"}, {"a", "b", "-s"}, {"-s", "a", "b", "c"},
    };
    for (const auto& words : cases) {
        try {
            parse(words);
            ADD_FAILURE() << "accepted " << words.size() << " words";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), usage);
        }
    }
    // argc of 0 is possible too.
    EXPECT_THROW(parse_args(0, nullptr), std::runtime_error);
}

TEST(Tool, UsageErrorsExitOneWithOneLine) {
    TempDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"a"}, {"-s"}, {"-s", "a"}, {"a", "b", "c"}, {"a", "-s", "b"}}) {
        const RunResult r = run_tool(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(Tool, SourcesThatCannotBeEmbedded) {
    TempDir dir;
    fs::create_symlink("nowhere", dir / "dangling");
    // Opening a pipe that has no writer blocks a plain reader, so this run ends only if the tool
    // tells the kind of the source without such an open.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    write_file(dir / "file", "x");
    struct Case {
        std::string source;
        std::string err;
    };
    // A link is judged by its target, so a dangling one counts as missing, and so does a path that
    // leads through a regular file.
    const Case cases[] = {
        {"missing.bin", "Source does not exist: missing.bin\n"},
        {"dangling", "Source does not exist: dangling\n"},
        {"file/below", "Source does not exist: file/below\n"},
        {"pipe", "Source is neither a file nor a directory: pipe\n"},
        {"/dev/null", "Source is neither a file nor a directory: /dev/null\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tool({c.source, "gen"}, dir.path());
        EXPECT_EQ(r.status, 1) << c.source;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // The source is checked before the destination is made: a refused source leaves no folder
        // behind.
        EXPECT_FALSE(fs::exists(dir / "gen")) << c.source;
    }
}

TEST(Tool, ReportLineAndSilence) {
    TempDir dir;
    write_file(dir / "logo.png", "PNG");
    RunResult r = run_tool({"logo.png", "gen"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[ambergel] Generated: \"gen/_logo.cpp\", \"gen/_logo.hpp\"\n");
    EXPECT_EQ(r.err, "");

    // A slash at the end of the destination is not doubled in the reported paths.
    r = run_tool({"logo.png", "gen/"}, dir.path());
    EXPECT_EQ(r.out, "[ambergel] Generated: \"gen/_logo.cpp\", \"gen/_logo.hpp\"\n");

    // Missing parent folders of the destination are created too.
    r = run_tool({"-s", "logo.png", "deep/er/gen/"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir / "deep/er/gen/_logo.cpp"));
    EXPECT_TRUE(fs::exists(dir / "deep/er/gen/_logo.hpp"));
}

TEST(Tool, LinksAreFollowedToTheirKind) {
    TempDir dir;
    write_file(dir / "real.txt", "abc");
    fs::create_directory(dir / "tree");
    write_file(dir / "tree/a.txt", "a");
    fs::create_symlink("real.txt", dir / "link.bin");
    fs::create_symlink("tree", dir / "linkdir");
    EXPECT_EQ(run_tool({"-s", "link.bin", "gen"}, dir.path()).status, 0);
    // The unit takes its name from the link, not from real.txt, though the content is the
    // target's.
    EXPECT_NE(read_file(dir / "gen/_link.cpp").find("/ \"link.bin\";"), std::string::npos);
    EXPECT_EQ(run_tool({"-s", "linkdir", "gen"}, dir.path()).status, 0);
    EXPECT_NE(read_file(dir / "gen/_linkdir.hpp").find("recreate_tree"), std::string::npos);
}

TEST(Tool, DestinationThatCannotBeCreated) {
    TempDir dir;
    write_file(dir / "in.txt", "x");
    write_file(dir / "blocker", "");
    // A file where the folder should be, a file as its parent, and no path at all. None of these
    // depends on permissions, so they fail for root as well.
    for (const std::string dest : {"blocker", "blocker/sub", ""}) {
        const RunResult r = run_tool({"in.txt", dest}, dir.path());
        EXPECT_EQ(r.status, 1) << dest;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("filesystem error"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Tool, StemThatCannotStandInAnIncludeLine) {
    TempDir dir;
    // The stem a"b would end the quoted name in an include line early, so the tool refuses it
    // before it creates the destination.
    write_file(dir / "a\"b.txt", "x");
    const RunResult r = run_tool({"a\"b.txt", "gen"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Source name cannot be used for a unit: a\"b.txt\n");
    EXPECT_FALSE(fs::exists(dir / "gen"));
}

}  // namespace
