// The page tree: pages in reading order with their inherited attributes.
#include "doctools/doc.h"

namespace doctools {

namespace {

constexpr int kMaxTreeDepth = 60;
// Past this many pages no further node is visited.
constexpr size_t kMaxPages = 100000;
// The attributes a page takes from its ancestors when it lacks them.
constexpr const char* kInheritable[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

}  // namespace

core::Result<std::vector<Page>> Doc::Pages() {
    const Value root = Resolve(Trailer.Get("Root"));
    const Dict* catalog = root.As<Dict>();
    if (!catalog) return core::Fail(ErrNotPDF());
    std::vector<Page> pages;
    std::unordered_set<int64_t> visited;
    walk(catalog->Get("Pages"), Dict(), 0, pages, visited);
    if (pages.empty()) return core::Fail("this PDF has no pages");
    return pages;
}

// One node of the page tree: an inner node's kids in order, or a page. A
// node reached again (a loop, or a page listed twice) is skipped.
void Doc::walk(const Value& node, const Dict& inherited, int depth, std::vector<Page>& pages,
               std::unordered_set<int64_t>& visited) {
    doctools::Ref ref;
    if (const doctools::Ref* r = node.As<doctools::Ref>()) {
        if (!visited.insert(r->Num).second) return;
        ref = *r;
    }
    const Value v = Resolve(node);
    const Dict* d = v.As<Dict>();
    if (!d || depth > kMaxTreeDepth || pages.size() > kMaxPages) return;
    Dict attrs = inherited;
    for (const char* key : kInheritable) {
        if (d->Has(key)) attrs.Set(key, d->Get(key));
    }
    const Value kids = Resolve(d->Get("Kids"));
    if (kids.As<Array>() && !d->IsName("Type", "Page")) {
        for (const Value& kid : *kids.As<Array>()) walk(kid, attrs, depth + 1, pages, visited);
        return;
    }
    const bool page = d->IsName("Type", "Page") ||
                      (!d->Has("Type") && (d->Has("Contents") || d->Has("MediaBox")));
    if (!page) return;
    Dict own = *d;
    for (const auto& [key, value] : attrs.Entries()) own.Set(key, value);
    pages.push_back({ref, std::move(own)});
}

core::Result<int64_t> PageCount(std::string_view path) {
    auto doc = Open(path);
    if (!doc) return core::Fail(doc.error());
    auto pages = doc->Pages();
    if (!pages) return core::Fail(pages.error());
    return static_cast<int64_t>(pages->size());
}

}  // namespace doctools
