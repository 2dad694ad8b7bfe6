// Making PDFs smaller: which pictures are re-encoded and which stay as
// stored, the sizes of the levels, the level search with its steps and
// cancellation, and a scan of 50 pages.
#include <gtest/gtest.h>

#include <random>

#include "doctools/compress.h"
#include "doctools/image.h"
#include "doctools/writer.h"
#include "pdftest.h"
#include "pictures/image.h"
#include "pictures/jpeg.h"
#include "pictures/picture_files.h"

namespace doctools {
namespace {

// Samples of a smooth scene with some noise: Flate keeps them large, JPEG
// makes them much smaller.
std::string samples(int w, int h, int comps, unsigned seed = 3) {
    // A seed fixes the whole noise sequence, so two calls with equal arguments return equal bytes;
    // another seed gives a second picture of the same kind.
    std::mt19937 rng(seed);
    std::string out(static_cast<size_t>(w) * h * comps, '\0');
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < comps; ++c) {
                // Half the sum of a ramp across and a ramp down, plus 0 to 23 of noise. At x =
                // 200, y = 150 of a 400 x 300 picture, component 0 is (127 + 127) / 2 = 127 before
                // noise. Higher components climb faster across the width.
                const int v =
                    (x * (c + 1) * 255 / w + y * 255 / h) / 2 + static_cast<int>(rng() % 24);
                // Sums above 255 wrap, so 260 is stored as 4. Components are interleaved and rows
                // have no padding.
                out[(static_cast<size_t>(y) * w + x) * comps + c] = static_cast<char>(v & 0xFF);
            }
        }
    }
    return out;
}

// The dictionary is made without looking at the data, so the caller must supply samples that match
// its size, depth and colour space.
Dict imageDict(int w, int h, Value space, int bpc, std::string_view filter) {
    Dict d{{"Type", Name{"XObject"}},
           {"Subtype", Name{"Image"}},
           {"Width", num(w)},
           {"Height", num(h)},
           {"BitsPerComponent", num(bpc)}};
    // A null space leaves the key out, as a stencil mask needs.
    if (!space.IsNull()) d.Set("ColorSpace", std::move(space));
    // With no Filter key the stream holds its samples bare.
    if (!filter.empty()) d.Set("Filter", Name{std::string(filter)});
    return d;
}

struct Picture {
    Dict dict;
    std::string data;
};

Picture rgbFlate(int w, int h, unsigned seed = 3) {
    return {imageDict(w, h, Name{"DeviceRGB"}, 8, "FlateDecode"), deflate(samples(w, h, 3, seed))};
}

Picture rgbJpeg(int w, int h, int q) {
    const std::string rgb = samples(w, h, 3);
    // All bytes start at 255, so the loop copies only three colours and leaves the fourth channel
    // opaque.
    Raster r{w, h, 4, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255)};
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        for (int c = 0; c < 3; ++c) r.Pix[i * 4 + c] = static_cast<uint8_t>(rgb[i * 3 + c]);
    }
    // A density of 0 asks encodeJPEG for a file without a JFIF segment.
    return {imageDict(w, h, Name{"DeviceRGB"}, 8, "DCTDecode"), *encodeJPEG(r, q, 0)};
}

// A document of one page per picture, each with a line of text and the
// picture drawn on it; the extra objects are numbered from 2 on.
struct Built {
    std::string pdf;
    int pages = 0;
};

