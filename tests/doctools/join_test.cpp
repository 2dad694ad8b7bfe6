// Joining chosen pages of several documents.
#include "doctools/join.h"

#include <gtest/gtest.h>

#include <deque>

#include "pdftest.h"
#include "show.h"

using namespace doctools;
using pdftest::Show;

namespace {

// A written file read back with its pages.
struct Reread {
    Doc doc;
    std::vector<Page> pages;
};
// Returns nullopt both when the bytes do not parse and when the page walk fails, so one ASSERT in
// a test covers both. The pages are listed before the document is moved into the result, and the
// document travels with them because their dictionaries still hold references that need it to be
// resolved.
std::optional<Reread> reread(const std::string& pdf) {
    auto doc = Parse(pdf);
    if (!doc) return std::nullopt;
    auto pages = doc->Pages();
    if (!pages) return std::nullopt;
    return Reread{std::move(*doc), std::move(*pages)};
}

// The decoded content of every page of a written file.
std::vector<std::string> contents(const std::string& pdf) {
    // A file that does not read back gives one sentence instead of an empty list, so the failed
    // comparison says what happened.
    auto back = reread(pdf);
    if (!back) return {"the file does not read back"};
    std::vector<std::string> out;
    for (const Page& p : back->pages) out.push_back(pdftest::ContentOf(back->doc, p.Dict));
    return out;
}

// The complete content stream of a one-line page. Tests compare it for equality, so every operator
// and space counts, and the text goes in unescaped.
std::string shows(const std::string& text) {
    return "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
}

}  // namespace

TEST(Join, ChosenPagesInTheOrderGiven) {
    Doc doc = pdftest::OpenFixture("gs_text3.pdf");
    // Page indexes count from zero and their order is kept: {2, 0} puts the third page first and
    // the first page second.
    const Part parts[] = {{&doc, std::vector<int64_t>{2, 0}}};
    auto joined = Join(parts);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->Pages, 2);
    pdftest::KeepOutput("join_2_0", joined->Data, 2, {"Base page 3", "Base page 1"});
    auto back = reread(joined->Data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->pages.size(), 2u);
    // Inherited attributes were written into each page.
    EXPECT_TRUE(back->pages[0].Dict.Has("MediaBox"));
    EXPECT_TRUE(back->pages[0].Dict.Has("Resources"));
    // The whole dictionary is compared, so an Info key carried over from the source file would
    // fail here.
    EXPECT_EQ(Show(back->doc.Resolve(back->doc.Trailer.Get("Info"))), "<</Producer (Velmarind)>>");
}

TEST(Join, PageListErrors) {
    Doc doc = pdftest::OpenFixture("gs_text3.pdf");
    Doc none = pdftest::OpenFixture("no_pages.pdf");
    // Indexes count from zero but messages from one: index 5 is reported as page 6 and -1 as page
    // 0. One bad index fails the join even after a valid one. Empty lists fail only when no part
    // adds a page, while a source without pages fails the join although the other part has three.
    const struct {
        std::vector<Part> parts;
        const char* want;
    } cases[] = {
        {{{&doc, std::vector<int64_t>{5}}}, "page 6 does not exist (this PDF has 3 pages)"},
        {{{&doc, std::vector<int64_t>{0, -1}}}, "page 0 does not exist (this PDF has 3 pages)"},
        {{{&doc, std::vector<int64_t>{}}, {&doc, std::vector<int64_t>{}}}, "no pages were chosen"},
        {{}, "no pages were chosen"},
        {{{&doc, std::nullopt}, {&none, std::nullopt}}, "this PDF has no pages"},
    };
    for (const auto& c : cases) {
        auto joined = Join(c.parts);
        ASSERT_FALSE(joined) << c.want;
        EXPECT_EQ(joined.error().Message(), c.want);
    }
}

TEST(Join, AbsentListMeansEveryPageAndEmptyMeansNone) {
    Doc a = pdftest::OpenFixture("gs_text3.pdf");
    Doc b = pdftest::OpenFixture("chain.pdf");
    // The first part is listed with no pages and adds nothing; the second has no list at all and
    // adds its three. The total of 3 therefore comes from the second file alone.
    const Part parts[] = {{&a, std::vector<int64_t>{}}, {&b, std::nullopt}};
    auto joined = Join(parts);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->Pages, 3);
    pdftest::KeepOutput("join_none_all", joined->Data, 3,
                        {"Chain page 1", "Chain page 2 new", "Chain page 3"});
}

