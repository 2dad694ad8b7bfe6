// The portable part of the master file table reader: boot sector, fix-ups,
// attributes, run lists and the record pass. Nothing here touches Windows.
#include "platform/mft.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "core/parallel.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr uint32_t kAttrStandardInfo = 0x10;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordIsDir = 0x0002;
constexpr uint32_t kFileAttrHidden = 0x2;
constexpr uint32_t kFileAttrSystem = 0x4;
constexpr uint32_t kFileAttrReparse = 0x400;
constexpr uint64_t kRefMask48 = 0xFFFFFFFFFFFFull;
constexpr int64_t kMinRecord = 512;
constexpr int64_t kMaxRecord = 8192;
constexpr int64_t kMaxRecords = 200'000'000;
// What one thread reads and parses at a time, and how far the pass gets
// between progress reports.
constexpr size_t kPieceBytes = 1 << 20;
constexpr size_t kProgressBytes = 4 << 20;
constexpr uint32_t kRootRecord = 5;
constexpr uint8_t kNoName = 255;
constexpr uint8_t kRankMask = 0x7F;
constexpr uint8_t kHiddenSystemBit = 0x80;
// Update sequence entries guard every 512 bytes of a record, whatever the
// sector size of the disk (4 KiB-sector disks included).
constexpr uint32_t kFixupStride = 512;

const core::Error& errDamagedMFTRecord() {
    static const core::Error e = core::Error::New("damaged $MFT record");
    return e;
}
const core::Error& errNoMFTRuns() {
    static const core::Error e = core::Error::New("$MFT data runs not found");
    return e;
}
const core::Error& errMFTSize() {
    static const core::Error e = core::Error::New("unexpected $MFT size");
    return e;
}

// Fills buf from offset; a short read is the end-of-data error.
core::Status readFull(ByteSource& src, std::span<uint8_t> buf, int64_t offset) {
    auto got = src.ReadAt(buf, offset);
    if (!got) return core::Fail(got.error());
    if (*got < buf.size()) return core::Fail(errEndOfData());
    return core::Ok();
}

std::string trimSlashes(std::string_view s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
    return std::string(s);
}

// Long names first, then POSIX, then 8.3 names.
uint8_t namespaceRank(uint8_t ns) {
    switch (ns) {
        case 3:
            return 0;  // Win32 and DOS
        case 1:
            return 1;  // Win32
        case 0:
            return 2;  // POSIX
        case 2:
            return 3;  // DOS
        default:
            return 0;
    }
}

// Appends a name of `units` UTF-16 units to out as UTF-8.
void appendName(std::string& out, const uint8_t* p, size_t units) {
    // Most names are plain ASCII: those are their own UTF-8 and need no
    // decoding; anything else (or a zero unit) takes the general way.
    const size_t at = out.size();
    out.resize(at + units);
    size_t i = 0;
    while (i < units) {
        const uint16_t u = le16(p + 2 * i);
        if (u == 0 || u >= 0x80) break;
        out[at + i++] = char(u);
    }
    if (i == units) return;
    out.resize(at);
    wchar_t w[256];  // a name has at most 255 units
    for (size_t k = 0; k < units; ++k) w[k] = static_cast<wchar_t>(le16(p + 2 * k));
    out += FromWide(std::wstring_view(w, units));
}

int64_t unixFromFiletime(uint64_t ft) {
    if (ft == 0) return 0;
    return int64_t(ft / 10'000'000) - 11'644'473'600;
}

// What one record says, gathered by its attribute walk. The chosen name
// stays in the record's bytes until it is kept.
struct recordFacts {
    uint8_t rank = kNoName;
    const uint8_t* name = nullptr;  // UTF-16LE units inside the record
    size_t nameUnits = 0;
    uint32_t parent = 0;
    int64_t size = 0;
    int64_t alloc = 0;
    int64_t mod = 0;
    uint32_t fileAttrs = 0;

    bool named() const { return nameUnits != 0; }
};

// The bytes a stream really holds on disk: the compressed-size field for a
// compressed or sparse stream, else its allocated size.
int64_t onDiskSize(const attr& a) {
    if (a.hasCompressedSize) return a.compressedSize;
    return a.allocSize;
}

