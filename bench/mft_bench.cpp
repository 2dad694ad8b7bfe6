// The master file table fast path on a synthetic table written to disk as a
// volume image of 1,000,000 records (1 KiB records, 4 KiB clusters, the table
// in ten runs out of order) with the mix a real table holds: folders, plain
// files, hard links (two names), free records, and files whose data lies in
// an extension record behind an attribute list. Three steps, each its own
// process so that each peak is its own (scripts/bench-mft.sh runs them):
//   mft_bench write IMAGE [--records N] [--long-names 1] [--tied-sizes 1]
//   mft_bench plain IMAGE   the image read in 4 MiB pieces: the anchor
//   mft_bench read ROOT     the real reader on the raw drive ROOT (the image
//                           mapped as a drive), then the size tree
// --long-names gives names of 30 to 40 characters instead of 12, as many
// real names are; --tied-sizes makes many files of equal size, so that the
// order among equal sizes shows in the digests. "read" prints a digest of
// every entry and one of the whole tree: a change meant only to be faster
// must leave both as they were.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/mftbuild.h"
#include "core/context.h"
#include "core/files.h"
#include "fsx/mft.h"
#include "platform/mft.h"
#include "platform/procmem.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace mftbuild;

constexpr uint32_t kCluster = 4096;
constexpr uint32_t kRecord = 1024;
constexpr int kTableRuns = 10;
constexpr int64_t kFirstLCN = 1000;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// A record encoded once, with the offsets of the fields patched per record.
struct templ {
    std::vector<uint8_t> bytes;
    size_t parentAt = 0;   // the first $FILE_NAME's parent reference
    size_t digitsAt = 0;   // the seven digits of the first name
    size_t digits2At = 0;  // those of a second name, 0 for none
    size_t dataAt = 0;     // the non-resident $DATA header, 0 for none
};

templ makeTemplate(const Record& r) {
    templ t;
    t.bytes = EncodeRecord(r, kRecord);
    auto fixed = t.bytes;
    platform::fixup(fixed, 512);
    const uint8_t* base = fixed.data();
    platform::walkAttrs(fixed, [&](const platform::attr& a) {
        if (a.typ == 0x30) {
            const size_t at = size_t(a.value.data() - base);
            if (t.parentAt == 0) {
                t.parentAt = at;
                t.digitsAt = at + 66 + 2;  // after the name's first letter
            } else {
                t.digits2At = at + 66 + 2;
            }
        }
        if (a.typ == 0x80 && a.nonResident) t.dataAt = size_t(a.runlist.data() - base) - 64;
        return true;
    });
    return t;
}

