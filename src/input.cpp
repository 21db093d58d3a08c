#include "input.hpp"

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "file_stamp.hpp"
#include "os.hpp"
#include "output_file.hpp"

namespace {

constexpr std::size_t read_chunk = 256 * 1024;

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int err) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(err, std::generic_category()));
}

// Opens the file, checks it, tells `opened` (when given) its size, and hands each
// read's bytes to `chunk`, the last (empty) read included; checks that the file
// stayed the same throughout and returns the stamp it had.
FileStamp read_chunks(const std::filesystem::path& file, const std::function<void(std::int64_t)>& opened,
                      const std::function<void(const unsigned char*, std::size_t)>& chunk) {
    // A FIFO swapped in after the walk must not stall the run in the open.
    os::File in;
    if (const os::Error err = os::open_input(file, in)) fail("cannot open file", file, err);
    os::Status before;
    if (const os::Error err = os::status(in, before)) fail("cannot read file", file, err);
    if (before.kind != os::Kind::regular) throw std::runtime_error("Not a regular file: " + os::text_of(file));
    if (opened) opened(before.stamp.size);

    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(read_chunk);
    for (;;) {
        std::size_t n = 0;
        if (const os::Error err = os::read(in, reinterpret_cast<char*>(buffer.get()), read_chunk, n))
            fail("cannot read file", file, err);
        chunk(buffer.get(), n);
        if (n == 0) break;
    }
    // A file written to, truncated or replaced meanwhile gave a torn copy. (A file
    // that yields more than its size says, as in /proc, is fine while its stat holds.)
    os::Status after, named;
    if (os::status(in, after) != 0 || after.stamp != before.stamp || os::status_of(file, true, named) != 0 ||
        named.stamp.ino != before.stamp.ino || named.stamp.dev != before.stamp.dev)
        throw std::runtime_error("File changed while it was read: " + os::text_of(file));
    return before.stamp;
}

}  // namespace

ArrayStats write_array(const std::filesystem::path& file, OutputFile& out, std::string_view open,
                       std::string_view close) {
    ArrayStats stats;
    bool first = true;
    read_chunks(file, {}, [&](const unsigned char* data, std::size_t n) {
        if (first) {
            // ISO C++ has no zero-length arrays: an empty file's array holds one byte
            // that its length constant leaves out.
            out.write(open);
            if (n == 0) out.write("1");
            out.write(close);
            first = false;
        }
        out.commit(render_bytes(data, n, stats, out.reserve(render_bound(n))));
    });
    return stats;
}

InputBytes read_input(const std::filesystem::path& file) {
    InputBytes input;
    // Room for what the file holds now; a file that grows while it is read fails anyway.
    const auto reserve = [&](std::int64_t size) { input.bytes.reserve(static_cast<std::size_t>(size)); };
    input.stamp = read_chunks(file, reserve, [&](const unsigned char* data, std::size_t n) {
        input.bytes.append(reinterpret_cast<const char*>(data), n);
    });
    return input;
}

FileStamp read_input_chunks(const std::filesystem::path& file,
                            const std::function<void(const unsigned char*, std::size_t)>& chunk) {
    return read_chunks(file, {}, chunk);
}

bool same_inputs(const std::filesystem::path& a, const FileStamp& a_stamp, const std::filesystem::path& b,
                 const FileStamp& b_stamp) {
    os::File in_a, in_b;
    os::Status now_a, now_b;
    if (os::open_input(a, in_a) != 0 || os::open_input(b, in_b) != 0 || os::status(in_a, now_a) != 0 ||
        os::status(in_b, now_b) != 0 || now_a.stamp != a_stamp || now_b.stamp != b_stamp ||
        now_a.kind != os::Kind::regular || now_b.kind != os::Kind::regular)
        return false;
    const auto buffer_a = std::make_unique_for_overwrite<char[]>(read_chunk);
    const auto buffer_b = std::make_unique_for_overwrite<char[]>(read_chunk);
    // A full chunk, or what is left before the end.
    const auto fill = [](const os::File& in, char* buffer, std::size_t& got) {
        got = 0;
        for (std::size_t n = 1; n > 0 && got < read_chunk; got += n)
            if (os::read(in, buffer + got, read_chunk - got, n) != 0) return false;
        return true;
    };
    for (;;) {
        std::size_t got_a = 0, got_b = 0;
        if (!fill(in_a, buffer_a.get(), got_a) || !fill(in_b, buffer_b.get(), got_b) || got_a != got_b ||
            std::memcmp(buffer_a.get(), buffer_b.get(), got_a) != 0)
            return false;
        if (got_a < read_chunk) return true;
    }
}

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
    std::string text;
    if (os::read_whole(file, text) != 0) return std::nullopt;
    return text;
}
