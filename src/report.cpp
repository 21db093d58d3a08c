#include "report.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "names.hpp"
#include "temp_files.hpp"

void print_report(const std::string& source_path, const std::string& header_path) {
    const std::string line =
        "[ambergel] Generated: " + display_form(source_path) + ", " + display_form(header_path) + "\n";
    if (!write_all(STDOUT_FILENO, line.data(), line.size()))
        throw std::system_error(errno, std::generic_category(), "cannot write the report line");
}
