// Writing values and whole files.
#include "doctools/writer.h"

#include <gtest/gtest.h>

#include "doctools/doc.h"
#include "doctools/lexer.h"
#include "pdftest.h"
#include "platform/crypto.h"
#include "show.h"

using namespace doctools;
using pdftest::Show;

namespace {

// writeValue appends to its target, so each call starts from an empty string.
std::string written(const Value& v) {
    std::string out;
    writeValue(out, v);
    return out;
}

// A writer of one page showing text (a blank page for no text): pages 1,
// font 2, content 3 (when there is text), then the page and the catalogue,
// which is returned.
Ref onePage(Writer& w, const std::string& text) {
    // The number for the page tree is taken first because the page names it as Parent, while the
    // tree itself can only be filled once the page has its own number.
    const Ref pages = w.alloc();
    const Ref font = w.add(
        Dict{{"Type", Name{"Font"}}, {"Subtype", Name{"Type1"}}, {"BaseFont", Name{"Helvetica"}}});
    Dict page{{"Type", Name{"Page"}},
              {"Parent", pages},
              {"MediaBox", Array{num(0), num(0), num(612), num(792)}},
              {"Resources", Dict{{"Font", Dict{{"F1", font}}}}}};
    if (!text.empty()) {
        // The text goes into a literal PDF string as it is, so it must not hold backslashes or
        // unpaired brackets. This object takes number 3 and moves the page to 4 and the catalogue
        // to 5; a blank page has them at 3 and 4.
        page.Set("Contents",
                 w.add(NewStream(Dict{}, "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET")));
    }
    w.set(pages, Dict{{"Type", Name{"Pages"}}, {"Kids", Array{w.add(page)}}, {"Count", num(1)}});
    return w.add(Dict{{"Type", Name{"Catalog"}}, {"Pages", pages}});
}

// The last "startxref" is the one that counts, and 9 is the length of that word. The number after
// it is the byte offset of the cross-reference stream.
int64_t startxref(const std::string& pdf) {
    lexer lx{pdf, pdf.rfind("startxref") + 9};
    lx.skip();
    return uintOf(lx.word());
}

}  // namespace

// Keys come out sorted and references always with generation 0. Number text that PDF does not
// allow, such as an exponent, is written as 0, though Int() reads "1e5" as 100000. A stream inside
// another value becomes null, since PDF allows streams only as objects of their own.
TEST(Writer, Values) {
    const struct {
        Value v;
        const char* want;
    } cases[] = {
        {Dict{{"Type", Name{"Pages"}}, {"Count", num(3)}, {"Kids", Array{Ref{4, 7}}}},
         "<</Count 3/Kids [4 0 R]/Type /Pages>>"},
        {Name{"A B#\xE9/(x)"}, "/A#20B#23#E9#2F#28x#29"},
        {Name{"\x7F!~"}, "/#7F!~"},
        {String{"AB\n\xFF"}, "<41420AFF>"},
        {String{""}, "<>"},
        {Number{"1e5"}, "0"},
        {Number{"."}, "0"},
        {Number{"abc"}, "0"},
        {Number{""}, "0"},
        {Number{"-.5"}, "-.5"},
        {Number{"+3"}, "+3"},
        {Number{"7."}, "7."},
        {Number{"-12.25"}, "-12.25"},
        {Array{num(1), true, false, Value(), Name{"N"}}, "[1 true false null /N]"},
        {Array{}, "[]"},
        {Dict{{"S", NewStream(Dict{}, "data")}, {"Z", Value()}}, "<</S null/Z null>>"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.v), c.want) << Show(c.v);
}