recordFacts gatherFacts(std::span<const uint8_t> rec) {
    recordFacts f;
    walkAttrs(rec, [&](const attr& a) {
        switch (a.typ) {
            case kAttrStandardInfo:
                if (a.value.size() >= 36) {
                    f.mod = unixFromFiletime(le64(a.value.data() + 8));
                    f.fileAttrs = le32(a.value.data() + 32);
                }
                break;
            case kAttrFileName: {
                const auto& v = a.value;
                if (v.size() < 66) break;
                size_t units = v[64];
                if (v.size() < 66 + 2 * units) break;
                uint8_t rank = namespaceRank(v[65]);
                if (rank < f.rank) {
                    f.rank = rank;
                    f.name = v.data() + 66;
                    f.nameUnits = units;
                    f.parent = le32(v.data());
                }
                break;
            }
            case kAttrData:
                if (a.nameLen != 0) break;
                if (!a.nonResident) {
                    f.size = f.alloc = int64_t(a.value.size());
                } else if (a.startVCN == 0) {
                    f.size = a.dataSize;
                    f.alloc = onDiskSize(a);
                }
                break;
            default:
                break;
        }
        return true;
    });
    return f;
}

// What one extension record says for its base record. Its name, if any,
// waits in its part's extensionNames.
struct extensionFacts {
    uint32_t ref = 0;   // the extension record's own number
    uint32_t base = 0;  // its base record's
    int64_t size = 0;
    int64_t alloc = 0;
    uint32_t parent = 0;
    uint16_t nameLen = 0;
    uint8_t rank = kNoName;
    uint8_t part = 0;
    size_t nameAt = 0;
};

// What a base record's extension records carry, joined in record order.
struct extra {
    uint32_t base = 0;
    int64_t size = 0;
    int64_t alloc = 0;
    uint8_t rank = kNoName;  // of the best name met in an extension record
    std::string_view name;
    uint32_t parent = 0;
};

// Adds what one extension record says; among names of one rank the first
// met stays.
void addExtra(extra& x, const extensionFacts& f, std::string_view name) {
    if (f.size > 0) {
        x.size += f.size;
        x.alloc += f.alloc;
    }
    if (f.rank < x.rank) {
        x.rank = f.rank;
        x.name = name;
        x.parent = f.parent;
    }
}

const extra* extrasOf(const std::vector<extra>& joined, uint32_t base) {
    auto it = std::lower_bound(joined.begin(), joined.end(), base,
                               [](const extra& x, uint32_t b) { return x.base < b; });
    return it != joined.end() && it->base == base ? &*it : nullptr;
}

// An in-use base record that had no name of its own; an extension record
// may still supply one.
struct namelessBase {
    uint32_t ref = 0;
    bool dir = false;
    int64_t size = 0;
    int64_t alloc = 0;
    int64_t mod = 0;
    uint32_t fileAttrs = 0;
};

bool hiddenSystem(uint32_t fileAttrs) {
    return (fileAttrs & (kFileAttrHidden | kFileAttrSystem)) == (kFileAttrHidden | kFileAttrSystem);
}

void setFlags(MFTEntry& e, std::string_view name, uint32_t fileAttrs) {
    e.Reparse = (fileAttrs & kFileAttrReparse) != 0;
    e.System = hiddenSystem(fileAttrs) && e.Parent == kRootRecord && name.starts_with('$');
}

void fill(MFTEntry& e, uint32_t ref, bool dir, int64_t size, int64_t alloc, int64_t mod) {
    e.Ref = ref;
    e.Dir = dir;
    e.Size = size;
    e.Alloc = alloc;
    e.Mod = mod;
    e.Valid = true;
}

// One reading thread's share of the pass. Its names go to its own arena,
// written beside the other threads' (fresh memory costs a page fault per
// page on first touch, and these faults overlap); an entry's name offset
// carries its part's number until the arenas join at the end. Each part has
// cache lines of its own: its thread writes them on every record.
struct alignas(64) passPart {
    NameArena names;
    std::string scratch;  // a name decoded before it goes to the arena
    std::vector<extensionFacts> extensions;
    std::string extensionNames;
    std::vector<namelessBase> nameless;
};