Built build(const std::vector<Picture>& pics, const std::vector<Value>& extra = {}) {
    Writer w;
    // The page tree's number is taken first because each page must name it as Parent; its
    // dictionary is set after the loop, once the kids are known.
    const Ref root = w.alloc();
    // These must go in before the font and the pages: the ICC test refers to its profile as Ref{2,
    // 0}, the first number after the root.
    for (const Value& v : extra) w.add(v);
    const Ref font = w.add(
        Dict{{"Type", Name{"Font"}}, {"Subtype", Name{"Type1"}}, {"BaseFont", Name{"Helvetica"}}});
    std::vector<Value> kids;
    for (size_t i = 0; i < pics.size(); ++i) {
        const Ref im = w.add(NewStream(pics[i].dict, pics[i].data));
        // The matrix draws the picture 200 x 150 points large whatever its pixel size, so scaling
        // the pixels leaves the layout alone. The page number counts from 1, as in texts().
        const std::string text = "BT /F1 24 Tf 72 700 Td (Picture page " + std::to_string(i + 1) +
                                 ") Tj ET q 200 0 0 150 72 400 cm /Im0 Do Q";
        const Ref content = w.add(NewStream(Dict{}, text));
        kids.push_back(w.add(
            Dict{{"Type", Name{"Page"}},
                 {"Parent", root},
                 {"MediaBox", Array{num(0), num(0), num(612), num(792)}},
                 {"Resources", Dict{{"Font", Dict{{"F1", font}}}, {"XObject", Dict{{"Im0", im}}}}},
                 {"Contents", content}}));
    }
    // Taken before the braces below, which move kids into the Kids array before they reach Count.
    const auto count = static_cast<int64_t>(kids.size());
    w.set(root,
          Dict{{"Type", Name{"Pages"}}, {"Kids", Array(std::move(kids))}, {"Count", num(count)}});
    const Ref catalog = w.add(Dict{{"Type", Name{"Catalog"}}, {"Pages", root}});
    const Ref info = w.add(producer());
    return {*w.Bytes(catalog, info, {}), static_cast<int>(pics.size())};
}

std::vector<std::string> texts(int pages) {
    std::vector<std::string> out;
    for (int i = 1; i <= pages; ++i) out.push_back("Picture page " + std::to_string(i));
    return out;
}

// Each page's picture in a document.
std::vector<Stream> picturesOf(Doc& doc) {
    // The streams come in page order, so index i here is picture i of the list given to build.
    std::vector<Stream> out;
    auto pages = doc.Pages();
    EXPECT_TRUE(pages.has_value());
    // EXPECT_TRUE records the failure but does not leave the function, so the early return keeps
    // the loop from reading a missing value.
    if (!pages) return out;
    for (const Page& p : *pages) {
        const Value res = doc.Resolve(p.Dict.Get("Resources"));
        const Value xo = doc.Resolve(res.As<Dict>()->Get("XObject"));
        out.push_back(*doc.Resolve(xo.As<Dict>()->Get("Im0")).AsStream());
    }
    return out;
}

struct Compressed {
    CompressResult result;
    std::vector<std::pair<int, int>> steps;
};

Compressed compress(const std::string& pdf, int64_t maxBytes, const core::Context& ctx) {
    auto doc = Parse(pdf);
    EXPECT_TRUE(doc.has_value());
    Compressed c;
    // Each callback is recorded as (level, number of levels), which lets a test check how far the
    // search went as well as what it returned.
    auto r = CompressPDF(ctx, *doc, maxBytes, [&](int i, int n) { c.steps.emplace_back(i, n); });
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    // On failure the result stays default-constructed and the test is already marked as failed.
    if (r) c.result = std::move(*r);
    return c;
}

Compressed compress(const std::string& pdf, int64_t maxBytes) {
    return compress(pdf, maxBytes, core::Context::Background());
}

std::pair<int64_t, int64_t> sizeOf(Doc& doc, const Stream& s) {
    return {doc.intOf(s.Dict.Get("Width"), 0), doc.intOf(s.Dict.Get("Height"), 0)};
}

