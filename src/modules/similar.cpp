// The similar-photo finder: listing, hashing with a cache, grouping by the
// difference hash, and the report.
#include "modules/similar.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "core/base64.h"
#include "core/files.h"
#include "core/iopool.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/devservers.h"
#include "modules/duplicates.h"
#include "modules/features.h"
#include "modules/registry.h"
#include "platform/filefacts.h"
#include "platform/paths.h"

namespace modules {

namespace {

// loadSimCache throws away a cache saved under another number. Raise it whenever the hash or the
// meaning of an entry changes, or old hashes get compared with new ones.
constexpr int kCacheVersion = 2;
// groupSimilar's lookup depends on this limit. It splits a hash into four bands and finds pairs
// that have some band at most one bit apart. Six differing bits over four bands always leave such
// a band, and so would seven, but eight can fall as 2+2+2+2 and be missed.
constexpr int kMaxBits = 6;
constexpr std::string_view kBestNote = "Best of the set: largest, then biggest file, then oldest";

// The extension is looked for after the last slash only, so a dot in a folder name does not count:
// "a.jpg\readme" gives the base "readme" and false, while "trip.JPG" is lowered to ".jpg" and
// passes.
bool isSimExt(std::string_view name) {
    static const std::set<std::string, std::less<>> exts = {".jpg", ".jpeg", ".png"};
    size_t slash = name.find_last_of("\\/");
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot != std::string_view::npos && exts.contains(core::ToLower(base.substr(dot)));
}

// The whole name has to match, apart from case: "Pictures" passes and "Pictures2" does not.
bool isSimRootName(std::string_view name) {
    static const std::set<std::string, std::less<>> names = {"pictures", "desktop", "downloads",
                                                             "documents", "onedrive"};
    return names.contains(core::ToLower(name));
}

// One side is widened before the multiplication, so the product is computed in 64 bits and cannot
// overflow int.
int64_t pixelsOf(const simFile& f) {
    return static_cast<int64_t>(f.entry.W) * f.entry.H;
}

// Leading zeros are not written, so the text varies in length: 255 becomes "ff". The buffer has
// room for the 16 digits a 64-bit value can need and the closing zero.
std::string hexHash(uint64_t h) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
    return buf;
}

// ---- listing ----

core::Result<std::vector<simFile>> listPhotos(const core::Context& ctx, jobs::Job& job,
                                              const Env& env,
                                              const std::vector<std::string>& roots) {
    fsx::WalkOptions opts;
    opts.SkipNames = dupSkipDirs();
    opts.Progress = &job.Prog;
    std::vector<simFile> files;
    std::set<std::string> seen;
    auto kept = dedupeRoots(ctx, roots);
    if (!kept) return core::Fail(kept.error());
    for (const auto& root : *kept) {
        // The callback returns true only for a folder that the guard reports as overlapping a
        // protected tree. With no guard, and for files in either case, it returns false; a file is
        // taken by adding it to the list, not by the return value.
        auto st = fsx::Walk(ctx, root, opts, [&](const fsx::Entry& e) {
            if (e.IsDir) return env.Guard && env.Guard->IsProtectedTree(e.Path).overlaps;
            if (!isSimExt(e.Path) || e.Info.Size < kSimMinBytes) return false;
            // Hashing opens the file, and opening a cloud-only placeholder can make Windows
            // download it, so these are dropped from their listed facts alone.
            if (platform::IsReparse(&e.Info) || platform::IsCloudOnly(&e.Info)) return false;
            // A photo reached by two routes must be listed once. Listed twice, it would have a
            // hash equal to its own, form a set with itself and be offered for deletion as its own
            // copy.
            if (!seen.insert(fsx::Norm(e.Path)).second) return false;
            files.push_back(simFile{e.Path, e.Info, {}});
            return false;
        });
        if (!st) return core::Fail(st.error());
    }
    return files;
}

// ---- hashing ----

// One photo per processor at once, taken in listing order on the shared
// I/O threads; each decode reads its file into a buffer that the next one
// reuses.
simCache hashAll(const core::Context& ctx, jobs::Job& job, std::vector<simFile>& files,
                 const simCache& loaded) {
    // Built from the listed files alone, not from the loaded cache, so entries of photos that are
    // gone disappear at the next save. Photos that could not be hashed are entered too, with OK
    // false.
    simCache fresh;
    std::mutex mu;
    pictures::SimBuffers buffers;
    // hardware_concurrency may return 0 when the count is unknown, and at least one worker is
    // needed.
    const int width = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    (void)core::RunIO(ctx, files.size(), width, [&](size_t i) {
        // Each call touches only its own element and the vector does not change size meanwhile, so
        // this needs no lock. The shared map below does, because an insertion can rehash it.
        simFile& f = files[i];
        job.Prog.SetCurrent(f.path);
        f.entry = simHashFile(f, loaded, &ctx, &buffers);
        {
            std::lock_guard lock(mu);
            fresh[fsx::Norm(f.path)] = f.entry;
        }
        job.DoneItems++;
        return core::Ok();
    });
    return fresh;
}

// ---- report ----

Item itemOf(const simFile& f, const std::string& group, size_t set) {
    Item it = NewItem({.Module = kSimilarModule,
                       .Category = "Similar photos",
                       .Group = group,
                       .Title = core::BaseName(f.path),
                       .Path = f.path,
                       .Extra = hexHash(f.entry.Hash),
                       .File = &f.info});
    it.Recycle = true;
    it.Meta["w"] = std::to_string(f.entry.W);
    it.Meta["h"] = std::to_string(f.entry.H);
    it.Meta["set"] = std::to_string(set);
    it.Meta["mod"] = std::to_string(core::UnixNanos(f.info.ModTime));
    return it;
}

// Relies on the order groupSimilar gives: the first index of a set is the photo to keep. For a set
// of three, Photos grows by 3 but Wasted only by the sizes of the last two.
void addSets(const std::vector<simFile>& pics, const std::vector<std::vector<size_t>>& sets,
             Report& report, SimSummary& sum) {
    for (size_t s = 0; s < sets.size(); ++s) {
        const auto& set = sets[s];
        std::string group = "Set " + std::to_string(s + 1);
        const simFile& best = pics[set.front()];
        sum.Sets++;
        sum.Photos += static_cast<int64_t>(set.size());
        for (size_t k = 0; k < set.size(); ++k) {
            const simFile& f = pics[set[k]];
            Item it = itemOf(f, group, s + 1);
            // The kept photo is given no delete action and is not selected here; the others are
            // both deletable and pre-selected.
            if (k == 0) {
                it.Risk = std::string(kRiskKeep);
                it.Note = std::string(kBestNote);
                it.Meta["keep"] = "1";
            } else {
                it.Risk = std::string(kRiskReview);
                it.Actions = {"delete"};
                it.Selected = true;
                it.Note = "Looks the same as " + core::BaseName(best.path);
                it.Meta["keep"] = "";
                sum.Wasted += f.info.Size;
            }
            report.Items.push_back(std::move(it));
        }
    }
}

// ---- cache file ----

core::Status readEntry(const core::Json& j, simCacheEntry& e) {
    if (!j.is_object()) return core::Fail("json: cache entry is no object");
    const core::Json* hash = core::Member(j, "hash");
    // A hash uses all 64 bits, so its upper half does not fit a signed number and must be accepted
    // as unsigned. A non-negative signed number is accepted as well; a negative number, a fraction
    // or a string fails the entry. A missing or null hash leaves the field as it was.
    if (hash && !hash->is_null() && !hash->is_number_unsigned() &&
        !(hash->is_number_integer() && hash->get<int64_t>() >= 0)) {
        return core::Fail("json: hash is no unsigned integer");
    }
    if (auto st = core::ReadMember(j, "size", e.Size); !st) return st;
    if (auto st = core::ReadMember(j, "mod", e.Mod); !st) return st;
    if (auto st = core::ReadMember(j, "w", e.W); !st) return st;
    if (auto st = core::ReadMember(j, "h", e.H); !st) return st;
    if (hash && !hash->is_null()) e.Hash = hash->get<uint64_t>();
    return core::ReadMember(j, "ok", e.OK);
}

}  // namespace

