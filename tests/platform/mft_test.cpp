// The master file table parser on synthetic records and images.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/parallel.h"
#include "mftbuild.h"
#include "platform/mft.h"

using namespace platform;
using namespace mftbuild;

namespace {

using Records = std::vector<std::vector<uint8_t>>;

// Records 0..5 of a volume: $MFT is made by the builder, 1..4 stay empty,
// 5 is the root folder.
Records withRoot(size_t count, uint32_t recordSize = 1024) {
    Records recs(count);
    Record root = Folder(".", 5);
    root.fileAttrs = 0x16;
    recs[5] = EncodeRecord(root, recordSize);
    return recs;
}

struct Opened {
    std::shared_ptr<MemSource> src;
    std::unique_ptr<mftReader> reader;
};

Opened open(std::vector<uint8_t> image, std::function<void()> closer = nullptr) {
    auto src = std::make_shared<MemSource>(std::move(image));
    auto r = openMFTFrom(src, std::move(closer));
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return {src, r ? std::move(*r) : nullptr};
}

MFTScanResult scan(Layout l, Records recs, std::string_view root = "D:\\") {
    auto o = open(BuildImage(l, std::move(recs)));
    if (!o.reader) return {};
    auto res = o.reader->entries(core::Context::Background(), root, nullptr);
    EXPECT_TRUE(res) << (res ? "" : res.error().Message());
    return res ? std::move(*res) : MFTScanResult{};
}

std::string openError(std::vector<uint8_t> image) {
    auto r = openMFTFrom(std::make_shared<MemSource>(std::move(image)), nullptr);
    return r ? "ok" : r.error().Message();
}

}  // namespace

TEST(MFTBoot, SectorAndRecordSizes) {
    struct Case {
        const char* what;
        uint32_t cluster;
        uint8_t perRecord;
        int64_t wantRecord;  // 0: not NTFS
    } cases[] = {
        {"-10 gives 1 KiB whatever the cluster", 4096, 0xF6, 1024},
        {"-10 with 512-byte clusters", 512, 0xF6, 1024},
        {"2 clusters of 4 KiB", 4096, 2, 8192},
        {"-8 gives 256 bytes", 4096, 0xF8, 0},
        {"-14 gives 16 KiB", 4096, 0xF2, 0},
        {"4 clusters of 4 KiB", 4096, 4, 0},
        {"-64 gives 0", 4096, 0xC0, 0},
        {"0 clusters", 4096, 0, 0},
    };
    for (const auto& c : cases) {
        Layout l;
        l.cluster = c.cluster;
        auto img = BuildImage(l, withRoot(8));
        img[64] = c.perRecord;
        auto src = std::make_shared<MemSource>(img);
        auto r = openMFTFrom(src, nullptr);
        if (c.wantRecord == 0) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().Is(errNotNTFS())) << c.what;
            EXPECT_EQ(r.error().Message(), "fast scan works on NTFS drives only");
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error().Message();
            EXPECT_EQ((*r)->recordSize, c.wantRecord) << c.what;
            EXPECT_EQ((*r)->clusterSize, c.cluster) << c.what;
        }
    }
}

TEST(MFTBoot, BootSectorFieldsThatAreNotNTFS) {
    auto base = BuildImage(Layout{}, withRoot(8));
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        uint8_t perRecord = 0xF6;  // the clusters-per-record byte
    } cases[] = {
        {"FAT OEM id", 3, {'M', 'S', 'D', 'O'}},
        {"lower-case ntfs", 3, {'n', 't', 'f', 's'}},
        {"zero bytes per sector", 11, {0, 0}},
        {"zero sectors per cluster", 13, {0}},
        {"sectors per cluster byte 129, records of 2 clusters", 13, {129}, 2},
        {"sectors per cluster byte 224, records of 1 cluster", 13, {224}, 1},
    };
    for (const auto& c : cases) {
        auto img = base;
        std::copy(c.bytes.begin(), c.bytes.end(), img.begin() + long(c.at));
        img[64] = c.perRecord;
        auto r = openMFTFrom(std::make_shared<MemSource>(img), nullptr);
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().Is(errNotNTFS())) << c.what << ": " << r.error().Message();
    }
    // Records sized in bytes do not need the cluster size: a cluster size that
    // works out as 0 (2^(256-129) sectors and more), like a real huge one
    // (2^(256-247) = 512 sectors) with the $MFT at cluster 0, finds the boot
    // sector where the $MFT's record should be.
    for (uint8_t spc : {uint8_t(129), uint8_t(200), uint8_t(224), uint8_t(247)}) {
        auto img = base;
        img[13] = spc;
        img[64] = 0xF6;
        if (spc == 247) mftbuild::put64(img, 48, 0);
        auto r = openMFTFrom(std::make_shared<MemSource>(img), nullptr);
        ASSERT_FALSE(r) << int(spc);
        EXPECT_EQ(r.error().Message(), "damaged $MFT record") << int(spc);
    }
}