TEST(Writer, ObjectStreamsOf150AndTheCrossReferenceStream) {
    Writer w;
    const Ref catalog = onePage(w, "");
    while (w.objs.size() < 151) w.add(num(static_cast<int64_t>(w.objs.size()) + 1));
    auto pdf = w.Bytes(catalog, Value(), {});
    ASSERT_TRUE(pdf);
    pdftest::KeepOutput("writer_151", *pdf, 1, {});

    auto doc = Parse(*pdf);
    ASSERT_TRUE(doc);
    // No streams: 150 objects fill object stream 152, the last one 153;
    // the cross-reference stream is 154.
    EXPECT_EQ(doc->Trailer.Get("Size").As<Number>()->Text, "155");
    // Each entry takes 1 byte for its type, 4 for an offset or object stream number and 2 for an
    // index. The 4 bytes are what limit a file to 4 GB.
    EXPECT_EQ(Show(doc->Trailer.Get("W")), "[1 4 2]");
    const struct {
        int64_t num, stream, idx;
    } members[] = {{1, 152, 0}, {2, 152, 1}, {150, 152, 149}, {151, 153, 0}};
    for (const auto& m : members) {
        ASSERT_TRUE(doc->xrefOf(m.num)) << m.num;
        // Type 2 marks an object packed in an object stream: off then holds the number of that
        // stream, not a byte offset, and idx the place inside it. Object 151 is the first one past
        // the 150, so it is at index 0 of stream 153.
        EXPECT_EQ(doc->xrefOf(m.num)->typ, 2) << m.num;
        EXPECT_EQ(doc->xrefOf(m.num)->off, m.stream) << m.num;
        EXPECT_EQ(doc->xrefOf(m.num)->idx, m.idx) << m.num;
    }
    EXPECT_EQ(doc->objectStream(152).size(), 150u);
    EXPECT_EQ(doc->objectStream(153).size(), 1u);
    // The filler objects each hold their own number, so a lookup that lands on the wrong member
    // shows here.
    EXPECT_EQ(Show(doc->Get(151)), "151");
    EXPECT_EQ(doc->xrefOf(154)->typ, 1);
    EXPECT_EQ(pdf->substr(startxref(*pdf), 10), "154 0 obj\n");
}

TEST(Writer, HeaderTrailerAndIdentifier) {
    Writer w;
    const Ref catalog = onePage(w, "Identified");
    const Ref info = w.add(producer());
    auto pdf = w.Bytes(catalog, info, {});
    ASSERT_TRUE(pdf);
    pdftest::KeepOutput("writer_info", *pdf, 1, {"Identified"});
    EXPECT_EQ(pdf->substr(0, 15), "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    EXPECT_TRUE(pdf->ends_with("\nstartxref\n" + std::to_string(startxref(*pdf)) + "\n%%EOF\n"));

    auto doc = Parse(*pdf);
    ASSERT_TRUE(doc);
    const Array* id = doc->Trailer.Get("ID").As<Array>();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 2u);
    const std::string first = (*id)[0].As<String>()->Bytes;
    EXPECT_EQ(first, (*id)[1].As<String>()->Bytes);
    // The identifier is the MD5 of all bytes before the cross-reference stream. It cannot cover
    // that stream, because the identifier is stored in it.
    EXPECT_EQ(first, platform::Md5(pdf->substr(0, startxref(*pdf))));
    EXPECT_EQ(Show(doc->Resolve(doc->Trailer.Get("Info"))), "<</Producer (Velmarind)>>");
}

TEST(Writer, StreamsGetTheirLengthAndReplacementsStandIn) {
    Writer w;
    const Ref catalog = onePage(w, "Original");
    // The content is object 3 and claims a wrong length of 999. The writer must put the real
    // length in the file without changing the stored dictionary.
    w.set(Ref{3, 0},
          NewStream(Dict{{"Length", num(999)}}, "BT /F1 24 Tf 72 700 Td (Original) Tj ET"));
    // Replacements are keyed by object number and hold for one call of Bytes only, so the second
    // call below writes the original text again.
    const std::unordered_map<int64_t, Value> replaced{
        {3, NewStream(Dict{}, "BT /F1 24 Tf 72 700 Td (Replaced) Tj ET")}};
    auto pdf = w.Bytes(catalog, Value(), replaced);
    ASSERT_TRUE(pdf);
    pdftest::KeepOutput("writer_replaced", *pdf, 1, {"Replaced"});
    // The writer itself is unchanged.
    EXPECT_EQ(Show(w.objs[2].AsStream()->Dict.Get("Length")), "999");
    auto again = w.Bytes(catalog, Value(), {});
    ASSERT_TRUE(again);
    pdftest::KeepOutput("writer_original", *again, 1, {"Original"});
    // The drawing text is 39 bytes long, and that replaces the 999.
    EXPECT_NE(again->find("/Length 39>>"), std::string::npos);
}

TEST(Writer, RefusesFilesTooLargeForTheirOffsets) {
    Writer w;
    const Ref catalog = onePage(w, "Large");
    w.add(NewStream(Dict{}, std::string(5000, 'x')));
    // The limit is passed in, so the refusal can be tested with a small file: the 5000 bytes of
    // the stream alone exceed 4000. The message names 4 GB whatever the limit is.
    auto pdf = w.bytesWithin(catalog, Value(), {}, 4000);
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().Message(), "the new PDF would reach 4 GB, more than this tool can write");
    // A refused call leaves the writer usable, and the same objects fit within 8000 bytes.
    EXPECT_TRUE(w.bytesWithin(catalog, Value(), {}, 8000));
}
