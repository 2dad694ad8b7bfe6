// Objects by offset and number, references, object streams and decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "doctools/doc.h"
#include "doctools/writer.h"
#include "pdftest.h"
#include "show.h"

using namespace doctools;
using pdftest::Show;

namespace {

// A catalogue is enough for Parse to accept the loose objects. Its Pages reference leads to object
// 2, which the tests here do not define, so they read objects by number and do not walk the pages.
const char kCatalog[] = "1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n";

// The count and the offset come in as text so that a test can declare wrong ones. Length is the
// size of the compressed data, not of the body.
std::string objectStreamObject(int num, std::string_view n, std::string_view first,
                               std::string_view body) {
    const std::string data = deflate(body);
    return std::to_string(num) + " 0 obj <</Type/ObjStm/N " + std::string(n) + "/First " +
           std::string(first) + "/Filter/FlateDecode/Length " + std::to_string(data.size()) +
           ">>stream\n" + data + "\nendstream endobj\n";
}

// Builds the bytes from numbers, since a plain string literal would end at the first zero byte.
// Values up to 255 keep their bit pattern in a char.
std::string bytesOf(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(Objects, StreamDataFollowsLengthOrEndstream) {
    // A declared length is used when "endstream" follows at that place; otherwise the data runs to
    // the next "endstream", less the line end before it. So Length 3 still gives all 11 bytes of
    // "hello world". A length that refers to its own stream must not recurse without end, and with
    // no "endstream" at all the object reads as null.
    const struct {
        const char* object;
        const char* data;  // nullptr: the object reads as null
    } cases[] = {
        // The declared length counts even with "endstream" inside the data.
        {"<</Length 15>>stream\nab endstream cd\nendstream", "ab endstream cd"},
        {"<</Length 3>>stream\r\nhello world\r\nendstream", "hello world"},
        {"<</Length 99>>stream\nabc\rendstream", "abc"},
        {"<</Length 6 0 R>>stream\nfrom a reference\nendstream", "from a reference"},
        {"<</Length 5 0 R>>stream\nits own number\nendstream", "its own number"},
        {"<</Length -4>>stream\nnegative\nendstream", "negative"},
        {"<</Length 4>>stream\nno end at all", nullptr},
    };
    for (const auto& c : cases) {
        // Object 6 holds 16, the exact size of "from a reference", for the case whose Length is a
        // reference.
        auto doc = pdftest::Loose(std::string(kCatalog) + "5 0 obj " + c.object +
                                  " endobj\n6 0 obj 16 endobj\n");
        ASSERT_TRUE(doc) << c.object;
        const Value v = doc->Get(5);
        if (!c.data) {
            EXPECT_TRUE(v.IsNull()) << c.object;
            continue;
        }
        ASSERT_TRUE(v.AsStream()) << c.object;
        EXPECT_EQ(v.AsStream()->Data, c.data) << c.object;
    }
}

TEST(Objects, WrongLengthsInAFileAreRepaired) {
    Doc doc = pdftest::OpenFixture("wrong_length.pdf");
    auto pages = doc.Pages();
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    // The full stream is compared, so a byte too few or a line end too many would show.
    EXPECT_EQ(pdftest::ContentOf(doc, (*pages)[0].Dict),
              "BT /F1 24 Tf 72 700 Td (Short length) Tj ET");
    EXPECT_EQ(pdftest::ContentOf(doc, (*pages)[1].Dict),
              "BT /F1 24 Tf 72 700 Td (Own length) Tj ET");
}

TEST(Objects, AHeaderOfAnotherNumberReadsAsNull) {
    Doc doc = pdftest::OpenFixture("misnumbered.pdf");
    // An object found under another number is not handed out in place of the one asked for; its
    // neighbour 31 still reads.
    EXPECT_TRUE(doc.Get(30).IsNull());
    EXPECT_EQ(Show(doc.Get(31)), "<</Marker (thirty-one)>>");
}

TEST(Objects, ReferenceChainsEndAfter19Lookups) {
    // The two files stand on either side of the limit: a chain of 19 still reaches its value, one
    // of 20 gives null.
    for (const auto& [name, want] :
         {std::pair{"chain19.pdf", "42"}, std::pair{"chain20.pdf", "null"}}) {
        Doc doc = pdftest::OpenFixture(name);
        const Value root = doc.Resolve(doc.Trailer.Get("Root"));
        ASSERT_TRUE(root.As<Dict>()) << name;
        EXPECT_EQ(Show(doc.Resolve(root.As<Dict>()->Get("Test"))), want) << name;
    }
}

TEST(Objects, ReferenceCyclesReadAsNull) {
    auto doc =
        pdftest::Loose(std::string(kCatalog) + "5 0 obj 6 0 R endobj\n6 0 obj 5 0 R endobj\n");
    ASSERT_TRUE(doc);
    // Objects 5 and 6 refer to each other, so only the limit on lookups ends this.
    EXPECT_TRUE(doc->Resolve(Ref{5, 0}).IsNull());
    // The fallback comes back when the reference leads to no number; -7 cannot be mistaken for a
    // default of zero.
    EXPECT_EQ(doc->intOf(Ref{5, 0}, -7), -7);
    EXPECT_TRUE(doc->Get(99).IsNull());
}

TEST(Objects, ObjectStreamsKeepTheirSlots) {
    // The header "10 0 11 4 " is ten bytes long, so First is 10. Object 10 starts at offset 0 from
    // there and object 11 at offset 4, after "(a) ".
    const std::string body = "10 0 11 4 (a) <</K 1>>";
    // A First of 0 or past the end of the data gives no slots, and neither does a count of
    // 1000001. A count of 9 gives the two members that the header really lists, and a count of 1
    // stops after the first.
    const struct {
        const char* n;
        const char* first;
        size_t slots;
    } cases[] = {
        {"2", "10", 2},       {"0", "10", 0}, {"2", "999", 0}, {"2", "0", 0},
        {"1000001", "10", 0}, {"1", "10", 1}, {"9", "10", 2},
    };
    for (const auto& c : cases) {
        auto doc =
            pdftest::Loose(std::string(kCatalog) + objectStreamObject(7, c.n, c.first, body));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->objectStream(7).size(), c.slots) << c.n << " " << c.first;
    }
    auto doc = pdftest::Loose(std::string(kCatalog) + objectStreamObject(7, "2", "10", body));
    ASSERT_TRUE(doc);
    // The rebuild indexed the members by their headers.
    EXPECT_EQ(Show(doc->Get(10)), "(a)");
    EXPECT_EQ(Show(doc->Get(11)), "<</K 1>>");
}

TEST(Decode, FlateCutHalfWayGivesItsFirstHalf) {
    std::string text;
    // The multiplication scatters the numbers, so the text does not shrink to almost nothing and
    // half of the packed data stands for a good part of it. The product stays far below the int
    // limit for the 20,000 or so lines needed.
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + "\n";
    const std::string packed = deflate(text);
    Doc doc = *pdftest::Loose(kCatalog);
    auto half = doc.Decode(
        *NewStream(Dict{{"Filter", Name{"FlateDecode"}}}, packed.substr(0, packed.size() / 2)));
    ASSERT_TRUE(half);
    // Half the packed bytes need not give exactly half the text, hence the loose bound of a third.
    // The last check is the strict one: what came out must be a true beginning of the text.
    EXPECT_GT(half->size(), text.size() / 3);
    EXPECT_LT(half->size(), text.size());
    EXPECT_EQ(text.substr(0, half->size()), *half);
}

TEST(Decode, Filters) {
    Doc doc = *pdftest::Loose(kCatalog);
    const std::string plain = "BT (text) Tj ET";
    // Filters run in array order, and an entry that is no name, such as the 5, is passed over: the
    // data packed twice is unpacked twice. One unsupported filter fails the whole decode, even
    // after another filter has worked. A null filter leaves the data as it is.
    const struct {
        Value filter;
        std::string data;
        const char* want;  // the decoded text, or "error: ..."
    } cases[] = {
        {Value(), plain, "BT (text) Tj ET"},
        {Name{"FlateDecode"}, deflate(plain), "BT (text) Tj ET"},
        {Name{"Fl"}, deflate(plain), "BT (text) Tj ET"},
        {Array{Name{"FlateDecode"}, num(5), Name{"FlateDecode"}}, deflate(deflate(plain)),
         "BT (text) Tj ET"},
        {Name{"DCTDecode"}, plain, "error: unsupported filter DCTDecode"},
        {Array{Name{"FlateDecode"}, Name{"LZWDecode"}}, deflate(plain),
         "error: unsupported filter LZWDecode"},
    };
    for (const auto& c : cases) {
        Dict d;
        d.Set("Filter", c.filter);
        auto out = doc.Decode(*NewStream(d, c.data));
        EXPECT_EQ(out ? *out : "error: " + out.error().Message(), c.want) << Show(c.filter);
    }
    // Data that is wrong from its first byte is an error, unlike the cut stream above, which gives
    // what could be read.
    auto broken = doc.Decode(*NewStream(Dict{{"Filter", Name{"FlateDecode"}}}, "not zlib data"));
    EXPECT_FALSE(broken);
}

TEST(Decode, JpegPicturesAreNotDecoded) {
    Doc doc = pdftest::OpenFixture("img_pic_rgb_jpg.pdf");
    auto pages = doc.Pages();
    ASSERT_TRUE(pages);
    // This holds the Resources dictionary of the page; the XObject dictionary is taken from it on
    // the next line.
    const Value xobjects = doc.Resolve((*pages)[0].Dict.Get("Resources"));
    const Value images = doc.Resolve(xobjects.As<Dict>()->Get("XObject"));
    // Takes the first entry, so the test does not depend on the name the picture has in the file.
    const Value image = doc.Resolve(images.As<Dict>()->Entries().front().second);
    ASSERT_TRUE(image.AsStream());
    auto out = doc.Decode(*image.AsStream());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), "unsupported filter DCTDecode");
}

