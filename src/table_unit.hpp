#pragma once
// The table unit: the same restore as the tree and single-file units, from one
// table of entries (path, bytes, digest) sorted by path, with the bytes in string
// literals, identical contents stored once, and the files readable in memory
// through find() and files().
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sources.hpp"

struct TableRequest {
    std::string source;       // a file or a folder, as typed
    std::string dest_folder;  // created with its parents
    std::string name;         // the unit's stem; empty: the source's
    bool tree = false;        // a folder: recreate_tree; a file: recreate_file
    std::string aggregate;    // for a part of a tree: the tree's stem, whose
                              // header's types the part shares
    bool silent = false;
    // false: the files in memory alone (files(), find(), the folders), with no
    // restore and nothing of the library that needs a heap, exceptions or I/O.
    bool restore = true;
    // A file name: files(), find() and the restore go to DEST/<code_file>, a unit
    // of their own that can compile at other flags than the data's; empty: they
    // stand in the unit's .cpp. Not for a part.
    std::string code_file;
    // For a tree: the names of the files to embed, in place of a walk of it (a
    // part's list), found in listed_sources (the tree's folder as its one
    // source, or the sources of a list); one that is gone since is left out, as
    // a walk would.
    std::optional<std::vector<std::string>> listed;
    std::vector<UnitSource> listed_sources;
    // Several sources in place of `source`, each under its names: one tree,
    // named by `name`.
    std::vector<UnitSource> sources;
    // A codec ("zstd"): each file's bytes compressed where that makes them
    // smaller, with a dictionary trained on the files, which dictionary_file
    // keeps where it is named (and is taken from where it exists; a part's is
    // its tree's, which must exist). Not for a unit without a restore.
    std::string compress;
    std::string dictionary_file;
};

// A name given for a unit: letters, digits and "_" first, then also ". + -".
// Throws std::runtime_error naming the rule otherwise.
void check_unit_name(const std::string& name);

// Writes DEST/_<stem>.hpp and DEST/_<stem>.cpp (and the code file, if asked for)
// and, unless silent, the report line; failures as for generate_file_code.
void generate_table_code(const TableRequest& request);

// The dictionary that a compressed unit of these files trains (on the head of
// each, in this order), or empty where they hold too little to train one.
std::string train_dictionary_of(const std::vector<std::filesystem::path>& files);

// A tree cut into parts: DEST/_<stem>.hpp holds the one file type of every part,
// and DEST/_<stem>.cpp the files(), find() and recreate_tree that span the parts,
// part n being the unit _<prefix><n>. A file's part is its own, from `own`, or
// the range of paths that holds it, as part_of in partition.hpp gives it from
// `bounds`. Written as a unit is, after every part's header (the text each
// part's run writes), so that the aggregate compiles before any part is written.
struct TableAggregate {
    std::string stem;
    std::string dest_folder;
    std::string prefix;
    std::vector<std::string> bounds;         // the ranges' bounds: ranges - 1 paths
    std::map<std::string, std::size_t> own;  // path -> its part, from ranges on
    std::string compress;                    // "zstd": the parts are compressed,
    std::string dictionary;                  // with this dictionary (its bytes)
};
void generate_table_aggregate(const TableAggregate& aggregate);