TEST(CompressPDF, WithoutATargetOneLevelAtSeventyPercent) {
    const Built in = build({rgbFlate(1000, 800), rgbFlate(400, 300)});
    const Compressed c = compress(in.pdf, 0);
    // A target of 0 means no limit: a single level runs, and the result counts as having met it.
    EXPECT_EQ(c.steps, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_TRUE(c.result.Met);
    EXPECT_EQ(c.result.Images, 2);
    auto out = Parse(c.result.Data);
    ASSERT_TRUE(out.has_value());
    auto pics = picturesOf(*out);
    ASSERT_EQ(pics.size(), 2u);
    // Seventy percent of 1000 x 800 is 700 x 560. The second picture stops at 320 on its longer
    // side, a factor of 0.8, which takes 300 to 240.
    EXPECT_EQ(sizeOf(*out, pics[0]), std::make_pair(int64_t{700}, int64_t{560}));
    // 280 x 210 would fall below 320 pixels on the longer side.
    EXPECT_EQ(sizeOf(*out, pics[1]), std::make_pair(int64_t{320}, int64_t{240}));
    EXPECT_TRUE(pics[0].Dict.IsName("Filter", "DCTDecode"));
    EXPECT_TRUE(pics[0].Dict.IsName("ColorSpace", "DeviceRGB"));
    pdftest::KeepOutput("compress_default", c.result.Data, in.pages, texts(in.pages),
                        {"image 700x560 rgb jpeg", "image 320x240 rgb jpeg"});
}

TEST(CompressPDF, PicturesThatStayAsStored) {
    const std::string cmykJpeg = picturefiles::sceneJpeg(400, 300, JCS_CMYK);
    std::mt19937 rng(9);
    // One bit a pixel: 400 pixels fill 50 bytes a row, for 300 rows. Random bits hardly deflate,
    // so the stencil is not kept merely for being small.
    std::string bits(50 * 300, '\0');
    for (char& b : bits) b = static_cast<char>(rng());
    Dict mask = imageDict(400, 300, Value(), 1, "FlateDecode");
    mask.Set("ImageMask", true);
    Dict decodeArray = rgbFlate(300, 200).dict;
    // Pairs of 1 0 invert each component, so the stored samples are not the colours shown.
    decodeArray.Set("Decode", Array{num(1), num(0), num(1), num(0), num(1), num(0)});
    Dict keyed = rgbFlate(300, 200).dict;
    // Colour-key masking hides pixels whose components all lie in 0 to 10. JPEG shifts sample
    // values slightly, which would change the pixels that are hidden.
    keyed.Set("Mask", Array{num(0), num(10), num(0), num(10), num(0), num(10)});
    // The order matters: the loop below compares by index, and the list for KeepOutput follows it.
    // The 40 x 2000 picture stays although its long side is far above 320. The 60000 equal grey
    // bytes are 300 x 200 samples that deflate to less than a JPEG's own headers.
    const std::vector<Picture> kept = {
        {imageDict(400, 300, Name{"DeviceCMYK"}, 8, "DCTDecode"), cmykJpeg},
        {mask, deflate(bits)},
        rgbFlate(40, 2000),
        {imageDict(300, 200, Name{"DeviceGray"}, 8, "FlateDecode"),
         deflate(std::string(60000, 'x'))},
        {decodeArray, rgbFlate(300, 200).data},
        {keyed, rgbFlate(300, 200).data},
        // Coded as CMYK although the dictionary says RGB: the decoder tells.
        {imageDict(400, 300, Name{"DeviceRGB"}, 8, "DCTDecode"), cmykJpeg},
        // Already small: a new JPEG would not save a tenth.
        rgbJpeg(400, 300, 5),
        {imageDict(300, 200, Name{"DeviceRGB"}, 8, ""), samples(300, 200, 3)},
    };
    std::vector<Picture> all = kept;
    // One picture that does qualify, so a count of 1 shows that the other nine were passed over
    // and not that nothing ran.
    all.push_back(rgbFlate(500, 400));
    const Built in = build(all);
    const Compressed c = compress(in.pdf, 0);
    EXPECT_EQ(c.result.Images, 1);
    auto src = Parse(in.pdf);
    auto out = Parse(c.result.Data);
    const auto before = picturesOf(*src), after = picturesOf(*out);
    ASSERT_EQ(after.size(), all.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        // Comparing the stored bytes also catches a picture re-encoded at its old size, which the
        // size check alone would miss.
        EXPECT_EQ(after[i].Data, before[i].Data) << "picture " << i;
        EXPECT_EQ(sizeOf(*out, after[i]), sizeOf(*src, before[i])) << "picture " << i;
    }
    EXPECT_TRUE(after.back().Dict.IsName("Filter", "DCTDecode"));
    // 70 percent of 500 x 400; the longer side stays above 320, so the lower limit plays no part.
    EXPECT_EQ(sizeOf(*out, after.back()), std::make_pair(int64_t{350}, int64_t{280}));
    pdftest::KeepOutput(
        "compress_kept", c.result.Data, in.pages, texts(in.pages),
        {"image 400x300 cmyk jpeg", "stencil 400x300 - image", "image 40x2000 rgb image",
         "image 300x200 gray image", "image 300x200 rgb image", "image 300x200 rgb image",
         "image 400x300 rgb jpeg", "image 400x300 rgb jpeg", "image 300x200 rgb image",
         "image 350x280 rgb jpeg"});
}

TEST(CompressPDF, ColourSpacesAndPredictors) {
    // Ref{2, 0} is the stream passed to build as the extra object; its N of 3 matches the three
    // components of the samples.
    Dict icc = imageDict(400, 300, Array{Name{"ICCBased"}, Ref{2, 0}}, 8, "FlateDecode");
    // The samples are indices into a two-colour palette of six bytes. Averaging or JPEG-coding
    // indices would name other palette entries, so this picture has to stay as it is.
    Dict indexed =
        imageDict(400, 300, Array{Name{"Indexed"}, Name{"DeviceRGB"}, num(1), String{"abcdef"}}, 8,
                  "FlateDecode");
    // Grey samples behind the PNG "up" predictor.
    const std::string grey = samples(400, 300, 1);
    std::string predicted;
    for (int y = 0; y < 300; ++y) {
        // Each row opens with its PNG filter type, 2 for "up", and so takes 401 bytes.
        predicted += '\x02';
        for (int x = 0; x < 400; ++x) {
            // The row above the first counts as zero. Differences wrap modulo 256: a sample of 5
            // below a 10 is stored as 251, and adding 10 gives 5 again.
            const uint8_t up = y ? uint8_t(grey[(y - 1) * 400 + x]) : 0;
            predicted += static_cast<char>(uint8_t(grey[y * 400 + x]) - up);
        }
    }
    Dict withPredictor = imageDict(400, 300, Name{"DeviceGray"}, 8, "FlateDecode");
    // Columns must be given, as its default is 1 and the rows would be split wrongly.
    withPredictor.Set("DecodeParms", Dict{{"Predictor", num(15)}, {"Columns", num(400)}});
    const Built in = build({{icc, deflate(samples(400, 300, 3))},
                            {indexed, deflate(samples(400, 300, 1))},
                            {withPredictor, deflate(predicted)}},
                           {NewStream(Dict{{"N", num(3)}}, std::string(4000, 'p'))});
    const Compressed c = compress(in.pdf, 0);
    auto out = Parse(c.result.Data);
    const auto pics = picturesOf(*out);
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_TRUE(pics[0].Dict.IsName("Filter", "DCTDecode"));
    // The colour space is still an array and was not replaced by a plain device name, so the
    // profile stays in use.
    EXPECT_TRUE(out->Resolve(pics[0].Dict.Get("ColorSpace")).As<Array>());
    EXPECT_TRUE(pics[1].Dict.IsName("Filter", "FlateDecode"));
    EXPECT_TRUE(pics[2].Dict.IsName("Filter", "DCTDecode"));
    // The parameters described the Flate data; left on a JPEG stream they would belong to the
    // wrong filter.
    EXPECT_FALSE(pics[2].Dict.Has("DecodeParms"));
    // The grey picture came back as its samples, not as the predicted bytes.
    auto decoded = pictures::DecodeKeepingGrey(pics[2].Data, kMaxImagePixels);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->Chan, 1);
    // The picture shrank by 0.8, so output pixel (100, 100) comes from source pixel (125, 125),
    // whose value is 92 plus up to 23 of noise. The tolerance covers noise, averaging and JPEG
    // loss; predicted bytes would lie near 0 or 255 instead.
    EXPECT_NEAR(decoded->Pix[decoded->W * 100 + 100], uint8_t(grey[125 * 400 + 125]), 40);
    pdftest::KeepOutput(
        "compress_spaces", c.result.Data, in.pages, texts(in.pages),
        {"image 320x240 icc jpeg", "image 400x300 index image", "image 320x240 gray jpeg"});
}

