#pragma once
// Fills "$name$" placeholders of an emitted-code template with already-escaped
// values; another `mark` in place of "$" suits a text where "$" is the text's own
// (a Ninja file).
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

using TemplateVars = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Throws std::logic_error for a placeholder that has no value.
std::string fill(std::string_view text, TemplateVars vars, char mark = '$');
