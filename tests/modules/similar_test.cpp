/*
 * Checks the search for similar photos from pixels to report: hashing, grouping, limits on
 * decoding, the cache, thumbnails and the refusal to delete a copy whose best photo has changed.
 * Random pixels come from fixed seeds, so a failure repeats. Grouping and scaling are tested on
 * hand-made hashes and pixel arrays, while the fixture scans a temporary Pictures folder and keeps
 * the cache in a separate temporary home, where a later scan of the same test finds it. Hashes are
 * also worked out a second, plainer way, which the quicker route through the decoder must match
 * bit for bit. The undo period is a global that one test changes and the fixture puts back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <zlib.h>

#include "core/base64.h"
#include "core/files.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/features.h"
#include "modules/similar.h"
#include "pictures/image.h"
#include "pictures/picture_files.h"
#include "platform/fileinfo.h"
#include "platform/filetimes.h"
#include "testutil.h"

#define STBI_WRITE_NO_STDIO
#include "stb/stb_image_write.h"
// The stb reader the program links, for the hashes it gave JPEGs before.
#define STBI_NO_STDIO
#include "stb/stb_image.h"

#include <jpeglib.h>

using namespace modules;
using namespace pictures;
using namespace picturefiles;

namespace {

// A noisy RGB picture of a fixed scene: brightness rises along a diagonal
// band, so a scaled copy keeps the same difference hash while the noise keeps
// the PNG far above the listing's size floor.
std::string scenePng(int w, int h, unsigned seed, bool mirrored = false) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Position is taken as a fraction of the side, so 800x600 and 400x300 sample the same
            // scene. Mirroring reverses only x, which changes the left-to-right comparisons the
            // hash is made of.
            double fx = static_cast<double>(mirrored ? w - 1 - x : x) / w;
            double fy = static_cast<double>(y) / h;
            double v = 128 + 90 * std::sin(fx * 7.0 + fy * 3.0) * std::cos(fy * 5.0 - fx);
            for (int c = 0; c < 3; ++c) {
                // The noise runs from -8 to 8 around a value between 38 and 218, so a channel
                // stays within 30 to 226 and the clamp below never has to cut the scene.
                int n = static_cast<int>(v) + static_cast<int>(rng() % 17) - 8;
                px[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<uint8_t>(std::clamp(n, 0, 255));
            }
        }
    }
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            // The writer takes a plain function pointer, so the lambda cannot capture the string
            // and gets it through ctx. It appends because the data may arrive in more than one
            // call.
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
        },
        &out, w, h, 3, px.data(), w * 3);
    return out;
}

// One repeated value compresses to very little, which gives a picture with large sides and a file
// below the listing's size floor. With four channels and v = 0 it is fully transparent.
std::string flatPng(int w, int h, int chan, uint8_t v) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * chan, v);
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
        },
        &out, w, h, chan, px.data(), w * chan);
    return out;
}

std::string unbase64(std::string_view s) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        // Each character adds six bits and a byte is taken from the top as soon as eight are
        // waiting. "TQ==" gives 19 and 16, so acc is 1232 with 12 bits; shifting right by 4 leaves
        // 77, the letter M. Old bits run off the top of acc harmlessly. The input must hold only
        // characters of the alphabet and "=", since the result of find is not checked.
        acc = acc << 6 | static_cast<uint32_t>(abc.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

simFile pic(std::string path, uint64_t hash, int64_t size = 1000, int w = 400, int h = 300,
            int64_t modSec = 1000) {
    simFile f;
    f.path = std::move(path);
    f.info.Size = size;
    f.info.ModTime = core::FromUnixNanos(modSec * 1'000'000'000);
    // Size and time are written both here and in info so that the two agree, as for an unchanged
    // file. The last value marks the hash as usable.
    f.entry = {size, modSec * 1'000'000'000, w, h, hash, true};
    return f;
}

std::vector<std::vector<std::string>> groupPaths(const std::vector<simFile>& pics) {
    std::vector<std::vector<std::string>> out;
    // The indexes are turned into paths without sorting, so comparing the result also checks the
    // order of the sets and of the photos in them.
    for (const auto& set : groupSimilar(core::Context::Background(), pics)) {
        out.emplace_back();
        for (size_t i : set) out.back().push_back(pics[i].path);
    }
    return out;
}

using Sets = std::vector<std::vector<std::string>>;

// ---- grouping ----

TEST(SimilarGroup, BitDistancesAndChains) {
    // XOR with a mask flips exactly the mask's set bits, so the number of bits in the mask is the
    // distance between the two photos. The base value itself does not matter.
    const uint64_t base = 0x0123456789abcdefULL;
    // Bits spread over all four bands, and bits packed into one band (the
    // probes must still find the pair through an untouched band).
    const uint64_t six =
        (1ULL << 0) | (1ULL << 17) | (1ULL << 18) | (1ULL << 40) | (1ULL << 50) | (1ULL << 63);
    const uint64_t sixOneBand = 0x3fULL << 20;
    // Bit 30 is not in six, so this is one bit beyond the largest distance that still groups.
    const uint64_t seven = six | (1ULL << 30);
    const uint64_t pairBands = (1ULL << 1) | (1ULL << 2) | (1ULL << 17) | (1ULL << 18) |
                               (1ULL << 33) | (1ULL << 49);  // every band touched
    struct Case {
        const char* name;
        std::vector<simFile> pics;
        Sets want;
    };
    // An expected empty list means no set at all: a photo without a partner is not reported as a
    // set of one.
    std::vector<Case> cases = {
        {"6 bits apart", {pic("a", base), pic("b", base ^ six)}, {{"a", "b"}}},
        {"6 bits in one band", {pic("a", base), pic("b", base ^ sixOneBand)}, {{"a", "b"}}},
        {"6 bits, one in each band pair",
         {pic("a", base), pic("b", base ^ pairBands)},
         {{"a", "b"}}},
        {"7 bits apart", {pic("a", base), pic("b", base ^ seven)}, {}},
        {"identical", {pic("a", base), pic("b", base)}, {{"a", "b"}}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(groupPaths(c.pics), c.want) << c.name;
    }
}

TEST(SimilarGroup, ChainOfTenBitsEndToEnd) {
    // q has bits 0 to 5 and r has bits 1 to 10. They share 1 to 5, which leaves bit 0 and bits 6
    // to 10 as the six that differ.
    const uint64_t p = 0, q = 0x3fULL, r = 0x3ffULL << 1;  // p-q 6, q-r 6, p-r 10
    ASSERT_EQ(std::popcount(p ^ q), 6);
    ASSERT_EQ(std::popcount(q ^ r), 6);
    ASSERT_EQ(std::popcount(p ^ r), 10);
    EXPECT_EQ(groupPaths({pic("p", p), pic("q", q), pic("r", r)}), (Sets{{"p", "q", "r"}}));
    // Without q in the middle, the same p and r are too far apart, so it is the chain that joins
    // them above.
    EXPECT_EQ(groupPaths({pic("p", p), pic("r", r)}), Sets{});
}

TEST(SimilarGroup, BestFirstAndSetsByExtraBytes) {
    struct Case {
        const char* name;
        simFile a, b;
        const char* best;
    };
    // Each row makes the earlier criteria equal and lets the next one decide: pixels, file size,
    // age, then path. In the first row the winner has the smaller file, which shows that pixels
    // come before bytes.
    std::vector<Case> cases = {
        {"more pixels", pic("x", 1, 100, 800, 600), pic("y", 1, 900, 400, 300), "x"},
        {"bigger file", pic("x", 1, 100), pic("y", 1, 900), "y"},
        {"older", pic("x", 1, 500, 400, 300, 20), pic("y", 1, 500, 400, 300, 10), "y"},
        {"path order", pic("b\\x", 1), pic("a\\y", 1), "a\\y"},
    };
    for (auto& c : cases) {
        auto sets = groupPaths({c.a, c.b});
        ASSERT_EQ(sets.size(), 1u) << c.name;
        EXPECT_EQ(sets[0][0], c.best) << c.name;
    }
    // Sub-second times still decide.
    simFile early = pic("z", 1), late = pic("a", 1);
    // By path "a" would come before "z", so a comparison in whole seconds would call the times
    // equal and pick the wrong photo.
    late.info.ModTime += std::chrono::nanoseconds(1);
    EXPECT_TRUE(simBetter(early, late));

    // The set with more extra bytes comes first; ties by best path.
    auto sets =
        groupPaths({pic("s1", 0x100, 100), pic("s2", 0x100, 100), pic("t1", ~0ULL, 5000),
                    pic("t2", ~0ULL, 5000), pic("u1", 0xff0000, 100), pic("u2", 0xff0000, 100)});
    EXPECT_EQ(sets, (Sets{{"t1", "t2"}, {"s1", "s2"}, {"u1", "u2"}}));
}

// ---- hash ----

TEST(SimilarHash, DifferenceHashOfGradients) {
    auto gradient = [](int w, int h, bool rising) {
        SimPicture p{w, h, 1, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                p.Pix[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(rising ? x * 255 / w : 255 - x * 255 / w);
            }
        }
        return p;
    };
    // Each bit says whether a cell is brighter than its left neighbour, so a steady rise sets all
    // 64 and a steady fall sets none.
    EXPECT_EQ(dHash(gradient(90, 80, true)), ~0ULL);
    EXPECT_EQ(dHash(gradient(90, 80, false)), 0ULL);
    EXPECT_EQ(dHash(gradient(8, 80, true)), 0ULL);  // too narrow
    EXPECT_EQ(dHash(gradient(90, 7, true)), 0ULL);  // too low

    // Only the first row brighter to the right: the highest byte.
    SimPicture rows = gradient(90, 80, false);
    // With 80 rows in 8 bands, the first ten are exactly the top row of cells. Its eight
    // comparisons fill the highest byte, which fixes the bit order: top row first.
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 90; ++x) rows.Pix[static_cast<size_t>(y) * 90 + x] = uint8_t(x * 2);
    }
    EXPECT_EQ(dHash(rows), 0xff00000000000000ULL);
}

TEST(SimilarHash, LumaOfColourPixels) {
    struct Case {
        std::vector<uint8_t> px;
        int chan;
        uint8_t want;
    };
    std::vector<Case> cases = {
        {{255, 0, 0}, 3, 76},        // 299 * 65535 / 1000 >> 8
        {{0, 255, 0}, 3, 150},       // 587
        {{255, 255, 255}, 3, 255},   //
        {{255, 255, 255, 0}, 4, 0},  // transparent white is premultiplied to black
        {{200, 255}, 2, 200},        // grey with alpha
        {{77}, 1, 77},
    };
    for (auto& c : cases) {
        // A single pixel is enough because each pixel's brightness depends on that pixel alone;
        // Chan tells how its bytes are read.
        SimPicture p{1, 1, c.chan, c.px};
        EXPECT_EQ(lumaPlane(p)[0], c.want) << int(c.chan);
    }
}

// ---- decoding, safe form ----

class SimilarFiles : public ::testing::Test {
  protected:
    // The tests that scan or delete share this environment, so the guard is in place before any of
    // them runs.
    SimilarFiles() { env_.Guard = fsx::NewGuard(); }
    // The undo period is global and outlives the test that sets it to 0, so it is put back here
    // even when an assertion ends that test early.
    ~SimilarFiles() override { fsx::UndoDays = 7; }

    // The cache entry is left empty, so simHashFile starts from a file that has a size and a time
    // but no hash yet.
    simFile listed(const std::string& path) {
        auto info = platform::Stat(path);
        EXPECT_TRUE(info.has_value());
        return simFile{path, info ? *info : platform::FileInfo{}, {}};
    }

    Report scan() {
        // Only the Pictures folder is scanned. Tests that write straight into dir_ call the decode
        // or hash functions themselves.
        auto rep = scanSimilar(core::Context::Background(), job_, env_, {dir_.Join("Pictures")},
                               cachePath());
        EXPECT_TRUE(rep.has_value()) << (rep ? "" : rep.error().Message());
        return rep ? std::move(*rep) : Report{};
    }
    std::string cachePath() const { return home_.Path() + "\\data\\simcache.json"; }

    testutil::TempHome home_;
    testutil::TempDir dir_;
    Env env_;
    jobs::Job job_{"1", "scan:similar", "Scanning Similar photos", core::SystemClock(), [] {}};
};

// A header declaring 50,000 x 50,000 pixels, or 15,000 x 15,000 (which the
// reader itself would accept), is refused before any decode: not hashed, no
// crash and no gigabytes allocated.
TEST_F(SimilarFiles, HugeDeclaredSizeIsNotDecoded) {
    for (uint32_t side : {50000u, 15000u}) {
        // The zeros bring the file above the listing's size floor of 30720 bytes, so its size
        // alone would not keep it out.
        std::string data = craftedPngHeader(side, side) + std::string(40000, '\0');
        std::string path = dir_.WriteFile("Pictures\\huge.png", data);
        EXPECT_FALSE(simDecode(path).has_value()) << side;
        simCacheEntry e = simHashFile(listed(path), {});
        EXPECT_FALSE(e.OK) << side;
        EXPECT_EQ(e.W, 0);
        EXPECT_EQ(e.Hash, 0u);
        EXPECT_FALSE(SimilarThumb(path, 320).has_value()) << side;
    }
    // The loop wrote the same path twice, so what is left on disk is the 15000 version, and the
    // sides expected below are that one's.
    std::string path = dir_.Join("Pictures\\huge.png");
    // Reading the declared size must still work, because that is what the refusal is based on;
    // only the decode returns an error.
    auto dims = simDecodeConfig(path);
    ASSERT_TRUE(dims.has_value()) << dims.error().Message();
    EXPECT_EQ(*dims, std::make_pair(15000, 15000));
    auto decoded = simDecode(path);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Message(), "picture too large to decode");

    // Within the cap but with no pixel data behind the header: an error.
    auto broken = simDecodeBytes(craftedPngHeader(300, 300), false);
    EXPECT_FALSE(broken.has_value());
    EXPECT_FALSE(simDecodeBytes("GIF89a", false).has_value());
    EXPECT_FALSE(simDecodeBytes("BM not a supported format", false).has_value());
}

TEST_F(SimilarFiles, ScaledCopyIsOneSetWithTheLargerKept) {
    std::string big = dir_.WriteFile("Pictures\\holiday.png", scenePng(800, 600, 1));
    std::string copy = dir_.WriteFile("Pictures\\sent\\IMG_0007.PNG", scenePng(400, 300, 2));
    // Same scene, mirrored: it counts as checked but its hash is too far off to join the set.
    dir_.WriteFile("Pictures\\other.png", scenePng(800, 600, 3, true));
    std::string narrow = dir_.WriteFile("Pictures\\narrow.png", scenePng(199, 400, 4));
    dir_.WriteFile("Pictures\\small.png", flatPng(300, 300, 3, 9));  // under 30720 bytes
    dir_.WriteFile("Pictures\\anim.gif", scenePng(800, 600, 1));     // not compared
    dir_.WriteFile("Pictures\\shot.webp", scenePng(800, 600, 1));
    // The narrow photo must be above the size floor, or its absence from the count below would
    // prove nothing about its 199 pixel width.
    ASSERT_GE(std::filesystem::file_size(core::PathFromUtf8(narrow)), 30720u);

    Report rep = scan();
    ASSERT_EQ(rep.Items.size(), 2u);
    const Item& keep = rep.Items[0];
    const Item& other = rep.Items[1];
    EXPECT_EQ(keep.Path, big);
    EXPECT_EQ(keep.Risk, "keep");
    EXPECT_FALSE(keep.Selected);
    EXPECT_TRUE(keep.Actions.empty());
    EXPECT_EQ(keep.Meta.at("keep"), "1");
    EXPECT_EQ(keep.Note, "Best of the set: largest, then biggest file, then oldest");
    EXPECT_EQ(keep.Meta.at("w"), "800");
    EXPECT_EQ(keep.Meta.at("h"), "600");
    EXPECT_EQ(other.Path, copy);
    EXPECT_EQ(other.Risk, "review");
    EXPECT_TRUE(other.Selected);
    EXPECT_EQ(other.Actions, std::vector<std::string>{"delete"});
    EXPECT_EQ(other.Meta.at("keep"), "");
    // The note names the photo that is kept, so a user can see what the copy was matched with.
    EXPECT_EQ(other.Note, "Looks the same as holiday.png");
    for (const auto& i : rep.Items) {
        EXPECT_EQ(i.Group, "Set 1");
        EXPECT_EQ(i.Category, "Similar photos");
        EXPECT_EQ(i.Meta.at("set"), "1");
        EXPECT_TRUE(i.Recycle);
        EXPECT_EQ(i.Meta.at("mod"),
                  std::to_string(core::UnixNanos(platform::Stat(i.Path)->ModTime)));
    }
    ASSERT_EQ(rep.Info.size(), 3u);
    EXPECT_EQ(rep.Info[0].Label, "Photos checked");
    EXPECT_EQ(rep.Info[0].Value, "3");  // holiday, copy, other; not narrow
    EXPECT_EQ(rep.Info[1].Label, "Sets of similar photos");
    EXPECT_EQ(rep.Info[1].Value, "1");
    EXPECT_EQ(rep.Info[2].Label, "Space in extra copies");
    EXPECT_EQ(rep.Info[2].Tone, "warn");
    EXPECT_EQ(rep.Extra["sets"], 1);
    EXPECT_EQ(rep.Extra["photos"], 2);
    EXPECT_EQ(rep.Extra["checked"], 3);
    // The best photo is not counted as waste; with two photos the extra space is exactly the size
    // of the other one.
    EXPECT_EQ(rep.Extra["wasted"], other.Size);

    // The cache holds every listed photo, the narrow one as not hashed, and
    // nothing under the size floor or of another kind.
    simCache cache = loadSimCache(cachePath());
    EXPECT_EQ(cache.size(), 4u);
    ASSERT_TRUE(cache.contains(fsx::Norm(narrow)));
    // A photo too narrow to compare is remembered with OK false, so the cache keeps an entry for
    // it as well as for the hashed ones.
    EXPECT_FALSE(cache.at(fsx::Norm(narrow)).OK);
    EXPECT_TRUE(cache.at(fsx::Norm(big)).OK);
    EXPECT_FALSE(std::filesystem::exists(core::PathFromUtf8(cachePath() + ".tmp")));
}

// An unchanged file is not decoded again: its bytes are replaced by
// garbage of the same size and time, and the second scan still gives the
// same set and ids from the cache.
TEST_F(SimilarFiles, SecondScanReusesTheCache) {
    std::string big = dir_.WriteFile("Pictures\\a.png", scenePng(800, 600, 1));
    dir_.WriteFile("Pictures\\b.png", scenePng(400, 300, 2));
    Report first = scan();
    ASSERT_EQ(first.Items.size(), 2u);

    auto before = platform::Stat(big);
    ASSERT_TRUE(before.has_value());
    // The same number of x bytes keeps the size, but writing changes the time, so the old time has
    // to be put back afterwards for the cached entry to match.
    ASSERT_TRUE(core::WriteFile(big, std::string(static_cast<size_t>(before->Size), 'x')));
    ASSERT_TRUE(platform::SetModTime(big, before->ModTime));

    Report second = scan();
    ASSERT_EQ(second.Items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(second.Items[i].ID, first.Items[i].ID);

    // Once its time changes the garbage is decoded, fails, and the set goes.
    ASSERT_TRUE(platform::SetModTime(big, before->ModTime + std::chrono::seconds(5)));
    // Only b.png is left with a usable hash, and one photo makes no set.
    EXPECT_TRUE(scan().Items.empty());
}

TEST_F(SimilarFiles, CacheFileRoundTripAndRejects) {
    // The values are chosen to break a careless number format: the time needs more digits than a
    // double holds exactly, and the hash is above the largest signed 64-bit integer. The keys are
    // given out of order, and the file is expected to start with a.png.
    simCache cache = {
        {"c:\\b.jpg", {40000, 1700000000123456789, 4000, 3000, 0xfedcba9876543210ULL, true}},
        {"c:\\a.png", {31000, 5, 0, 0, 0, false}},
    };
    ASSERT_TRUE(saveSimCache(cachePath(), cache));
    EXPECT_EQ(loadSimCache(cachePath()), cache);
    auto text = core::ReadFile(cachePath());
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("{\"version\":2,\"items\":{\"c:\\\\a.png\""));
    EXPECT_NE(text->find("\"hash\":18364758544493064720"), std::string::npos);

    // Each text fails in its own way: an old version, no version, a negative hash, items as a
    // list, and no JSON at all. None is an error to the caller; the cache just starts empty, as it
    // does for a missing file.
    for (const char* bad : {
             R"({"version":1,"items":{"c:\\a.png":{"size":1,"mod":1,"ok":true}}})",
             R"({"items":{"c:\\a.png":{"size":1}}})",
             R"({"version":2,"items":{"c:\\a.png":{"hash":-1}}})",
             R"({"version":2,"items":[1]})",
             "not json",
         }) {
        ASSERT_TRUE(core::WriteFile(cachePath(), bad));
        EXPECT_TRUE(loadSimCache(cachePath()).empty()) << bad;
    }
    EXPECT_TRUE(loadSimCache(cachePath() + ".missing").empty());
}

TEST_F(SimilarFiles, OldCacheVersionIsRewritten) {
    dir_.WriteFile("Pictures\\a.png", scenePng(400, 300, 1));
    // No scan has saved anything yet, so the folder for the hand-written cache has to be made
    // first.
    std::filesystem::create_directories(core::PathFromUtf8(home_.Path() + "\\data"));
    ASSERT_TRUE(core::WriteFile(cachePath(), R"({"version":1,"items":{}})"));
    scan();
    auto doc = core::ParseJson(*core::ReadFile(cachePath()));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["version"], 2);
    // One photo forms no set, yet its entry is saved: the cache records what was hashed, not what
    // was reported.
    EXPECT_EQ((*doc)["items"].size(), 1u);
}

// The best photo edited after the scan: deleting the other photo of its set
// is refused as a whole, naming the set, and both files stay.
TEST_F(SimilarFiles, EditedBestPhotoRefusesDeletingTheCopy) {
    fsx::UndoDays = 0;
    std::string big = dir_.WriteFile("Pictures\\a.png", scenePng(800, 600, 1));
    std::string copy = dir_.WriteFile("Pictures\\b.png", scenePng(400, 300, 2));
    Report rep = scan();
    ASSERT_EQ(rep.Items.size(), 2u);
    auto t = platform::Stat(big)->ModTime;
    // Only the time changes, not the content. That is enough for the best photo to no longer match
    // the report, and so it cannot count as the copy that stays.
    ASSERT_TRUE(platform::SetModTime(big, t + std::chrono::seconds(60)));

    Env env = env_;
    // The action gets just the copy, so the full report is passed in the environment; that is
    // where the best photo of the set can be looked up.
    env.ReportItems = rep.Items;
    ActionRequest req{"similar", "delete", {rep.Items[1].ID}, "permanent", {}};
    auto out = Execute(core::Context::Background(), job_, env, {rep.Items[1]}, req);
    ASSERT_TRUE(out.Err.has_value());
    EXPECT_EQ(out.Err->Message(),
              "refusing: no unchanged photo of Set 1 would be left \u2014 rescan first");
    EXPECT_TRUE(platform::Lstat(big).has_value());
    EXPECT_TRUE(platform::Lstat(copy).has_value());
}

// ---- thumbnails ----

TEST(SimilarThumbScale, SidesAndWhiteBehindTransparency) {
    struct Case {
        int w, h, nw, nh;
    };
    // The longer side is brought to 320 and the other follows: 2000 * 320 / 5000 = 128. Smaller
    // pictures are not enlarged. For 5000x3 the height would be 0.19, so it is held at 1 to leave
    // a picture at all.
    for (auto c : std::vector<Case>{{5000, 2000, 320, 128},
                                    {2000, 5000, 128, 320},
                                    {100, 80, 100, 80},
                                    {320, 320, 320, 320},
                                    {5000, 3, 320, 1}}) {
        SimPicture p{c.w, c.h, 4, std::vector<uint8_t>(static_cast<size_t>(c.w) * c.h * 4, 0)};
        SimPicture out = simScaleOnWhite(p, 320);
        EXPECT_EQ(out.W, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(out.H, c.nh) << c.w << "x" << c.h;
        ASSERT_EQ(out.Pix.size(), static_cast<size_t>(c.nw) * c.nh * 4);
        // Fully transparent: white and opaque.
        EXPECT_EQ(out.Pix[0], 255);
        EXPECT_EQ(out.Pix[3], 255);
    }
    // Opaque colour stays; half-transparent black is grey.
    SimPicture p{2, 1, 4, {10, 20, 30, 255, 0, 0, 0, 128}};
    SimPicture out = simScaleOnWhite(p, 320);
    EXPECT_EQ(std::vector<uint8_t>(out.Pix.begin(), out.Pix.begin() + 4),
              (std::vector<uint8_t>{10, 20, 30, 255}));
    // White shows through black at alpha 128 with the remaining 127 of 255 parts, which gives 127.
    // Index 4 is the first byte of the second pixel.
    EXPECT_EQ(out.Pix[4], 127);
}

TEST_F(SimilarFiles, ThumbnailIsAJpegDataUrl) {
    std::string wide = dir_.WriteFile("wide.png", flatPng(5000, 2000, 4, 0));
    auto src = SimilarThumb(wide, 320);
    ASSERT_TRUE(src.has_value()) << src.error().Message();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(src->starts_with(prefix));
    std::string jpeg = unbase64(std::string_view(*src).substr(prefix.size()));
    auto dims = simDecodeConfigBytes(jpeg);
    ASSERT_TRUE(dims.has_value());
    EXPECT_EQ(*dims, std::make_pair(320, 128));
    auto decoded = simDecodeBytes(jpeg, true);
    ASSERT_TRUE(decoded.has_value());
    // JPEG is lossy, so the check allows a little below 255. Black, which the hidden pixels hold,
    // would be near 0.
    EXPECT_GT(decoded->Pix[0], 245);  // transparent became white

    std::string big = dir_.WriteFile("big.jpg", "x");
    // Growing the file is quicker than writing it, and one byte past the limit is enough. The
    // message shows that size is checked before content, since "x" is no JPEG either.
    std::filesystem::resize_file(core::PathFromUtf8(big), kSimThumbMaxBytes + 1);
    auto tooBig = SimilarThumb(big, 320);
    ASSERT_FALSE(tooBig.has_value());
    EXPECT_EQ(tooBig.error().Message(), "photo too large for a preview");
    EXPECT_FALSE(SimilarThumb(dir_.Join("missing.jpg"), 320).has_value());
}

// ---- hashing while decoding ----

// The difference hash as its definition reads: each cell's mean summed
// pixel by pixel, then the comparisons.
uint64_t plainHash(const std::vector<uint8_t>& luma, int w, int h) {
    // From 9x8 up each cell holds at least one pixel, so n below is never 0.
    if (w < 9 || h < 8) return 0;
    double cell[8][9];
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 9; ++gx) {
            uint64_t sum = 0;
            int n = 0;
            // Both ends use the same rounding down, so neighbouring cells meet without gap or
            // overlap. For a width of 10 the column borders are 0, 1, 2 and so on to 8, then 10:
            // the last cell is two pixels wide and the others one.
            for (int y = gy * h / 8; y < (gy + 1) * h / 8; ++y) {
                for (int x = gx * w / 9; x < (gx + 1) * w / 9; ++x, ++n) {
                    sum += luma[static_cast<size_t>(y) * w + x];
                }
            }
            cell[gy][gx] = static_cast<double>(sum) / n;
        }
    }
    uint64_t hash = 0;
    for (int y = 0; y < 8; ++y) {
        // The comparison is strict, so equal cells give 0. Each new bit pushes the earlier ones
        // up, which leaves the top left comparison in the highest bit.
        for (int x = 0; x < 8; ++x) hash = hash << 1 | (cell[y][x + 1] > cell[y][x] ? 1 : 0);
    }
    return hash;
}

// The brightness plane the stb reader gives a JPEG (its Y plane).
std::vector<uint8_t> stbLuma(const std::string& jpeg, int& w, int& h) {
    int comp = 0;
    // Asking for one channel gives one byte per pixel. The buffer belongs to stb, so it is copied
    // and then freed; an empty result means the decode failed.
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(jpeg.data()),
                                        static_cast<int>(jpeg.size()), &w, &h, &comp, 1);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + static_cast<size_t>(w) * h);
    stbi_image_free(px);
    return out;
}

TEST(SimilarHash, TheGridGivesTheHashOfItsDefinition) {
    // Sides that split into cells of unequal widths and heights, and the
    // smallest that hash at all.
    for (auto [w, h] : std::vector<std::pair<int, int>>{
             {9, 8}, {10, 9}, {17, 15}, {401, 233}, {1000, 751}, {4001, 3001}}) {
        std::mt19937 rng(static_cast<unsigned>(w + h));
        SimPicture p{w, h, 1, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
        // Cells of nearly equal means, so a single pixel summed into the wrong
        // cell flips a bit.
        for (auto& v : p.Pix) v = static_cast<uint8_t>(120 + rng() % 16);
        EXPECT_EQ(dHash(p), plainHash(p.Pix, w, h)) << w << "x" << h;
        SimPicture rgba{w, h, 4, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
        for (auto& v : rgba.Pix) v = static_cast<uint8_t>(rng());
        // Alpha is random too, so this also covers premultiplied pixels. Both sides use the same
        // brightness rule, which leaves only the summing into cells to differ.
        EXPECT_EQ(dHash(rgba), plainHash(lumaPlane(rgba), w, h)) << w << "x" << h << " RGBA";
    }
}

// The hash of a file, built from the rows as the decoder gives them, equals
// the hash of the whole decoded picture, and for YCbCr and grey JPEGs the
// hash the stb reader's Y plane gave before libjpeg decoded them.
TEST_F(SimilarFiles, HashWhileDecodingEqualsTheWholeDecode) {
    struct Case {
        const char* name;
        std::string data;
        bool stbBefore;  // a JPEG whose hash the stb reader gave before
    };
    const std::vector<Case> cases = {
        {"ycbcr.jpg", sceneJpeg(640, 480, JCS_YCbCr), true},
        {"odd.jpg", sceneJpeg(401, 233, JCS_YCbCr), true},
        {"full-chroma.jpg", sceneJpeg(500, 375, JCS_YCbCr, false, false), true},
        {"progressive.jpg", sceneJpeg(480, 640, JCS_YCbCr, true), true},
        {"grey.jpg", sceneJpeg(400, 300, JCS_GRAYSCALE), true},
        {"rgb-coded.jpg", sceneJpeg(400, 300, JCS_RGB), false},
        {"cmyk.jpg", sceneJpeg(400, 300, JCS_CMYK), false},
        {"stb.jpg", jpegOf(300, 240), true},
        {"scene.png", scenePng(333, 222, 5), false},
    };
    // One pool serves the whole loop on purpose: each file is read into buffers that still hold
    // traces of the one before.
    SimBuffers buffers;
    for (const auto& c : cases) {
        const std::string path = dir_.WriteFile(c.name, c.data);
        auto whole = simDecode(path);
        ASSERT_TRUE(whole.has_value()) << c.name << ": " << whole.error().Message();
        // The expected hash comes from the complete picture and the plain definition, so it shares
        // no summing code with the row-by-row hash under test.
        const uint64_t want = plainHash(lumaPlane(*whole), whole->W, whole->H);
        // The cast gives both list entries the same pointer type. Null means hashing without a
        // pool.
        for (SimBuffers* pool : {static_cast<SimBuffers*>(nullptr), &buffers}) {
            auto hashed = simHashPicture(path, kSimMinSide, nullptr, pool);
            ASSERT_TRUE(hashed.has_value()) << c.name << ": " << hashed.error().Message();
            EXPECT_EQ(hashed->Hash, want) << c.name;
            EXPECT_EQ(std::make_pair(hashed->W, hashed->H), std::make_pair(whole->W, whole->H))
                << c.name;
        }
        if (c.stbBefore) {
            int w = 0, h = 0;
            std::vector<uint8_t> before = stbLuma(c.data, w, h);
            ASSERT_FALSE(before.empty()) << c.name;
            // Hashes saved from the earlier reader stay comparable only if both readers agree, so
            // this is checked for the JPEG kinds marked in the table.
            EXPECT_EQ(plainHash(before, w, h), want) << c.name;
        }
    }
    // The pool's buffer has held larger files by now: what a smaller one
    // leaves of it must not reach the decoder. A JPEG cut short hashes as its
    // whole decode does (the missing rows grey), with or without the pool.
    const std::string cut = sceneJpeg(640, 480, JCS_YCbCr);
    // Half the file keeps the headers and part of the scan, so the picture still decodes and stale
    // bytes after the cut would show up as a different hash.
    const std::string path = dir_.WriteFile("cut.jpg", cut.substr(0, cut.size() / 2));
    auto whole = simDecode(path);
    ASSERT_TRUE(whole.has_value()) << whole.error().Message();
    auto pooled = simHashPicture(path, kSimMinSide, nullptr, &buffers);
    ASSERT_TRUE(pooled.has_value()) << pooled.error().Message();
    EXPECT_EQ(pooled->Hash, dHash(*whole));

    const std::string narrow = dir_.WriteFile("narrow.jpg", sceneJpeg(199, 400, JCS_YCbCr));
    auto refused = simHashPicture(narrow, kSimMinSide);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message(), "picture too small to compare");
}

// What the JPEG decoder itself refuses comes back as an error, every time,
// from the decode and from the hash alike: a frame with no scan.
TEST_F(SimilarFiles, JpegDecoderErrorsAreErrors) {
    const std::string good = sceneJpeg(300, 240, JCS_YCbCr);
    // FF DA starts the scan in a JPEG and FF D9 ends the file. Cutting before the first leaves a
    // valid frame header with its sides, so reading the size succeeds and only the decode fails.
    const std::string noScan = good.substr(0, good.find("\xFF\xDA")) + "\xFF\xD9";
    ASSERT_TRUE(simDecodeConfigBytes(noScan).has_value());
    const std::string path = dir_.WriteFile("noscan.jpg", noScan);
    // Repeating the failure shows that an error leaves nothing behind that changes the next call;
    // the second round also switches the flag. The good file at the end shows that the decoder
    // still works afterwards.
    for (int round = 0; round < 3; ++round) {
        auto pic = simDecodeBytes(noScan, round == 1);
        ASSERT_FALSE(pic.has_value());
        EXPECT_EQ(pic.error().Message(),
                  "picture: Invalid JPEG file structure: missing SOS marker");
        EXPECT_FALSE(simHashPicture(path, kSimMinSide).has_value());
        EXPECT_FALSE(simHashFile(listed(path), {}).OK);
    }
    EXPECT_TRUE(simHashPicture(dir_.WriteFile("good.jpg", good), kSimMinSide).has_value());
}

// ---- what the reader is never given ----

TEST_F(SimilarFiles, AFileWhoseHeaderFailsIsNeverReadWhole) {
    auto padded = [&](const std::string& name, const std::string& start, int64_t size) {
        std::string path = dir_.WriteFile(name, start);
        // Growing the file after writing its start keeps the header intact and makes the rest
        // filler, so reading it whole would be a visible waste.
        std::filesystem::resize_file(core::PathFromUtf8(path), static_cast<uintmax_t>(size));
        return path;
    };
    const std::string fine = greyPng(300, 300, size_t{300} * 301);
    const std::string bad[] = {
        padded("huffman.jpg", "\xFF\xD8" + huffmanOf4080Codes(), int64_t{2} << 20),
        padded("huge.png", craftedPngHeader(15000, 15000), int64_t{2} << 20),
        padded("bloated.png", fine, simMaxFileBytes(300, 300) + 1),
    };
    const std::string good = dir_.WriteFile("fine.png", fine);
    // The watch has to exist before the first decode, since its list is the proof that the bad
    // files were turned away early and not just failed later.
    DecodeWatch watch(1);
    for (const auto& path : bad) {
        EXPECT_FALSE(simDecode(path).has_value()) << path;
        EXPECT_FALSE(simHashFile(listed(path), {}).OK) << path;
        EXPECT_FALSE(SimilarThumb(path, 320).has_value()) << path;
    }
    EXPECT_EQ(watch.readWhole(), std::vector<std::string>{});
    auto bloated = simDecode(bad[2]);
    ASSERT_FALSE(bloated.has_value());
    EXPECT_EQ(bloated.error().Message(), "picture file larger than its pixels need");

    EXPECT_TRUE(simDecode(good).has_value());
    // The good file appears once for its single decode. This also shows that the watch does record
    // reads, so the empty list above means something.
    EXPECT_EQ(watch.readWhole(), std::vector<std::string>{good});
}

}  // namespace