// Every extension record's facts joined per base record, each base's in
// record order; the names stay in the parts.
std::vector<extra> joinExtensions(const std::vector<passPart>& parts) {
    std::vector<extensionFacts> facts;
    size_t count = 0;
    for (const auto& part : parts) count += part.extensions.size();
    facts.reserve(count);
    for (const auto& part : parts)
        facts.insert(facts.end(), part.extensions.begin(), part.extensions.end());
    std::sort(facts.begin(), facts.end(), [](const extensionFacts& a, const extensionFacts& b) {
        return a.base != b.base ? a.base < b.base : a.ref < b.ref;
    });
    std::vector<extra> joined;
    for (const auto& f : facts) {
        if (joined.empty() || joined.back().base != f.base) joined.push_back({.base = f.base});
        const std::string_view name =
            std::string_view(parts[f.part].extensionNames).substr(f.nameAt, f.nameLen);
        addExtra(joined.back(), f, name);
    }
    return joined;
}

constexpr int kPartShift = 56;
constexpr uint64_t kBlockMask = (uint64_t(1) << kPartShift) - 1;

// The record pass's state: the entries, the extension facts and the records
// waiting for a name. Pieces of the table are handled at once on several
// threads: each writes only its own records' slots and its own part.
class recordPass {
  public:
    // A slot for every record the table's runs can really hold, made at
    // once: their memory is zero-filled pages, first touched by the thread
    // that fills a slot.
    explicit recordPass(int64_t readable) : limit_(size_t(readable)) {
        res_.Entries.resize(limit_);
        baseName_.resize(limit_);
    }

    void handle(std::span<uint8_t> rec, uint32_t ref, passPart& part, uint64_t partNo) {
        if (!hasFileSignature(rec) || !fixup(rec, kFixupStride)) return;
        const uint16_t flags = le16(rec.data() + 22);
        if (!(flags & kRecordInUse)) return;
        const recordFacts f = gatherFacts(rec);
        const uint64_t base = le64(rec.data() + 32) & kRefMask48;
        if (base == 0) {
            keepBase(ref, (flags & kRecordIsDir) != 0, f, part, partNo);
        } else {
            keepExtension(ref, uint32_t(base), f, part, partNo);
        }
    }

    MFTScanResult finish(std::string_view root, std::vector<passPart>& parts) {
        auto& entries = res_.Entries;
        const size_t n = entries.size();
        // The parts' arenas become the result's; the names point there.
        std::vector<uint64_t> firstBlock;
        for (auto& part : parts) firstBlock.push_back(res_.Names.Absorb(std::move(part.names)));
        for (auto& e : entries) {
            if (e.NameLen == 0) continue;
            const uint64_t local = e.NameAt & kBlockMask;
            e.NameAt = local + (firstBlock[size_t(e.NameAt >> kPartShift)] << 32);
        }
        std::vector<namelessBase> nameless;
        for (const auto& part : parts)
            nameless.insert(nameless.end(), part.nameless.begin(), part.nameless.end());
        const std::vector<extra> extras = joinExtensions(parts);
        std::sort(nameless.begin(), nameless.end(),
                  [](const namelessBase& a, const namelessBase& b) { return a.ref < b.ref; });
        for (const auto& nb : nameless) {
            const extra* x = extrasOf(extras, nb.ref);
            if (!x || x->name.empty()) continue;
            MFTEntry& e = entries[nb.ref];
            fill(e, nb.ref, nb.dir, nb.size, nb.alloc, nb.mod);
            res_.SetName(e, x->name);
            e.Parent = x->parent;
            setFlags(e, x->name, nb.fileAttrs);
        }
        for (const extra& x : extras) {
            const uint32_t ref = x.base;
            if (ref >= n || !entries[ref].Valid) continue;
            MFTEntry& e = entries[ref];
            const uint8_t own = baseName_[ref];
            if (!x.name.empty() && x.rank < (own & kRankMask)) {
                res_.SetName(e, x.name);
                e.Parent = x.parent;
                uint32_t attrs = e.Reparse ? kFileAttrReparse : 0;
                if (own & kHiddenSystemBit) attrs |= kFileAttrHidden | kFileAttrSystem;
                setFlags(e, x.name, attrs);
            }
            if (e.Size == 0 && x.size > 0) {
                e.Size = x.size;
                e.Alloc = x.alloc;
            }
        }
        res_.Root = kRootRecord;
        if (n > kRootRecord && entries[kRootRecord].Valid) {
            res_.SetName(entries[kRootRecord], trimSlashes(root) + "\\");
            entries[kRootRecord].Parent = kRootRecord;
        }
        for (const auto& e : entries) {
            if (!e.Valid) continue;
            ++(e.Dir ? res_.Dirs : res_.Files);
        }
        return std::move(res_);
    }

