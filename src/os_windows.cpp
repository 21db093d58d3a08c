// The system calls in Win32 terms. Paths are UTF-16 here and UTF-8 above;
// every name is converted at this boundary and nowhere else. Windows has no
// calls relative to an open folder, so a Folder's calls go by its path. What
// Windows lacks answers "unsupported" and the callers take their portable
// route: no unnamed temporaries (named ones, which a console Ctrl handler
// removes), no swap of two names (a backup link), no in-kernel copy.
//
// Files are opened sharing reading, writing and deletion, so that a file this
// process holds open can still be renamed or removed by name, as on POSIX.
#include "os.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <mutex>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace os {

namespace {

HANDLE handle_of(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.native()); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A Win32 error as the errno value with the same meaning.
Error error_from(DWORD code) {
    // Several codes share one errno, and callers here rely on that: a sharing violation is EACCES
    // like a refused access, and a held lock is EWOULDBLOCK. A code not listed becomes EIO.
    switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_FUNCTION: return EOPNOTSUPP;
    case ERROR_BROKEN_PIPE: return EPIPE;
    default: return EIO;
    }
}

// To be called straight after the call that failed, since a later Win32 call may overwrite the
// code.
Error last_error() { return error_from(::GetLastError()); }

// Converts in two calls, the first for the length and the second for the text. Empty text returns
// early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The size is passed explicitly, so the result has no terminating null counted in it; size 0
// returns early for the same reason as in `wide`.
std::string narrow(const wchar_t* text, std::size_t size) {
    if (size == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

// The path of `name` in the folder `at`.
std::wstring in_folder(const Folder& at, const std::string& name) {
    std::wstring path = wide(at.path());
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + wide(name);
}

Error opened(HANDLE h, File& file) {
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file = File(reinterpret_cast<Handle::Native>(h));
    return 0;
}

// FILETIME counts 100 ns from 1601; stamps count ns from 1970.
std::int64_t unix_ns(std::int64_t filetime) { return (filetime - 116444736000000000LL) * 100; }
std::int64_t unix_ns(const FILETIME& t) {
    // The halves are joined by shift and not by reading the struct as a 64-bit integer, for which
    // its alignment may not be enough.
    return unix_ns(static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

Error status_from_handle(HANDLE h, Status& status) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return last_error();
    FILE_BASIC_INFO basic{};
    // A failure here is not an error: it only means that the change time is replaced by the last
    // write time below.
    const bool has_basic = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
    status.stamp.dev = info.dwVolumeSerialNumber;
    // The file index and the volume's serial number together play the part of inode and device, so
    // two names of one file give the same pair.
    status.stamp.ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    status.stamp.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status.stamp.mtime_ns = unix_ns(info.ftLastWriteTime);
    // NTFS's change time moves, as ctime does, with every change to the entry;
    // a file system that keeps none (FAT) gives 0, and the last write time serves.
    status.stamp.ctime_ns = has_basic && basic.ChangeTime.QuadPart != 0 ? unix_ns(basic.ChangeTime.QuadPart)
                                                                         : status.stamp.mtime_ns;
    const DWORD attributes = info.dwFileAttributes;
    // Of the reparse points, symbolic links and junctions are links; the others
    // (deduplicated or cloud files) are what they hold.
    bool link = false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        // If the tag cannot be read, the entry counts as a link, so an unknown reparse point is
        // not taken for a plain file or folder.
        link = !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
               tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    }
    // The link test comes first because a junction or a link to a folder also carries the
    // directory attribute and would otherwise be a folder.
    status.kind = link                                        ? Kind::link
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::folder
                  : ::GetFileType(h) == FILE_TYPE_DISK        ? Kind::regular
                                                              : Kind::other;
    status.links = info.nNumberOfLinks;
    // Modes are made up from the one attribute there is: a read-only file gives 0444, another
    // 0666, and a folder also gets the search bits, so 0777 or 0555.
    status.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (status.kind == Kind::folder) status.mode |= 0111;
    return 0;
}

// The entry at a path, opened for its attributes only; a link is the entry itself
// unless `follow_link`.
Error status_of_wide(const std::wstring& path, bool follow_link, Status& status) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without
    // FILE_FLAG_OPEN_REPARSE_POINT it goes through a link to its target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    const Error err = status_from_handle(h, status);
    ::CloseHandle(h);
    return err;
}

}  // namespace