TEST(Decode, PngPicturesDecodeToTheirPixels) {
    for (const auto& [pdf, raw] : {std::pair{"img_pic_rgb_png.pdf", "pic_rgb.raw"},
                                   std::pair{"img_pic_grey_png.pdf", "pic_grey.raw"}}) {
        Doc doc = pdftest::OpenFixture(pdf);
        auto pages = doc.Pages();
        ASSERT_TRUE(pages);
        const Value res = doc.Resolve((*pages)[0].Dict.Get("Resources"));
        const Value images = doc.Resolve(res.As<Dict>()->Get("XObject"));
        const Value image = doc.Resolve(images.As<Dict>()->Entries().front().second);
        ASSERT_TRUE(image.AsStream()) << pdf;
        auto pixels = doc.Decode(*image.AsStream());
        ASSERT_TRUE(pixels) << pdf;
        // The pixels must match the raw file byte for byte, so a row tag left in the data would
        // fail.
        EXPECT_EQ(*pixels, *core::ReadFile(pdftest::Fixture(raw))) << pdf;
    }
}

TEST(Decode, PngRowTypes) {
    // Two colours of 8 bits, two columns: rows of 4 bytes, pixels of 2.
    const PredictorParams p{12, 2, 8, 2};
    const std::string rows = bytesOf({0, 10, 20, 30, 40,   // None
                                      1, 1,  2,  3,  4,    // Sub
                                      2, 5,  5,  5,  250,  // Up
                                      3, 1,  1,  1,  1,    // Average
                                      4, 2,  2,  2,  2,    // Paeth
                                      7, 9,  8,  7,  6,    // unknown: as it is
                                      4, 1});              // a partial row: dropped
    auto out = unpredict(rows, p);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytesOf({10, 20, 30, 40, 1, 2, 4, 6, 6, 7, 9, 0,
                             4,  4,  7,  3,  6, 6, 9, 8, 9, 8, 7, 6}));
    // Average adds without overflow: (119 + 250) / 2.
    auto avg = unpredict(bytesOf({0, 250, 250, 3, 250, 0}), PredictorParams{15, 1, 8, 2});
    ASSERT_TRUE(avg);
    EXPECT_EQ(*avg, bytesOf({250, 250, 119, 184}));
}

