#include "platform/fileinfo.h"

#include <cstddef>
#include <limits>
#include <memory>

#include "core/files.h"
#include "core/winpath.h"
#include "platform/binding.h"
#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "platform/win.h"

namespace platform {

namespace {

constexpr int64_t kFiletimeUnixOffset = 116444736000000000LL;  // 1601 -> 1970 in 100 ns

// A 64-bit count that Windows gives as two 32-bit halves.
int64_t Join32(DWORD high, DWORD low) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int64_t Filetime(const FILETIME& ft) {
    return Join32(ft.dwHighDateTime, ft.dwLowDateTime);
}

FileInfo FromFindData(const WIN32_FIND_DATAW& fd) {
    FileInfo info = RecordOf(FromWide(fd.cFileName), fd.dwFileAttributes, fd.dwReserved0,
                             Filetime(fd.ftCreationTime), Join32(fd.nFileSizeHigh, fd.nFileSizeLow),
                             Filetime(fd.ftLastWriteTime));
    SetLinkFlags(info);
    return info;
}

// The record of a path from the attribute data that both status queries
// return in the same shape.
template <class Data>
FileInfo FromAttributeData(std::string_view path, const Data& data) {
    return RecordOf(core::BaseName(path), data.dwFileAttributes, 0, Filetime(data.ftCreationTime),
                    Join32(data.nFileSizeHigh, data.nFileSizeLow), Filetime(data.ftLastWriteTime));
}

}  // namespace

FileInfo RecordOf(std::string name, uint32_t attributes, uint32_t reparseTag,
                  int64_t creationFiletime, int64_t size, int64_t lastWriteFiletime) {
    FileInfo info;
    info.Name = std::move(name);
    info.HasAttrData = true;
    info.Attributes = attributes;
    info.ReparseTag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparseTag : 0;
    info.CreationFiletime = creationFiletime;
    info.Size = size;
    info.ModTime = FiletimeToTime(lastWriteFiletime);
    return info;
}

core::Time FiletimeToTime(int64_t filetime) {
    // Time counts nanoseconds in 64 bits (about 1678 to 2262): the file
    // system's zero time (1601) and other far times are held at the ends of
    // that range instead of wrapping around into a wrong date.
    constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max() / 100;
    const int64_t ticks = filetime - kFiletimeUnixOffset;
    if (ticks <= -kMaxTicks) return core::Time::min();
    if (ticks >= kMaxTicks) return core::Time::max();
    return core::FromUnixNanos(ticks * 100);
}

int64_t TimeToFiletime(core::Time t) {
    return core::UnixNanos(t) / 100 + kFiletimeUnixOffset;
}

bool IsDataReparseTag(uint32_t tag) {
    // Name surrogates (junctions, mount points, symbolic links) name another
    // place by definition.
    if (tag & kReparseTagNameSurrogateBit) return false;
    // Cloud files use 0x9000001A with a provider number in bits 12 to 15.
    if ((tag & 0xFFFF0FFFu) == 0x9000001Au) return true;
    switch (tag) {
        case 0xC0000004u:  // hierarchical storage: the data was moved to slower storage
        case 0x80000006u:  // hierarchical storage, second form
        case 0x80000007u:  // single-instance storage: one copy of equal files
        case 0x80000013u:  // deduplication: the data lives in the volume's chunk store
        case 0x80000015u:  // the first OneDrive placeholders (Windows 8.1)
        case 0x80000017u:  // compression by the overlay filter (compact /exe)
        case 0x8000001Bu:  // app execution alias: names an app for the loader, no path
        case 0x8000001Eu:  // Azure File Sync: a tiered file whose data is in the share
        case 0x9000001Cu:  // projected file system placeholder, filled by its provider
            return true;
        default:
            return false;
    }
}

void SetLinkFlags(FileInfo& info) {
    const bool reparse = info.Attributes & kAttrReparsePoint;
    info.IsSymlink = reparse && info.ReparseTag == kReparseTagSymlink;
    info.IsDir =
        (info.Attributes & kAttrDirectory) && !(reparse && !IsDataReparseTag(info.ReparseTag));
}

bool IsNotExist(const core::Error& err) {
    uint32_t code = err.SysCode();
    return code == kErrorFileNotFound || code == kErrorPathNotFound || err.Is(core::ErrNotExist());
}

namespace {

// The layout of FileFullDirectoryInformation; EaSize holds the reparse tag
// of an entry that is a reparse point.
struct fullDirInfo {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    WCHAR FileName[1];
};
static_assert(offsetof(fullDirInfo, FileName) == 68);

struct ioStatusBlock {
    union {
        LONG Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};

constexpr ULONG kFileFullDirectoryInformation = 2;
constexpr ULONG kListFetchBytes = 64 * 1024;
constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);

using queryDirectoryFn = LONG(WINAPI*)(HANDLE, HANDLE, PVOID, PVOID, ioStatusBlock*, PVOID, ULONG,
                                       ULONG, BOOLEAN, PVOID, BOOLEAN);
using statusToErrorFn = ULONG(WINAPI*)(LONG);

FileInfo FromFullDirInfo(const fullDirInfo& e) {
    FileInfo info = RecordOf(
        FromWide(std::wstring_view(e.FileName, e.FileNameLength / sizeof(WCHAR))), e.FileAttributes,
        e.EaSize, e.CreationTime.QuadPart, e.EndOfFile.QuadPart, e.LastWriteTime.QuadPart);
    SetLinkFlags(info);
    return info;
}

bool isDotEntry(const WCHAR* name, size_t len) {
    return len > 0 && len <= 2 && name[0] == L'.' && (len == 1 || name[1] == L'.');
}

// Appends the entries of an open folder, fetched 64 KiB at a time.
core::Status readOpenDir(HANDLE h, std::string_view dir, std::vector<FileInfo>& entries) {
    static Proc queryProc(Ntdll(), "NtQueryDirectoryFile");
    static Proc errorProc(Ntdll(), "RtlNtStatusToDosError");
    auto query = queryProc.As<queryDirectoryFn>();
    auto toError = errorProc.As<statusToErrorFn>();
    if (!query || !toError) {
        return core::Fail(
            core::Error::Wrap("read " + std::string(dir), WinError(ERROR_PROC_NOT_FOUND)));
    }
    thread_local std::unique_ptr<ULONGLONG[]> buffer(
        new ULONGLONG[kListFetchBytes / sizeof(ULONGLONG)]);
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        ioStatusBlock io{};
        const LONG status = query(h, nullptr, nullptr, nullptr, &io, buffer.get(), kListFetchBytes,
                                  kFileFullDirectoryInformation, FALSE, nullptr, restart);
        if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile) return core::Ok();
        if (status < 0) {
            // A path that names a file opens, but it is no folder to list.
            const ULONG code =
                status == kStatusInvalidParameter ? ERROR_DIRECTORY : toError(status);
            return core::Fail(core::Error::Wrap("read " + std::string(dir), WinError(code)));
        }
        if (io.Information == 0) return core::Ok();
        const char* at = reinterpret_cast<const char*>(buffer.get());
        for (;;) {
            const auto& e = *reinterpret_cast<const fullDirInfo*>(at);
            if (!isDotEntry(e.FileName, e.FileNameLength / sizeof(WCHAR))) {
                entries.push_back(FromFullDirInfo(e));
            }
            if (e.NextEntryOffset == 0) break;
            at += e.NextEntryOffset;
        }
    }
}

