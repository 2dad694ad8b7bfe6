// Opening files: the header, the cross-reference chain, rebuilding damaged
// files, encryption and the file size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "doctools/doc.h"
#include "pdftest.h"
#include "show.h"
#include "testutil.h"

using namespace doctools;
using pdftest::Show;

namespace {

// An empty string stands for a failed page walk, a missing page and a page without readable
// content alike. Tests therefore look for text they know.
std::string pageText(Doc& doc, size_t i) {
    auto pages = doc.Pages();
    if (!pages || i >= pages->size()) return "";
    return pdftest::ContentOf(doc, (*pages)[i].Dict);
}

// A failed walk counts as 0, a number that no test here expects of a good file.
size_t pageCount(Doc& doc) {
    auto pages = doc.Pages();
    return pages ? pages->size() : 0;
}

}  // namespace

TEST(Open, HeaderMustStartWithinTheFirst1024Bytes) {
    // The five bytes of "%PDF-" from offset 1019 end exactly at byte 1024; from 1020 they would
    // run one byte past it.
    Doc late = pdftest::OpenFixture("header_1019.pdf");
    EXPECT_EQ(pageCount(late), 1u);
    auto later = Open(pdftest::Fixture("header_1020.pdf"));
    ASSERT_FALSE(later);
    EXPECT_TRUE(later.error().Is(ErrNotPDF()));
    EXPECT_EQ(later.error().Message(), "this file is not a PDF, or it is damaged");
}

TEST(Open, NewestUpdateWins) {
    Doc doc = pdftest::OpenFixture("chain.pdf");
    // An update is appended and leaves the older versions in the file, so the marker shows which
    // one the lookup chose.
    EXPECT_EQ(Show(doc.Get(30)), "<</Marker (v3)>>");
    EXPECT_TRUE(doc.Get(31).IsNull());
    EXPECT_EQ(pageCount(doc), 3u);
    EXPECT_NE(pageText(doc, 1).find("Chain page 2 new"), std::string::npos);
}

TEST(Open, PrevLoopEndsTheChain) {
    // Object 31 is freed by the newest section: only a chain that was read,
    // not rebuilt, knows it.
    Doc doc = pdftest::OpenFixture("prev_loop.pdf");
    EXPECT_TRUE(doc.Get(31).IsNull());
    EXPECT_EQ(pageCount(doc), 1u);
}

TEST(Open, HybridFileFindsObjectsOfItsStream) {
    Doc doc = pdftest::OpenFixture("hybrid.pdf");
    ASSERT_TRUE(doc.xrefOf(5));
    // Type 2 marks an object kept inside an object stream, so this entry can only have come from a
    // cross-reference stream and not from a classic table.
    EXPECT_EQ(doc.xrefOf(5)->typ, 2);
    EXPECT_EQ(pageText(doc, 0), "BT /F1 24 Tf 72 700 Td (Hybrid page) Tj ET");
}

TEST(Open, DamagedFilesAreRebuilt) {
    const struct {
        const char* name;
        size_t pages;
    } cases[] = {
        {"broken_startxref.pdf", 3},
        {"truncated.pdf", 2},
        {"duplicate_header.pdf", 1},
        {"no_trailer.pdf", 1},
    };
    for (const auto& c : cases) {
        Doc doc = pdftest::OpenFixture(c.name);
        EXPECT_EQ(pageCount(doc), c.pages) << c.name;
    }
    // The damaged file is also compared with what pdfinfo counted, so the 3 in the table does not
    // rest on our own reading alone.
    EXPECT_EQ(pdftest::PdfinfoPages("broken_startxref.pdf"), 3);
    Doc twice = pdftest::OpenFixture("duplicate_header.pdf");
    // When the rebuild meets the same object number twice, the newer object has to win.
    EXPECT_EQ(Show(twice.Get(40)), "<</Marker (new)>>");
}