TEST(MFTBoot, ShortAndFailingSources) {
    // A source shorter than a boot sector: the rest counts as zero.
    EXPECT_EQ(openError({'x', 'x', 'x', 'N', 'T', 'F', 'S'}),
              "fast scan works on NTFS drives only");
    EXPECT_EQ(openError({}), "fast scan works on NTFS drives only");

    // A failing boot read and a failing record read come back unchanged.
    auto failing = std::make_shared<MemSource>(BuildImage(Layout{}, withRoot(8)));
    failing->failAt = 0;
    auto r = openMFTFrom(failing, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "device not ready");
    failing->failAt = 16 * 4096 + 1;
    r = openMFTFrom(failing, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "device not ready");

    // The $MFT's record beyond the image's end is a short read.
    auto img = BuildImage(Layout{}, withRoot(8));
    mftbuild::put64(img, 48, 1000);
    r = openMFTFrom(std::make_shared<MemSource>(img), nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(errEndOfData()));
}

TEST(MFTBoot, DamagedOrRunlessMFTRecord) {
    Records recs = withRoot(8);
    Record bad;
    bad.badFixup = true;
    recs[0] = EncodeRecord(bad);
    EXPECT_EQ(openError(BuildImage(Layout{}, recs)), "damaged $MFT record");

    Record resident;  // the $MFT's data resident: no runs
    resident.streams.push_back(Stream{.size = 100});
    recs[0] = EncodeRecord(resident);
    EXPECT_EQ(openError(BuildImage(Layout{}, recs)), "$MFT data runs not found");

    Record named;  // only a named non-resident stream
    named.streams.push_back(
        Stream{.name = U("x"), .resident = false, .size = 8192, .alloc = 8192, .runs = {{16, 2}}});
    recs[0] = EncodeRecord(named);
    EXPECT_EQ(openError(BuildImage(Layout{}, recs)), "$MFT data runs not found");

    Record empty;  // an unnamed non-resident stream with an empty run list
    empty.streams.push_back(Stream{.resident = false, .size = 8192, .alloc = 8192});
    recs[0] = EncodeRecord(empty);
    EXPECT_EQ(openError(BuildImage(Layout{}, recs)), "$MFT data runs not found");
}

TEST(MFTBoot, CloserRunsOnFailureAndOnClose) {
    int closed = 0;
    auto img = BuildImage(Layout{}, withRoot(8));
    auto r = openMFTFrom(std::make_shared<MemSource>(img), [&] { ++closed; });
    ASSERT_TRUE(r);
    (*r)->Close();
    (*r)->Close();
    EXPECT_EQ(closed, 1);
    r->reset();
    EXPECT_EQ(closed, 1);

    img[3] = 'X';
    r = openMFTFrom(std::make_shared<MemSource>(img), [&] { ++closed; });
    ASSERT_FALSE(r);
    EXPECT_EQ(closed, 2);
}

TEST(MFTFormat, Fixup) {
    auto good = EncodeRecord(File("a.txt", 5, 10, 0));
    {
        auto rec = good;
        // Before the fix-ups the sector ends hold the check value.
        EXPECT_EQ(le16(rec.data() + 510), 0x0A0B);
        ASSERT_TRUE(fixup(rec, 512));
        EXPECT_EQ(le16(rec.data() + 510), 0);
        EXPECT_EQ(le16(rec.data() + 1022), 0);
    }
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t sector = 512;
    } cases[] = {
        {"other signature", [](auto& r) { r[0] = 'B'; }},
        {"one entry only", [](auto& r) { mftbuild::put16(r, 6, 1); }},
        {"array past the record", [](auto& r) { mftbuild::put16(r, 4, 1020); }},
        {"second sector mismatch", [](auto& r) { r[1023] ^= 1; }},
        {"first sector mismatch", [](auto& r) { r[510] ^= 1; }},
        {"sector past the record", [](auto& r) { mftbuild::put16(r, 6, 4); }},
        {"zero sector size", [](auto&) {}, 0},
    };
    for (const auto& c : cases) {
        auto rec = good;
        c.damage(rec);
        EXPECT_FALSE(fixup(rec, c.sector)) << c.what;
    }
    std::vector<uint8_t> tiny = {'F', 'I', 'L', 'E', 0, 0};
    EXPECT_FALSE(fixup(tiny, 512));
}

