#pragma once
// Runs that publish into one folder take turns, through a lock file
// ".ambergel.lock" in it (or another name, for another kind of turn), opened for
// writing (a lock over NFS needs that) and removed by its holder, so a finished
// run leaves nothing. A run that locked a file another run removed meanwhile
// starts again with the new one. Where the file system grants no locks at all
// (ENOLCK), the run goes on without one; any other failure throws
// std::filesystem::filesystem_error naming the lock file.
#include <memory>
#include <string>

#include "os.hpp"

struct OutputDir;

class FolderLock {
public:
    // Waits; signals can interrupt the wait. With `optional`, a folder where the
    // lock file cannot be made (read-only, no write permission) is not locked,
    // and throw_if_unlocked() throws what locking it would have.
    // `name` is the lock file's, for another kind of turn.
    FolderLock(const OutputDir& dir, bool optional = false, std::string name = ".ambergel.lock");
    ~FolderLock();
    void release();
    bool held_or_unneeded() const { return lock_error_ == 0; }
    void throw_if_unlocked() const;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    const OutputDir& dir_;
    std::string name_;
    os::File file_;
    int lock_error_ = 0;  // why an optional lock was not taken
};

// The scope of publishing: the folder's lock is taken with SIGINT, SIGTERM and
// SIGHUP deliverable, then they are held back until the scope ends, and the lock
// file goes before a held-back signal can end the process.
class Publishing {
public:
    explicit Publishing(const OutputDir& dir, bool lock_optional = false);
    const FolderLock& lock() const { return lock_; }
    ~Publishing();
    Publishing(const Publishing&) = delete;
    Publishing& operator=(const Publishing&) = delete;

private:
    FolderLock lock_;
    std::unique_ptr<os::Uninterrupted> hold_;
};