TEST(Open, RebuildTakesTheLinksOfCrossReferenceStreams) {
    // qpdf's object streams with the startxref gone: the trailer comes
    // from the cross-reference stream, the pages from object streams.
    std::string data = *core::ReadFile(pdftest::Fixture("qpdf_objstm.pdf"));
    // rfind takes the last "startxref", the one that reading starts from. The replacement has the
    // same nine characters, so every other offset in the file stays right and only the link to the
    // cross-reference data is lost.
    data.replace(data.rfind("startxref"), 9, "startxreX");
    auto doc = Parse(std::move(data));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Trailer.Has("ID"));
    EXPECT_EQ(pageCount(*doc), 3u);
    EXPECT_NE(pageText(*doc, 2).find("Base page 3"), std::string::npos);
}

TEST(Open, PageCountsAgreeWithPdfinfo) {
    for (const char* name :
         {"gs_text3.pdf", "qpdf_objstm.pdf", "qpdf_classic.pdf", "qpdf_linear.pdf", "qpdf_qdf.pdf",
          "qpdf_owner.pdf", "img_all.pdf", "chain.pdf", "hybrid.pdf", "broken_startxref.pdf",
          "kids_loop.pdf", "inherit.pdf", "wrong_length.pdf", "annots.pdf", "header_1019.pdf"}) {
        auto doc = Open(pdftest::Fixture(name));
        if (!doc) {
            // The owner-only file is encrypted: pdfinfo reads it, we refuse.
            EXPECT_TRUE(doc.error().Is(ErrEncrypted())) << name;
            continue;
        }
        // PdfinfoPages gives -1 when it knows no count, and pageCount is never negative, so
        // missing facts fail the test instead of passing unseen.
        EXPECT_EQ(static_cast<int>(pageCount(*doc)), pdftest::PdfinfoPages(name)) << name;
    }
}

TEST(Open, EncryptedFilesAreRefused) {
    // The damaged file shows that encryption is still noticed when the file is not in order; the
    // caller gets the same message as for an intact one.
    for (const char* name : {"qpdf_user.pdf", "qpdf_owner.pdf", "encrypted_damaged.pdf"}) {
        auto doc = Open(pdftest::Fixture(name));
        ASSERT_FALSE(doc) << name;
        EXPECT_TRUE(doc.error().Is(ErrEncrypted())) << name;
        EXPECT_EQ(doc.error().Message(),
                  "this PDF is password-protected. Remove the password first, then try again");
    }
}

TEST(Open, NotAPdf) {
    // Text without a header, a header without objects and no bytes at all end in the same error,
    // so a caller has one case to handle.
    for (std::string data : {std::string("just some text"),
                             std::string("%PDF-1.4\nno objects here\n"), std::string()}) {
        auto doc = Parse(data);
        ASSERT_FALSE(doc) << data;
        EXPECT_TRUE(doc.error().Is(ErrNotPDF())) << data;
    }
}

TEST(Open, FileErrorsAndSizeLimit) {
    testutil::TempDir dir;
    auto missing = Open(dir.Join("missing.pdf"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "that file was not found");

    // Sparse files: only the size counts before anything is read.
    const std::string big = dir.Join("big.pdf");
    { std::ofstream(core::PathFromUtf8(big)); }
    // One byte over the limit is the smallest size that must be refused. The file must exist
    // before it can be resized, so the stream above creates it and closes it at the end of its
    // block. As the content is no PDF either, the size message shows which check comes first.
    std::filesystem::resize_file(core::PathFromUtf8(big), kMaxFileBytes + 1);
    auto tooBig = Open(big);
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().Message(), "this PDF is too large for this tool (over 700 MB)");

    auto count = PageCount(pdftest::Fixture("gs_text3.pdf"));
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 3);
    // A file without pages is an error here, not a count of 0.
    EXPECT_FALSE(PageCount(pdftest::Fixture("no_pages.pdf")));
}
