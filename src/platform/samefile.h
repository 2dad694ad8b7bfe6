// What a copy of a file keeps besides its content so that it stays the same
// file to its user and to Windows: the attributes people set, its creation
// and modification times, its named data streams (the mark Windows puts on
// downloaded files among them), its encryption and the access rules it
// carries itself. Read through an open handle (BigFile::Kept) and put on a
// new copy through its own (BigFile::Keep).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timeutil.h"

namespace platform {

constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNotIndexed = 0x2000;
constexpr uint32_t kAttrEncrypted = 0x4000;
// Read-only, hidden, system, archive and not-indexed: the attributes a
// copy carries over. Compression and sparseness are the new drive's own
// matter; encryption is made when the copy is created.
constexpr uint32_t kKeptAttributes = 0x1 | 0x2 | 0x4 | kAttrArchive | kAttrNotIndexed;

// One named data stream of a file: "Zone.Identifier", without the ":" in
// front and the ":$DATA" type behind.
struct NamedStream {
    std::string Name;
    int64_t Size = 0;
    bool operator==(const NamedStream&) const = default;
};

struct KeptFacts {
    uint32_t Attributes = 0;  // the kKeptAttributes bits only
    int64_t Created = 0;      // 100-nanosecond ticks since 1601
    core::Time Modified{};
    bool Encrypted = false;
    std::vector<NamedStream> Streams;  // by name
    // The file's own access rules, as SDDL: the entries of its access list
    // that it does not inherit, and whether it blocks inheritance. Empty
    // when it only inherits, as files in a user's folders do.
    std::string OwnAccess;
};

// The named data streams of the file at path, by name.
core::Result<std::vector<NamedStream>> NamedStreams(std::string_view path);

// A new file was to be encrypted and the drive did not make it so.
const core::Error& ErrNotEncrypted();

// The kept facts of the file an open handle (with read access) stands for;
// path, the name it was opened by, lists its streams and names it in errors.
core::Result<KeptFacts> KeptThrough(void* handle, std::string_view path);
// Puts kept's access rules, times and attributes on the file an open handle
// (with write and access-rule rights) stands for. Its streams and its
// encryption are the copy's own steps. An error when any cannot be set.
core::Status KeepThrough(void* handle, std::string_view path, const KeptFacts& kept);

}  // namespace platform
