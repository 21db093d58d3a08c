#include "report.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "names.hpp"

void print_report(const std::string& source_path, const std::string& header_path) {
    const std::string line =
        "[ambergel] Generated: " + display_form(source_path) + ", " + display_form(header_path) + "\n";
    std::string_view left = line;
    while (!left.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot write the report line");
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}