  private:
    void keepBase(uint32_t ref, bool dir, const recordFacts& f, passPart& part, uint64_t partNo) {
        if (ref >= limit_) return;
        if (!f.named()) {
            part.nameless.push_back({ref, dir, f.size, f.alloc, f.mod, f.fileAttrs});
            return;
        }
        MFTEntry& e = res_.Entries[ref];
        fill(e, ref, dir, f.size, f.alloc, f.mod);
        std::string& name = part.scratch;
        name.clear();
        appendName(name, f.name, f.nameUnits);
        const uint64_t local = part.names.Add(name);
        e.NameAt = local | (partNo << kPartShift);
        e.NameLen = uint32_t(name.size());
        e.Parent = f.parent;
        setFlags(e, name, f.fileAttrs);
        // A better name may still come from an extension record, which needs
        // this name's rank and whether the record is hidden and system.
        baseName_[ref] = uint8_t(f.rank | (hiddenSystem(f.fileAttrs) ? kHiddenSystemBit : 0));
    }

    static void keepExtension(uint32_t ref, uint32_t base, const recordFacts& f, passPart& part,
                              uint64_t partNo) {
        if (f.size <= 0 && f.rank == kNoName) return;
        extensionFacts x{.ref = ref,
                         .base = base,
                         .size = f.size,
                         .alloc = f.alloc,
                         .parent = f.parent,
                         .rank = f.rank,
                         .part = uint8_t(partNo)};
        if (f.named()) {
            x.nameAt = part.extensionNames.size();
            appendName(part.extensionNames, f.name, f.nameUnits);
            x.nameLen = uint16_t(part.extensionNames.size() - x.nameAt);
        }
        part.extensions.push_back(x);
    }

    MFTScanResult res_;
    size_t limit_;
    // Per named base record: its name's rank and kHiddenSystemBit.
    std::vector<uint8_t, ZeroedAllocator<uint8_t>> baseName_;
};

// Hands the table's pieces out in order to the threads that read them, and
// reports progress, in order and one call at a time, each time the pieces
// done from the start reach a further step; nothing once the pass stops.
class pieceLedger {
  public:
    pieceLedger(const core::Context& ctx, int64_t pieces, int64_t perPiece, int64_t records,
                int64_t perStep, int64_t total, const MFTProgress& progress)
        : ctx_(ctx),
          pieces_(pieces),
          perPiece_(perPiece),
          records_(records),
          perStep_(perStep),
          total_(total),
          progress_(progress),
          finished_(size_t(pieces), 0) {}

    // The next piece to read, or nothing once all are handed out or the
    // pass has stopped.
    std::optional<int64_t> take() {
        if (stopped_.load()) return std::nullopt;
        const int64_t p = next_.fetch_add(1);
        if (p >= pieces_) return std::nullopt;
        return p;
    }

    void done(int64_t piece) {
        std::lock_guard lock(mu_);
        finished_[size_t(piece)] = 1;
        while (prefix_ < pieces_ && finished_[size_t(prefix_)]) ++prefix_;
        const int64_t passed = std::min(prefix_ * perPiece_, records_);
        while (reported_ < records_ && !stopped_.load() && !ctx_.Done()) {
            const int64_t step = std::min(reported_ + perStep_, records_);
            if (step > passed) break;
            reported_ = step;
            if (progress_) progress_(step, total_);
        }
    }