TEST(CompressPDF, TheLevelSearch) {
    const Built in = build({rgbFlate(400, 300), rgbFlate(600, 450, 4)});
    // Nothing fits: every level is tried and the smallest file kept, made
    // at the last level, where 400 x 300 becomes 320 x 240 (not 100 x 75).
    const Compressed tiny = compress(in.pdf, 1);
    EXPECT_EQ(tiny.steps.size(), 8u);
    EXPECT_EQ(tiny.steps.back(), std::make_pair(7, 8));
    // Missing the target is no error: the caller still gets a file, with Met false.
    EXPECT_FALSE(tiny.result.Met);
    auto out = Parse(tiny.result.Data);
    auto pics = picturesOf(*out);
    EXPECT_EQ(sizeOf(*out, pics[0]), std::make_pair(int64_t{320}, int64_t{240}));
    // From 600 x 450 the limit of 320 on the longer side gives 450 * 320 / 600 = 240, so both
    // pictures end at the same size.
    EXPECT_EQ(sizeOf(*out, pics[1]), std::make_pair(int64_t{320}, int64_t{240}));
    pdftest::KeepOutput("compress_smallest", tiny.result.Data, in.pages, texts(in.pages),
                        {"image 320x240 rgb jpeg", "image 320x240 rgb jpeg"});

    // Room for the first level's file: that file, after one level.
    const Compressed roomy = compress(in.pdf, static_cast<int64_t>(in.pdf.size()));
    EXPECT_EQ(roomy.steps, (std::vector<std::pair<int, int>>{{0, 8}}));
    EXPECT_TRUE(roomy.result.Met);
    auto first = Parse(roomy.result.Data);
    // The first level of a search keeps the pixel size, unlike the single level used when there is
    // no target.
    EXPECT_EQ(sizeOf(*first, picturesOf(*first)[1]), std::make_pair(int64_t{600}, int64_t{450}));

    // No picture to work on: one level, whether it fits or not.
    const Built text = build({});
    const Compressed none = compress(text.pdf, 1);
    // The total is still reported as 8, but with no picture to change a further level could not
    // make the file smaller.
    EXPECT_EQ(none.steps, (std::vector<std::pair<int, int>>{{0, 8}}));
    EXPECT_FALSE(none.result.Met);
    EXPECT_EQ(none.result.Images, 0);
}

