// Reading ZIP archives entry by entry, streamed, from a whole file or from a
// section of one (an archive stored inside another without compression).
// Entries keep the archive's central-directory order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

class BigFile;

// What an entry holds, from its name and the attributes of the system that
// wrote it (Unix file modes or Windows file attributes).
enum class ZipKind {
    File,    // a regular file
    Folder,  // a name ending in "/" or marked as a folder
    Other,   // a symbolic link, a reparse point, a device, a pipe
};

struct ZipEntry {
    std::string Name;     // as stored in the archive
    uint64_t Size = 0;    // uncompressed bytes
    uint64_t Packed = 0;  // bytes in the archive
    bool Stored = false;  // kept without compression
    ZipKind Kind = ZipKind::File;
};

// The kind of an entry: madeBy is the archive's "version made by" (its high
// byte names the system), external its external file attributes.
ZipKind zipKindOf(std::string_view name, uint16_t madeBy, uint32_t external);

// "not a zip archive": the bytes could be read but hold no archive.
const core::Error& ErrNotZip();

class ZipReader {
  public:
    // Opens path (a failure to open the file is returned as Windows gives
    // it) and reads its central directory (ErrNotZip when there is none).
    // With length >= 0 only the bytes [offset, offset + length) are the
    // archive.
    static core::Result<ZipReader> Open(std::string_view path, int64_t offset = 0,
                                        int64_t length = -1);
    // Reads the archive through a file already open (one opened without
    // following links, say), which the reader then owns.
    static core::Result<ZipReader> Open(BigFile file);
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    const std::vector<ZipEntry>& Entries() const { return entries_; }
    // Opens entry i for Read; an entry open before is closed.
    core::Status OpenEntry(size_t i);
    // Bytes of the open entry (0 at its end).
    core::Result<size_t> Read(char* buf, size_t len);
    // Closes the open entry; a fully read entry's CRC-32 is checked here.
    core::Status CloseEntry();
    // Where entry i's data starts in the file (for a stored entry, the
    // entry's own bytes).
    core::Result<int64_t> DataOffset(size_t i);

    // The open file and its minizip reader (internal).
    struct state;

  private:
    explicit ZipReader(std::unique_ptr<state> s);
    // Reads the central directory of the file s holds open.
    static core::Result<ZipReader> read(std::unique_ptr<state> s, int64_t offset, int64_t length);
    std::unique_ptr<state> s_;
    std::vector<ZipEntry> entries_;
};

}  // namespace platform
