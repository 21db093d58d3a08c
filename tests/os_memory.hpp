#pragma once
// An in-memory double of the I/O layer (src/os.hpp): a disk of folders, files
// and links that lives in this process, with a clock that moves one tick at
// every change, so that the walk and the sort run without a real disk or a
// process, and a change can be made at an exact point of a run. Its objects
// stand in for the layer's own on a test program's link line.
//
// Paths are absolute below "/" (a relative one is taken from "/"); the disk is
// the process's one, reset by each test.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace memory_disk {

void reset();  // an empty disk, the clock at 1

void put_file(const std::string& path, const std::string& bytes);  // made with its folders, or rewritten in place
void put_folder(const std::string& path);
void put_link(const std::string& path, const std::string& target);
void remove(const std::string& path);  // a file, a link or a whole folder
bool exists(const std::string& path);
std::string bytes_of(const std::string& path);  // "" where no file is

// The folders listed since the reset, in order, each by the path it was listed
// by, with "/" between its names.
const std::vector<std::string>& listed();
// Called after each listing of a folder (by its path), once its names are
// taken: a change made there lands just after the run looked.
void after_listing(std::function<void(const std::string& folder)> hook);

}  // namespace memory_disk
