#include "doctools/compress.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/parallel.h"
#include "doctools/image.h"
#include "doctools/join.h"
#include "doctools/writer.h"
#include "pictures/jpeg.h"

namespace doctools {

namespace {

// Streams of other kinds shorter than this are not worth deflating.
constexpr size_t kMinDeflate = 64;
// Pictures smaller than this on either side, or with fewer stored bytes, are
// left as they are.
constexpr int64_t kMinSide = 48;
constexpr size_t kMinStored = 3000;
// No picture is shrunk below this on its longer side.
constexpr double kFloorSide = 320;

// A picture met while copying: its source, its copy in the writer and the
// copy's number.
struct imgCand {
    Stream src;
    StreamPtr copied;
    Ref at;
};

// A picture that may be re-encoded, with what the workers need of it: they
// never touch the document.
struct imgJob {
    imgCand cd;
    int comps = 0;
    int64_t w = 0, h = 0;
    bool dct = false;
    PredictorParams pred;
};

// The colour components of a colour space that may be re-encoded: 1 or 3,
// else 0.
int components(Doc& doc, const Value& space) {
    const Value cs = doc.Resolve(space);
    if (const Name* n = cs.As<Name>()) {
        if (n->Bytes == "DeviceGray" || n->Bytes == "CalGray" || n->Bytes == "G") return 1;
        if (n->Bytes == "DeviceRGB" || n->Bytes == "CalRGB" || n->Bytes == "RGB") return 3;
        return 0;
    }
    const Array* a = cs.As<Array>();
    if (!a || a->size() < 2) return 0;
    const Value family = doc.Resolve((*a)[0]);
    if (family.IsName("CalRGB")) return 3;
    if (family.IsName("CalGray")) return 1;
    if (!family.IsName("ICCBased")) return 0;
    const Value profile = doc.Resolve((*a)[1]);
    const Stream* s = profile.AsStream();
    if (!s) return 0;
    const int64_t n = doc.intOf(s->Dict.Get("N"), 0);
    return n == 1 || n == 3 ? static_cast<int>(n) : 0;
}

bool resolvesTo(Doc& doc, const Dict& d, std::string_view key, bool want) {
    const Value v = doc.Resolve(d.Get(key));
    const bool* b = v.As<bool>();
    return b && *b == want;
}

// The job a candidate makes, when it is a picture worth re-encoding:
// neither a stencil mask nor one with a decode array or a colour-key mask,
// grey or RGB, of a sensible size, and stored as one JPEG or as 8-bit
// Flate samples.
std::optional<imgJob> imageJob(Doc& doc, const imgCand& cd) {
    const Dict& d = cd.src.Dict;
    if (resolvesTo(doc, d, "ImageMask", true) || d.Has("Decode")) return std::nullopt;
    if (doc.Resolve(d.Get("Mask")).As<Array>()) return std::nullopt;
    imgJob j{cd};
    j.comps = components(doc, d.Get("ColorSpace"));
    if (j.comps == 0) return std::nullopt;
    j.w = doc.intOf(d.Get("Width"), 0);
    j.h = doc.intOf(d.Get("Height"), 0);
    if (j.w < kMinSide || j.h < kMinSide || j.w > kMaxImagePixels / j.h) return std::nullopt;
    if (cd.src.Data.size() < kMinStored) return std::nullopt;
    const Filters f = doc.filters(d);
    if (f.names.size() != 1) return std::nullopt;
    const std::string& name = f.names[0];
    if (name == "DCTDecode" || name == "DCT") {
        j.dct = true;
        return j;
    }
    if ((name != "FlateDecode" && name != "Fl") || doc.intOf(d.Get("BitsPerComponent"), 0) != 8) {
        return std::nullopt;
    }
    if (!f.parms.empty() && f.parms[0]) j.pred = doc.predictor(*f.parms[0]);
    return j;
}

// The copied document: the catalogue and the information dictionary with
// all they reach, streams of no filter deflated, pictures set aside.
struct Copied {
    Writer w;
    Value root;
    Value info;
    std::vector<imgCand> cands;
};

void deflateInPlace(const Stream& from, const StreamPtr& copy) {
    if (from.Dict.Has("Filter") || from.Data.size() <= kMinDeflate) return;
    auto packed = std::make_shared<const std::string>(deflate(from.Data));
    if (packed->size() >= from.Data.size()) return;
    copy->Data = *packed;
    copy->Holder = std::move(packed);
    copy->Dict.Set("Filter", Name{"FlateDecode"});
    copy->Dict.Erase("DecodeParms");
}

core::Status copyDocument(Doc& doc, Copied& out) {
    const Ref* root = doc.Trailer.Get("Root").As<Ref>();
    if (!root) return core::Fail(ErrNotPDF());
    copier c{doc, out.w, {}, {}, false, {}};
    c.onStream = [&out](const Stream& from, const StreamPtr& copy, Ref at) {
        if (from.Dict.IsName("Subtype", "Image")) {
            out.cands.push_back({from, copy, at});
            return;
        }
        deflateInPlace(from, copy);
    };
    out.root = c.ref(*root);
    if (const Ref* info = doc.Trailer.Get("Info").As<Ref>()) out.info = c.ref(*info);
    c.drain();
    if (!out.root.As<Ref>()) return core::Fail(ErrNotPDF());
    return core::Ok();
}

// ---- one picture at one level ----

std::optional<Raster> storedJpeg(const imgJob& j) {
    const std::string_view data = j.cd.src.Data;
    auto colour = pictures::jpegColour(data);
    if (!colour) return std::nullopt;
    const bool usable = (*colour == pictures::JpegColour::Grey && j.comps == 1) ||
                        (*colour == pictures::JpegColour::YCbCr && j.comps == 3);
    if (!usable) return std::nullopt;
    auto pic = pictures::DecodeKeepingGrey(data, kMaxImagePixels);
    if (!pic) return std::nullopt;
    return flatten(std::move(*pic));
}

std::optional<Raster> storedSamples(const imgJob& j) {
    auto raw = inflate(j.cd.src.Data, j.pred);
    if (!raw) return std::nullopt;
    const size_t n = static_cast<size_t>(j.w) * static_cast<size_t>(j.h);
    if (raw->size() / static_cast<size_t>(j.comps) < n) return std::nullopt;
    const auto* s = reinterpret_cast<const uint8_t*>(raw->data());
    Raster img{static_cast<int>(j.w), static_cast<int>(j.h), j.comps == 1 ? 1 : 4, {}};
    if (j.comps == 1) {
        img.Pix.assign(s, s + n);
        return img;
    }
    img.Pix.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&img.Pix[i * 4], s + i * 3, 3);
        img.Pix[i * 4 + 3] = 255;
    }
    return img;
}

