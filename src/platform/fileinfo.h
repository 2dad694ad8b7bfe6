// The file information record of one directory entry, as a listing or a
// status query without following links returns it, and the two operations
// that produce it. The record tests (IsReparse, AllocSize, ...) read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timeutil.h"

namespace platform {

constexpr uint32_t kAttrReadonly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrSparse = 0x200;
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kAttrCompressed = 0x800;
constexpr uint32_t kAttrOffline = 0x1000;
constexpr uint32_t kAttrRecallOnOpen = 0x40000;
constexpr uint32_t kAttrPinned = 0x80000;
constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;

constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // junctions and mount points
constexpr uint32_t kReparseTagNameSurrogateBit = 0x20000000;

// Whether a reparse tag is one of the kinds whose entry holds its own data
// and leads nowhere else: cloud and projected-file placeholders, files kept
// by deduplication, compression, single-instance or hierarchical storage,
// and app execution aliases. Every other tag, 0 and the unknown ones
// included, is taken for a link: never entered, never followed, removed as
// itself. (Wine shows a Unix symbolic link to a folder as a folder reparse
// point with tag 0.)
bool IsDataReparseTag(uint32_t tag);

struct FileInfo {
    std::string Name;
    // A folder; a folder reparse point of any kind but the data-only ones
    // (IsDataReparseTag) is not flagged as one.
    bool IsDir = false;
    // A reparse point with the symbolic-link tag, file or folder.
    bool IsSymlink = false;
    // Whether the attribute data below came from Windows.
    bool HasAttrData = false;
    uint32_t Attributes = 0;
    uint32_t ReparseTag = 0;
    // 100-nanosecond ticks since 1601-01-01 UTC.
    int64_t CreationFiletime = 0;
    int64_t Size = 0;  // logical length
    core::Time ModTime{};
};

// Fills IsDir and IsSymlink from Attributes and ReparseTag.
void SetLinkFlags(FileInfo& info);

// The record of the facts that every listing and query call gives in a shape
// of its own (times in 100-nanosecond ticks since 1601): the reparse tag is
// kept only where the attributes mark a reparse point. IsDir and IsSymlink
// are left to SetLinkFlags.
FileInfo RecordOf(std::string name, uint32_t attributes, uint32_t reparseTag,
                  int64_t creationFiletime, int64_t size, int64_t lastWriteFiletime);

// The entries of a folder ("." and ".." left out), links not followed.
core::Result<std::vector<FileInfo>> ReadDir(std::string_view dir);
// The same records through FindFirstFileExW, the documented listing call:
// the reference ReadDir is checked against and the benchmarks' bare walk.
core::Result<std::vector<FileInfo>> ReadDirFindFirst(std::string_view dir);
// The record of one path, a link at the path itself not followed.
core::Result<FileInfo> Lstat(std::string_view path);

// The record of what a path finally leads to, links at the path followed.
core::Result<FileInfo> Stat(std::string_view path);

// Whether err says that a file or folder does not exist.
bool IsNotExist(const core::Error& err);

core::Time FiletimeToTime(int64_t filetime);
// The other way: 100-nanosecond ticks since 1601-01-01 UTC.
int64_t TimeToFiletime(core::Time t);

}  // namespace platform
