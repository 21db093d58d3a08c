/*
 * Turns one input file into a header and a source file that can write it out again. The fixed text
 * lives in templates with $...$ slots, which generate_file_code fills from the unit's names and
 * from what write_array measured. The source goes out in three pieces, head, array and tail, which
 * must join up into one valid declaration. Both files go through one UnitWriter, published at the
 * end.
 */
#include "file_unit.hpp"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>


#include "input.hpp"
#include "names.hpp"
#include "report.hpp"
#include "template.hpp"
#include "unit_writer.hpp"

namespace {

constexpr std::string_view header_text = R"cc(#pragma once
#include <string>
namespace $ns$ {
bool recreate_file(std::string destination_folder);
}
)cc";

// Everything up to the opening brace of the array; the body follows directly.
constexpr std::string_view source_head = R"cc(#include <fstream>
#include <filesystem>
#include <string>
#include <iostream>
#include <iomanip>
#include <sstream>
#include <cstdint>
#include <cerrno>
#include <locale>

// Tiny dependency-free FNV-1a 64-bit hash
static uint64_t fnv1a_64(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < len; ++i)
        h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}
#include "$header$"
namespace $ns$ {
static const unsigned char filedata[)cc";

// Between the array's brackets: nothing, or "1" for an empty file.
constexpr std::string_view array_open = "] = {";

// Starts with the newline and brace that close the array. The emitted code compares digests as
// text, so its hex form must match to_hex64 digit for digit: a digest of 0xab has to be
// 00000000000000ab on both sides. Clearing existing_hash for a file that did not open matters
// because its empty data would otherwise hash like an empty file and could pass for a match.
constexpr std::string_view source_tail = R"cc(
};
static const size_t filedata_len = $len$;
static const char* file_hash = "$hash$";

bool recreate_file(std::string destination_folder) {
    namespace fs = std::filesystem;
    fs::path outpath = fs::path(destination_folder) / "$name$";
    std::string existing_hash;
    if (fs::exists(outpath)) {
        std::ifstream in(outpath, std::ios::binary);
        std::ostringstream oss;
        oss << in.rdbuf();
        std::string data = oss.str();
        uint64_t h = fnv1a_64(data.data(), data.size());
        std::ostringstream hex;
        hex.imbue(std::locale::classic());
        hex << std::hex << std::setw(16) << std::setfill('0') << h;
        existing_hash = hex.str();
        if (!in.is_open() || !fs::is_regular_file(outpath)) existing_hash.clear();
    }
    bool needs_write = !fs::exists(outpath) || existing_hash != file_hash;
    std::cout << "[ambergel] " << outpath << ": ";
    if (!fs::exists(outpath)) {
        std::cout << "created\n";
    } else if (needs_write) {
        std::cout << "updated (hash changed)\n";
    } else {
        std::cout << "unchanged (hash match)\n";
    }
    if (needs_write) {
        std::ofstream out(outpath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(filedata), filedata_len);
        out.close();
        if (!out)
            throw fs::filesystem_error("cannot write file", outpath, std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    return needs_write;
}
}
)cc";

}  // namespace

void generate_file_code(const std::string& source, const std::string& dest_folder, bool silent) {
    // Comes before the folder is created, so a source name refused here leaves no new folder
    // behind.
    const UnitNames names = unit_names(source);
    create_dest_folder(dest_folder);

    UnitWriter writer(dest_folder, names.header_file, names.source_file);
    OutputFile& header = writer.header();
    header.write(fill(header_text, {{"ns", names.name_space}}));

    OutputFile& unit = writer.source();
    unit.write(fill(source_head, {{"header", names.header_file}, {"ns", names.name_space}}));
    // The head stopped at "filedata[", so a file with content continues it as "filedata[] = {" and
    // an empty one as "filedata[1] = {". In the empty case $len$ is still 0 and the restored file
    // gets no bytes.
    const ArrayStats stats = write_array(os::path_of(source), unit, "", array_open);
    const std::string len = std::to_string(stats.size);
    const std::string hash = to_hex64(stats.hash);
    const std::string name = literal_form(last_component(source));
    // Has to follow the array, since the length and digest are known only once the whole file has
    // been read.
    unit.write(fill(source_tail, {{"len", len}, {"hash", hash}, {"name", name}}));

    // A throw before this point leaves an earlier unit's files as they were, and the report is
    // printed only for a published unit.
    writer.publish();
    if (!silent) print_report(unit.path(), header.path());
}