core::Json ToJson(const SimSummary& s) {
    core::Json j = core::Json::object();
    j["sets"] = s.Sets;
    j["photos"] = s.Photos;
    j["checked"] = s.Checked;
    j["wasted"] = s.Wasted;
    return j;
}

std::vector<std::string> SimilarRoots() {
    std::vector<std::string> roots;
    for (auto& root : DefaultDupRoots()) {
        if (isSimRootName(core::BaseName(root))) roots.push_back(std::move(root));
    }
    return roots;
}

core::Result<Report> ScanSimilar(const core::Context& ctx, jobs::Job& job, const Env& env) {
    return scanSimilar(ctx, job, env, SimilarRoots(),
                       core::JoinPath({platform::AppDir(), "simcache.json"}));
}

core::Result<Report> scanSimilar(const core::Context& ctx, jobs::Job& job, const Env& env,
                                 const std::vector<std::string>& roots,
                                 const std::string& cachePath) {
    Report report;
    report.Module = std::string(kSimilarModule);
    job.SetPhase("Listing photos");
    auto listed = listPhotos(ctx, job, env, roots);
    if (!listed) return core::Fail(listed.error());
    if (auto err = ctx.Err()) return core::Fail(*err);
    std::vector<simFile> files = std::move(*listed);

    job.SetPhase("Comparing photos");
    job.TotalItems = static_cast<int64_t>(files.size());
    job.DoneItems = 0;
    // A missing or unusable cache comes back empty, which only means that each photo is hashed
    // again.
    simCache loaded = loadSimCache(cachePath);
    simCache fresh = hashAll(ctx, job, files, loaded);
    // This check must come before the save. After a cancelled run the new cache may lack photos or
    // hold entries with OK false whose decode merely gave up. Saved, those would match by size and
    // time and keep good photos out of later scans.
    if (auto err = ctx.Err()) return core::Fail(*err);
    // A failed save is only logged, since the results of this scan do not depend on it.
    if (auto st = saveSimCache(cachePath, fresh); !st) {
        job.Logf("Could not save the photo cache: %s", st.error().Message().c_str());
    }

    std::vector<simFile> pics;
    // Photos that failed have Hash 0 and would all look identical to each other in groupSimilar,
    // so they must be dropped first. The good ones are moved out, so files is not to be used after
    // this loop.
    for (auto& f : files) {
        if (f.entry.OK) pics.push_back(std::move(f));
    }
    SimSummary sum;
    sum.Checked = static_cast<int64_t>(pics.size());
    auto sets = groupSimilar(ctx, pics);
    // groupSimilar stops early when the context ends and then returns sets built from part of the
    // pairs. They must not reach the report.
    if (auto err = ctx.Err()) return core::Fail(*err);

    addSets(pics, sets, report, sum);
    report.Info.push_back({"Photos checked", std::to_string(sum.Checked), ""});
    report.Info.push_back({"Sets of similar photos", std::to_string(sum.Sets), ""});
    report.Info.push_back({"Space in extra copies", Human(sum.Wasted), "warn"});
    report.Extra = ToJson(sum);
    report.Finish();
    return report;
}

