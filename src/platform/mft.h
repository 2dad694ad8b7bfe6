// The NTFS master file table read straight from a volume: every file record
// of a drive turned into one entry (name, parent, sizes, time, flags) in one
// sequential pass. The parser works on any byte source readable at an offset,
// so it runs on image files and synthetic buffers as well as on the raw
// volume; only openMFT and MFTAvailable need Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/pages.h"

namespace platform {

// One file or folder of the table. Its name lives in the result's name
// arena (MFTScanResult::Name): a million entries are 48 MB plus their names,
// with no heap block per name. MFTEntry{} is all-zero bytes.
struct MFTEntry {
    int64_t Size = 0;      // bytes in the unnamed data stream
    int64_t Alloc = 0;     // bytes on disk for that stream
    int64_t Mod = 0;       // last write, Unix seconds; 0 when unset
    uint64_t NameAt = 0;   // where the chosen name starts in the arena
    uint32_t NameLen = 0;  // its length in bytes
    uint32_t Ref = 0;      // record number
    uint32_t Parent = 0;   // record number of the folder holding the chosen name
    bool Dir = false;
    bool Reparse = false;
    bool System = false;  // an NTFS metadata file or folder at the root
    bool Valid = false;   // an in-use base record with a name
};

// The entries' names, packed one after another in blocks that never move
// once written: growing the arena copies nothing, and no block is more than
// a name's length short of full.
class NameArena {
  public:
    // Copies text into one block; the answer says where it starts: the
    // block's number in the high 32 bits, the offset in the low.
    uint64_t Add(std::string_view text);
    // Takes over another arena's blocks after this one's; the answer is the
    // number its first block now has.
    uint64_t Absorb(NameArena&& other);
    std::string_view At(uint64_t at, uint32_t len) const {
        if (len == 0) return {};  // also an entry that never had a name
        return std::string_view(blocks_[size_t(at >> 32)]).substr(size_t(at & 0xFFFFFFFFu), len);
    }

  private:
    std::vector<std::string> blocks_;
};

// The entries, index = record number. All-zero bytes are an empty entry, so
// their memory comes as zero-filled pages: a slot costs nothing until it is
// filled, and each reading thread pays for the pages of its own slots.
using MFTEntryList = std::vector<MFTEntry, ZeroedAllocator<MFTEntry>>;

struct MFTScanResult {
    MFTEntryList Entries;
    NameArena Names;  // the entries' chosen names
    uint32_t Root = 5;
    int64_t Files = 0;
    int64_t Dirs = 0;

    // The chosen name; the drive root ("C:\\") for the root.
    std::string_view Name(const MFTEntry& e) const { return Names.At(e.NameAt, e.NameLen); }
    // Gives e the name.
    void SetName(MFTEntry& e, std::string_view name) {
        e.NameAt = Names.Add(name);
        e.NameLen = uint32_t(name.size());
    }
};

// (records passed so far, record count), called each time the pass gets a
// step further: in order, one call at a time, from any of its threads.
using MFTProgress = std::function<void(int64_t done, int64_t total)>;

// "fast scan works on NTFS drives only"
const core::Error& errNotNTFS();
// A read that ended before the buffer was full.
const core::Error& errEndOfData();

// Bytes readable at an offset: a raw volume or an image file.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to buf.size() bytes at offset and returns how many were read;
    // fewer only at the end of the data. Several threads read at once.
    virtual core::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) = 0;
};

// One extent of the $MFT's data: lcn -1 is a sparse run.
struct mftRun {
    int64_t lcn = 0;
    int64_t length = 0;  // clusters
};

// One attribute as walkAttrs reports it; the spans point into the record.
struct attr {
    uint32_t typ = 0;
    bool nonResident = false;
    uint8_t nameLen = 0;
    uint16_t flags = 0;
    std::span<const uint8_t> value;    // resident value
    std::span<const uint8_t> runlist;  // non-resident run list
    int64_t dataSize = 0;
    int64_t allocSize = 0;
    int64_t startVCN = 0;
    // The clusters really used (the header's compressed-size field), present
    // only on the first piece of a compressed or sparse stream.
    int64_t compressedSize = 0;
    bool hasCompressedSize = false;
};

constexpr uint16_t kAttrFlagCompressed = 0x0001;
constexpr uint16_t kAttrFlagSparse = 0x8000;

// Little-endian fields of a record.
inline uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le64(const uint8_t* p) {
    return le32(p) | (uint64_t(le32(p + 4)) << 32);
}

inline bool hasFileSignature(std::span<const uint8_t> rec) {
    return rec.size() >= 4 && rec[0] == 'F' && rec[1] == 'I' && rec[2] == 'L' && rec[3] == 'E';
}