// The pixel count a job's work holds: a JPEG's own, else the dictionary's.
int64_t pixelsOf(const imgJob& j) {
    if (j.dct) {
        auto dims = pictures::simDecodeConfigBytes(j.cd.src.Data);
        return dims ? static_cast<int64_t>(dims->first) * dims->second : 0;
    }
    return j.w * j.h;
}

// The picture re-encoded at the level, or nothing when it stays as stored.
std::optional<StreamPtr> smaller(const imgJob& j, const PdfLevel& lv) {
    std::optional<Raster> img = j.dct ? storedJpeg(j) : storedSamples(j);
    if (!img) return std::nullopt;
    double s = lv.scale;
    const int longer = std::max(img->W, img->H);
    if (s * longer < kFloorSide) s = kFloorSide / longer;
    if (s < 1) {
        img = Scale(*img, static_cast<int>(img->W * s + 0.5), static_cast<int>(img->H * s + 0.5));
    }
    auto jpeg = encodeJPEG(*img, lv.q, 0);
    if (!jpeg || jpeg->size() >= j.cd.src.Data.size() * 9 / 10) return std::nullopt;
    Dict d = j.cd.copied->Dict;
    d.Erase("DecodeParms");
    d.Set("Filter", Name{"DCTDecode"});
    d.Set("BitsPerComponent", num(8));
    d.Set("Width", num(img->W));
    d.Set("Height", num(img->H));
    d.Set("Length", num(static_cast<int64_t>(jpeg->size())));
    return NewStream(std::move(d), std::move(*jpeg));
}

// smaller, with the large-decode turn held for a large picture; any fault
// leaves the picture as it is.
std::optional<StreamPtr> smallerContained(const core::Context& ctx, const imgJob& j,
                                          const PdfLevel& lv) {
    try {
        pictures::LargeTurn turn(
            pictures::IsLarge(pixelsOf(j), static_cast<int64_t>(j.cd.src.Data.size())), &ctx);
        if (!turn.Held()) return std::nullopt;
        return smaller(j, lv);
    } catch (...) {
        return std::nullopt;
    }
}

// Every job at the level on at most workers threads; the pictures that
// shrank, by the number of their copy.
std::unordered_map<int64_t, Value> runLevel(const core::Context& ctx,
                                            const std::vector<imgJob>& jobs, const PdfLevel& lv,
                                            int workers) {
    std::unordered_map<int64_t, Value> replaced;
    std::mutex mu;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            if (ctx.Done()) continue;
            auto s = smallerContained(ctx, jobs[i], lv);
            if (!s) continue;
            std::lock_guard lock(mu);
            replaced.emplace(jobs[i].cd.at.Num, std::move(*s));
        }
    };
    const size_t n = std::min(jobs.size(), static_cast<size_t>(std::max(workers, 1)));
    std::vector<std::thread> threads;
    for (size_t k = 1; k < n; ++k) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    return replaced;
}

std::vector<int> levelsFor(int64_t maxBytes) {
    if (maxBytes <= 0) return {kDefaultLevel};
    std::vector<int> all;
    for (int i = 0; i < static_cast<int>(std::size(kPdfLevels)); ++i) all.push_back(i);
    return all;
}

}  // namespace

core::Result<CompressResult> CompressPDF(const core::Context& ctx, Doc& doc, int64_t maxBytes,
                                         const Steps& steps, int workers) {
    Copied c;
    if (auto st = copyDocument(doc, c); !st) return core::Fail(st.error());
    std::vector<imgJob> jobs;
    for (const imgCand& cd : c.cands) {
        if (auto j = imageJob(doc, cd)) jobs.push_back(std::move(*j));
    }
    if (workers <= 0) workers = core::WorkParts();
    const std::vector<int> levels = levelsFor(maxBytes);
    const int count = static_cast<int>(levels.size());
    std::optional<CompressResult> best;
    for (int k = 0; k < count; ++k) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        if (steps) steps(k, count);
        auto replaced = runLevel(ctx, jobs, kPdfLevels[levels[k]], workers);
        auto file = c.w.Bytes(*c.root.As<Ref>(), c.info, replaced);
        if (!file) return core::Fail(file.error());
        if (!best || file->size() < best->Data.size()) {
            best = CompressResult{std::move(*file), static_cast<int64_t>(replaced.size()), false};
        }
        if (maxBytes <= 0 || static_cast<int64_t>(best->Data.size()) <= maxBytes) {
            best->Met = true;
            return std::move(*best);
        }
        if (jobs.empty()) break;
    }
    return std::move(*best);
}

}  // namespace doctools