Record named(std::string_view name, bool dir) {
    Record r = dir ? Folder(name, 5) : File(name, 5, 100000, 102400, 1'600'000'000);
    r.modFiletime = Filetime(1'600'000'000);
    return r;
}

// The generated volume: folders every 20th record in a tree of fan-out 8,
// files in the folder record just below them, sizes spread to 10 MB.
class syntheticVolume : public platform::ByteSource {
  public:
    syntheticVolume(int64_t records, bool longNames, bool tiedSizes)
        : records_(records), tiedSizes_(tiedSizes) {
        const int64_t clusters = (records * kRecord + kCluster - 1) / kCluster;
        const int64_t per = (clusters + kTableRuns - 1) / kTableRuns;
        int64_t left = clusters;
        for (int i = 0; i < kTableRuns && left > 0; ++i) {
            // Runs out of order on the disk: every run after the first lies
            // before the previous one.
            const int64_t len = std::min(per, left);
            const int64_t lcn = kFirstLCN + (i == 0 ? 0 : (kTableRuns - i) * (per + 16));
            runs_.push_back({lcn, len});
            left -= len;
        }
        Layout l;
        l.cluster = kCluster;
        l.recordSize = kRecord;
        l.mftRuns = runs_;
        boot_ = BootSector(l, runs_[0].lcn);
        int64_t endCluster = 0;
        for (const auto& r : runs_) endCluster = std::max(endCluster, r.lcn + r.length);
        mftbuild::put64(boot_, 40, uint64_t(endCluster * kCluster / l.sector));
        Record mft;
        mft.fileAttrs = 0x6;
        mft.names.push_back({U("$MFT"), 5, kWin32AndDos});
        Stream s;
        s.resident = false;
        s.size = records * kRecord;
        s.alloc = clusters * kCluster;
        s.runs = runs_;
        mft.streams.push_back(s);
        mftRecord_ = EncodeRecord(mft, kRecord);
        root_ = EncodeRecord(Folder(".", 5), kRecord);
        folder_ = makeTemplate(
            named(longNames ? "d0000000 holiday pictures and more" : "d0000000", true));
        const char* const shortNames[] = {"f0000000.jpg", "f0000000.dll", "f0000000.txt",
                                          "f0000000.mp4"};
        const char* const longOnes[] = {
            "f0000000 - summer camera roll copy.jpg", "f0000000.Windows.Common-Controls.dll",
            "f0000000 meeting notes (final).txt", "f0000000 recorded lecture part two.MP4"};
        for (const char* name : longNames ? longOnes : shortNames) {
            files_.push_back(makeTemplate(named(name, false)));
        }
        // A hard link: a second Win32 name in the root.
        Record linked = named(longNames ? longOnes[0] : shortNames[0], false);
        linked.names.push_back(
            {U(longNames ? "h0000000 - the same picture elsewhere.jpg" : "h0000000.jpg"), 5,
             kWin32AndDos});
        linked_ = makeTemplate(linked);
        // A base record whose data lies in the next record, an extension
        // record, as an attribute list says.
        Record base = named(longNames ? longOnes[3] : shortNames[3], false);
        base.streams.clear();
        base.others.push_back({0x20, std::vector<uint8_t>(64, 0)});
        listed_ = makeTemplate(base);
        Record ext;
        ext.standardInfo = false;
        ext.base = 1;  // patched per record
        ext.streams.push_back(
            Stream{.resident = false, .size = 1, .alloc = 4096, .runs = {{100, 1}}});
        extension_ = makeTemplate(ext);
    }

    // The image's bytes: the boot sector, the table's runs where they lie.
    int64_t imageBytes() const {
        int64_t end = 1;
        for (const auto& r : runs_) end = std::max(end, r.lcn + r.length);
        return end * kCluster;
    }
    const std::vector<platform::mftRun>& runs() const { return runs_; }

    core::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
        if (offset == 0) {
            std::memset(buf.data(), 0, buf.size());
            std::memcpy(buf.data(), boot_.data(), std::min(buf.size(), boot_.size()));
            return buf.size();
        }
        // The reader reads within one run at a time.
        int64_t vstart = 0;
        for (const auto& run : runs_) {
            const int64_t start = run.lcn * kCluster, end = start + run.length * kCluster;
            if (offset >= start && offset < end) {
                fill(buf, vstart + (offset - start));
                return buf.size();
            }
            vstart += run.length * kCluster;
        }
        std::memset(buf.data(), 0, buf.size());
        return buf.size();
    }

    int64_t generated = 0;

  private:
    void fill(std::span<uint8_t> buf, int64_t vbyte) {
        for (size_t at = 0; at < buf.size(); at += kRecord) {
            const int64_t rec = (vbyte + int64_t(at)) / kRecord;
            record(rec, buf.data() + at);
        }
    }

    static void putDigits(uint8_t* p, int64_t v) {
        for (int i = 6; i >= 0; --i) {
            p[2 * i] = uint8_t('0' + v % 10);
            v /= 10;
        }
    }
    static void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

    void record(int64_t r, uint8_t* out) {
        ++generated;
        if (r >= records_ || (r < 16 && r != 0 && r != 5)) {
            std::memset(out, 0, kRecord);
            return;
        }
        if (r == 0) return void(std::memcpy(out, mftRecord_.data(), kRecord));
        if (r == 5) return void(std::memcpy(out, root_.data(), kRecord));
        const int kind = int(r % 20);
        const bool dir = kind == 0;
        const templ& t = dir          ? folder_
                         : kind == 3  ? linked_
                         : kind == 18 ? listed_
                         : kind == 19 ? extension_
                                      : files_[size_t(r % 4)];
        std::memcpy(out, t.bytes.data(), kRecord);
        if (kind == 17) out[22] &= uint8_t(~1u);  // a free record
        if (kind == 19) put64(out + 32, uint64_t(r - 1) | (uint64_t(1) << 48));
        if (t.digits2At) putDigits(out + t.digits2At, r);
        uint32_t parent = 5;
        if (dir) {
            const int64_t up = (r / 20) / 8;
            if (up > 0) parent = uint32_t(up * 20);
        } else if (r >= 20) {
            parent = uint32_t((r / 20) * 20);
        }
        if (t.parentAt) std::memcpy(out + t.parentAt, &parent, 4);
        if (t.digitsAt) putDigits(out + t.digitsAt, r);
        if (t.dataAt) {
            const int64_t size = tiedSizes_ ? (r % 97) * 65536 + 1 : (r * 7919) % 10'000'000 + 1;
            put64(out + t.dataAt + 40, uint64_t((size + 4095) / 4096 * 4096));
            put64(out + t.dataAt + 48, uint64_t(size));
        }
    }

    int64_t records_;
    bool tiedSizes_;
    std::vector<platform::mftRun> runs_;
    std::vector<uint8_t> boot_, mftRecord_, root_;
    templ folder_, linked_, listed_, extension_;
    std::vector<templ> files_;
};

}  // namespace