TEST(Decode, TiffPredictor) {
    // Rows are 3 columns of 2 colours, six bytes with no tag, and each byte adds the one two
    // places before it. The sum starts again at each row, so 10 and 20 stay, and 255 + 11 wraps to
    // 10. The lone 7 at the end is kept, where the PNG rows drop a partial row.
    auto out = unpredict(bytesOf({1, 2, 3, 4, 5, 6, 10, 20, 1, 1, 255, 1, 7}),
                         PredictorParams{2, 2, 8, 3});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytesOf({1, 2, 4, 6, 9, 12, 10, 20, 11, 21, 10, 22, 7}));
}

TEST(Decode, PredictorErrors) {
    const struct {
        PredictorParams p;
        const char* want;
    } cases[] = {
        {{2, 1, 16, 4}, "unsupported predictor"},   {{12, 1, 8, 0}, "PDF syntax error"},
        {{12, 9, 8, 4}, "PDF syntax error"},        {{12, 1, 3, 4}, "PDF syntax error"},
        {{12, 1, 8, 16777217}, "PDF syntax error"},
    };
    for (const auto& c : cases) {
        auto out = unpredict("abcdefgh", c.p);
        ASSERT_FALSE(out) << c.want;
        EXPECT_EQ(out.error().Message(), c.want);
    }
    // Predictor 1 means no prediction: the data passes through and the other parameters,
    // impossible as they are, are not checked.
    EXPECT_EQ(*unpredict("abc", PredictorParams{1, 99, 99, 0}), "abc");
}
