// What the doctools tests share: the fixture PDFs the ctest step made,
// documents from inline bytes, and the record of every PDF a test writes,
// which doctools_outputs then checks with qpdf and poppler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "doctools/doc.h"

namespace pdftest {

// The path of a fixture made by tests/doctools/make_fixtures.py.
std::string Fixture(std::string_view name);
// The fixture's page count as pdfinfo read it; -1 when pdfinfo could not.
int PdfinfoPages(std::string_view name);
// Opens a fixture; fails the test when it does not open.
doctools::Doc OpenFixture(std::string_view name);
// A document from loose objects with no cross-reference, so Parse
// rebuilds it: "%PDF-1.7" followed by the text.
core::Result<doctools::Doc> Loose(std::string_view objects);

// Keeps a PDF a test wrote, with the page count and each page's text that
// pdfinfo and pdftotext must find, for doctools_outputs; and, when given,
// its images as "pdfimages -list" must list them, one "<type> <width>x<height>
// <color> <enc>" each, in order (such as "image 320x240 rgb jpeg").
void KeepOutput(std::string_view name, std::string_view pdf, int pages,
                const std::vector<std::string>& texts,
                const std::vector<std::string>& images = {});

// The text a page's content stream shows: its decoded data.
std::string ContentOf(doctools::Doc& doc, const doctools::Dict& page);

}  // namespace pdftest
