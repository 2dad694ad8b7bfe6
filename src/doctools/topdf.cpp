/*
 * Turns a list of pictures into a PDF, trying smaller sizes and lower JPEG quality until the file
 * fits. ImagesToPDF first has mastersOf read each picture and keep it in memory as a JPEG, so the
 * source files are not read again for a further try. For one level, levelFile then builds a
 * complete new file with a Writer of its own, and addPage decodes, shrinks and encodes one master
 * at a time. An error or a cancelled context ends the work with no file.
 */
#include "doctools/topdf.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "doctools/image.h"
#include "doctools/writer.h"

namespace doctools {

namespace {

// One try: the longest side a picture may have and the JPEG quality.
struct PicLevel {
    int side;
    int q;
};
// The first side also limits the masters, and withinSide never enlarges, so a later entry with a
// greater side would gain no detail.
constexpr PicLevel kPicLevels[] = {{2000, 85}, {1600, 75}, {1300, 68}, {1050, 60},
                                   {850, 50},  {700, 42},  {560, 34}};
// Masters are at most the first level's side, at this quality.
constexpr int kMasterQuality = 92;
// A4 in points; a page of a picture's proportions is as wide as A4.
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

// Two decimals with a point: to_chars never looks at the locale.
std::string fixed2(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

Number points(double v) {
    return Number{fixed2(v)};
}

// 4000 by 3000 with side 2000 becomes 2000 by 1500. The products are taken in 64 bits because
// width times side can pass the range of int.
Raster withinSide(Raster img, int side) {
    const int longer = std::max(img.W, img.H);
    if (longer <= side) return img;
    return Scale(img, static_cast<int>(int64_t{img.W} * side / longer),
                 static_cast<int>(int64_t{img.H} * side / longer));
}

// Each picture read once, upright and on white, at most the first level's
// side, as a JPEG that every level starts again from.
core::Result<std::vector<std::string>> mastersOf(const core::Context& ctx,
                                                 const std::vector<std::string>& paths,
                                                 const Steps& steps) {
    std::vector<std::string> masters;
    const int n = static_cast<int>(paths.size());
    for (int i = 0; i < n; ++i) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        // Three pictures are told as steps 0, 1 and 2 of 4, which leaves the last step for
        // building the file.
        if (steps) steps(i, n + 1);
        auto img = LoadImage(paths[i]);
        if (!img) return core::Fail(img.error());
        auto jpeg = encodeJPEG(withinSide(std::move(*img), kPicLevels[0].side), kMasterQuality, 0);
        if (!jpeg) return core::Fail(jpeg.error());
        masters.push_back(std::move(*jpeg));
    }
    return masters;
}

// A page and where its picture goes on it, in points.
struct Placement {
    double pw, ph, dw, dh, x, y;
};

// Without A4, a 2000 by 1500 picture gets a page of 595.28 by 446.46. With A4 the page is turned
// to 841.89 by 595.28, the smaller ratio, 0.3969, scales the picture to 793.71 by 595.28, and
// 24.09 points stay free on either side. A square picture takes an upright page.
Placement place(int iw, int ih, bool a4) {
    if (!a4) {
        const double ph = kA4Width * ih / iw;
        return {kA4Width, ph, kA4Width, ph, 0, 0};
    }
    const bool wide = iw > ih;
    const double pw = wide ? kA4Height : kA4Width, ph = wide ? kA4Width : kA4Height;
    const double s = std::min(pw / iw, ph / ih);
    const double dw = iw * s, dh = ih * s;
    return {pw, ph, dw, dh, (pw - dw) / 2, (ph - dh) / 2};
}

// PDF draws an image as a unit square, so the matrix gives its size and lower left corner. Im0 has
// to match the key in the page's Resources.
std::string drawing(const Placement& p) {
    return "q " + fixed2(p.dw) + " 0 0 " + fixed2(p.dh) + " " + fixed2(p.x) + " " + fixed2(p.y) +
           " cm /Im0 Do Q";
}

// Adds one picture's image, content and page, in that order; gives the page.
core::Result<Ref> addPage(Writer& w, Ref root, const std::string& master, bool a4,
                          const PicLevel& lv) {
    auto decoded = pictures::DecodeKeepingGrey(master, kMaxImagePixels);
    if (!decoded) return core::Fail(decoded.error());
    const Raster img = withinSide(flatten(std::move(*decoded)), lv.side);
    auto jpeg = encodeJPEG(img, lv.q, 0);
    if (!jpeg) return core::Fail(jpeg.error());
    // Size and colour space come from the raster just encoded, since they must agree with the JPEG
    // data, which is stored as it is.
    const Ref image =
        w.add(NewStream(Dict{{"Type", Name{"XObject"}},
                             {"Subtype", Name{"Image"}},
                             {"Width", num(img.W)},
                             {"Height", num(img.H)},
                             {"ColorSpace", Name{img.Chan == 1 ? "DeviceGray" : "DeviceRGB"}},
                             {"BitsPerComponent", num(8)},
                             {"Filter", Name{"DCTDecode"}}},
                        std::move(*jpeg)));
    const Placement p = place(img.W, img.H, a4);
    const Ref content = w.add(NewStream(Dict{}, drawing(p)));
    return w.add(Dict{{"Type", Name{"Page"}},
                      {"Parent", root},
                      {"MediaBox", Array{num(0), num(0), points(p.pw), points(p.ph)}},
                      {"Resources", Dict{{"XObject", Dict{{"Im0", image}}}}},
                      {"Contents", content}});
}

core::Result<std::string> levelFile(const core::Context& ctx,
                                    const std::vector<std::string>& masters, bool a4,
                                    const PicLevel& lv) {
    if (auto err = ctx.Err()) return core::Fail(*err);
    Writer w;
    // Pages need their parent's number and the parent needs its pages, so the number is taken
    // first and the dictionary set after the loop.
    const Ref root = w.alloc();
    std::vector<Value> kids;
    for (const std::string& master : masters) {
        auto page = addPage(w, root, master, a4, lv);
        if (!page) return core::Fail(page.error());
        kids.push_back(*page);
    }
    // Counted before kids is moved from.
    const auto count = static_cast<int64_t>(kids.size());
    w.set(root,
          Dict{{"Type", Name{"Pages"}}, {"Kids", Array(std::move(kids))}, {"Count", num(count)}});
    const Ref catalog = w.add(Dict{{"Type", Name{"Catalog"}}, {"Pages", root}});
    const Ref info = w.add(producer());
    return w.Bytes(catalog, info, {});
}

}  // namespace

core::Result<MadePDF> ImagesToPDF(const core::Context& ctx, const std::vector<std::string>& paths,
                                  bool a4, int64_t maxBytes, const Steps& steps) {
    if (paths.empty()) return core::Fail("choose at least one picture");
    auto masters = mastersOf(ctx, paths, steps);
    if (!masters) return core::Fail(masters.error());
    std::optional<std::string> best;
    for (const PicLevel& lv : kPicLevels) {
        auto file = levelFile(ctx, *masters, a4, lv);
        if (!file) return core::Fail(file.error());
        // With a limit of 500000, files of 900000, 620000 and 480000 bytes end the loop at the
        // third. A level that comes out larger than an earlier one does not replace it.
        if (!best || file->size() < best->size()) best = std::move(*file);
        if (maxBytes < 1 || static_cast<int64_t>(best->size()) <= maxBytes) {
            return MadePDF{std::move(*best), true};
        }
    }
    return MadePDF{std::move(*best), false};
}

}  // namespace doctools