void Handle::close() {
    // The same -1 marks an empty handle as on POSIX; it is also the value of INVALID_HANDLE_VALUE.
    if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = -1;
}

Error open_folder(const std::string& path, Folder& folder) {
    const HANDLE h = ::CreateFileW(wide(path.empty() ? "." : path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    // CreateFileW opens a plain file just as well, so the directory attribute is what tells that
    // the path is a folder.
    if (!::GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return ENOTDIR;
    }
    // The path is stored with the handle because in_folder builds the paths of later calls from
    // it. A relative path thus keeps depending on the current directory.
    folder = Folder(reinterpret_cast<Handle::Native>(h), path.empty() ? "." : path);
    return 0;
}

Error open_folder_for_lookups(const std::string&, Folder&) { return EACCES; }

namespace {

// The entries of the folder at `path` (without "." and ".."), as the listing gives them.
Error find_entries(const std::wstring& path, std::vector<Listed>& entries) {
    std::wstring pattern = path;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    do {
        const std::wstring_view name = found.cFileName;
        // In a do-while loop `continue` goes on to the condition, so the next entry is still
        // fetched.
        if (name == L"." || name == L"..") continue;
        const DWORD attributes = found.dwFileAttributes;
        // A folder with a reparse point, such as a junction, is listed as no folder, so a caller
        // that descends into folders does not go through it.
        entries.push_back({narrow(name.data(), name.size()),
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)});
    } while (::FindNextFileW(h, &found));
    // FindNextFileW returns false both at the end and on a failure, and only this code tells them
    // apart. It must be read before FindClose.
    const Error err = ::GetLastError() == ERROR_NO_MORE_FILES ? 0 : last_error();
    ::FindClose(h);
    return err;
}

// Where Windows refuses to replace or remove a read-only file, which POSIX
// allows whatever the file's mode: its read-only attribute taken off, and true.
bool cleared_read_only(const std::wstring& path) {
    // True only when the attribute was set and has now been removed. A missing path, a folder or a
    // writable file gives false, which tells the caller that a second try would change nothing.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

}  // namespace

Error list_names(const Folder& folder, std::vector<std::string>& names) {
    std::vector<Listed> entries;
    // The listing goes by the folder's path, not by its open handle; names found before an error
    // are still passed on.
    const Error err = find_entries(wide(folder.path()), entries);
    for (Listed& entry : entries) names.push_back(std::move(entry.name));
    return err;
}

Error list_folder(const std::filesystem::path& path, std::vector<Listed>& entries) {
    return find_entries(path.empty() ? L"." : path.native(), entries);
}

Error open_existing(const Folder& at, const std::string& name, bool write, File& file) {
    const DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the caller can
    // see from the status that it is one. The backup flag lets a folder be opened too.
    return opened(::CreateFileW(in_folder(at, name).c_str(), access, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                  file);
}

// CREATE_NEW fails with EEXIST where the name is taken, so only one of several runs can create it.
// The mode has no use here and is ignored.
Error create_new(const Folder& at, const std::string& name, File& file, std::uint32_t) {
    return opened(::CreateFileW(in_folder(at, name).c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                  file);
}

Error open_lock_file(const Folder& at, const std::string& name, File& file) {
    // A name that another run has just removed stays taken (access denied) until
    // its last handle closes: try again for a while.
    for (int tries = 0;; ++tries) {
        // OPEN_ALWAYS opens the file or creates it, so contending runs end up with the same one.
        // Up to 200 pauses of 5 ms wait about a second in all; any other error is returned at
        // once.
        const HANDLE h = ::CreateFileW(in_folder(at, name).c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED && tries < 200) {
            ::Sleep(5);
            continue;
        }
        return opened(h, file);
    }
}

Error create_unnamed(const Folder&, File&) { return EOPNOTSUPP; }

Error link_unnamed(const Folder&, const File&, const std::string&, LinkRoute) { return EOPNOTSUPP; }

// Unnamed files do not exist here, so the route is left empty without a trial and `probe_name` is
// not called.
Error probe_link_route(const Folder&, const std::function<std::string()>&, std::optional<LinkRoute>& route) {
    route.reset();
    return 0;
}

Error status_at(const Folder& at, const std::string& name, Status& status, bool follow_link) {
    return status_of_wide(in_folder(at, name), follow_link, status);
}

Error link_at(const Folder& at, const std::string& from, const std::string& to) {
    // CreateHardLinkW takes the new name first and the existing one second, the reverse of linkat.
    // It fails if the new name exists.
    return ::CreateHardLinkW(in_folder(at, to).c_str(), in_folder(at, from).c_str(), nullptr) ? 0 : last_error();
}

Error rename_at(const Folder& at, const std::string& from, const std::string& to) {
    const std::wstring source = in_folder(at, from), target = in_folder(at, to);
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    // Read before cleared_read_only makes calls of its own. EACCES also covers a file held open by
    // others; the second move is tried only if the target really was read-only.
    const Error err = last_error();
    if (err != EACCES || !cleared_read_only(target)) return err;
    return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : last_error();
}

Error exchange_at(const Folder&, const std::string&, const std::string&) { return ENOSYS; }

Error remove_at(const Folder& at, const std::string& name) {
    const std::wstring path = in_folder(at, name);
    if (::DeleteFileW(path.c_str())) return 0;
    const Error err = last_error();
    // One retry, and only after the read-only attribute was taken off. If the second delete fails
    // too, its own error is returned and the attribute stays off.
    if (err != EACCES || !cleared_read_only(path)) return err;
    return ::DeleteFileW(path.c_str()) ? 0 : last_error();
}

Error open_input(const std::filesystem::path& path, File& file) {
    // Links are followed here, and the backup flag lets a folder open as well, so a folder shows
    // up by its status and not as a refused access.
    return opened(::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                  file);
}

Error status_of(const std::filesystem::path& path, bool follow_link, Status& status) {
    return status_of_wide(path.native(), follow_link, status);
}

Error touch(const std::filesystem::path& path) {
    // The right to write attributes is all that SetFileTime needs. OPEN_ALWAYS creates a missing
    // file and keeps the content of an existing one.
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    // Only the last write time is set; the nulls leave the creation and access times alone.
    const Error err = ::SetFileTime(h, nullptr, nullptr, &now) ? 0 : last_error();
    ::CloseHandle(h);
    return err;
}

Error read_whole(const std::filesystem::path& path, std::string& bytes) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    bytes.clear();
    LARGE_INTEGER size{};
    // The size only saves reallocations; the loop below decides where the file ends.
    if (::GetFileSizeEx(h, &size)) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    Error err = 0;
    for (;;) {
        DWORD done = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &done, nullptr)) {
            // A broken pipe means that its writer has closed it, which is the end of the data and
            // not an error.
            if (::GetLastError() != ERROR_BROKEN_PIPE) err = last_error();
            break;
        }
        if (done == 0) break;
        bytes.append(buffer, done);
    }
    ::CloseHandle(h);
    return err;
}

Error create_folders(const std::filesystem::path& path) {
    if (path.empty()) return 0;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
    const std::filesystem::path parent = path.parent_path();
    // Recursion stops before an empty parent or the root, such as C:\, which cannot be created.
    // For C:\a\b with neither folder present, a is made first and then b.
    if (parent != path && !parent.empty() && parent != path.root_path())
        if (const Error err = create_folders(parent)) return err;
    if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
    const DWORD code = ::GetLastError();
    // Another process may have made the folder since the first look. That counts as success only
    // if the entry there now is a folder. The code is saved first, because this call may change
    // it.
    const DWORD now = ::GetFileAttributesW(path.c_str());
    return code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)
               ? 0
               : error_from(code);
}