// Calls cb(const attr&) for each attribute of a file record until the list
// ends or cb answers false. Pure: the record is only read.
template <class F>
void walkAttrs(std::span<const uint8_t> rec, F&& cb) {
    if (rec.size() < 24 || !hasFileSignature(rec)) return;
    const size_t size = rec.size();
    const uint8_t* r = rec.data();
    size_t off = le16(r + 20);
    while (off + 16 <= size) {
        const uint8_t* h = r + off;
        uint32_t typ = le32(h);
        if (typ == 0 || typ == 0xFFFFFFFF) return;
        uint32_t len = le32(h + 4);
        if (len < 24 || len > size - off) return;
        attr a;
        a.typ = typ;
        a.nonResident = h[8] == 1;
        a.nameLen = h[9];
        a.flags = le16(h + 12);
        if (!a.nonResident) {
            size_t vlen = le32(h + 16);
            size_t voff = le16(h + 20);
            if (off + voff + vlen <= size) a.value = rec.subspan(off + voff, vlen);
        } else if (off + 64 <= size) {
            a.startVCN = int64_t(le64(h + 16));
            a.allocSize = int64_t(le64(h + 40));
            a.dataSize = int64_t(le64(h + 48));
            size_t rlOff = le16(h + 32);
            if (rlOff != 0 && rlOff < len) a.runlist = rec.subspan(off + rlOff, len - rlOff);
            // The compressed-size field follows the 64-byte header only in
            // the first piece of a compressed or sparse stream.
            if ((a.flags & (kAttrFlagCompressed | kAttrFlagSparse)) && a.startVCN == 0 &&
                len >= 72 && off + 72 <= size && (rlOff == 0 || rlOff >= 72)) {
                a.compressedSize = int64_t(le64(h + 64));
                a.hasCompressedSize = true;
            }
        }
        if (!cb(static_cast<const attr&>(a))) return;
        off += len;
    }
}

// Applies the update-sequence fix-ups of a record in place, one check value
// every `sector` bytes (512 on every NTFS disk, whatever its sector size);
// false when the record is not a file record or a check value does not match.
bool fixup(std::span<uint8_t> rec, uint32_t sector);

// Decodes a non-resident attribute's run list.
std::vector<mftRun> decodeRuns(std::span<const uint8_t> runlist);

// The table of one volume, ready for the record pass. Close (also on
// destruction) calls the closer given to openMFTFrom.
class mftReader {
  public:
    mftReader(std::shared_ptr<ByteSource> source, std::function<void()> closer)
        : source_(std::move(source)), closer_(std::move(closer)) {}
    ~mftReader() { Close(); }
    mftReader(const mftReader&) = delete;
    mftReader& operator=(const mftReader&) = delete;

    void Close();

    // The record pass: every record of the table, in record order. root
    // names the root entry ("C:\").
    core::Result<MFTScanResult> entries(const core::Context& ctx, std::string_view root,
                                        const MFTProgress& progress);

    uint32_t bytesPerSector = 0;
    uint64_t sectorsPerCluster = 0;
    int64_t clusterSize = 0;
    int64_t recordSize = 0;
    std::vector<mftRun> runs;  // the $MFT's own data runs, from virtual cluster 0
    int64_t total = 0;         // the $MFT's data size in bytes
    int64_t volumeBytes = 0;   // the volume's size, checked readable to its end

  private:
    friend core::Result<std::unique_ptr<mftReader>> openMFTFrom(std::shared_ptr<ByteSource>,
                                                                std::function<void()>);
    // Fills buf with the table's bytes from virtual offset vbyte on.
    core::Status readVirtual(std::span<uint8_t> buf, int64_t vbyte);

    std::shared_ptr<ByteSource> source_;
    std::function<void()> closer_;
};

// Reads the boot sector and the $MFT's own record from a byte source. The
// closer (may be empty) runs when the reader closes, also when this fails.
core::Result<std::unique_ptr<mftReader>> openMFTFrom(std::shared_ptr<ByteSource> source,
                                                     std::function<void()> closer);

// The raw volume of a drive root ("C:\"), read-only.
core::Result<std::unique_ptr<mftReader>> openMFT(std::string_view root);

// Whether the fast path may be tried on a drive root: elevated, NTFS, and a
// fixed or removable drive.
bool MFTAvailable(std::string_view root);

// Reads the whole table of a drive. The volume is closed on every way out.
core::Result<MFTScanResult> MFTEntries(const core::Context& ctx, std::string_view root,
                                       const MFTProgress& progress);

}  // namespace platform
