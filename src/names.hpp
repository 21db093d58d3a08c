#pragma once
// Names of a unit and the text forms of paths and names placed in emitted code.
#include <string>
#include <string_view>

struct UnitNames {
    std::string name_space;   // "recreate_" + sanitize(stem)
    std::string header_file;  // "_" + stem + ".hpp"
    std::string source_file;  // "_" + stem + ".cpp"
};

// Unit stem of a source path as typed: its last component less the last extension.
std::string unit_stem(std::string_view source);

// Whether a stem can stand in an include line: no double quote, line feed,
// carriage return or bidirectional control.
bool stem_fits_include(std::string_view stem);

// All names of the unit for a source. Throws std::runtime_error("Source name cannot be
// used for a unit: " + source) when the stem holds a double quote, a line feed, a
// carriage return or a bidirectional control, which cannot stand in an include line.
UnitNames unit_names(std::string_view source);
// The names of a unit whose stem is given as it is (unchecked).
UnitNames unit_names_of_stem(std::string_view stem);

// The stem of a file that the build keeps beside a unit of namespace recreate_<x>
// (its parts, "part", and its code apart from its data, "code"): ambergel_<x>_<what>.
std::string private_stem(std::string_view name_space, std::string_view what);

// Every byte that is not an ASCII letter or digit becomes "_"; the length is kept.
std::string sanitize(std::string_view text);

// The length of the drive a path starts with ("C:"): 2 on Windows, where it
// has one, else 0.
std::size_t drive_length(std::string_view path);

// The last component of a path as typed: what follows its last "/" (on Windows,
// its last "/" or "\", or its drive, "C:").
std::string last_component(std::string_view path);

// folder + "/" + name, without the "/" when folder is empty or already ends in a
// separator.
std::string join_path(std::string_view folder, std::string_view name);

// The path between double quotes, with a backslash before every '"' and '\'.
std::string display_form(std::string_view path);

// Text for the inside of an emitted string literal that decodes to exactly `name`:
// '"' and '\' get a backslash; control bytes, 0x7f and bytes outside well-formed
// UTF-8 become three-digit octal escapes, and so do the bytes of the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069); a '?' right
// after a '?' becomes "\?".
std::string literal_form(std::string_view name);

// A name in the text of a file the build keeps, whatever bytes it holds:
// "<length>:<name>\n". take_counted takes one off the front of `rest`, or returns
// false where none stands there.
std::string counted(std::string_view name);
bool take_counted(std::string_view& rest, std::string& name);
