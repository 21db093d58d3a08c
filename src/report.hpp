#pragma once
// The tool's report line on standard output.
#include <string>

// "[ambergel] Generated: " + display forms of the source and header paths, written
// straight to standard output. Throws std::system_error when it cannot be written.
void print_report(const std::string& source_path, const std::string& header_path,
                  const std::string& code_path = "");
