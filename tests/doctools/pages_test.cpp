// The page tree walk.
#include <gtest/gtest.h>

#include "doctools/doc.h"
#include "pdftest.h"
#include "show.h"

using namespace doctools;
using pdftest::Show;

TEST(Pages, LoopingKidsListEachPageOnce) {
    Doc doc = pdftest::OpenFixture("kids_loop.pdf");
    auto pages = doc.Pages();
    ASSERT_TRUE(pages);
    // The walk must both end and keep each page once, in the order of the tree; the object numbers
    // below show which pages it kept.
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ((*pages)[0].Ref.Num, 10);
    EXPECT_EQ((*pages)[1].Ref.Num, 11);
    EXPECT_NE(pdftest::ContentOf(doc, (*pages)[1].Dict).find("Loop kid 2"), std::string::npos);
}

TEST(Pages, AttributesPassDownTheTree) {
    Doc doc = pdftest::OpenFixture("inherit.pdf");
    auto pages = doc.Pages();
    ASSERT_TRUE(pages);
    // The Pages leaf without Kids is no page; the leaf without a Type but
    // with a MediaBox is one.
    ASSERT_EQ(pages->size(), 3u);
    const Dict& first = (*pages)[0].Dict;
    EXPECT_EQ(Show(first.Get("Rotate")), "90");
    // The inherited value is passed down as it stands: the font inside is still a reference and
    // needs the document to be resolved.
    EXPECT_EQ(Show(first.Get("Resources")), "<</Font <</F1 3 0 R>>>>");
    EXPECT_EQ(Show(first.Get("MediaBox")), "[0 0 612 792]");
    // A rotation set nearer to the page wins over the 90 that its neighbours have.
    EXPECT_EQ(Show((*pages)[1].Dict.Get("Rotate")), "180");
    EXPECT_EQ(Show((*pages)[2].Dict.Get("MediaBox")), "[0 0 600 750]");
    EXPECT_EQ(Show((*pages)[2].Dict.Get("Rotate")), "90");
    // The walk accepts this leaf as a page but does not write the absent Type into it.
    EXPECT_FALSE((*pages)[2].Dict.Has("Type"));
}

TEST(Pages, NoPages) {
    // The file itself opens; only the page walk fails, so callers must check both results.
    Doc doc = pdftest::OpenFixture("no_pages.pdf");
    auto pages = doc.Pages();
    ASSERT_FALSE(pages);
    EXPECT_EQ(pages.error().Message(), "this PDF has no pages");
}

TEST(Pages, DirectNodesAndRepeatedWalks) {
    // The page tree and its page stand in the catalogue directly.
    auto doc = pdftest::Loose(
        "1 0 obj <</Type/Catalog/Pages <</Type/Pages/Kids [<</Type/Page/MediaBox [0 0 1 1]>>]>>>> "
        "endobj\n");
    ASSERT_TRUE(doc);
    auto pages = doc->Pages();
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    // A page written directly in the Kids array has no object number, and 0 says so. Code that
    // uses the number as a key must allow for that.
    EXPECT_EQ((*pages)[0].Ref.Num, 0);
    // A second walk must find the page again, so what one walk has visited may not count in the
    // next.
    auto again = doc->Pages();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
}

TEST(Pages, DeepTreesStopAt60Levels) {
    // A chain of 70 inner nodes above one page: the page lies too deep.
    auto chain = [](int levels) {
        // Each inner node is numbered from 100 and has the next number as its only kid. chain(60)
        // makes nodes 100 to 159 and the page 160.
        std::string s = "1 0 obj <</Type/Catalog/Pages 100 0 R>> endobj\n";
        for (int i = 0; i < levels; ++i) {
            s += std::to_string(100 + i) + " 0 obj <</Type/Pages/Kids [" + std::to_string(101 + i) +
                 " 0 R]>> endobj\n";
        }
        return s + std::to_string(100 + levels) + " 0 obj <</Type/Page>> endobj\n";
    };
    auto shallow = pdftest::Loose(chain(60));
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(shallow->Pages());
    auto deep = pdftest::Loose(chain(70));
    ASSERT_TRUE(deep);
    // The page below 70 nodes is never reached, so the walk ends with no pages and reports an
    // error instead of an empty list.
    EXPECT_FALSE(deep->Pages());
}