TEST(MFTFormat, DecodeRuns) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<int64_t, int64_t>> want;  // lcn, length
    } cases[] = {
        {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, {{256, 16}}},
        {"relative and negative offsets",
         {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00},
         {{64, 4}, {48, 2}}},
        {"sparse run keeps the base",
         {0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
         {{64, 4}, {-1, 8}, {80, 2}}},
        {"zero length byte count ends",
         {0x11, 0x04, 0x40, 0x10, 0x05, 0x11, 0x01, 0x01},
         {{64, 4}}},
        {"fields past the end end", {0x11, 0x04, 0x40, 0x32, 0x01}, {{64, 4}}},
        {"no terminator", {0x11, 0x04, 0x40}, {{64, 4}}},
        {"empty", {}, {}},
        {"terminator first", {0x00, 0x11, 0x04, 0x40}, {}},
        {"three-byte negative",
         {0x31, 0x01, 0x00, 0x00, 0x01, 0x31, 0x01, 0x00, 0x00, 0xFF, 0x00},
         {{65536, 1}, {0, 1}}},
    };
    for (const auto& c : cases) {
        auto runs = decodeRuns(c.bytes);
        ASSERT_EQ(runs.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].lcn, c.want[i].first) << c.what << " #" << i;
            EXPECT_EQ(runs[i].length, c.want[i].second) << c.what << " #" << i;
        }
    }
    // The builder's encoder and the decoder agree on a mixed list.
    std::vector<mftRun> mixed = {{5000, 3}, {-1, 100}, {12, 70000}, {300000, 1}, {299999, 2}};
    auto back = decodeRuns(EncodeRuns(mixed));
    ASSERT_EQ(back.size(), mixed.size());
    for (size_t i = 0; i < mixed.size(); ++i) {
        EXPECT_EQ(back[i].lcn, mixed[i].lcn);
        EXPECT_EQ(back[i].length, mixed[i].length);
    }
}

TEST(MFTFormat, WalkAttrsStopsAtTheEnds) {
    Record r = File("a.txt", 5, 10, 0);
    r.streams.push_back(Stream{.name = U("s"), .size = 5});
    auto rec = EncodeRecord(r);
    ASSERT_TRUE(fixup(rec, 512));
    std::vector<uint32_t> types;
    walkAttrs(rec, [&](const attr& a) {
        types.push_back(a.typ);
        return true;
    });
    EXPECT_EQ(types, (std::vector<uint32_t>{0x10, 0x30, 0x80, 0x80}));

    types.clear();
    walkAttrs(rec, [&](const attr& a) {
        types.push_back(a.typ);
        return a.typ != 0x30;
    });
    EXPECT_EQ(types, (std::vector<uint32_t>{0x10, 0x30}));

    // A length below 24 and one past the record both end the list.
    const size_t first = le16(rec.data() + 20);
    const size_t second = first + le32(rec.data() + first + 4);
    for (uint32_t badLen : {16u, 5000u}) {
        auto bad = rec;
        mftbuild::put32(bad, second + 4, badLen);
        types.clear();
        walkAttrs(bad, [&](const attr& a) {
            types.push_back(a.typ);
            return true;
        });
        EXPECT_EQ(types, (std::vector<uint32_t>{0x10})) << badLen;
    }
    // Not a file record, or too short: nothing.
    int calls = 0;
    auto other = rec;
    other[0] = 'X';
    walkAttrs(other, [&](const attr&) { return ++calls, true; });
    walkAttrs(std::span<const uint8_t>(rec.data(), 20), [&](const attr&) { return ++calls, true; });
    EXPECT_EQ(calls, 0);
}

