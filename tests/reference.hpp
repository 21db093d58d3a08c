#pragma once
// Whole-buffer forms of what the tool computes as it streams, for tests and fuzzers.
#include <string>
#include <string_view>

// The digest of the content, as 16 lower-case hexadecimal digits.
std::string hash_data(std::string_view content);

// The whole array body of an in-memory content, as render_bytes writes it.
std::string array_body(std::string_view content);
