// Small questions about one file or folder: is it a link that must not be
// followed, is it a cloud-only placeholder, when was it made, how much disk
// does it take, which physical file is it, where does it really lie once
// links are resolved (download origins: origin.h). Also sets the
// hidden attribute and moves the registered location of a user folder.
//
// The record tests take the record of a listing or of Lstat and make no
// system call (walkers call them for every entry of whole drives); a null
// record stands for a missing one. Every function may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/timeutil.h"
#include "platform/fileinfo.h"

namespace platform {

// OFFLINE, RECALL_ON_OPEN and RECALL_ON_DATA_ACCESS: the data is not on disk.
constexpr uint32_t kCloudOnlyMask = 0x441000;
// SPARSE_FILE, REPARSE_POINT and COMPRESSED: the size on disk may differ
// from the length.
constexpr uint32_t kAllocQueryMask = 0xE00;
// Open flag that keeps a link at the path itself from being followed.
constexpr uint32_t kFlagOpenReparsePoint = 0x200000;

// A symbolic link (file or folder), a junction, a mount point or any other
// reparse point whose tag is not one of the data-only kinds
// (IsDataReparseTag): an entry that walkers, measurers and removers never go
// through. Cloud placeholders, WOF-compressed or deduplicated files and the
// like are ordinary entries.
bool IsReparse(const FileInfo* info);
// Fails when a folder above path (below its drive's root) is a link or no
// folder at all, each read without following it: the entry at path is then
// not where a walk from the root would have found it. The error names that
// folder. A handle held open on the entry first keeps the folders above it
// from being renamed meanwhile.
core::Status NoLinkAbove(std::string_view path);
// The record's Windows attributes hold REPARSE_POINT.
bool HasReparseAttr(const FileInfo* info);
// A cloud placeholder whose data is not on the disk; opening it would
// download it.
bool IsCloudOnly(const FileInfo* info);

struct CloudBits {
    bool local = true;    // no cloud-only bit is set
    bool pinned = false;  // FILE_ATTRIBUTE_PINNED
};
CloudBits CloudFlags(uint32_t attrs);

// The creation time from the Windows attribute data; the modification time
// for a record without it.
core::Time CreationTime(const FileInfo* info);

// The system's compressed-size query: the bytes allocated for compressed and
// sparse files, the length for others.
core::Result<int64_t> SizeOnDisk(std::string_view path);
// How the query's answer reads: the low word 0xFFFFFFFF is a failure only
// when the thread's last error is not zero.
core::Result<int64_t> compressedSizeAnswer(uint32_t low, uint32_t high, uint32_t last_error);

// The bytes a file takes for the space map: for sparse, compressed and
// reparse-point files the size on disk of folder\name when the query works
// and is not larger than the length; else the length. Never fails.
int64_t AllocSize(std::string_view folder, std::string_view name, const FileInfo* info);

// The identity of the file behind a path (a link at the path not followed),
// equal for hard links of one file: "volume:fileid" from the 128-bit id, or
// "volume:indexhigh:indexlow". Nothing when it cannot be told.
std::optional<std::string> FileKey(std::string_view path);
// FileKey of the entry an open handle stands for.
std::optional<std::string> HandleKey(void* handle);

// The final location of a path. A value is the answer: the final path, or
// the empty text when there is nothing to resolve (empty input, or nothing
// exists at the path: the caller judges the path unchanged). Nothing means
// the final location cannot be told.
//
// CanonicalPath follows links on the way but not one at the path itself;
// ResolvedPath follows every link.
std::optional<std::string> CanonicalPath(std::string_view path);
std::optional<std::string> ResolvedPath(std::string_view path);
std::optional<std::string> finalPath(std::string_view path, uint32_t extra_flags);
// "\\?\UNC\server\x" -> "\\server\x"; "\\?\C:\x" -> "C:\x"; else unchanged.
std::string stripVerbatim(std::string_view s);

// The facts of the entry an open handle stands for (attributes, reparse
// tag, length, times), read through the handle, as a record the link tests
// understand. path names the entry in errors.
core::Result<FileInfo> HandleFacts(void* handle, std::string_view path);
// The final path of an open handle without the verbatim prefix; nothing
// when the system cannot tell.
std::optional<std::string> HandleFinalPath(void* handle, std::string_view path);
// Where the entry at path lies when no link stands at it: the real location
// of its folder joined with its name. Nothing when that cannot be told.
std::optional<std::string> PlaceOf(std::string_view path);
// Whether the entry an open handle stands for (opened on path without
// following a link there) is a regular file that lies where path says: a
// folder, a link or any reparse point that is not a data-only kind, a
// cloud-only file (reading it would download it), and a handle that
// reached another place after all are refused ("invalid argument").
core::Status CheckRegularFile(void* handle, std::string_view path);
// Whether two final paths name the same place (verbatim prefix, letter case
// and separators aside). A handle opened on a link that the system followed
// after all (Wine follows Unix symbolic links whatever the open asks for)
// lies somewhere other than the place its path names.
bool SamePlace(std::string_view a, std::string_view b);

// The system's full-path resolution against the current folder (lexical:
// the disk is not asked).
core::Result<std::string> FullPath(std::string_view path);

// Adds the hidden attribute.
core::Status SetHidden(std::string_view path);

// Registers a new location for one of the six user folders of the current
// user ("Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos",
// case-sensitive). The folder's contents are not moved.
core::Status SetKnownFolder(std::string_view name, std::string_view path);

}  // namespace platform