    // Piece could not be read: the pass stops, and the error of the
    // earliest such piece is the pass's.
    void fail(int64_t piece, core::Error err) {
        std::lock_guard lock(mu_);
        stopped_.store(true);
        if (!error_ || piece < failedPiece_) {
            error_ = std::move(err);
            failedPiece_ = piece;
        }
    }
    void stop() { stopped_.store(true); }

    std::optional<core::Error> error() const { return error_; }

  private:
    const core::Context& ctx_;
    const int64_t pieces_, perPiece_, records_, perStep_, total_;
    const MFTProgress& progress_;
    std::atomic<int64_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mu_;
    std::vector<uint8_t> finished_;
    int64_t prefix_ = 0;    // pieces done from the start
    int64_t reported_ = 0;  // records last reported as passed
    std::optional<core::Error> error_;
    int64_t failedPiece_ = 0;
};

// A buffer aligned for raw volume reads.
struct alignedBuffer {
    explicit alignedBuffer(size_t n)
        : size(n), data(static_cast<uint8_t*>(::operator new (n, std::align_val_t{4096}))) {}
    ~alignedBuffer() { ::operator delete (data, std::align_val_t{4096}); }
    alignedBuffer(const alignedBuffer&) = delete;
    alignedBuffer& operator=(const alignedBuffer&) = delete;
    size_t size;
    uint8_t* data;
};

}  // namespace

uint64_t NameArena::Add(std::string_view text) {
    constexpr size_t kBlock = 1 << 20;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
        blocks_.emplace_back().reserve(std::max(kBlock, text.size()));
    }
    std::string& block = blocks_.back();
    const uint64_t at = (uint64_t(blocks_.size() - 1) << 32) | block.size();
    block.append(text);
    return at;
}

uint64_t NameArena::Absorb(NameArena&& other) {
    const uint64_t base = blocks_.size();
    for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
    other.blocks_.clear();
    return base;
}

const core::Error& errNotNTFS() {
    static const core::Error e = core::Error::New("fast scan works on NTFS drives only");
    return e;
}

const core::Error& errEndOfData() {
    static const core::Error e = core::Error::New("unexpected end of data");
    return e;
}

bool fixup(std::span<uint8_t> rec, uint32_t sector) {
    if (rec.size() < 8 || !hasFileSignature(rec)) return false;
    const size_t u = le16(rec.data() + 4);
    const size_t c = le16(rec.data() + 6);
    if (c < 2 || rec.size() < u + 2 * c) return false;
    const uint8_t check0 = rec[u], check1 = rec[u + 1];
    for (size_t i = 1; i < c; ++i) {
        const size_t end = i * size_t(sector);
        if (end < 2 || end > rec.size()) return false;
        uint8_t* tail = rec.data() + end - 2;
        if (tail[0] != check0 || tail[1] != check1) return false;
        tail[0] = rec[u + 2 * i];
        tail[1] = rec[u + 2 * i + 1];
    }
    return true;
}

std::vector<mftRun> decodeRuns(std::span<const uint8_t> rl) {
    std::vector<mftRun> runs;
    size_t pos = 0;
    uint64_t lcn = 0;
    while (pos < rl.size()) {
        const uint8_t h = rl[pos];
        const size_t lenBytes = h & 0x0F, offBytes = h >> 4;
        // Fields wider than 8 bytes cannot be real on any volume.
        if (h == 0 || lenBytes == 0 || lenBytes > 8 || offBytes > 8) break;
        if (pos + 1 + lenBytes + offBytes > rl.size()) break;
        const uint8_t* p = rl.data() + pos + 1;
        uint64_t length = 0;
        for (size_t i = 0; i < lenBytes; ++i) length |= uint64_t(p[i]) << (8 * i);
        mftRun run;
        run.length = int64_t(length);
        if (offBytes == 0) {
            run.lcn = -1;
        } else {
            uint64_t delta = 0;
            for (size_t i = 0; i < offBytes; ++i) delta |= uint64_t(p[lenBytes + i]) << (8 * i);
            if (offBytes < 8 && (p[lenBytes + offBytes - 1] & 0x80)) {
                delta |= ~uint64_t(0) << (8 * offBytes);  // sign extension
            }
            lcn += delta;
            run.lcn = int64_t(lcn);
        }
        runs.push_back(run);
        pos += 1 + lenBytes + offBytes;
    }
    return runs;
}

