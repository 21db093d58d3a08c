#pragma once
// Unit files that appear whole or not at all: each is written through a bounded
// buffer into a temporary sibling and renamed over its final name on publish.
// Every failure throws std::filesystem::filesystem_error naming the final path.
#include <string>
#include <string_view>

class OutputFile {
public:
    // Creates the temporary file beside final_path, with the mode an ordinary
    // create gives (0666 less the umask).
    explicit OutputFile(std::string final_path);
    ~OutputFile();  // removes the temporary file unless it was published
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return final_path_; }
    void write(std::string_view text);
    // Room for at least n more bytes; fill it, then hand the end to commit().
    char* reserve(std::size_t n);
    void commit(char* end);
    void close();  // flushes and closes; a later publish() renames

private:
    void flush();
    [[noreturn]] void fail(const char* what, int err);

    std::string final_path_;
    std::string temp_path_;
    int fd_ = -1;
    bool published_ = false;
    std::string buf_;
    std::size_t used_ = 0;

    friend void publish_unit(OutputFile& header, OutputFile& source);
};

// Closes both files, then renames each over its final name.
void publish_unit(OutputFile& header, OutputFile& source);