TEST(CompressPDF, CancelledDuringALevelThatMissesTheTarget) {
    const Built in = build({rgbFlate(400, 300), rgbFlate(500, 400)});
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    auto doc = Parse(in.pdf);
    std::vector<int> steps;
    // One byte can't be reached, so only the cancellation ends this search. Cancelling inside the
    // callback of level 2 must stop it before level 3 is reported, and the call returns the error
    // instead of a file from an earlier level.
    auto r = CompressPDF(ctx, *doc, 1, [&, cancel = cancel](int i, int) {
        steps.push_back(i);
        if (i == 2) cancel();
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(core::ErrCanceled()));
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2}));
}

TEST(CompressPDF, StreamsAndTheCatalogue) {
    // A long content stream with no filter is deflated, a short one not.
    Writer w;
    // Built by hand because build gives every page a picture and just one content stream.
    const Ref root = w.alloc();
    // The 500 spaces only add length; white space between operators draws nothing.
    const std::string drawing =
        std::string(500, ' ') + "BT /F1 24 Tf 72 700 Td (Deflated page) Tj ET";
    const Ref longContent = w.add(NewStream(Dict{}, drawing));
    // Five bytes: the deflate wrapper and a Filter entry would cost more than they could save.
    const Ref shortContent = w.add(NewStream(Dict{}, "BT ET"));
    const Ref font = w.add(
        Dict{{"Type", Name{"Font"}}, {"Subtype", Name{"Type1"}}, {"BaseFont", Name{"Helvetica"}}});
    const Ref page = w.add(Dict{{"Type", Name{"Page"}},
                                {"Parent", root},
                                {"MediaBox", Array{num(0), num(0), num(612), num(792)}},
                                {"Resources", Dict{{"Font", Dict{{"F1", font}}}}},
                                {"Contents", Array{longContent, shortContent}}});
    w.set(root, Dict{{"Type", Name{"Pages"}}, {"Kids", Array{page}}, {"Count", num(1)}});
    const Ref catalog = w.add(Dict{{"Type", Name{"Catalog"}}, {"Pages", root}});
    auto plain = Parse(*w.Bytes(catalog, Value(), {}));
    auto c = CompressPDF(core::Context::Background(), *plain, 0);
    ASSERT_TRUE(c.has_value());
    auto out = Parse(c->Data);
    // The dictionary is copied, because the page list returned by Pages() is a temporary that ends
    // with this statement.
    const Dict pageDict = out->Pages()->at(0).Dict;
    // Held in a named value because contents points into it.
    const Value contentsValue = out->Resolve(pageDict.Get("Contents"));
    const Array* contents = contentsValue.As<Array>();
    ASSERT_TRUE(contents);
    EXPECT_TRUE(out->Resolve((*contents)[0]).AsStream()->Dict.IsName("Filter", "FlateDecode"));
    EXPECT_FALSE(out->Resolve((*contents)[1]).AsStream()->Dict.Has("Filter"));
    // The source was written with a null Info, and compressing must not add one.
    EXPECT_FALSE(out->Trailer.Has("Info"));
    pdftest::KeepOutput("compress_streams", c->Data, 1, {"Deflated page"});

    // The trailer's Root must be a reference to a catalogue that is there.
    const Built in = build({});
    // The first Root is no reference at all; the second points to an object number this small file
    // does not have.
    for (const Value& rootValue : {Value(num(1)), Value(Ref{999, 0})}) {
        // Parsed afresh each round, since the test changes the trailer in place.
        auto broken = Parse(in.pdf);
        broken->Trailer.Set("Root", rootValue);
        auto refused = CompressPDF(core::Context::Background(), *broken, 0);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().Is(ErrNotPDF()));
    }
}

TEST(CompressPDF, AScanOfFiftyPages) {
    // One Doc serves all three runs, so each later run relies on CompressPDF leaving its source
    // unchanged.
    doctools::Doc scan = pdftest::OpenFixture("scan50.pdf");
    const int64_t before = static_cast<int64_t>(scan.bytes().size());
    // One worker and four must pass the same checks; only the output of the second run is kept.
    for (int workers : {1, 4}) {
        auto r = CompressPDF(core::Context::Background(), scan, 0, {}, workers);
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        EXPECT_EQ(r->Images, 50);
        EXPECT_LT(static_cast<int64_t>(r->Data.size()), before / 2);
        if (workers == 4) {
            pdftest::KeepOutput("compress_scan50", r->Data, 50, {},
                                std::vector<std::string>(50, "image 595x770 gray jpeg"));
        }
    }
    // A size no level reaches: every level tried, the smallest file kept.
    auto tiny = CompressPDF(core::Context::Background(), scan, 1, {}, 4);
    ASSERT_TRUE(tiny.has_value()) << tiny.error().Message();
    EXPECT_FALSE(tiny->Met);
}

}  // namespace
}  // namespace doctools