void applyListingSeam(std::string_view dir, std::vector<FileInfo>& entries) {
    if (auto seam = ActiveSeam(); seam && seam->dir_entries) seam->dir_entries(dir, entries);
}

}  // namespace

// ReadDir lists with NtQueryDirectoryFile (FileFullDirectoryInformation, a
// 64 KiB buffer kept per thread) rather than FindFirstFileExW. Under Wine
// FindFirstFileExW fetches in smaller pieces: a folder of 100 files took it
// three query calls where the larger buffer takes two, and Wine makes each
// call under its one directory lock with a wineserver round trip inside.
// The quick clean-up's profile (100,000 files in 1,020 folders; medians of
// 11 whole processes in rotated order, load below 1.1 on 8 cores): a bare
// walk took 0.807 s against 0.844 s on 1 thread, 0.720 s against 0.776 s on
// 2. On a tree of 10 files a folder (200,000 files in 20,000 folders, the
// tree of scripts/bench-scan.sh) both make two calls a folder, and an
// earlier run found no clear difference: 8.54 s against 8.67 s on 1
// thread, 5.74 s against 6.02 s on 2, ScanTree 5.98 s against 5.93 s. A
// fresh 64 KiB buffer per folder was slower (ScanTree 6.97 s against 6.16 s).
// Where the time goes under Wine 8 (the quick clean-up's profile: 100,000
// files in 1,020 folders, one thread): the query calls took 0.77 to 0.90 s
// of a 0.97 to 1.13 s walk, about 80 %, and Wine holds its one directory
// lock through each of them (with a wineserver round trip inside); every
// entry costs an lstat and a getxattr under it. A names-only query
// (FileNamesInformation) makes the same two calls per entry, so it is no
// cheaper: 0.82 to 0.95 s against 0.79 to 1.04 s. Asking each path's
// attributes apart (GetFileAttributesExW) runs outside the lock, 100,000
// files in 0.35 s on 4 threads, but the listing that names them still pays
// every entry's lstat, so no walk in one process drops far below 0.8 x the
// single-threaded one there.
core::Result<std::vector<FileInfo>> ReadDir(std::string_view dir) {
    auto wdir = u16(VerbatimPath(dir));
    if (!wdir) return core::Fail(ErrInvalidText());
    Handle h(CreateFileW(wdir->c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return core::Fail(core::Error::Wrap("open " + std::string(dir), LastError()));
    std::vector<FileInfo> entries;
    if (auto st = readOpenDir(h.get(), dir, entries); !st) return core::Fail(st.error());
    applyListingSeam(dir, entries);
    return entries;
}

core::Result<std::vector<FileInfo>> ReadDirFindFirst(std::string_view dir) {
    auto pattern = u16(VerbatimPath(core::JoinPath(dir, "*")));
    if (!pattern) return core::Fail(ErrInvalidText());
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<FileInfo> entries;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            return core::Fail(core::Error::Wrap("open " + std::string(dir), WinError(code)));
        }
    } else {
        do {
            if (fd.cFileName[0] == L'.' &&
                (fd.cFileName[1] == 0 || (fd.cFileName[1] == L'.' && fd.cFileName[2] == 0))) {
                continue;
            }
            entries.push_back(FromFindData(fd));
        } while (FindNextFileW(h, &fd));
        DWORD code = GetLastError();
        FindClose(h);
        if (code != ERROR_NO_MORE_FILES) {
            return core::Fail(core::Error::Wrap("read " + std::string(dir), WinError(code)));
        }
    }
    applyListingSeam(dir, entries);
    return entries;
}