Error remove_file(const std::filesystem::path& path) { return ::DeleteFileW(path.c_str()) ? 0 : last_error(); }

// Reading a link's target needs its reparse data; nothing here needs more than
// to know that a link is there.
Error read_link(const std::filesystem::path&, std::filesystem::path&) { return ENOSYS; }

Error make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;  // where developer mode allows
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return 0;
    const DWORD code = ::GetLastError();
    // These codes mean that links are not supported here at all, and become ENOSYS; a missing
    // privilege stays EPERM and so can be told from them.
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_CALL_NOT_IMPLEMENTED
               ? ENOSYS
               : error_from(code);
}

std::int64_t file_clock_now() {
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    return unix_ns(now);
}

void wait_for_file_clock_past(std::int64_t time_ns) {
    for (;;) {
        FILETIME now;
        ::GetSystemTimePreciseAsFileTime(&now);
        // The time must be strictly greater: a clock still equal to time_ns sleeps another round
        // of at least about 1 ms.
        if (unix_ns(now) > time_ns) return;
        ::Sleep(1);
    }
}

Error status(const File& file, Status& status) { return status_from_handle(handle_of(file), status); }

Error read(const File& file, char* buffer, std::size_t n, std::size_t& got) {
    DWORD done = 0;
    // ReadFile counts in 32 bits. Without the limit of 1 GiB, a request of exactly 4 GiB would be
    // cast to 0 and its empty result would look like the end of the file.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(handle_of(file), buffer, want, &done, nullptr)) {
        if (::GetLastError() != ERROR_BROKEN_PIPE) return last_error();
        done = 0;  // the writer of a pipe closed it: its end
    }
    got = done;
    return 0;
}