// FNV-1a over everything the reader and the tree report, so that a faster
// build can be checked against the figures of an earlier one.
class digest {
  public:
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
    }
    void num(int64_t v) { bytes(&v, sizeof v); }
    void text(std::string_view s) {
        num(int64_t(s.size()));
        bytes(s.data(), s.size());
    }
    void files(const std::vector<fsx::FileRec>& list) {
        num(int64_t(list.size()));
        for (const auto& f : list) {
            text(f.Path);
            text(f.Name);
            num(f.Size);
            num(f.Mod);
        }
    }
    // A folder's own list hashes as its FileRecs did, with an empty path.
    void files(const fsx::FolderFiles& list) {
        num(int64_t(list.size()));
        for (const fsx::FileView f : list) {
            text("");
            text(f.Name);
            num(f.Size);
            num(f.Mod);
        }
    }
    void node(const fsx::Node& n) {
        text(n.Name);
        for (int64_t v : {n.Size, n.Files, n.Dirs, n.Newest, n.OtherSize, n.OtherCount, n.own,
                          int64_t(n.Denied)})
            num(v);
        for (int64_t a : n.Age) num(a);
        files(n.TopFiles);
        num(int64_t(n.Children.size()));
        for (const auto& c : n.Children) node(*c);
    }
    uint64_t value() const { return h_; }

  private:
    uint64_t h_ = 14695981039346656037ull;
};

uint64_t entriesDigest(const platform::MFTScanResult& res) {
    digest d;
    for (const auto& e : res.Entries) {
        for (int64_t v : {int64_t(e.Ref), int64_t(e.Parent), e.Size, e.Alloc, e.Mod, int64_t(e.Dir),
                          int64_t(e.Reparse), int64_t(e.System), int64_t(e.Valid)})
            d.num(v);
        d.text(res.Name(e));
    }
    for (int64_t v : {int64_t(res.Root), res.Files, res.Dirs}) d.num(v);
    return d.value();
}

uint64_t treeDigest(const fsx::Tree& t) {
    digest d;
    d.node(*t.Root);
    d.files(t.Largest);
    d.files(t.Untouched);
    for (const auto& x : t.Ext) {
        d.text(x.Ext);
        d.num(x.Size);
        d.num(x.Count);
    }
    for (int64_t a : t.Age) d.num(a);
    d.num(t.Denied);
    d.num(t.Cloud);
    return d.value();
}

