// Property: for random trees with any file names, the emitted unit restores exactly
// the regular files of the source, and a second restore changes nothing.
// The seed is fixed; AMBERGEL_SEED=<n> replays another one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "support.hpp"

namespace {

// Prints the result as 1 or 0 on the last line, since the exit status is 0 for either value and 2
// for a wrong argument count.
const char* consumer = R"(#include "_tree.hpp"
#include <iostream>
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool written = recreate_tree::recreate_tree(argv[1]);
    std::cout << "returned " << written << std::endl;
}
)";

// A name of 1 to 12 bytes drawn from every byte but '/' and NUL, never "." or "..".
std::string random_name(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> length(1, 12), byte(1, 255), kind(0, 3);
    std::string name;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        // One byte in four comes from the full range, the rest from the 13 listed characters. The
        // remainder runs from 0 to 12, so it never picks the terminating NUL: a draw of 25 gives
        // index 12, the space.
        int b = kind(rng) == 0 ? byte(rng) : "abcXYZ019-_. "[static_cast<std::size_t>(byte(rng)) % 13];
        if (b == '/') b = '%';
        name += static_cast<char>(b);
    }
    if (name == "." || name == "..") name += "x";
    return name;
}

// The same name with its non-alphanumeric bytes swapped for others: one id for both.
std::string colliding_name(const std::string& name) {
    std::string other = name;
    // A '-' becomes '+' and any other such byte becomes '-': "a.b" gives "a-b", "a-b" gives "a+b".
    // A name of letters and digits alone comes back unchanged. The cast matters because isalnum is
    // undefined for negative values.
    for (char& c : other)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = c == '-' ? '+' : '-';
    return other;
}

std::string random_content(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> kind(0, 3), byte(0, 255);
    std::uniform_int_distribution<std::size_t> small(1, 40), large(1000, 9000);
    const int k = kind(rng);
    // One case in four is empty, one has 1000 to 9000 bytes, and the other two have 1 to 40.
    const std::size_t size = k == 0 ? 0 : k == 3 ? large(rng) : small(rng);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(byte(rng));
    return content;
}

// Builds a tree below root; returns nothing, the file system is the record.
void random_tree(std::mt19937_64& rng, const fs::path& root) {
    std::uniform_int_distribution<int> files(1, 14), depth(0, 4), coin(0, 5);
    fs::create_directories(root);
    std::vector<fs::path> folders{root};
    std::vector<fs::path> regular;
    const int n = files(rng);
    // The first pass meets no file or link and ends in a folder without entries, so at least one
    // file is written; the test's "returned 1" relies on that.
    for (int i = 0; i < n; ++i) {
        fs::path folder = folders[static_cast<std::size_t>(rng() % folders.size())];
        for (int d = depth(rng); d > 0 && coin(rng) < 3; --d) {
            folder /= random_name(rng);
            // A name already taken by a file or link ends the descent. folder then names something
            // that is no real folder, and the check after the loop skips this pass.
            if (fs::exists(fs::symlink_status(folder)) && !fs::is_directory(fs::symlink_status(folder))) break;
            fs::create_directories(folder);
            folders.push_back(folder);
        }
        if (!fs::is_directory(fs::symlink_status(folder))) continue;
        const std::string name = random_name(rng);
        for (const std::string& each : {name, colliding_name(name)}) {
            const fs::path file = folder / each;
            // Also skips the second name when it equals the first, so no file is overwritten or
            // listed twice.
            if (fs::exists(fs::symlink_status(file))) continue;
            write_file(file, random_content(rng));
            regular.push_back(file);
            if (coin(rng) > 1) break;
        }
        if (coin(rng) == 0 && !regular.empty()) {  // a link to a file of the tree
            // The target is made absolute because a relative one would be resolved from the link's
            // own folder. snapshot follows such links, so the restore must hold the target's bytes
            // under the link's name.
            const fs::path link = folder / random_name(rng);
            if (!fs::exists(fs::symlink_status(link)))
                fs::create_symlink(fs::absolute(regular[static_cast<std::size_t>(rng() % regular.size())]), link);
        }
    }
}

std::uint64_t seed() {
    const char* text = std::getenv("AMBERGEL_SEED");
    return text ? std::strtoull(text, nullptr, 10) : 20261220;
}

TEST(RoundTrip, RandomTreesRestoreExactly) {
    const Compiler compiler = compilers().front();
    if (compiler.command.empty()) GTEST_SKIP() << "g++ is not installed";
    const std::uint64_t base = seed();
    for (std::uint64_t round = 0; round < 4; ++round) {
        const std::uint64_t s = base + round;
        SCOPED_TRACE("replay with AMBERGEL_SEED=" + std::to_string(s) + " (round 0 of that seed)");
        std::mt19937_64 rng(s);
        TempDir dir;
        random_tree(rng, dir / "tree");
        const RunResult gen = run_tool({"-s", "tree", "gen"}, dir.path());
        ASSERT_EQ(gen.status, 0) << gen.err;
        write_file(dir / "gen/main.cpp", consumer);
        ASSERT_EQ(compile(compiler, {dir / "gen/main.cpp", dir / "gen/_tree.cpp"}, dir / "gen", dir / "app"), "");

        const auto expected = snapshot(dir / "tree");
        RunResult r = run_shell("./app out", dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(same_files(snapshot(dir / "out"), expected));
        EXPECT_TRUE(r.out.ends_with("returned 1\n")) << r.out;

        r = run_shell("./app out", dir.path());
        std::size_t unchanged = 0;
        // Each file must give one such line. The text is 25 bytes long without a '/', and a name
        // has at most 12 bytes, so no name can add to the count.
        for (auto at = r.out.find(": unchanged (hash match)\n"); at != std::string::npos;
             at = r.out.find(": unchanged (hash match)\n", at + 1))
            ++unchanged;
        EXPECT_EQ(unchanged, expected.size());
        EXPECT_EQ(r.out.find(": created\n"), std::string::npos);
        EXPECT_EQ(r.out.find(": updated (hash changed)\n"), std::string::npos);
        EXPECT_TRUE(r.out.ends_with("returned 0\n")) << r.out;
        if (HasFailure()) return;
    }
}

}  // namespace
