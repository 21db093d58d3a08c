#pragma once
// One file of a unit, written so that it appears whole or not at all, and not at
// all where its new text equals the file already at its final name (same inode,
// same times). Write failures throw std::filesystem::filesystem_error naming the
// final path; an old file that changes while its bytes are reused throws
// std::runtime_error "File changed while it was read: " + path. UnitWriter
// publishes the pair.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file_stamp.hpp"
#include "os.hpp"

struct OutputDir;

// One file of a unit. Its text is compared, buffer by buffer, with the file already
// at the final name; a temporary is started only at the first difference, taking
// the identical prefix from the old file. The temporary has no name (O_TMPFILE)
// where the folder allows it, else a hidden ".ambergel-<16 hex digits>.tmp" sibling
// that SIGINT, SIGTERM and SIGHUP remove. Every temporary is locked (flock) by its
// run while the run lives.
class OutputFile {
public:
    OutputFile(std::shared_ptr<OutputDir> dir, std::string name, std::string display_path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The final path as the user named it (folder as typed, joined with the name).
    const std::string& path() const { return path_; }
    void write(std::string_view text);
    // Room for at least n more bytes; fill it, then hand the end to commit().
    char* reserve(std::size_t n);
    void commit(char* end);

private:
    friend class UnitWriter;
    void flush();
    void finish();         // flushes; decides whether the old file is kept
    void start_temp();     // a temporary holding the first matched_ bytes of the old file
    void copy_old(std::uint64_t length);
    void ensure_named();   // gives an unnamed temporary a hidden name
    bool old_still_there() const;
    int sync() const;  // the temporary's bytes to disk: 0, or an errno value
    [[noreturn]] void fail(const char* what, int err) const;

    std::shared_ptr<OutputDir> dir_;
    std::string name_;  // below the folder
    std::string path_;
    os::File old_;      // the file now at the final name, while it is compared
    FileStamp old_stamp_;
    bool in_the_way_ = false;  // a folder stands at the final name
    std::uint64_t matched_ = 0;  // text so far equal to the old file's first bytes
    os::File temp_;
    std::string temp_name_;    // empty while the temporary has no name
    int temp_slot_ = -1;       // its entry in the signal handlers' list
    bool kept_ = false;
    std::string buf_;
    std::string old_buf_;
    std::size_t used_ = 0;
};
