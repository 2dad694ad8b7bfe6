/*
 * Builds small ZIP, PNG and PDF inputs and checks the text and pictures that the document readers
 * take out of them. The Office tests go through a fixture that writes an archive under a chosen
 * name in a temporary directory, and that name's extension decides whether its parts are read. The
 * XML and most PDF tests hand strings straight to the extractors, so rules on white space, limits
 * and damaged input are tested apart from file access. Expected strings are exact, blanks and line
 * feeds included, so a change in how pieces are joined shows up here.
 */
#include "server/doctext.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "testutil.h"

using namespace server;

namespace {

// An entry's name and its bytes before packing. The order of a vector of these becomes the order
// in the archive, which matters where the first match or an entry's index counts.
struct Part {
    std::string name;
    std::string data;
};

// Writes a ZIP archive with the given entries, in order, deflated.
void makeZip(const std::string& path, const std::vector<Part>& parts) {
    // The ASSERT macros need a function returning void, hence no result here. A failed one leaves
    // makeZip alone, so the calling test still runs on with the path.
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr) << path;
    for (const auto& p : parts) {
        zip_fileinfo info{};
        // The closing 0 leaves zip64 off for the entry, which is enough while a part stays under 4
        // GiB.
        ASSERT_EQ(zipOpenNewFileInZip64(zf, p.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, 6, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, p.data.data(), static_cast<unsigned>(p.data.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

std::string wordDoc(std::string_view body) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:body>
)" + std::string(body) +
           R"(
  </w:body>
</w:document>)";
}

// The text goes in without XML escaping, so a caller has to write an ampersand or an angle bracket
// as an entity.
std::string para(std::string_view text) {
    return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

std::string slide(int n) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
       xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">
  <p:cSld><p:spTree><p:sp><p:txBody>
    <a:p><a:r><a:t>Slide )" +
           std::to_string(n) + R"(</a:t></a:r></a:p>
  </p:txBody></p:sp></p:spTree></p:cSld>
</p:sld>)";
}

// A PNG of w x h grey pixels, all black.
std::string png(uint32_t w, uint32_t h) {
    // PNG stores integers with the high byte first: 4097 becomes the bytes 00 00 10 01.
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // A chunk's length counts its data alone, while its CRC covers type and data. IEND, with no
    // data, therefore has length 0 and still a CRC over its four letters.
    auto chunk = [&](std::string_view type, const std::string& data) {
        std::string body = std::string(type) + data;
        uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
    };
    // Thirteen bytes in all: width, height, bit depth 8, colour type 0 for grey, then zeros for
    // the compression, filter and interlace methods.
    std::string ihdr = be32(w) + be32(h) + std::string{8, 0, 0, 0, 0};
    std::string raw(static_cast<size_t>(w + 1) * h, '\0');  // filter byte 0 on every row
    // compressBound gives the most the packed data can need. compress then overwrites packedLen
    // with the real size, and without the resize below the IDAT chunk would carry leftover zeros.
    uLongf packedLen = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedLen, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedLen,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(packedLen);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
           chunk("IEND", "");
}

// A PNG header that declares w x h pixels, with no picture data behind it.
std::string pngHeaderOnly(uint32_t w, uint32_t h) {
    // The offsets used below follow from the layout: 8 bytes of signature, 4 of length, the type
    // at 12, width at 16, height at 20, five single bytes from 24 and the CRC at 29.
    std::string full = png(1, 1);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) full[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    // Made again after the sizes change, since a stale CRC could get the header refused for the
    // wrong reason. It covers 17 bytes from offset 12: four of type and thirteen of data.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(full.data() + 12), 17);
    put(29, static_cast<uint32_t>(crc));
    // The IHDR chunk ends at byte 33, which is 29 plus four bytes of CRC, so cutting there drops
    // IDAT and IEND.
    return full.substr(0, 33);
}

// Gives each test a temporary directory of its own. The name passed to zip is part of the test,
// because officeText and officeThumbnail go by the extension as well as by the contents.
class DocText : public ::testing::Test {
  protected:
    std::string zip(std::string_view name, const std::vector<Part>& parts) {
        std::string path = dir_.Join(name);
        makeZip(path, parts);
        return path;
    }
    testutil::TempDir dir_;
};

