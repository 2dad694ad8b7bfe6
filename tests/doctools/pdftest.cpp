/*
 * Supplies the tests with documents and stores the PDFs they produce. Documents are opened from
 * files under one fixed root or parsed from inline text, and the expected page counts come from a
 * JSON file in the same place. Output goes to a folder below that root, each PDF beside a JSON
 * file of what it should contain. The fixtures must be there before a test asks for them.
 */
#include "pdftest.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"

namespace pdftest {

namespace {
// The path is absolute, so the working directory does not matter. Names are appended directly, so
// the last separator has to stay.
const std::string kRoot = "C:\\vq-pdf\\";
}

std::string Fixture(std::string_view name) {
    return kRoot + std::string(name);
}

int PdfinfoPages(std::string_view name) {
    // The facts are read once, at the first call, and shared by later ones. An unreadable or
    // malformed file leaves an empty value, so lookups then end in -1.
    static const core::Json facts = [] {
        auto text = core::ReadFile(Fixture("fixtures.json"));
        auto j = text ? core::ParseJson(*text) : core::Result<core::Json>(core::Json());
        return j ? *j : core::Json();
    }();
    const core::Json* f = core::Member(facts, name);
    const core::Json* pages = f ? core::Member(*f, "pdfinfo_pages") : nullptr;
    return pages && pages->is_number_integer() ? pages->get<int>() : -1;
}

doctools::Doc OpenFixture(std::string_view name) {
    auto doc = doctools::Open(Fixture(name));
    if (!doc) {
        // ADD_FAILURE marks the test as failed but does not leave the function, which has to
        // return a document. The tiny one below lets the test run on without a crash here.
        ADD_FAILURE() << name << ": " << doc.error().Message();
        return *doctools::Parse("%PDF-1.7\n1 0 obj <</Type/Catalog>> endobj");
    }
    return std::move(*doc);
}

core::Result<doctools::Doc> Loose(std::string_view objects) {
    return doctools::Parse("%PDF-1.7\n" + std::string(objects));
}

void KeepOutput(std::string_view name, std::string_view pdf, int pages,
                const std::vector<std::string>& texts, const std::vector<std::string>& images) {
    core::Json expect;
    expect["pages"] = pages;
    expect["texts"] = texts;
    // The key is left out when no images are given, so an empty list means "not stated" and not
    // "no images".
    if (!images.empty()) expect["images"] = images;
    const std::string base = kRoot + "out\\" + std::string(name);
    // A failed ASSERT leaves only this function; the calling test is marked as failed but goes on.
    ASSERT_TRUE(core::WriteFile(base + ".pdf", pdf));
    ASSERT_TRUE(core::WriteFile(base + ".json", core::EncodeJson(expect)));
}

std::string ContentOf(doctools::Doc& doc, const doctools::Dict& page) {
    const doctools::Value v = doc.Resolve(page.Get("Contents"));
    const doctools::Stream* s = v.AsStream();
    // Only a single stream is read: a Contents array gives an empty string, as does data that
    // cannot be decoded.
    if (!s) return "";
    auto data = doc.Decode(*s);
    return data ? *data : "";
}

}  // namespace pdftest