simCache loadSimCache(const std::string& path) {
    auto text = core::ReadFile(path);
    if (!text) return {};
    auto doc = core::ParseJson(*text);
    if (!doc || !doc->is_object()) return {};
    const core::Json* version = core::Member(*doc, "version");
    // A version that is missing, not an integer or different gives an empty cache, before any
    // entry is looked at.
    if (!version || !version->is_number_integer() || version->get<int64_t>() != kCacheVersion) {
        return {};
    }
    const core::Json* items = core::Member(*doc, "items");
    if (!items || items->is_null()) return {};
    if (!items->is_object()) return {};
    simCache cache;
    for (const auto& [key, value] : items->items()) {
        simCacheEntry e;
        // One malformed entry discards the whole cache, including the entries already read.
        if (!readEntry(value, e)) return {};
        cache[key] = e;
    }
    return cache;
}

core::Status saveSimCache(const std::string& path, const simCache& cache) {
    // The map has no fixed order, so its entries are sorted by key through pointers, without
    // copying them, and added to the document in that order.
    std::vector<const simCache::value_type*> sorted;
    for (const auto& kv : cache) sorted.push_back(&kv);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    core::Json items = core::Json::object();
    for (const auto* kv : sorted) {
        const simCacheEntry& e = kv->second;
        items[kv->first] = core::Json{{"size", e.Size}, {"mod", e.Mod},   {"w", e.W},
                                      {"h", e.H},       {"hash", e.Hash}, {"ok", e.OK}};
    }
    core::Json doc = core::Json::object();
    doc["version"] = kCacheVersion;
    doc["items"] = std::move(items);
    // The error code is not looked at: if the folder could not be made, the write below fails and
    // its status goes to the caller.
    std::error_code ec;
    std::filesystem::create_directories(core::PathFromUtf8(core::DirName(path)), ec);
    return core::WriteFileAtomic(path, core::EncodeJson(doc));
}