namespace {

struct options {
    int64_t records = 1'000'000;
    bool longNames = false, tiedSizes = false;
};

int writeImage(const std::string& path, const options& o) {
    const auto start = Clock::now();
    syntheticVolume volume(o.records, o.longNames, o.tiedSizes);
    std::ofstream out(core::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> chunk(4 << 20);
    auto put = [&](int64_t at, size_t n) {
        out.seekp(at);
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n));
    };
    (void)volume.ReadAt(std::span<uint8_t>(chunk.data(), 4096), 0);
    put(0, 4096);
    for (const auto& run : volume.runs()) {
        for (int64_t done = 0; done < run.length * kCluster;) {
            const size_t n =
                size_t(std::min<int64_t>(int64_t(chunk.size()), run.length * kCluster - done));
            (void)volume.ReadAt(std::span<uint8_t>(chunk.data(), n), run.lcn * kCluster + done);
            put(run.lcn * kCluster + done, n);
            done += int64_t(n);
        }
    }
    chunk[0] = 0;
    put(volume.imageBytes() - 1, 1);  // the volume's full length
    out.close();
    if (!out) {
        std::printf("write error: %s\n", path.c_str());
        return 1;
    }
    std::printf("generate records=%lld image_mib=%.1f seconds=%.3f peak_mib=%.1f\n",
                (long long)o.records, mib(uint64_t(volume.imageBytes())), secondsSince(start),
                mib(platform::PeakMemoryBytes()));
    return 0;
}

int plainRead(const std::string& path) {
    const auto start = Clock::now();
    std::ifstream in(core::PathFromUtf8(path), std::ios::binary);
    std::vector<char> chunk(4 << 20);
    int64_t total = 0;
    uint64_t sum = 0;
    while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
        total += in.gcount();
        sum += uint8_t(chunk[0]);
    }
    const double secs = secondsSince(start);
    std::printf("plain bytes=%lld seconds=%.3f mib_per_sec=%.0f peak_mib=%.1f check=%llu\n",
                (long long)total, secs, mib(uint64_t(total)) / secs,
                mib(platform::PeakMemoryBytes()), (unsigned long long)sum);
    return 0;
}

int readDrive(const std::string& root) {
    auto start = Clock::now();
    auto res = platform::MFTEntries(core::Context::Background(), root, nullptr);
    const double readSecs = secondsSince(start);
    if (!res) {
        std::printf("read error: %s\n", res.error().Message().c_str());
        return 1;
    }
    const uint64_t peakAfterRead = platform::PeakMemoryBytes();
    start = Clock::now();
    auto tree = fsx::TreeFromMFT(core::Context::Background(), root, *res, {});
    const double treeSecs = secondsSince(start);
    if (!tree) {
        std::printf("tree error: %s\n", tree.error().Message().c_str());
        return 1;
    }
    const int64_t records = int64_t(res->Entries.size());
    const uint64_t peak = platform::PeakMemoryBytes();
    std::printf(
        "mft records=%lld files=%lld dirs=%lld read_seconds=%.3f tree_seconds=%.3f "
        "total_seconds=%.3f tree_files=%lld tree_dirs=%lld tree_bytes=%lld "
        "peak_mib_after_read=%.1f peak_mib=%.1f peak_bytes_per_record=%.0f "
        "entries_digest=%016llx tree_digest=%016llx\n",
        (long long)records, (long long)res->Files, (long long)res->Dirs, readSecs, treeSecs,
        readSecs + treeSecs, (long long)tree->Root->Files, (long long)tree->Root->Dirs,
        (long long)tree->Root->Size, mib(peakAfterRead), mib(peak),
        double(peak) / double(std::max<int64_t>(records, 1)),
        (unsigned long long)entriesDigest(*res), (unsigned long long)treeDigest(*tree));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: mft_bench write IMAGE [--records N] [--long-names 1] "
                     "[--tied-sizes 1] | plain IMAGE | read ROOT\n");
        return 2;
    }
    const std::string mode = argv[1], target = argv[2];
    options o;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--records") == 0) o.records = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--long-names") == 0) o.longNames = std::atoi(argv[i + 1]) != 0;
        if (std::strcmp(argv[i], "--tied-sizes") == 0) o.tiedSizes = std::atoi(argv[i + 1]) != 0;
    }
    int rc = 2;
    if (mode == "write") rc = writeImage(target, o);
    if (mode == "plain") rc = plainRead(target);
    if (mode == "read") rc = readDrive(target);
    std::fflush(stdout);
    return rc;
}