// Case does not matter, but the extension must belong to the last path component: a folder called
// d.docx does not count, nor does a file named docx without a dot. The macro-enabled types are
// left out on purpose of the rule.
TEST(OfficeTypes, OnlyTheSixTextBearingExtensionsCount) {
    struct Case {
        const char* path;
        bool office;
    };
    const Case cases[] = {
        {"C:\\a\\report.docx", true},
        {"C:\\a\\REPORT.DOCX", true},
        {"sheet.xlsx", true},
        {"deck.pptx", true},
        {"x.odt", true},
        {"x.ods", true},
        {"x.odp", true},
        {"macro.docm", false},
        {"macro.xlsm", false},
        {"macro.pptm", false},
        {"docx", false},
        {"C:\\d.docx\\file", false},
        {"C:\\a\\paper.pdf", false},
        {"archive.zip", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOfficeZip(c.path), c.office) << c.path;
}

// The paragraph in a cell ends its line and two blanks follow, so those after B land in front of
// x. A tab becomes one blank, a break a line feed, and the empty paragraph after Title leaves no
// blank line.
TEST_F(DocText, WordTableRowsEndEachCellLineThenTwoBlanks) {
    std::string body = para("Title") + "<w:p/>\n" +
                       R"(<w:tbl>
      <w:tr>
        <w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc>
        <w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc>
      </w:tr>
    </w:tbl>
    <w:p><w:r><w:t>x</w:t><w:t xml:space="preserve"> </w:t><w:t>y</w:t><w:tab/><w:t>z</w:t><w:br/><w:t>Tom &amp; Jerry</w:t></w:r></w:p>)";
    auto path = zip("table.docx",
                    {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", wordDoc(body)}});
    EXPECT_EQ(officeText(path, 10000), "Title\nA\n  B\n  x y z\nTom & Jerry");
}

// Slides go by number, neither by their place in the archive nor by name, where slide10 would come
// before slide2. The word rels would turn up in the result if a relation part were taken for a
// slide.
TEST_F(DocText, PresentationGivesItsFirstThreeSlidesInOrder) {
    std::vector<Part> parts{{"ppt/presentation.xml", "<p:presentation/>"}};
    // Stored out of order, with the slides' relation parts among them.
    for (int n : {10, 3, 12, 1, 11, 2, 9, 4, 8, 5, 7, 6}) {
        parts.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml", slide(n)});
        parts.push_back({"ppt/slides/_rels/slide" + std::to_string(n) + ".xml.rels",
                         "<Relationships><r>rels</r></Relationships>"});
    }
    auto path = zip("deck.pptx", parts);
    EXPECT_EQ(officeText(path, 10000), "Slide 1\nSlide 2\nSlide 3");
}

// The sheet refers to string 1 before string 0 and also holds 42. Neither shows in the result, so
// the text comes from the string table alone, with the runs of one entry joined: Ap and ple give
// Apple.
TEST_F(DocText, WorkbookGivesItsSharedStringsInTableOrder) {
    auto path = zip(
        "book.xlsx",
        {{"xl/worksheets/sheet1.xml",
          R"(<worksheet><sheetData><row><c t="s"><v>1</v></c><c t="s"><v>0</v></c><c><v>42</v></c></row></sheetData></worksheet>)"},
         {"xl/sharedStrings.xml",
          R"(<?xml version="1.0"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2">
  <si><t>Zebra</t></si>
  <si><r><t>Ap</t></r><r><t>ple</t></r></si>
</sst>)"}});
    EXPECT_EQ(officeText(path, 10000), "Zebra\nApple");
}

TEST_F(DocText, OpenDocumentHeadingsParagraphsAndCells) {
    auto path = zip("sheet.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                  {"content.xml", R"(<office:document-content
    xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
    xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
    xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0">
  <office:body>
    <text:h>Head</text:h>
    <table:table><table:table-row>
      <table:table-cell><text:p>1</text:p></table:table-cell>
      <table:table-cell><text:p>two<text:s/>words</text:p></table:table-cell>
    </table:table-row></table:table>
  </office:body>
</office:document-content>)"}});
    EXPECT_EQ(officeText(path, 10000), "Head\n1\n  two words");
}

// With max 6 the cut leaves abcd and two blanks, and trimming takes the blanks. With max 11 it
// falls just after the first line feed, which is trimmed too, leaving ten characters.
TEST_F(DocText, TextIsCutToMaxThenTrimmed) {
    auto path =
        zip("long.docx",
            {{"word/document.xml", wordDoc(para("abcd  efgh") + para("ijkl") + para("mnop"))}});
    EXPECT_EQ(officeText(path, 6), "abcd");
    EXPECT_EQ(officeText(path, 11), "abcd  efgh");
    EXPECT_EQ(officeText(path, 1000), "abcd  efgh\nijkl\nmnop");
}

// The same two parts are stored under several names, so the name alone makes macro.docm and docx
// fail where plain.docx works. In empty.docx the text sits in a part of another name and is not
// found.
TEST_F(DocText, RefusedAndBrokenFilesGiveNothing) {
    const std::string doc = wordDoc(para("secret"));
    const std::string thumb = png(4, 4);
    std::vector<Part> parts{{"word/document.xml", doc}, {"docProps/thumbnail.png", thumb}};
    auto macro = zip("macro.docm", parts);
    auto plain = zip("plain.docx", parts);
    auto noExt = zip("docx", parts);
    auto notZip = dir_.WriteFile("fake.docx", "PK but not an archive at all");
    auto noPart = zip("empty.docx", {{"word/other.xml", doc}});

    EXPECT_EQ(officeText(plain, 100), "secret");  // the same parts, read when the type allows
    EXPECT_TRUE(officeThumbnail(plain));
    for (const auto& path : {macro, noExt, notZip, noPart, dir_.Join("missing.docx")}) {
        EXPECT_EQ(officeText(path, 100), "") << path;
    }
    for (const auto& path : {macro, noExt, notZip, dir_.Join("missing.docx")}) {
        EXPECT_FALSE(officeThumbnail(path)) << path;
    }
}

// xmlText appends to its output and does not trim, so line feeds at the end belong to the expected
// text. In the case with the wrong end tag, the open paragraph two still gets its line feed and
// three is not reached.
TEST(XmlText, TextRulesAndEntities) {
    struct Case {
        const char* xml;
        const char* text;  // as appended, before any trimming
    };
    const Case cases[] = {
        // Line feeds and tabs inside text become blanks, carriage returns go.
        {"<p>a\tb\r\nc</p>", "a b c\n"},
        // White space alone is text unless it holds a line end.
        {"<p><t>a</t><t> </t><t>b</t></p>\n  <p>c</p>", "a b\nc\n"},
        // An empty paragraph adds no line; a break inside one does.
        {"<p></p><p>x<br/>y</p>", "x\ny\n"},
        // Predefined and numeric entities are expanded, others kept as written.
        {"<p>&lt;a&gt; &#65;&#x42; &unknown;</p>", "<a> AB &unknown;\n"},
        // Declared entities are never expanded.
        {"<!DOCTYPE d [<!ENTITY boom \"BOOM\">]><p>x&boom;</p>", "x&boom;\n"},
        // A part that breaks off keeps what came before.
        {"<p>one</p><p>two</q><p>three</p>", "one\ntwo\n"},
        {"<p>x<![CDATA[<y>]]></p>", "x<y>\n"},
        {"not xml at all", "not xml at all"},
    };
    for (const auto& c : cases) {
        std::string out;
        xmlText(c.xml, out, 1000);
        EXPECT_EQ(out, c.text) << c.xml;
    }
}

// A part nested far deeper than any thread's stack would allow a recursive
// walk is read to its end, each element ended on the way out.
TEST(XmlText, DeepNestingCostsNoStack) {
    // Of the 100,000 end tags just the innermost adds a line feed; the others close paragraphs
    // with no new text since the last line end.
    constexpr int kDepth = 100000;
    std::string xml;
    for (int i = 0; i < kDepth; ++i) xml += "<p>";
    xml += "deep";
    for (int i = 0; i < kDepth; ++i) xml += "</p>";
    std::string out;
    xmlText(xml, out, 1000);
    EXPECT_EQ(out, "deep\n");
}

// Only a part's first tags are parsed: text after them adds nothing, however
// much room the text has left.
TEST(XmlText, OnlyAPartsFirstTagsAreRead) {
    // Half the tag limit stands before early and half after it, so early falls inside the limit
    // and late beyond it.
    std::string empties;
    for (size_t i = 0; i < kXmlMaxTags / 2; ++i) empties += "<b/>";
    const std::string xml = empties + "<p>early</p>" + empties + "<p>late</p>";
    std::string out;
    xmlText(xml, out, 100000);
    EXPECT_EQ(out, "early\n");
}

// The entry is 4096 bytes longer than eight mebibytes. Reading it succeeds with the first
// kZipEntryMax bytes instead of failing, and the next entry still reads properly after one that
// was cut short.
TEST_F(DocText, AnEntryIsReadUpToEightMebibytes) {
    const std::string big((size_t{8} << 20) + 4096, 'a');
    auto path = zip("big.zip", {{"big.txt", big}, {"small.txt", "tiny"}});
    auto r = platform::ZipReader::Open(path);
    ASSERT_TRUE(r) << r.error().Message();
    // The reader is moved out of r, so from here on the archive is reached through parts.
    ReaderParts parts(std::move(*r));
    auto first = readZipEntry(parts, 0);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(first->size(), kZipEntryMax);
    EXPECT_EQ(*first, big.substr(0, kZipEntryMax));
    auto second = readZipEntry(parts, 1);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(*second, "tiny");
}

// The entry name matches whatever its case, and the grey PNG comes back with four channels: 8 x 6
// pixels make 192 bytes.
TEST_F(DocText, ThumbnailIsTheFirstStoredPicture) {
    auto good = zip("good.docx", {{"word/document.xml", wordDoc(para("x"))},
                                  {"docProps/Thumbnail.PNG", png(8, 6)}});
    auto pic = officeThumbnail(good);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->W, 8);
    EXPECT_EQ(pic->H, 6);
    EXPECT_EQ(pic->Chan, 4);
    EXPECT_EQ(pic->Pix.size(), size_t{8 * 6 * 4});

    auto odp = zip("slides.odp", {{"Thumbnails/thumbnail.png", png(3, 2)}});
    ASSERT_TRUE(officeThumbnail(odp));
    EXPECT_EQ(officeThumbnail(odp)->W, 3);

    // A broken first candidate ends the search: later ones are not tried.
    auto broken = zip("broken.pptx", {{"docProps/thumbnail.jpeg", "\xFF\xD8\xFF not a jpeg"},
                                      {"docProps/thumbnail.png", png(8, 6)}});
    EXPECT_FALSE(officeThumbnail(broken));
    auto none = zip("none.xlsx", {{"xl/sharedStrings.xml", "<sst/>"}});
    EXPECT_FALSE(officeThumbnail(none));
}

TEST_F(DocText, OversizedThumbnailIsRefusedBeforeDecoding) {
    // 4097 x 1 decodes fine on its own: the declared width alone refuses it.
    const std::string wide = png(4097, 1);
    // Shows that the decoder itself takes this picture, so the refusal on the next line must come
    // from the size check.
    ASSERT_TRUE(pictures::simDecodeBytes(wide, true));
    EXPECT_FALSE(decodeThumbnail(wide));
    // A whole picture of this size would have 3.6 billion pixels, so just its header is made. The
    // following lines put the height over the limit by one, then show that a width of exactly 4096
    // is accepted.
    EXPECT_FALSE(decodeThumbnail(pngHeaderOnly(60000, 60000)));
    EXPECT_FALSE(decodeThumbnail(pngHeaderOnly(4096, 4097)));
    EXPECT_TRUE(decodeThumbnail(png(4096, 2)));

    auto path = zip("huge.docx", {{"docProps/thumbnail.png", wide}});
    EXPECT_FALSE(officeThumbnail(path));
}

// Each pair is a stream's dictionary and its bytes, numbered as objects from 1. There is no
// cross-reference table, so the extractor has to find the streams by their keywords. The opening
// line is nine bytes long, which a later test relies on to cut it off.
std::string pdfWith(const std::vector<std::pair<std::string, std::string>>& streams) {
    std::string pdf = "%PDF-1.4\n";
    int n = 1;
    for (const auto& [dict, body] : streams) {
        pdf += std::to_string(n++) + " 0 obj\n" + dict + "\nstream\r\n" + body +
               "\nendstream\nendobj\n";
    }
    return pdf + "%%EOF\n";
}

// Makes a zlib stream, header included, which is the form FlateDecode stands for. As in png, len
// goes in as the room available and comes out as the size used.
std::string deflate(std::string_view text) {
    uLongf len = compressBound(static_cast<uLong>(text.size()));
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len,
             reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
    out.resize(len);
    return out;
}

TEST(PdfText, ContentStreams) {
    // The length given is not the real one: the bodies below run past ten bytes and are still read
    // whole, so the text does not depend on this number.
    const std::string plain = "<< /Length 10 >>";
    struct Case {
        const char* what;
        std::string pdf;
        const char* text;
    };
    // Strings inside one TJ array join directly, while separate Tj operators are parted by a
    // blank. The escape for a line feed and the octal escape each give a blank, so \101 does not
    // come out as the letter A. An unfinished string is kept if endstream follows and dropped if
    // the file simply stops.
    const Case cases[] = {
        {"pieces with a spacing number", pdfWith({{plain, "BT /F1 12 Tf [(Hel) -20 (lo)] TJ ET"}}),
         "Hello"},
        {"separate operators on separate lines",
         pdfWith({{plain, "BT (Hello) Tj\n0 -14 Td (World) Tj ET"}}), "Hello World"},
        {"escapes and nesting",
         pdfWith({{plain, "BT (Nested \\(escaped\\) and (inner) text) Tj (a\\nb\\101c) Tj ET"}}),
         "Nested (escaped) and (inner) text a b c"},
        {"compressed", pdfWith({{"<< /Filter /FlateDecode >>", deflate("BT (Packed text) Tj ET")}}),
         "Packed text"},
        {"bad zlib start", pdfWith({{"<< /Filter /FlateDecode >>", "BT (Raw) Tj ET"}}), ""},
        {"a picture",
         pdfWith({{"<< /Filter /DCTDecode >>", "BT (Hidden) Tj ET"},
                  {"<< /Subtype /Image >>", "BT (Hidden) Tj ET"}}),
         ""},
        {"no text object", pdfWith({{plain, "(Loose) Tj"}}), ""},
        {"glyph codes and non-Latin bytes",
         pdfWith({{plain, "BT (\x01\x02\x03\x04x) Tj (\xC3\xA9\xC3\xA9\xC3\xA9) Tj (ok) Tj ET"}}),
         "ok"},
        {"not a PDF", "%PDX\nstream\nBT (Hello) Tj ET\nendstream", ""},
        {"cut off string", "%PDF-1.7\nstream\nBT (Unfinished string", ""},
        {"string cut off before endstream", pdfWith({{plain, "BT (Open ended"}}), "Open ended"},
    };
    for (const auto& c : cases) EXPECT_EQ(pdfTextOf(c.pdf, 1000), c.text) << c.what;
}

// Streams without text use up the count as well. One more in front makes the stream with text the
// forty-first, and the result is empty.
TEST(PdfText, FortyStreamsAtMost) {
    std::vector<std::pair<std::string, std::string>> streams(39, {"<< >>", "q Q"});
    streams.push_back({"<< >>", "BT (Fortieth) Tj ET"});
    EXPECT_EQ(pdfTextOf(pdfWith(streams), 1000), "Fortieth");
    streams.insert(streams.begin(), {"<< >>", "q Q"});
    EXPECT_EQ(pdfTextOf(pdfWith(streams), 1000), "");
}

// The limit is looked at between strings, not inside them: at max 7 one Word is too short, so a
// second goes in whole and gives nine characters.
TEST(PdfText, StopsOnceMaxIsReached) {
    const auto pdf =
        pdfWith({{"<< >>", "BT (Word) Tj (Word) Tj (Word) Tj ET"}, {"<< >>", "BT (Later) Tj ET"}});
    // The last string added may pass max.
    EXPECT_EQ(pdfTextOf(pdf, 7), "Word Word");
    EXPECT_EQ(pdfTextOf(pdf, 15), "Word Word Word");
    EXPECT_EQ(pdfTextOf(pdf, 1000), "Word Word Word Later");
}

// The padding is a PDF comment as long as the whole part that is read, which pushes the stream
// beyond it. substr(9) removes the second header line.
TEST(PdfText, OnlyTheFirstThreeMebibytesAreRead) {
    std::string pdf = "%PDF-1.4\n% " + std::string(kPdfHeadBytes, 'x') + "\n";
    pdf += pdfWith({{"<< >>", "BT (Late) Tj ET"}}).substr(9);
    EXPECT_EQ(pdfTextOf(pdf, 1000), "");
}

// A file that cannot be opened gives empty text from pdfText but a false result from readHead, so
// a caller of readHead can tell it from an empty file.
TEST_F(DocText, PdfFileIsReadFromDisk) {
    auto path = dir_.WriteFile("hello.pdf", pdfWith({{"<< >>", "BT [(Hel) -20 (lo)] TJ ET"}}));
    EXPECT_EQ(pdfText(path, 1000), "Hello");
    EXPECT_EQ(pdfText(dir_.Join("missing.pdf"), 1000), "");
    auto head = readHead(path, 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, "%PDF");
    EXPECT_FALSE(readHead(dir_.Join("missing.pdf"), 4));
}

}  // namespace
