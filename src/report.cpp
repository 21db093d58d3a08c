/*
 * Builds the whole report line in memory and hands it over in one call, leaving out the code path
 * when it is empty; a failed write becomes a std::system_error.
 */
#include "report.hpp"

#include <cerrno>
#include <system_error>

#include "names.hpp"
#include "os.hpp"

void print_report(const std::string& source_path, const std::string& header_path, const std::string& code_path) {
    const std::string line = "[ambergel] Generated: " + display_form(source_path) + ", " + display_form(header_path) +
                             (code_path.empty() ? "" : ", " + display_form(code_path)) + "\n";
    if (const os::Error err = os::write_all_to_standard_output(line.data(), line.size()))
        throw std::system_error(err, std::generic_category(), "cannot write the report line");
}