Error read_at(const File& file, char* buffer, std::size_t n, std::uint64_t offset, std::size_t& got) {
    // A read at an offset moves a synchronous handle's position: put it back.
    LARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle_of(file), zero, &position, FILE_CURRENT)) return last_error();
    OVERLAPPED at{};
    // The offset is given in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    Error err = 0;
    if (!::ReadFile(handle_of(file), buffer, want, &done, &at)) {
        // With an offset given, reading at or past the end fails with ERROR_HANDLE_EOF. That is
        // turned into 0 bytes and no error, as pread has it.
        if (::GetLastError() != ERROR_HANDLE_EOF) err = last_error();
        done = 0;
    }
    ::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN);
    got = done;
    return err;
}

namespace {

// Writes in pieces of at most 1 GiB, since WriteFile counts in 32 bits, and goes on after a
// partial write. On an error the bytes already written stay written.
Error write_all_handle(HANDLE h, const char* p, std::size_t n) {
    while (n > 0) {
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        if (!::WriteFile(h, p, want, &done, nullptr)) return last_error();
        if (done == 0) return EIO;  // no progress: never loop on it
        p += done;
        n -= done;
    }
    return 0;
}

}  // namespace

Error write_all(const File& file, const char* data, std::size_t n) { return write_all_handle(handle_of(file), data, n); }

Error write_all_to_standard_output(const char* data, std::size_t n) {
    // The handle belongs to the process, so it is used here without a File, which would own it.
    return write_all_handle(::GetStdHandle(STD_OUTPUT_HANDLE), data, n);
}

Error sync(const File& file) {
    if (::FlushFileBuffers(handle_of(file))) return 0;
    const DWORD code = ::GetLastError();
    // Handles that cannot be flushed, such as a console's, count as synced, as EINVAL does on
    // POSIX.
    return code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION ? 0 : error_from(code);
}

// Windows keeps no POSIX permission bits; only the read-only attribute follows them.
Error set_mode(const File& file, std::uint32_t mode) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic)) return last_error();
    const DWORD before = basic.FileAttributes;
    // Only the owner's write bit counts: 0644 takes the read-only attribute off, 0444 puts it on.
    if (mode & 0200)
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    else
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    // An attribute value of 0 means "leave unchanged" to the call below, so clearing the last
    // attribute has to be written as FILE_ATTRIBUTE_NORMAL.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Nothing is written when the attribute is already right, which spares a call and a new change
    // time.
    if (basic.FileAttributes == before) return 0;
    return ::SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic) ? 0 : last_error();
}

Error copy_range(const File&, std::uint64_t&, const File&, std::size_t, std::size_t&) { return ENOSYS; }