simCacheEntry simHashFile(const simFile& file, const simCache& cache, const core::Context* ctx,
                          pictures::SimBuffers* buffers) {
    simCacheEntry e;
    // Size and time are filled in before anything can fail, so even a failed result carries what
    // the next scan compares.
    e.Size = file.info.Size;
    e.Mod = core::UnixNanos(file.info.ModTime);
    if (auto it = cache.find(fsx::Norm(file.path)); it != cache.end()) {
        // Both size and modification time must match for the cached entry to be used. A cached
        // failure counts as a hit too, so a photo that could not be decoded is not tried again
        // until it changes.
        if (it->second.Size == e.Size && it->second.Mod == e.Mod) return it->second;
    }
    auto hashed = pictures::simHashPicture(file.path, kSimMinSide, ctx, buffers);
    if (!hashed) return e;
    e.W = hashed->W;
    e.H = hashed->H;
    e.Hash = hashed->Hash;
    e.OK = true;
    return e;
}

// One brightness byte per pixel with no padding between rows: pixel (x, y) is at y * W + x.
std::vector<uint8_t> lumaPlane(const pictures::SimPicture& pic) {
    const size_t w = static_cast<size_t>(pic.W);
    std::vector<uint8_t> out(w * static_cast<size_t>(pic.H));
    for (int y = 0; y < pic.H; ++y) pictures::simLumaRow(pic, y, &out[static_cast<size_t>(y) * w]);
    return out;
}

uint64_t dHash(const pictures::SimPicture& pic) {
    return pictures::simPictureHash(pic);
}

// A strict order fit for std::sort, with the path as last resort so that different files never
// tie. A 4000 x 3000 photo (12,000,000 pixels) beats a 1600 x 1200 one (1,920,000) even when its
// file is smaller.
bool simBetter(const simFile& a, const simFile& b) {
    if (pixelsOf(a) != pixelsOf(b)) return pixelsOf(a) > pixelsOf(b);
    if (a.info.Size != b.info.Size) return a.info.Size > b.info.Size;
    if (a.info.ModTime != b.info.ModTime) return a.info.ModTime < b.info.ModTime;
    return a.path < b.path;
}