void mftReader::Close() {
    if (closer_) {
        auto closer = std::move(closer_);
        closer_ = nullptr;
        closer();
    }
    source_.reset();
}

core::Result<std::unique_ptr<mftReader>> openMFTFrom(std::shared_ptr<ByteSource> source,
                                                     std::function<void()> closer) {
    auto reader = std::make_unique<mftReader>(source, std::move(closer));
    uint8_t boot[512] = {};
    if (auto got = source->ReadAt(boot, 0); !got) return core::Fail(got.error());

    if (std::memcmp(boot + 3, "NTFS", 4) != 0) return core::Fail(errNotNTFS());
    const uint32_t bytesPerSector = le16(boot + 11);
    const uint8_t spcByte = boot[13];
    if (bytesPerSector == 0 || spcByte == 0) return core::Fail(errNotNTFS());
    uint64_t sectorsPerCluster = spcByte;
    if (spcByte > 128) {
        const int shift = 256 - spcByte;
        sectorsPerCluster = shift >= 32 ? 0 : uint64_t(1) << shift;
    }
    const uint64_t clusterSize = uint64_t(bytesPerSector) * sectorsPerCluster;

    const int8_t perRecord = static_cast<int8_t>(boot[64]);
    uint64_t recordSize = 0;
    if (perRecord < 0) {
        const int shift = -int(perRecord);
        recordSize = shift >= 64 ? 0 : uint64_t(1) << shift;
    } else {
        recordSize = uint64_t(perRecord) * clusterSize;
    }
    if (recordSize < uint64_t(kMinRecord) || recordSize > uint64_t(kMaxRecord)) {
        return core::Fail(errNotNTFS());
    }
    // A cluster count that works out as 0 puts the $MFT at offset 0, where
    // the boot sector lies, not a file record.
    if (clusterSize == 0) return core::Fail(errDamagedMFTRecord());

    reader->bytesPerSector = bytesPerSector;
    reader->sectorsPerCluster = sectorsPerCluster;
    reader->clusterSize = int64_t(clusterSize);
    reader->recordSize = int64_t(recordSize);

    const int64_t mftLCN = int64_t(le64(boot + 48));
    int64_t mftOffset = 0;
    if (mftLCN < 0 || __builtin_mul_overflow(mftLCN, reader->clusterSize, &mftOffset)) {
        return core::Fail(errNotNTFS());
    }
    std::vector<uint8_t> rec(recordSize);
    if (auto st = readFull(*source, rec, mftOffset); !st) return core::Fail(st.error());
    if (!fixup(rec, kFixupStride)) return core::Fail(errDamagedMFTRecord());

    bool found = false;
    walkAttrs(rec, [&](const attr& a) {
        if (a.typ != kAttrData || a.nameLen != 0 || !a.nonResident) return true;
        reader->runs = decodeRuns(a.runlist);
        reader->total = a.dataSize;
        found = true;
        return false;
    });
    if (!found || reader->runs.empty()) return core::Fail(errNoMFTRuns());

    // The volume's size as the boot sector gives it, and the proof that the
    // source really holds that much: its last sector must be readable.
    const uint64_t sectors = le64(boot + 40);
    if (sectors == 0 || sectors > uint64_t(INT64_MAX) / bytesPerSector) {
        return core::Fail(errDamagedMFTRecord());
    }
    reader->volumeBytes = int64_t(sectors * bytesPerSector);
    std::vector<uint8_t> last(bytesPerSector);
    if (auto st = readFull(*source, last, reader->volumeBytes - int64_t(bytesPerSector)); !st) {
        return core::Fail(st.error());
    }
    return reader;
}

