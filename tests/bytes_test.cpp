/*
 * Checks the digest and the array text of embedded bytes, from short strings up to whole files.
 * Literal values pin down hash_data and array_body first; the chunked renderer and write_array are
 * then compared with those two. The file tests write through a UnitWriter and read the published
 * result back.
 */
#include <gtest/gtest.h>

#include "bytes.hpp"
#include "digest.hpp"
#include "input.hpp"
#include "reference.hpp"
#include "unit_writer.hpp"
#include "support.hpp"

namespace {

TEST(Digest, FnvOfKnownInputs) {
    // With no byte folded in, the result is the 64-bit FNV starting value.
    EXPECT_EQ(hash_data(""), "cbf29ce484222325");
    EXPECT_EQ(hash_data("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(hash_data("foobar"), "85944171f73967e8");
    EXPECT_EQ(to_hex64(0), "0000000000000000");
    EXPECT_EQ(to_hex64(0xabcULL), "0000000000000abc");
}

TEST(ArrayBody, Layout) {
    EXPECT_EQ(array_body(""), "");
    EXPECT_EQ(array_body(std::string("\0\n\xff", 3)), "\n    0x00, 0x0a, 0xff");
    const std::string sixteen(16, 'A');
    std::string line = "\n    0x41";
    for (int i = 1; i < 16; ++i) line += ", 0x41";
    EXPECT_EQ(array_body(sixteen), line);
    // Sixteen bytes fill a line; byte 17 opens the next, and its separator stays at the end of the
    // full line.
    EXPECT_EQ(array_body(sixteen + "B"), line + ", \n    0x42");
}

TEST(ArrayBody, StreamedChunksGiveTheSameTextAndDigest) {
    const std::string content = all_bytes() + all_bytes() + "tail";
    const std::string whole = array_body(content);
    // One stats object carries the running size and hash across both calls. Split 0 makes the
    // first call empty; 15, 16 and 17 cut just before, at and just after a line's end.
    for (std::size_t split : {0u, 1u, 15u, 16u, 17u, 100u}) {
        std::string text(render_bound(content.size()), '\0');
        ArrayStats stats;
        const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
        char* end = render_bytes(bytes, split, stats, text.data());
        end = render_bytes(bytes + split, content.size() - split, stats, end);
        text.resize(static_cast<std::size_t>(end - text.data()));
        EXPECT_EQ(text, whole) << "split at " << split;
        EXPECT_EQ(to_hex64(stats.hash), hash_data(content));
        EXPECT_EQ(stats.size, content.size());
    }
}

TEST(ArrayBody, FromFileMatchesInMemoryAcrossReadChunks) {
    TempDir dir;
    std::string content;
    for (unsigned i = 0; i < 700000; ++i) content += static_cast<char>((i * 7919u) >> 3);
    write_file(dir / "in.bin", content);
    {
        UnitWriter writer(dir.path().string(), "other.txt", "out.txt");
        const ArrayStats stats = write_array(dir / "in.bin", writer.source(), "<", ">");
        EXPECT_EQ(stats.size, content.size());
        EXPECT_EQ(to_hex64(stats.hash), hash_data(content));
        writer.publish();
    }
    EXPECT_EQ(read_file(dir / "out.txt"), "<>" + array_body(content));
}

TEST(ArrayBody, EmptyFileGetsAOneByteArray) {
    TempDir dir;
    write_file(dir / "empty", "");
    {
        UnitWriter writer(dir.path().string(), "other.txt", "out.txt");
        const ArrayStats stats = write_array(dir / "empty", writer.source(), "x[", "] = {");
        EXPECT_EQ(stats.size, 0u);
        writer.publish();
    }
    // An empty file gets the length 1 between the two given texts; a file with bytes gets nothing
    // there, hence the "<>" in the test above.
    EXPECT_EQ(read_file(dir / "out.txt"), "x[1] = {");
}

}  // namespace
