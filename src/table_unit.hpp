#pragma once
// The table unit: the same restore as the tree and single-file units, from one
// table of entries (path, bytes, digest) sorted by path, with the bytes in string
// literals, identical contents stored once, and the files readable in memory
// through find() and files().
#include <cstddef>
#include <map>
#include <string>

struct TableRequest {
    std::string source;       // a file or a folder, as typed
    std::string dest_folder;  // created with its parents
    std::string name;         // the unit's stem; empty: the source's
    bool tree = false;        // a folder: recreate_tree; a file: recreate_file
    std::string aggregate;    // for a part of a tree: the tree's stem, whose
                              // header's types the part shares
    bool silent = false;
};

// A name given for a unit: letters, digits and "_" first, then also ". + -".
// Throws std::runtime_error naming the rule otherwise.
void check_unit_name(const std::string& name);

// Writes DEST/_<stem>.hpp and DEST/_<stem>.cpp and, unless silent, the report
// line; failures as for generate_file_code.
void generate_table_code(const TableRequest& request);

// A tree cut into parts: DEST/_<stem>.hpp holds the one file type of every part,
// and DEST/_<stem>.cpp the files(), find() and recreate_tree that span the parts,
// part n being the unit _<prefix><n>. A file's part is its own, from `own`, or
// as part_of in partition.hpp gives it from `buckets` and `spread`. Written as a
// unit is.
struct TableAggregate {
    std::string stem;
    std::string dest_folder;
    std::string prefix;
    std::size_t buckets = 1;
    std::map<std::string, std::size_t> own;     // path -> its part, from buckets on
    std::map<std::string, std::size_t> spread;  // folder -> its slots, where more than one
};
void generate_table_aggregate(const TableAggregate& aggregate);