core::Status mftReader::readVirtual(std::span<uint8_t> buf, int64_t vbyte) {
    // Walk the runs to the one holding vbyte, then copy run by run: a record
    // that straddles two runs is joined here.
    int64_t runStart = 0;  // virtual byte where the current run starts
    size_t filled = 0;
    for (const auto& run : runs) {
        int64_t runEnd = 0;
        if (__builtin_mul_overflow(run.length, clusterSize, &runEnd) ||
            __builtin_add_overflow(runEnd, runStart, &runEnd)) {
            runEnd = INT64_MAX;
        }
        if (vbyte + int64_t(filled) < runEnd) {
            const int64_t within = vbyte + int64_t(filled) - runStart;
            const size_t take = size_t(std::min<int64_t>(runEnd - (vbyte + int64_t(filled)),
                                                         int64_t(buf.size() - filled)));
            auto piece = buf.subspan(filled, take);
            if (run.lcn < 0) {
                std::memset(piece.data(), 0, piece.size());
            } else {
                int64_t at = 0;
                if (__builtin_mul_overflow(run.lcn, clusterSize, &at) ||
                    __builtin_add_overflow(at, within, &at)) {
                    return core::Fail(errEndOfData());
                }
                if (auto st = readFull(*source_, piece, at); !st) return st;
            }
            filled += take;
            if (filled == buf.size()) return core::Ok();
        }
        runStart = runEnd;
    }
    // The caller never asks past the runs' end.
    std::memset(buf.data() + filled, 0, buf.size() - filled);
    return core::Ok();
}

core::Result<MFTScanResult> mftReader::entries(const core::Context& ctx, std::string_view root,
                                               const MFTProgress& progress) {
    const int64_t n = total / recordSize;
    if (n < 1 || n > kMaxRecords) return core::Fail(errMFTSize());

    // The records the runs reach: an $MFT whose list continues in an
    // extension record is read only as far as its first record's list goes.
    // A table whose data or runs reach past its volume is damaged; so nothing
    // is reserved for records the volume cannot hold.
    if (total > volumeBytes) return core::Fail(errDamagedMFTRecord());
    const int64_t volumeClusters = volumeBytes / clusterSize;
    int64_t coveredClusters = 0;
    for (const auto& run : runs) {
        if (run.length < 0 || run.length > volumeClusters - coveredClusters ||
            (run.lcn >= 0 && run.lcn > volumeClusters - run.length)) {
            return core::Fail(errDamagedMFTRecord());
        }
        coveredClusters += run.length;
    }
    const int64_t readable = std::min(n, coveredClusters * clusterSize / recordSize);

    recordPass pass(readable);
    const int64_t perPiece = std::max<int64_t>(1, int64_t(kPieceBytes) / recordSize);
    const int64_t perStep = std::max<int64_t>(1, int64_t(kProgressBytes) / recordSize);
    pieceLedger ledger(ctx, (readable + perPiece - 1) / perPiece, perPiece, readable, perStep, n,
                       progress);

    // A few threads each take the next piece, read it into a buffer of their
    // own and parse it, with no wait on one another between pieces: copying
    // the bytes in from the system's cache is itself work worth sharing, and
    // the pieces are handed out in order, so the volume is still read from
    // front to back.
    std::vector<passPart> parts(static_cast<size_t>(core::WorkParts()));
    core::RunParts(int(parts.size()), [&](int part) {
        alignedBuffer buf(size_t(perPiece * recordSize));
        while (const auto piece = ledger.take()) {
            if (ctx.Done()) return ledger.stop();
            const int64_t first = *piece * perPiece;
            const int64_t count = std::min(perPiece, readable - first);
            const std::span<uint8_t> bytes(buf.data, size_t(count * recordSize));
            if (auto st = readVirtual(bytes, first * recordSize); !st) {
                return ledger.fail(*piece, core::Error::Wrap("read $MFT", st.error()));
            }
            for (int64_t i = 0; i < count; ++i) {
                pass.handle(bytes.subspan(size_t(i * recordSize), size_t(recordSize)),
                            uint32_t(first + i), parts[size_t(part)], uint64_t(part));
            }
            ledger.done(*piece);
        }
    });
    if (auto err = ctx.Err()) return core::Fail(*err);
    if (auto err = ledger.error()) return core::Fail(*err);
    return pass.finish(root, parts);
}

}  // namespace platform