TEST(Join, RepeatedPagesBecomeTwoPages) {
    Doc doc = pdftest::OpenFixture("qpdf_objstm.pdf");
    const Part parts[] = {{&doc, std::vector<int64_t>{1, 1}}};
    auto joined = Join(parts);
    ASSERT_TRUE(joined);
    pdftest::KeepOutput("join_repeat", joined->Data, 2, {"Base page 2", "Base page 2"});
    auto back = reread(joined->Data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->pages.size(), 2u);
    // Index 1 was given twice, and each use must get a page object of its own: two entries sharing
    // one number would make a later change to one page show on both.
    EXPECT_NE(back->pages[0].Ref.Num, back->pages[1].Ref.Num);
}

TEST(Join, LinksToPagesNotChosenBecomeNull) {
    Doc doc = pdftest::OpenFixture("annots.pdf");
    const Part parts[] = {{&doc, std::vector<int64_t>{0}}};
    auto joined = Join(parts);
    ASSERT_TRUE(joined);
    pdftest::KeepOutput("join_annots", joined->Data, 1, {"Annot page 1"});
    auto back = reread(joined->Data);
    ASSERT_TRUE(back);
    Doc& doc2 = back->doc;
    const Value annots = doc2.Resolve(back->pages[0].Dict.Get("Annots"));
    ASSERT_TRUE(annots.As<Array>());
    const Value link = doc2.Resolve((*annots.As<Array>())[0]);
    ASSERT_TRUE(link.As<Dict>());
    // The annotation's own page is the copied page; the destination page
    // was not chosen.
    EXPECT_EQ(link.As<Dict>()->Get("P").As<Ref>()->Num, back->pages[0].Ref.Num);
    // The null takes the place of the page reference, so the array keeps both slots and /Fit stays
    // second.
    EXPECT_EQ(Show(link.As<Dict>()->Get("Dest")), "[null /Fit]");
    // Nothing but the page tree stands in the new catalogue.
    EXPECT_EQ(Show(doc2.Resolve(doc2.Trailer.Get("Root"))), "<</Pages 1 0 R/Type /Catalog>>");
}

TEST(Join, MixedProducers) {
    const struct {
        const char* name;
        // No list takes every page of the file. The texts below it name just the chosen pages, in
        // order, with an empty string for a page that shows no text.
        std::optional<std::vector<int64_t>> pages;
        std::vector<std::string> texts;
    } inputs[] = {
        {"gs_text3.pdf", std::nullopt, {"Base page 1", "Base page 2", "Base page 3"}},
        {"qpdf_objstm.pdf", std::vector<int64_t>{2}, {"Base page 3"}},
        {"qpdf_linear.pdf", std::vector<int64_t>{0}, {"Base page 1"}},
        {"qpdf_qdf.pdf", std::vector<int64_t>{1}, {"Base page 2"}},
        {"img_all.pdf", std::nullopt, {"", "", "", "", ""}},
        {"hybrid.pdf", std::nullopt, {"Hybrid page"}},
        {"broken_startxref.pdf", std::vector<int64_t>{1}, {"Broken page 2"}},
        {"wrong_length.pdf", std::nullopt, {"Short length", "Own length"}},
        {"kids_loop.pdf", std::nullopt, {"Loop kid 1", "Loop kid 2"}},
        {"inherit.pdf", std::nullopt, {"Inherit 1", "Inherit 2", "Inherit 3"}},
    };
    // Each part keeps the address of its document. A deque leaves existing elements in place when
    // it grows at the end; a vector could move them and leave the earlier parts with dangling
    // pointers.
    std::deque<Doc> docs;
    std::vector<Part> parts;
    std::vector<std::string> texts;
    for (const auto& in : inputs) {
        docs.push_back(pdftest::OpenFixture(in.name));
        parts.push_back({&docs.back(), in.pages});
        // Texts are appended in the order of the parts, so entry i belongs to page i of the joined
        // file, 20 pages in all.
        texts.insert(texts.end(), in.texts.begin(), in.texts.end());
    }
    auto joined = Join(parts);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->Pages, static_cast<int64_t>(texts.size()));
    pdftest::KeepOutput("join_mixed", joined->Data, static_cast<int>(texts.size()), texts);
    const auto got = contents(joined->Data);
    ASSERT_EQ(got.size(), texts.size());
    // Twelve pages come before this one: 3 + 1 + 1 + 1 + 5 + 1. Index 13 is then the first page of
    // the next file in the table. A new row above these must shift both indexes.
    EXPECT_EQ(got[12], shows("Broken page 2"));
    EXPECT_EQ(got[13], shows("Short length"));
}