// Sets are joined with a union-find, so likeness carries over: if A and B are 6 bits apart and B
// and C are 6 bits apart, all three share a set although A and C may differ by up to 12.
std::vector<std::vector<size_t>> groupSimilar(const core::Context& ctx,
                                              const std::vector<simFile>& pics) {
    std::unordered_map<uint16_t, std::vector<size_t>> bands[4];
    // Band 0 is the lowest 16 bits: 0x1234567890ABCDEF gives 0xCDEF for band 0 and 0x1234 for band
    // 3.
    auto bandOf = [](uint64_t h, int b) { return static_cast<uint16_t>(h >> (16 * b)); };
    for (size_t i = 0; i < pics.size(); ++i) {
        for (int b = 0; b < 4; ++b) bands[b][bandOf(pics[i].entry.Hash, b)].push_back(i);
    }
    std::vector<size_t> parent(pics.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto find = [&](size_t x) {
        while (parent[x] != x) {
            // Points x at its grandparent on the way up, which keeps later searches short without
            // changing any root.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (size_t i = 0; i < pics.size(); ++i) {
        if (ctx.Done()) break;
        const uint64_t hi = pics[i].entry.Hash;
        for (int b = 0; b < 4; ++b) {
            const uint16_t band = bandOf(hi, b);
            // Probe -1 looks up the band itself and probes 0 to 15 the band with one bit flipped:
            // 0x0005 with probe 1 gives 0x0007. That is 17 lookups per band and 68 per photo,
            // instead of comparing it with every other photo.
            for (int probe = -1; probe < 16; ++probe) {
                uint16_t key = probe < 0 ? band : static_cast<uint16_t>(band ^ (1u << probe));
                auto it = bands[b].find(key);
                if (it == bands[b].end()) continue;
                for (size_t j : it->second) {
                    // Flipping a bit works both ways, so a pair is also found from its lower
                    // index, and j <= i skips the photo itself and the repeats. The band only
                    // proposes candidates; the bit count over the full hash decides.
                    if (j <= i || std::popcount(hi ^ pics[j].entry.Hash) > kMaxBits) continue;
                    size_t ri = find(i), rj = find(j);
                    // The same pair can turn up through several bands; once the roots are equal
                    // there is nothing left to join.
                    if (ri != rj) parent[rj] = ri;
                }
            }
        }
    }

    // Keeps the roots in the order of their first photo, because byRoot itself has no dependable
    // order.
    std::vector<size_t> rootOrder;
    std::unordered_map<size_t, std::vector<size_t>> byRoot;
    for (size_t i = 0; i < pics.size(); ++i) {
        auto [it, added] = byRoot.try_emplace(find(i));
        if (added) rootOrder.push_back(it->first);
        it->second.push_back(i);
    }
    std::vector<std::vector<size_t>> sets;
    for (size_t r : rootOrder) {
        auto& set = byRoot[r];
        if (set.size() < 2) continue;
        // Best first is what addSets and the extra function below count on.
        std::sort(set.begin(), set.end(),
                  [&](size_t a, size_t b) { return simBetter(pics[a], pics[b]); });
        sets.push_back(std::move(set));
    }
    // Skips the first, kept photo, so the sum equals what addSets adds to Wasted for this set.
    auto extra = [&](const std::vector<size_t>& set) {
        int64_t sum = 0;
        for (size_t k = 1; k < set.size(); ++k) sum += pics[set[k]].info.Size;
        return sum;
    };
    // Sets that free the most space come first, and equal ones go by the path of their best photo.
    // The "Set 1", "Set 2" names in the report follow this order.
    std::sort(sets.begin(), sets.end(), [&](const auto& a, const auto& b) {
        int64_t ea = extra(a), eb = extra(b);
        if (ea != eb) return ea > eb;
        return pics[a.front()].path < pics[b.front()].path;
    });
    return sets;
}

// ---- thumbnails ----

pictures::SimPicture simScaleOnWhite(const pictures::SimPicture& pic, int maxSide) {
    const int64_t w = pic.W, h = pic.H;
    int64_t nw = w, nh = h;
    // The longer side becomes maxSide and the other shrinks in proportion: 4000 x 3000 at 400
    // gives 400 and 3000 * 400 / 4000 = 300. A picture that already fits keeps its size.
    if (w >= h && w > maxSide) {
        nw = maxSide;
        nh = h * maxSide / w;
    } else if (h > w && h > maxSide) {
        nh = maxSide;
        nw = w * maxSide / h;
    }
    // Very long, thin pictures would round to nothing: 5000 x 3 at 400 gives 3 * 400 / 5000 = 0,
    // raised to 1 here.
    nw = std::max<int64_t>(nw, 1);
    nh = std::max<int64_t>(nh, 1);
    pictures::SimPicture out{static_cast<int>(nw), static_cast<int>(nh), 4, {}};
    out.Pix.resize(static_cast<size_t>(nw * nh * 4));
    for (int64_t y = 0; y < nh; ++y) {
        for (int64_t x = 0; x < nw; ++x) {
            // An index in pixels, not bytes. Since x stays below nw, the source column stays below
            // w: column 399 of 400 in a picture 4000 wide reads column 3990.
            size_t src = static_cast<size_t>((y * h / nh) * w + x * w / nw);
            pictures::SimPremul p = pictures::simPremulAt(pic, src);
            uint8_t* d = &out.Pix[static_cast<size_t>((y * nw + x) * 4)];
            // Adds white where the pixel is see-through, using 16-bit premultiplied values: opaque
            // black (a 65535, r 0) gives 255 - 255 = 0, and a fully transparent pixel (both 0)
            // gives 255.
            d[0] = static_cast<uint8_t>(255 - ((p.a - p.r) >> 8));
            d[1] = static_cast<uint8_t>(255 - ((p.a - p.g) >> 8));
            d[2] = static_cast<uint8_t>(255 - ((p.a - p.b) >> 8));
            d[3] = 255;
        }
    }
    return out;
}

core::Result<std::string> SimilarThumb(std::string_view path, int maxSide) {
    auto info = platform::Stat(path);
    if (!info) return core::Fail(info.error());
    // The limit is tested on the file's size, before any decoding starts.
    if (info->Size > kSimThumbMaxBytes) return core::Fail("photo too large for a preview");
    auto pic = pictures::simDecode(path, true);
    if (!pic) return core::Fail(pic.error());
    pictures::SimPicture scaled;
    // Allocating the scaled picture can throw; the exception is turned into an error result like
    // the other failures here.
    try {
        scaled = simScaleOnWhite(*pic, maxSide);
    } catch (const std::bad_alloc&) {
        return core::Fail("out of memory");
    }
    auto jpeg = pictures::simEncodeJpeg(scaled, 78);
    if (!jpeg) return core::Fail(jpeg.error());
    return "data:image/jpeg;base64," + core::Base64(*jpeg);
}

namespace {

// Set during static initialisation, so the module registers itself without a call from elsewhere.
// KeepOne ties the two keep-one functions to this module's ID.
const bool registered = RegisterModule({
    .ID = std::string(kSimilarModule),
    .Title = "Similar photos",
    .Scan = ScanSimilar,
    .Check = UnchangedSinceScan,
    .KeepOne = KeepOneRule{ValidateSimilarDeletion, similarKeepOne},
});

}  // namespace

}  // namespace modules
