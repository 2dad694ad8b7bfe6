// A small builder of NTFS file records and volume images for the master file
// table tests and benchmark: what the ntfs-3g tools cannot make (folders
// below the root, hard links, 8.3 pairs, reparse points, extension records,
// damaged records, fragmented tables) is written byte by byte here.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/mft.h"

namespace mftbuild {

constexpr uint8_t kPosix = 0, kWin32 = 1, kDos = 2, kWin32AndDos = 3;

struct FileName {
    std::u16string name;
    uint32_t parent = 5;
    uint8_t ns = kWin32AndDos;
};

struct Stream {
    std::u16string name;  // empty: the unnamed data stream
    bool resident = true;
    int64_t size = 0;   // resident: the value length
    int64_t alloc = 0;  // non-resident
    int64_t startVCN = 0;
    uint16_t flags = 0;           // compressed 0x0001, sparse 0x8000
    int64_t compressedSize = -1;  // written when >= 0 (needs the flags)
    std::vector<platform::mftRun> runs;
};

struct Record {
    std::string signature = "FILE";
    bool inUse = true;
    bool dir = false;
    uint64_t base = 0;  // base record reference for an extension record
    bool standardInfo = true;
    uint64_t modFiletime = 0;
    uint32_t fileAttrs = 0;
    std::vector<FileName> names;
    std::vector<Stream> streams;
    // Further resident attributes (type, value) the reader passes over, such
    // as an $ATTRIBUTE_LIST (0x20).
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> others;
    bool badFixup = false;  // a sector's check value does not match
};

// FILETIME of Unix seconds.
inline uint64_t Filetime(int64_t unix) {
    return uint64_t(unix + 11'644'473'600) * 10'000'000;
}

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    put32(b, at, uint32_t(v));
    put32(b, at + 4, uint32_t(v >> 32));
}

// A run list in the on-disk form.
inline std::vector<uint8_t> EncodeRuns(const std::vector<platform::mftRun>& runs) {
    std::vector<uint8_t> out;
    int64_t prev = 0;
    for (const auto& r : runs) {
        uint8_t len[8], off[8];
        size_t nl = 0, no = 0;
        uint64_t l = uint64_t(r.length);
        do {
            len[nl++] = uint8_t(l);
            l >>= 8;
        } while (l);
        if (r.lcn >= 0) {
            int64_t d = r.lcn - prev;
            prev = r.lcn;
            do {
                off[no++] = uint8_t(d);
                d >>= 8;  // arithmetic: keeps the sign
            } while (!((d == 0 && !(off[no - 1] & 0x80)) || (d == -1 && (off[no - 1] & 0x80))));
        }
        out.push_back(uint8_t(nl | (no << 4)));
        out.insert(out.end(), len, len + nl);
        out.insert(out.end(), off, off + no);
    }
    out.push_back(0);
    return out;
}

// Appends one attribute (8-byte aligned) and returns its offset.
inline size_t appendAttr(std::vector<uint8_t>& a, uint32_t type, bool nonResident,
                         const std::u16string& name, uint16_t flags,
                         const std::vector<uint8_t>& value, const Stream* nr) {
    const size_t at = a.size();
    size_t header = 24;
    if (nonResident) header = nr->compressedSize >= 0 ? 72 : 64;
    const size_t nameOff = header;
    size_t bodyOff = (nameOff + 2 * name.size() + 7) & ~size_t(7);
    std::vector<uint8_t> runs;
    if (nonResident) runs = EncodeRuns(nr->runs);
    const size_t bodyLen = nonResident ? runs.size() : value.size();
    const size_t len = (bodyOff + bodyLen + 7) & ~size_t(7);
    a.resize(at + len, 0);
    put32(a, at, type);
    put32(a, at + 4, uint32_t(len));
    a[at + 8] = nonResident ? 1 : 0;
    a[at + 9] = uint8_t(name.size());
    put16(a, at + 10, uint16_t(nameOff));
    put16(a, at + 12, flags);
    for (size_t i = 0; i < name.size(); ++i) put16(a, at + nameOff + 2 * i, uint16_t(name[i]));
    if (!nonResident) {
        put32(a, at + 16, uint32_t(value.size()));
        put16(a, at + 20, uint16_t(bodyOff));
        std::copy(value.begin(), value.end(), a.begin() + long(at + bodyOff));
    } else {
        int64_t clusters = 0;
        for (const auto& r : nr->runs) clusters += r.length;
        put64(a, at + 16, uint64_t(nr->startVCN));
        put64(a, at + 24, uint64_t(nr->startVCN + clusters - 1));
        put16(a, at + 32, uint16_t(bodyOff));
        put64(a, at + 40, uint64_t(nr->alloc));
        put64(a, at + 48, uint64_t(nr->size));
        put64(a, at + 56, uint64_t(nr->size));
        if (nr->compressedSize >= 0) put64(a, at + 64, uint64_t(nr->compressedSize));
        std::copy(runs.begin(), runs.end(), a.begin() + long(at + bodyOff));
    }
    return at;
}

// One file record of recordSize bytes with its fix-ups applied: one check
// value every 512 bytes, as NTFS writes them whatever the disk's sector size.
inline std::vector<uint8_t> EncodeRecord(const Record& r, size_t recordSize = 1024) {
    constexpr size_t sector = 512;
    std::vector<uint8_t> b(recordSize, 0);
    std::memcpy(b.data(), r.signature.data(), std::min<size_t>(4, r.signature.size()));
    const size_t usaCount = recordSize / sector + 1;
    const size_t usaOff = 48;
    put16(b, 4, uint16_t(usaOff));
    put16(b, 6, uint16_t(usaCount));
    put16(b, 16, 1);  // sequence number
    put16(b, 18, uint16_t(r.names.size()));
    const size_t firstAttr = (usaOff + 2 * usaCount + 7) & ~size_t(7);
    put16(b, 20, uint16_t(firstAttr));
    put16(b, 22, uint16_t((r.inUse ? 1 : 0) | (r.dir ? 2 : 0)));
    put32(b, 28, uint32_t(recordSize));
    put64(b, 32, r.base);

    std::vector<uint8_t> attrs;
    if (r.standardInfo) {
        std::vector<uint8_t> si(72, 0);
        put64(si, 0, r.modFiletime);
        put64(si, 8, r.modFiletime);
        put64(si, 16, r.modFiletime);
        put64(si, 24, r.modFiletime);
        put32(si, 32, r.fileAttrs);
        appendAttr(attrs, 0x10, false, {}, 0, si, nullptr);
    }
    for (const auto& [type, value] : r.others)
        appendAttr(attrs, type, false, {}, 0, value, nullptr);
    for (const auto& n : r.names) {
        std::vector<uint8_t> fn(66 + 2 * n.name.size(), 0);
        put64(fn, 0, uint64_t(n.parent) | (uint64_t(1) << 48));
        fn[64] = uint8_t(n.name.size());
        fn[65] = n.ns;
        for (size_t i = 0; i < n.name.size(); ++i) put16(fn, 66 + 2 * i, uint16_t(n.name[i]));
        appendAttr(attrs, 0x30, false, {}, 0, fn, nullptr);
    }
    for (const auto& s : r.streams) {
        if (s.resident) {
            appendAttr(attrs, 0x80, false, s.name, s.flags,
                       std::vector<uint8_t>(size_t(s.size), 0x61), nullptr);
        } else {
            appendAttr(attrs, 0x80, true, s.name, s.flags, {}, &s);
        }
    }
    attrs.resize(attrs.size() + 8, 0);
    put32(attrs, attrs.size() - 8, 0xFFFFFFFF);
    if (firstAttr + attrs.size() > recordSize) throw std::length_error("record overflows");
    std::copy(attrs.begin(), attrs.end(), b.begin() + long(firstAttr));
    put32(b, 24, uint32_t(firstAttr + attrs.size()));

    // Fix-ups: each sector's last two bytes move into the array and the
    // check value takes their place.
    const uint16_t usn = 0x0A0B;
    put16(b, usaOff, usn);
    for (size_t i = 1; i < usaCount; ++i) {
        const size_t end = i * sector;
        b[usaOff + 2 * i] = b[end - 2];
        b[usaOff + 2 * i + 1] = b[end - 1];
        put16(b, end - 2, usn);
    }
    if (r.badFixup) put16(b, usaCount > 2 ? 2 * sector - 2 : sector - 2, 0xBEEF);
    return b;
}

inline std::u16string U(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A plain file record.
inline Record File(std::string_view name, uint32_t parent, int64_t size, int64_t alloc,
                   int64_t mod = 0) {
    Record r;
    r.modFiletime = mod ? Filetime(mod) : 0;
    r.names.push_back({U(name), parent, kWin32AndDos});
    Stream s;
    if (alloc == 0 && size < 700) {
        s.size = size;
    } else {
        s.resident = false;
        s.size = size;
        s.alloc = alloc;
        s.runs = {{100, std::max<int64_t>(1, alloc / 4096)}};
    }
    r.streams.push_back(s);
    return r;
}

inline Record Folder(std::string_view name, uint32_t parent) {
    Record r;
    r.dir = true;
    r.fileAttrs = 0x10;
    r.names.push_back({U(name), parent, kWin32AndDos});
    return r;
}

// The layout of a synthetic volume.
struct Layout {
    uint32_t sector = 512;
    uint32_t cluster = 4096;
    uint32_t recordSize = 1024;
    // Where the $MFT's data lies; empty: one run from cluster 16.
    std::vector<platform::mftRun> mftRuns;
    // The $MFT's data size; -1: the records given.
    int64_t mftTotal = -1;
};

// The boot sector for a layout.
inline std::vector<uint8_t> BootSector(const Layout& l, int64_t mftLCN) {
    std::vector<uint8_t> b(512, 0);
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    put16(b, 11, uint16_t(l.sector));
    b[13] = uint8_t(l.cluster / l.sector);
    put64(b, 48, uint64_t(mftLCN));
    if (l.recordSize < l.cluster) {
        int shift = 0;
        while ((1u << shift) < l.recordSize) ++shift;
        b[64] = uint8_t(int8_t(-shift));
    } else {
        b[64] = uint8_t(l.recordSize / l.cluster);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// A whole volume image: boot sector, then the records laid out through the
// $MFT's runs. Record 0 is made here ($MFT with its data runs) unless the
// caller gives one. Empty records stay zero.
inline std::vector<uint8_t> BuildImage(Layout l, std::vector<std::vector<uint8_t>> records) {
    const int64_t rs = l.recordSize;
    if (l.mftRuns.empty()) {
        int64_t clusters = (int64_t(records.size()) * rs + l.cluster - 1) / l.cluster;
        l.mftRuns = {{16, std::max<int64_t>(clusters, 1)}};
    }
    int64_t total = l.mftTotal >= 0 ? l.mftTotal : int64_t(records.size()) * rs;
    if (records.empty()) records.resize(1);
    if (records[0].empty()) {
        Record mft;
        mft.fileAttrs = 0x6;
        mft.names.push_back({U("$MFT"), 5, kWin32AndDos});
        Stream s;
        s.resident = false;
        s.size = total;
        int64_t clusters = 0;
        for (const auto& r : l.mftRuns) clusters += r.length;
        s.alloc = clusters * l.cluster;
        s.runs = l.mftRuns;
        mft.streams.push_back(s);
        records[0] = EncodeRecord(mft, size_t(rs));
    }
    int64_t end = 1;
    for (const auto& r : l.mftRuns) {
        if (r.lcn >= 0) end = std::max(end, r.lcn + r.length);
    }
    std::vector<uint8_t> img(size_t(end * l.cluster), 0);
    auto boot = BootSector(l, l.mftRuns.front().lcn);
    put64(boot, 40, img.size() / l.sector);  // the volume's sectors
    std::copy(boot.begin(), boot.end(), img.begin());
    // Virtual byte v of the $MFT lands at the run that holds it.
    auto place = [&](int64_t v, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            int64_t vb = v + int64_t(i), runStart = 0;
            for (const auto& r : l.mftRuns) {
                int64_t runEnd = runStart + r.length * l.cluster;
                if (vb < runEnd) {
                    if (r.lcn >= 0) img[size_t(r.lcn * l.cluster + (vb - runStart))] = bytes[i];
                    break;
                }
                runStart = runEnd;
            }
        }
    };
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].empty()) place(int64_t(i) * rs, records[i]);
    }
    return img;
}

// An image held in memory as a byte source; counts its reads.
class MemSource : public platform::ByteSource {
  public:
    explicit MemSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    core::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
        ++reads;
        if (failAt >= 0 && offset + int64_t(buf.size()) > failAt) {
            return core::Fail(core::Error::New("device not ready"));
        }
        if (offset >= int64_t(bytes_.size())) return size_t(0);
        size_t n = std::min(buf.size(), bytes_.size() - size_t(offset));
        std::memcpy(buf.data(), bytes_.data() + offset, n);
        return n;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    std::atomic<int> reads = 0;
    int64_t failAt = -1;  // reads reaching this offset fail; set before reading

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace mftbuild
