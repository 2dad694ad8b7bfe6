// The program's own PDF reader and writer: a whole file opened, its pages
// walked and decoded, and its pages joined into a new file that must read
// back.
#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "doctools/doc.h"
#include "doctools/join.h"
#include "doctools/scan.h"
#include "targets/targets.h"

namespace {

std::string_view bytesOf(fuzz::Input in) {
    return {reinterpret_cast<const char*>(in.data()), in.size()};
}

// The scan for object headers finds exactly what the pattern it stands for
// finds; checked on small inputs, where the regular expression is cheap.
bool headersMatchThePattern(std::string_view data) {
    if (data.size() > 256) return true;
    static const std::regex pattern(R"((?:^|[\t\n\f\r ])(\d{1,9})[ \t]+(\d{1,5})[ \t]+obj\b)");
    std::vector<doctools::ObjHeader> want;
    const std::string text(data);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        want.push_back({std::stoll((*it)[1].str()), static_cast<size_t>((*it).position(1))});
    }
    const auto got = doctools::objHeaders(data);
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i) {
        same = got[i].num == want[i].num && got[i].off == want[i].off;
    }
    return fuzz::Check(same, "the header scan finds what its pattern finds");
}

}  // namespace

namespace fuzz {

bool PdfParse(Input in) {
    const std::string_view data = bytesOf(in);
    bool ok = headersMatchThePattern(data);
    auto doc = doctools::Parse(std::string(data));
    if (!doc) {
        return Check(doc.error().Is(doctools::ErrNotPDF()) ||
                         doc.error().Is(doctools::ErrEncrypted()),
                     "Parse fails only with its own errors") &&
               ok;
    }
    ok = Check(doc->Trailer.Has("Root"), "a parsed document has a root") && ok;
    ok = Check(!doc->Trailer.Has("Encrypt"), "an encrypted document is refused") && ok;
    // Every object the file names, once each, and once more from the cache.
    for (const auto& h : doctools::objHeaders(data)) {
        const doctools::Value v = doc->Get(h.num);
        ok = Check(doc->Get(h.num).IsNull() == v.IsNull(), "a fetched object stays the same") && ok;
        if (const doctools::Stream* s = v.AsStream()) (void)doc->Decode(*s);
    }
    return ok;
}

bool PdfPages(Input in) {
    auto doc = doctools::Parse(std::string(bytesOf(in)));
    if (!doc) return true;
    auto pages = doc->Pages();
    if (!pages) return true;
    bool ok = Check(pages->size() <= 100001, "at most 100,001 pages");
    std::unordered_set<int64_t> seen;
    for (const doctools::Page& p : *pages) {
        if (p.Ref.Num > 0) ok = Check(seen.insert(p.Ref.Num).second, "each page object once") && ok;
        const doctools::Value content = doc->Resolve(p.Dict.Get("Contents"));
        if (const doctools::Stream* s = content.AsStream()) (void)doc->Decode(*s);
    }
    auto again = doc->Pages();
    return Check(again && again->size() == pages->size(), "the walk gives the same pages again") &&
           ok;
}

bool PdfJoin(Input in) {
    auto doc = doctools::Parse(std::string(bytesOf(in)));
    if (!doc) return true;
    auto pages = doc->Pages();
    if (!pages) return true;
    // The input's length chooses the page list: all, the last page first
    // and every page twice, or one past the end.
    const auto count = static_cast<int64_t>(pages->size());
    doctools::Part part{&*doc, std::nullopt};
    if (in.size() % 3 == 1) {
        part.Pages = std::vector<int64_t>{count - 1};
        for (int64_t i = 0; i < count; ++i) part.Pages->insert(part.Pages->end(), {i, i});
    } else if (in.size() % 3 == 2) {
        part.Pages = std::vector<int64_t>{count};
    }
    const doctools::Part parts[] = {part};
    auto joined = doctools::Join(parts);
    if (in.size() % 3 == 2) return Check(!joined, "a page past the end is refused");
    if (!joined) return true;  // a file of 4 GiB or more
    bool ok = Check(joined->Data.starts_with("%PDF-1.5\n") && joined->Data.ends_with("%%EOF\n"),
                    "a written file has its header and end");
    auto back = doctools::Parse(joined->Data);
    ok = Check(bool(back), "a written file opens") && ok;
    if (!back) return false;
    // The walk of any document stops past 100,000 pages.
    auto backPages = back->Pages();
    return Check(
               backPages && int64_t(backPages->size()) == std::min<int64_t>(joined->Pages, 100001),
               "a written file has the pages written") &&
           ok;
}

}  // namespace fuzz