core::Result<FileInfo> Lstat(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->lstat) {
        if (auto faked = seam->lstat(path)) return *faked;
    }
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wpath->c_str(), GetFileExInfoStandard, &data)) {
        return core::Fail(core::Error::Wrap("stat " + std::string(path), LastError()));
    }
    FileInfo info = FromAttributeData(path, data);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Only a listing tells the reparse tag; without it the entry stays
        // a reparse point of tag 0, which counts as a link.
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileExW(wpath->c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                    nullptr, 0);
        if (h != INVALID_HANDLE_VALUE) {
            info.ReparseTag = fd.dwReserved0;
            FindClose(h);
        }
    }
    SetLinkFlags(info);
    return info;
}

core::Result<FileInfo> Stat(std::string_view path) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    Handle h(CreateFileW(wpath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return core::Fail(core::Error::Wrap("stat " + std::string(path), LastError()));
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(h.get(), &data)) {
        return core::Fail(core::Error::Wrap("stat " + std::string(path), LastError()));
    }
    // What the path leads to may be a reparse point itself (a cloud
    // placeholder): its tag says whether it is a folder to enter.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool tagged =
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag);
    FileInfo info = FromAttributeData(path, data);
    if (tagged) info.ReparseTag = tag.ReparseTag;
    SetLinkFlags(info);
    return info;
}

}  // namespace platform