namespace {

Error lock_whole(const File& file, DWORD flags) {
    OVERLAPPED whole{};
    // The range starts at offset 0 of the zeroed OVERLAPPED and has the largest length the two
    // halves can hold, so it covers the whole file, also an empty one. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits.
    if (::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
    const DWORD code = ::GetLastError();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EWOULDBLOCK : error_from(code);
}

// Console events wait for an Uninterrupted scope to end: the handler runs on a
// thread of its own and takes this lock, which every such scope holds.
std::recursive_mutex& interrupt_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// Holds a full path, made when the slot is filled, so the handler needs neither an open folder nor
// a conversion. Both fields are read and written under interrupt_lock.
struct TempSlot {
    bool active = false;
    wchar_t path[MAX_PATH + 1] = {};
};
TempSlot temp_slots[8];
bool handler_installed = false;

BOOL WINAPI remove_temps_and_end(DWORD event) {
    // For other events, such as logoff, nothing is removed and the next handler decides.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    interrupt_lock().lock();  // kept: no temporary is made after these are gone
    for (TempSlot& slot : temp_slots)
        if (slot.active) ::DeleteFileW(slot.path);
    return FALSE;  // the next handler, the system's, ends the process as it would have
}

}  // namespace

Error lock(const File& file) { return lock_whole(file, 0); }

Error try_lock(const File& file) { return lock_whole(file, LOCKFILE_FAIL_IMMEDIATELY); }

// Events are not blocked, only held up: remove_temps_and_end waits at this lock until the
// outermost scope on the owning thread has ended.
Uninterrupted::Uninterrupted() { interrupt_lock().lock(); }

Uninterrupted::~Uninterrupted() { interrupt_lock().unlock(); }

void remove_temporaries_on_interrupt() {
    const std::lock_guard hold(interrupt_lock());
    // Checked under the lock, so two threads cannot both register the handler; registered twice,
    // it would run twice.
    if (handler_installed) return;
    handler_installed = true;
    ::SetConsoleCtrlHandler(remove_temps_and_end, TRUE);
}

// Returns the slot's index, or -1 if the path is too long or all the slots are taken; an interrupt
// then leaves the file behind. The limit is on the whole path, not on the name as on POSIX.
int add_interrupt_cleanup(const Folder& at, const std::string& name) {
    const std::lock_guard hold(interrupt_lock());
    const std::wstring path = in_folder(at, name);
    for (TempSlot& slot : temp_slots) {
        if (slot.active) continue;
        // The array has one place more than MAX_PATH for the null, so a path of MAX_PATH
        // characters still fits.
        if (path.size() >= std::size(slot.path)) return -1;
        // memcpy counts bytes, hence the factor; the 1 takes the terminating null along.
        std::memcpy(slot.path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        slot.active = true;
        return static_cast<int>(&slot - temp_slots);
    }
    return -1;
}

void remove_interrupt_cleanup(int slot) {
    const std::lock_guard hold(interrupt_lock());
    // A slot of -1 is accepted and ignored. The path may stay, because only an active slot is
    // read.
    if (slot >= 0) temp_slots[slot].active = false;
}

namespace {

// One argument quoted so that the C runtime's parser (CommandLineToArgvW) gives
// it back as it is: backslashes count only before a quote.
void append_quoted(std::wstring& line, const std::wstring& word) {
    // A word without spaces or quotes goes as it is, backslashes included. An empty word must be
    // quoted, or it would vanish from the command line.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, with one more to escape the quote: a\"b becomes
        // "a\\\"b". Before any other character they stay as they are.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& command) {
    std::wstring line;
    for (const std::string& word : command) {
        // An empty first word is already written as a pair of quotes, so the line is empty only
        // before the first word.
        if (!line.empty()) line += L' ';
        append_quoted(line, wide(word));
    }
    return line;
}

}  // namespace

Error run_process(const std::vector<std::string>& command, int& status) {
    std::wstring line = command_line(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. TRUE lets the child inherit handles that are inheritable.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        const Error err = last_error();
        std::cerr << "ambergel-deps: cannot run " << command.front() << ": " << std::strerror(err) << std::endl;
        // A command that cannot be started gives status 127 and result 0, the same as on POSIX,
        // where the child reports it; the callers need only one test.
        status = 127;
        return 0;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool ok = ::GetExitCodeProcess(process.hProcess, &code);
    // The error is taken before CloseHandle, which may change the last error.
    const Error err = ok ? 0 : last_error();
    ::CloseHandle(process.hProcess);
    status = static_cast<int>(code);
    return err;
}

std::vector<std::string> arguments(int argc, char** argv) {
    // Lines end in "\n" as on POSIX, for the build tools that read them.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    int count = 0;
    // The arguments are parsed again from the UTF-16 command line, because argv has them in the
    // process's code page, where characters outside it are lost. argv serves only if that parse
    // fails.
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words) return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(words[i], std::wcslen(words[i])));
    ::LocalFree(words);
    return out;
}

}  // namespace os