TEST(MFTEntries, NamesSizesTimesAndFlags) {
    Records recs = withRoot(40);
    Record meta;  // a metadata file at the root
    meta.fileAttrs = 0x6;
    meta.names.push_back({U("$Bitmap"), 5});
    recs[6] = EncodeRecord(meta);

    recs[16] = EncodeRecord(Folder("Users", 5));
    recs[17] = EncodeRecord(Folder("Docs", 16));

    Record pair;  // the 8.3 name comes first in the record
    pair.names = {{U("LONGFI~1.TXT"), 17, kDos}, {U("long file name.txt"), 17, kWin32}};
    pair.modFiletime = Filetime(1'600'000'000) + 9'999'999;
    recs[18] = EncodeRecord(pair);

    Record posix;
    posix.names = {{U("Case"), 16, kPosix}};
    recs[19] = EncodeRecord(posix);

    Record links;  // a hard link in two folders
    links.names = {{U("first.bin"), 16, kWin32}, {U("second.bin"), 17, kWin32}};
    links.streams.push_back(
        Stream{.resident = false, .size = 10000, .alloc = 12288, .runs = {{200, 3}}});
    recs[20] = EncodeRecord(links);

    Record streams;  // named streams never count
    streams.names = {{U("ads.txt"), 16}};
    streams.streams = {Stream{.size = 10}, Stream{.name = U("Zone.Identifier"), .size = 300},
                       Stream{.name = U("big"),
                              .resident = false,
                              .size = 90000,
                              .alloc = 90112,
                              .runs = {{300, 22}}}};
    recs[21] = EncodeRecord(streams);

    Record link;  // a junction
    link.dir = true;
    link.fileAttrs = 0x410;
    link.names = {{U("Junction"), 16}};
    recs[22] = EncodeRecord(link);

    Record hiddenSys;  // hidden and system but not named with "$"
    hiddenSys.fileAttrs = 0x6;
    hiddenSys.names = {{U("pagefile.sys"), 5}};
    recs[23] = EncodeRecord(hiddenSys);

    Record deep;  // "$" and both attributes, but not at the root
    deep.fileAttrs = 0x6;
    deep.names = {{U("$deep"), 16}};
    recs[24] = EncodeRecord(deep);

    Record unicode;
    unicode.names = {{u"caf\u00e9 \xD83D\xDE00 \xD800x", 5}};
    recs[25] = EncodeRecord(unicode);

    Record resident;
    resident.names = {{U("notes.txt"), 16}};
    resident.streams.push_back(Stream{.size = 700});
    recs[26] = EncodeRecord(resident);

    auto res = scan(Layout{}, recs, "d:/");
    ASSERT_EQ(res.Entries.size(), 40u);
    const auto& e = res.Entries;

    EXPECT_EQ(res.Root, 5u);
    EXPECT_TRUE(e[5].Valid);
    EXPECT_EQ(res.Name(e[5]), "d:\\");
    EXPECT_EQ(e[5].Parent, 5u);
    EXPECT_TRUE(e[5].Dir);

    EXPECT_TRUE(e[0].Valid);
    EXPECT_EQ(res.Name(e[0]), "$MFT");
    EXPECT_TRUE(e[0].System);
    EXPECT_TRUE(e[6].System);
    EXPECT_FALSE(e[23].System);
    EXPECT_FALSE(e[24].System);
    for (int empty : {1, 2, 3, 4, 7, 39}) EXPECT_FALSE(e[empty].Valid) << empty;

    EXPECT_EQ(res.Name(e[18]), "long file name.txt");
    EXPECT_EQ(e[18].Parent, 17u);
    EXPECT_EQ(e[18].Ref, 18u);
    EXPECT_EQ(e[26].Size, 700);
    EXPECT_EQ(e[26].Alloc, 700);
    EXPECT_EQ(e[18].Mod, 1'600'000'000);
    EXPECT_FALSE(e[18].Dir);

    EXPECT_EQ(res.Name(e[19]), "Case");
    EXPECT_EQ(e[19].Mod, 0);

    EXPECT_EQ(res.Name(e[20]), "first.bin");
    EXPECT_EQ(e[20].Parent, 16u);
    EXPECT_EQ(e[20].Size, 10000);
    EXPECT_EQ(e[20].Alloc, 12288);

    EXPECT_EQ(e[21].Size, 10);
    EXPECT_EQ(e[21].Alloc, 10);

    EXPECT_TRUE(e[22].Reparse);
    EXPECT_TRUE(e[22].Dir);
    EXPECT_FALSE(e[20].Reparse);

    EXPECT_EQ(res.Name(e[25]), "caf\u00e9 \U0001F600 \uFFFDx");

    EXPECT_EQ(res.Dirs, 4);    // the root, Users, Docs, Junction
    EXPECT_EQ(res.Files, 10);  // $MFT, $Bitmap and records 18 to 21 and 23 to 26
}

TEST(MFTEntries, SkipsForeignDamagedAndFreeRecords) {
    Records recs = withRoot(13);
    Record foreign = File("foreign", 5, 1, 0);
    foreign.signature = "BAAD";
    recs[6] = EncodeRecord(foreign);
    Record damaged = File("damaged", 5, 1, 0);
    damaged.badFixup = true;
    recs[7] = EncodeRecord(damaged);
    Record free = File("free", 5, 1, 0);
    free.inUse = false;
    recs[8] = EncodeRecord(free);
    Record nameless = File("x", 5, 1, 0);
    nameless.names.clear();
    recs[9] = EncodeRecord(nameless);
    recs[10] = EncodeRecord(File("kept", 5, 1, 0));
    recs[11] = EncodeRecord(File("", 5, 1, 0));  // a name of no letters
    auto res = scan(Layout{}, recs);
    for (int i : {6, 7, 8, 9, 11}) {
        const auto& e = res.Entries[size_t(i)];
        EXPECT_FALSE(e.Valid) << i;
        // Unusable slots stay zero.
        EXPECT_EQ(e.Ref, 0u) << i;
        EXPECT_EQ(e.Size, 0) << i;
        EXPECT_EQ(res.Name(e), "") << i;
    }
    EXPECT_TRUE(res.Entries[10].Valid);
    EXPECT_EQ(res.Files, 2);  // $MFT and kept
}

// The allocated size of a compressed or sparse stream is what it really
// holds on disk, not the compression units it spans.
TEST(MFTEntries, CompressedAndSparseStreamsCountTheirRealClusters) {
    Records recs = withRoot(10);
    Record comp;
    comp.names = {{U("packed.txt"), 5}};
    comp.streams.push_back(Stream{.resident = false,
                                  .size = 200000,
                                  .alloc = 262144,
                                  .flags = kAttrFlagCompressed,
                                  .compressedSize = 16384,
                                  .runs = {{400, 4}, {-1, 60}}});
    recs[6] = EncodeRecord(comp);
    Record sparse;
    sparse.names = {{U("sparse.vhd"), 5}};
    sparse.streams.push_back(Stream{.resident = false,
                                    .size = 1 << 30,
                                    .alloc = 1 << 30,
                                    .flags = kAttrFlagSparse,
                                    .compressedSize = 65536,
                                    .runs = {{500, 16}, {-1, 262128}}});
    recs[7] = EncodeRecord(sparse);
    Record plain;
    plain.names = {{U("plain.bin"), 5}};
    plain.streams.push_back(
        Stream{.resident = false, .size = 200000, .alloc = 200704, .runs = {{600, 49}}});
    recs[8] = EncodeRecord(plain);
    auto res = scan(Layout{}, recs);
    EXPECT_EQ(res.Entries[6].Size, 200000);
    EXPECT_EQ(res.Entries[6].Alloc, 16384);
    EXPECT_EQ(res.Entries[7].Size, 1 << 30);
    EXPECT_EQ(res.Entries[7].Alloc, 65536);
    EXPECT_EQ(res.Entries[8].Alloc, 200704);
}

TEST(MFTEntries, ExtensionRecords) {
    Records recs = withRoot(30);
    auto ext = [](uint32_t base) {
        Record r;
        r.standardInfo = false;
        r.base = base | (uint64_t(1) << 48);
        return r;
    };
    // 10: data stream only in an extension record (12).
    Record a;
    a.names = {{U("a.bin"), 5}};
    recs[10] = EncodeRecord(a);
    Record aExt = ext(10);
    aExt.streams.push_back(
        Stream{.resident = false, .size = 50000, .alloc = 53248, .runs = {{700, 13}}});
    recs[12] = EncodeRecord(aExt);
    // 11: its own stream wins over an extension's.
    Record b;
    b.names = {{U("b.bin"), 5}};
    b.streams.push_back(Stream{.size = 100});
    recs[11] = EncodeRecord(b);
    Record bExt = ext(11);
    bExt.streams.push_back(
        Stream{.resident = false, .size = 9000, .alloc = 12288, .runs = {{800, 3}}});
    recs[13] = EncodeRecord(bExt);
    // 14: every name in an extension record (a record full of other
    // attributes); the extension comes before its base in record order.
    Record c;
    c.modFiletime = Filetime(1'700'000'000);
    c.streams.push_back(Stream{.size = 42});
    recs[14] = EncodeRecord(c);
    Record cExt = ext(14);
    cExt.names = {{U("CNAME~1.TXT"), 16, kDos}, {U("c name.txt"), 16, kWin32}};
    recs[9] = EncodeRecord(cExt);
    recs[16] = EncodeRecord(Folder("folder", 5));
    // 15: the base holds only the 8.3 name; the long one is in 17.
    Record d;
    d.names = {{U("DLONG~1.TXT"), 5, kDos}};
    recs[15] = EncodeRecord(d);
    Record dExt = ext(15);
    dExt.names = {{U("d long name.txt"), 16, kWin32}};
    recs[17] = EncodeRecord(dExt);
    // 18: a metadata-like base named only in its extension.
    Record e;
    e.fileAttrs = 0x6;
    recs[18] = EncodeRecord(e);
    Record eExt = ext(18);
    eExt.names = {{U("$Extend-like"), 5}};
    recs[19] = EncodeRecord(eExt);
    // An extension whose base is not in use gives nothing.
    Record gone = ext(25);
    gone.names = {{U("ghost"), 5}};
    gone.streams.push_back(Stream{.size = 5});
    recs[20] = EncodeRecord(gone);

    auto res = scan(Layout{}, recs);
    const auto& en = res.Entries;
    EXPECT_EQ(en[10].Size, 50000);
    EXPECT_EQ(en[10].Alloc, 53248);
    EXPECT_EQ(en[11].Size, 100);
    EXPECT_EQ(en[11].Alloc, 100);
    ASSERT_TRUE(en[14].Valid);
    EXPECT_EQ(res.Name(en[14]), "c name.txt");
    EXPECT_EQ(en[14].Parent, 16u);
    EXPECT_EQ(en[14].Size, 42);
    EXPECT_EQ(en[14].Mod, 1'700'000'000);
    ASSERT_TRUE(en[15].Valid);
    EXPECT_EQ(res.Name(en[15]), "d long name.txt");
    EXPECT_EQ(en[15].Parent, 16u);
    ASSERT_TRUE(en[18].Valid);
    EXPECT_TRUE(en[18].System);
    for (int i : {9, 12, 13, 17, 19, 20, 25}) EXPECT_FALSE(en[size_t(i)].Valid) << i;
}

TEST(MFTEntries, ExtensionRecordsInPiecesReadOnOtherThreads) {
    // 5,120 records of 1 KiB: pieces of 1 MiB, parsed on several threads in
    // no fixed order. The joined facts must be those of record order.
    Records recs = withRoot(5 * 1024);
    auto ext = [](uint32_t base, std::u16string name, int64_t size) {
        Record r;
        r.standardInfo = false;
        r.base = base | (uint64_t(1) << 48);
        if (!name.empty()) r.names = {{name, 5, kWin32}};
        if (size > 0) {
            r.streams.push_back(Stream{.resident = false,
                                       .size = size,
                                       .alloc = (size + 4095) / 4096 * 4096,
                                       .runs = {{900, (size + 4095) / 4096}}});
        }
        return r;
    };
    // 10: named in its 8.3 form only; two long names of one rank come in
    // later pieces (the first met wins), its data in two more.
    Record a;
    a.names = {{U("ALONG~1.TXT"), 5, kDos}};
    recs[10] = EncodeRecord(a);
    recs[1100] = EncodeRecord(ext(10, U("first long.txt"), 0));
    recs[2200] = EncodeRecord(ext(10, U("second long.txt"), 0));
    recs[3300] = EncodeRecord(ext(10, U(""), 7000));
    recs[4400] = EncodeRecord(ext(10, U(""), 3000));
    // 4500: its extension records lie in earlier pieces, the earliest first.
    Record b;
    b.names = {{U("BLATE~1.TXT"), 5, kDos}};
    recs[4500] = EncodeRecord(b);
    recs[20] = EncodeRecord(ext(4500, U("early.txt"), 0));
    recs[1030] = EncodeRecord(ext(4500, U("later.txt"), 0));
    // 3000: no name of its own at all.
    Record c;
    c.streams.push_back(Stream{.size = 42});
    recs[3000] = EncodeRecord(c);
    recs[100] = EncodeRecord(ext(3000, U("named elsewhere.txt"), 0));

    for (int run = 0; run < 5; ++run) {
        auto res = scan(Layout{}, recs);
        const auto& en = res.Entries;
        ASSERT_EQ(en.size(), 5u * 1024);
        EXPECT_EQ(res.Name(en[10]), "first long.txt");
        EXPECT_EQ(en[10].Size, 10000);
        EXPECT_EQ(en[10].Alloc, 8192 + 4096);
        EXPECT_EQ(res.Name(en[4500]), "early.txt");
        ASSERT_TRUE(en[3000].Valid);
        EXPECT_EQ(res.Name(en[3000]), "named elsewhere.txt");
        EXPECT_EQ(en[3000].Size, 42);
        for (int i : {20, 100, 1030, 1100, 2200, 3300, 4400}) EXPECT_FALSE(en[size_t(i)].Valid);
        EXPECT_EQ(res.Files, 4);  // $MFT and the three
    }
}

TEST(MFTEntries, SparseRunsOfTheTableKeepRecordNumbers) {
    Layout l;  // 4 records per cluster
    l.mftRuns = {{16, 2}, {-1, 3}, {40, 2}};
    Records recs = withRoot(28);
    recs[7] = EncodeRecord(File("before", 5, 1, 0));
    recs[9] = EncodeRecord(File("hidden in sparse", 5, 1, 0));  // lands nowhere
    recs[21] = EncodeRecord(File("after", 5, 1, 0));
    auto res = scan(l, recs);
    ASSERT_EQ(res.Entries.size(), 28u);
    EXPECT_EQ(res.Name(res.Entries[7]), "before");
    EXPECT_FALSE(res.Entries[9].Valid);
    EXPECT_EQ(res.Name(res.Entries[21]), "after");
    EXPECT_EQ(res.Entries[21].Ref, 21u);
}

// With clusters smaller than records, a fragmented table puts records across
// two runs; they are read whole.
TEST(MFTEntries, RecordsThatStraddleRuns) {
    Layout l;
    l.cluster = 512;
    l.mftRuns = {{64, 13}, {200, 1}, {150, 1}, {300, 5}, {90, 3}, {400, 1}};
    Records recs = withRoot(12);
    for (uint32_t i = 6; i < 12; ++i) {
        recs[i] = EncodeRecord(File(core::Format("f%u", i), 5, i, 0));
    }
    auto res = scan(l, recs);
    ASSERT_EQ(res.Entries.size(), 12u);
    for (uint32_t i = 6; i < 12; ++i) {
        EXPECT_TRUE(res.Entries[i].Valid) << i;
        EXPECT_EQ(res.Entries[i].Size, int64_t(i)) << i;
    }
    EXPECT_EQ(res.Files, 7);
}

TEST(MFTEntries, TableSizes) {
    // A partial last record is ignored.
    Layout l;
    l.mftTotal = 10 * 1024 + 700;
    Records recs = withRoot(11);
    recs[9] = EncodeRecord(File("last whole", 5, 1, 0));
    recs[10] = EncodeRecord(File("partial", 5, 1, 0));
    auto res = scan(l, recs);
    EXPECT_EQ(res.Entries.size(), 10u);
    EXPECT_TRUE(res.Entries[9].Valid);

    // No whole record at all.
    l.mftTotal = 1000;
    auto o = open(BuildImage(l, withRoot(8)));
    ASSERT_TRUE(o.reader);
    auto bad = o.reader->entries(core::Context::Background(), "D:\\", nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "unexpected $MFT size");

    // More records than any volume holds.
    l.mftTotal = int64_t(200'000'001) * 1024;
    o = open(BuildImage(l, withRoot(8)));
    ASSERT_TRUE(o.reader);
    bad = o.reader->entries(core::Context::Background(), "D:\\", nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "unexpected $MFT size");
}

// A table on a damaged or crafted drive is untrusted: what it claims is held
// against what its volume holds before anything is reserved for it.
TEST(MFTEntries, TablesThatClaimMoreThanTheirVolume) {
    struct Case {
        const char* what;
        std::function<void(Layout&)> layout;  // may be empty
        std::optional<uint64_t> sectors;      // the boot sector's volume size
        std::string want;  // of entries(); empty: the open fails with errEndOfData
    } cases[] = {
        // 2,000,000 records of 1 KiB claimed on a volume of 80 KiB.
        {"data size beyond the volume",
         [](Layout& l) { l.mftTotal = 2'000'000LL * 1024; },
         {},
         "damaged $MFT record"},
        {"a run beyond the volume's end", {}, 16 * 8, "damaged $MFT record"},
        {"runs longer than the volume",
         [](Layout& l) {
             l.mftRuns = {{16, 2}, {-1, 1'000'000}};
         },
         {},
         "damaged $MFT record"},
        {"no volume size", {}, 0, "damaged $MFT record"},
        {"a volume larger than the source", {}, 160 * 1000, ""},
    };
    for (const auto& c : cases) {
        Layout l;
        if (c.layout) c.layout(l);
        auto img = BuildImage(l, withRoot(8));
        if (c.sectors) mftbuild::put64(img, 40, *c.sectors);
        auto r = openMFTFrom(std::make_shared<MemSource>(img), nullptr);
        if (c.want.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().Is(errEndOfData())) << c.what << ": " << r.error().Message();
            continue;
        }
        std::string got = r ? "opened" : r.error().Message();
        if (r) {
            auto res = (*r)->entries(core::Context::Background(), "D:\\", nullptr);
            got = res ? "read" : res.error().Message();
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// 4K-native disks: 4 KiB sectors, clusters and records, with the records'
// check values still every 512 bytes.
TEST(MFTEntries, FourKiBSectors) {
    Layout l;
    l.sector = 4096;
    l.cluster = 4096;
    l.recordSize = 4096;
    Records recs = withRoot(8, 4096);
    recs[6] = EncodeRecord(File("four k.txt", 5, 5000, 8192, 1'700'000'000), 4096);
    auto o = open(BuildImage(l, recs));
    ASSERT_TRUE(o.reader);
    EXPECT_EQ(o.reader->bytesPerSector, 4096u);
    EXPECT_EQ(o.reader->recordSize, 4096);
    auto res = o.reader->entries(core::Context::Background(), "D:\\", nullptr);
    ASSERT_TRUE(res) << res.error().Message();
    ASSERT_TRUE(res->Entries[6].Valid);
    EXPECT_EQ(res->Name(res->Entries[6]), "four k.txt");
    EXPECT_EQ(res->Entries[6].Alloc, 8192);
    EXPECT_EQ(res->Name(res->Entries[5]), "D:\\");
}

TEST(MFTEntries, InvalidRootChangesNothing) {
    Records recs = withRoot(8);
    recs[5].clear();
    recs[6] = EncodeRecord(File("orphan", 5, 1, 0));
    auto res = scan(Layout{}, recs);
    EXPECT_EQ(res.Root, 5u);
    EXPECT_FALSE(res.Entries[5].Valid);
    EXPECT_EQ(res.Name(res.Entries[5]), "");
    EXPECT_EQ(res.Entries[6].Parent, 5u);
}

TEST(MFTEntries, ProgressCancellationAndReadErrors) {
    // 6,000 records of 1 KiB: two chunks of 4 MiB.
    Records recs = withRoot(6000);
    recs[5999] = EncodeRecord(File("last", 5, 1, 0));
    auto img = BuildImage(Layout{}, recs);

    {
        auto o = open(img);
        std::vector<std::pair<int64_t, int64_t>> calls;
        auto res = o.reader->entries(core::Context::Background(), "D:\\",
                                     [&](int64_t done, int64_t total) {
                                         calls.push_back({done, total});
                                     });
        ASSERT_TRUE(res);
        EXPECT_TRUE(res->Entries[5999].Valid);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], (std::pair<int64_t, int64_t>{4096, 6000}));
        EXPECT_EQ(calls[1], (std::pair<int64_t, int64_t>{6000, 6000}));
    }
    {
        // Six steps of 4 MiB: once the first step's progress cancels the
        // pass, only the reads already begun on the other threads (at most
        // two each, for a piece across two runs) may still happen.
        auto big = BuildImage(Layout{}, withRoot(6 * 4096));
        auto o = open(big);
        auto [ctx, cancel] = core::WithCancel(core::Context::Background());
        int calls = 0;
        int readsAtCancel = 0;
        auto res = o.reader->entries(ctx, "D:\\", [&](int64_t, int64_t) {
            ++calls;
            readsAtCancel = o.src->reads;
            cancel();
        });
        ASSERT_FALSE(res);
        EXPECT_TRUE(res.error().Is(core::ErrCanceled()));
        EXPECT_EQ(calls, 1);
        EXPECT_LE(o.src->reads - readsAtCancel, 2 * (core::WorkParts() - 1));
    }
    {
        auto o = open(img);
        o.src->failAt = 16 * 4096 + 5000 * 1024;
        auto res = o.reader->entries(core::Context::Background(), "D:\\", nullptr);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().Message(), "read $MFT: device not ready");
    }
}

TEST(NameArena, NamesStayPutAcrossBlocksAndWhenArenasJoin) {
    // Two arenas of about 1.5 MiB each: both fill more than one block.
    NameArena first, second;
    std::vector<std::pair<uint64_t, std::string>> inFirst, inSecond;
    for (int i = 0; i < 3000; ++i) {
        std::string name =
            std::string(size_t(400 + i % 300), char('a' + i % 26)) + std::to_string(i);
        inFirst.push_back({first.Add(name), name});
        inSecond.push_back({second.Add(name + "!"), name + "!"});
    }
    EXPECT_EQ(first.At(0, 0), "");
    const uint64_t base = first.Absorb(std::move(second));
    EXPECT_GE(base, 2u);
    for (const auto& [at, name] : inFirst) ASSERT_EQ(first.At(at, uint32_t(name.size())), name);
    for (const auto& [at, name] : inSecond) {
        const uint64_t moved = at + (base << 32);
        ASSERT_EQ(first.At(moved, uint32_t(name.size())), name);
    }
    // A name longer than a block gets a block of its own.
    const std::string huge(3 << 20, 'x');
    const uint64_t at = first.Add(huge);
    EXPECT_EQ(first.At(at, uint32_t(huge.size())), huge);
    EXPECT_EQ(first.At(inFirst[5].first, uint32_t(inFirst[5].second.size())), inFirst[5].second);
}
