/*
 * Joins chosen pages of several documents into one new PDF. Join reserves the root of a flat page
 * tree, and copyPart hangs each chosen page directly from it. Within a part, val rebuilds values
 * and hands every reference to ref, which numbers the target and queues it; drain then copies the
 * queue until nothing new turns up. The map m ties these steps together, so the chosen pages must
 * be entered in it before the first value is copied.
 */
#include "doctools/join.h"

#include "doctools/lexer.h"

namespace doctools {

namespace {

// Page entries that would tie a copied page to the source document.
bool leftBehind(std::string_view key) {
    // Parent is dropped because copyPart sets a new one, pointing at the root of the joined file.
    return key == "B" || key == "Parent" || key == "StructParents";
}

}  // namespace

Value copier::ref(Ref r) {
    // The map is asked before the page filter below. That is how a link to a chosen page survives
    // although pagesOnly drops pages in general.
    if (auto it = m.find(r.Num); it != m.end()) return it->second;
    const Value v = src.Get(r.Num);
    if (v.IsNull()) return {};
    if (pagesOnly) {
        const Dict* d = v.As<Dict>();
        if (d && (d->IsName("Type", "Page") || d->IsName("Type", "Pages"))) return {};
    }
    // The number is recorded before the object's content is read, so objects that refer to each
    // other in a circle find it in m and are queued once.
    const Ref at = w.alloc();
    m.emplace(r.Num, at);
    queue.push_back(r.Num);
    return at;
}

Value copier::val(const Value& v, int depth) {
    if (depth > kMaxDepth) return {};
    if (const Ref* r = v.As<Ref>()) return ref(*r);
    if (const Dict* d = v.As<Dict>()) {
        std::vector<Dict::Entry> entries;
        entries.reserve(d->size());
        for (const auto& [key, value] : d->Entries())
            entries.emplace_back(key, val(value, depth + 1));
        return Dict(std::move(entries));
    }
    if (const Array* a = v.As<Array>()) {
        std::vector<Value> items;
        items.reserve(a->size());
        for (const Value& item : *a) items.push_back(val(item, depth + 1));
        return Array(std::move(items));
    }
    if (const Stream* s = v.AsStream()) {
        Value dict = val(s->Dict, depth + 1);
        Dict copied = *dict.As<Dict>();
        // Length is written as a direct number taken from the bytes held, replacing whatever the
        // source dictionary had, even a reference.
        copied.Set("Length", num(static_cast<int64_t>(s->Data.size())));
        return std::make_shared<Stream>(Stream{std::move(copied), s->Data, s->Holder});
    }
    return v;
}

void copier::drain() {
    while (!queue.empty()) {
        const int64_t n = queue.back();
        // The number is popped before val runs, since val may push further numbers onto this same
        // queue through ref.
        queue.pop_back();
        const Value from = src.Get(n);
        const Ref at = m.at(n);
        Value copy = val(from, 0);
        if (const StreamPtr* s = copy.As<StreamPtr>(); s && onStream) {
            // The shared pointer is taken out first because copy is moved into the writer before
            // onStream is called.
            const StreamPtr copied = *s;
            w.set(at, std::move(copy));
            onStream(*from.AsStream(), copied, at);
            continue;
        }
        w.set(at, std::move(copy));
    }
}

namespace {

// The chosen indexes of a part, checked against its page count.
core::Result<std::vector<int64_t>> chosen(const Part& part, int64_t count) {
    if (!part.Pages) {
        std::vector<int64_t> all(count);
        for (int64_t i = 0; i < count; ++i) all[i] = i;
        return all;
    }
    for (int64_t i : *part.Pages) {
        if (i < 0 || i >= count) {
            // Indexes count from 0 but the message counts from 1: index 5 of a 5-page document is
            // reported as page 6.
            return core::Fail(core::Format("page %lld does not exist (this PDF has %lld pages)",
                                           static_cast<long long>(i) + 1,
                                           static_cast<long long>(count)));
        }
    }
    return *part.Pages;
}

// Copies the part's chosen pages into w under root; appends their numbers
// to kids.
core::Status copyPart(const Part& part, Writer& w, Ref root, std::vector<Value>& kids) {
    auto pages = part.Doc->Pages();
    if (!pages) return core::Fail(pages.error());
    auto picked = chosen(part, static_cast<int64_t>(pages->size()));
    if (!picked) return core::Fail(picked.error());
    copier c{*part.Doc, w, {}, {}, true, {}};
    // Every chosen page is numbered before anything is copied, so links
    // between chosen pages lead to their copies (to the first of a repeat).
    std::vector<Ref> at;
    at.reserve(picked->size());
    for (int64_t i : *picked) {
        at.push_back(w.alloc());
        const int64_t src = (*pages)[i].Ref.Num;
        if (src > 0) c.m.try_emplace(src, at.back());
    }
    // Page dictionaries are built here and not through the queue, so a repeated page gets a
    // dictionary of its own for each place, while the objects it refers to are shared through m.
    for (size_t k = 0; k < picked->size(); ++k) {
        std::vector<Dict::Entry> entries;
        for (const auto& [key, value] : (*pages)[(*picked)[k]].Dict.Entries()) {
            if (!leftBehind(key)) entries.emplace_back(key, c.val(value, 0));
        }
        Dict page(std::move(entries));
        page.Set("Type", Name{"Page"});
        page.Set("Parent", root);
        w.set(at[k], std::move(page));
        kids.push_back(at[k]);
    }
    c.drain();
    return core::Ok();
}

}  // namespace

core::Result<Joined> Join(std::span<const Part> parts) {
    Writer w;
    // The root is numbered first because every page needs it as Parent, and written last because
    // Kids and Count are known only after all parts.
    const Ref root = w.alloc();
    std::vector<Value> kids;
    for (const Part& part : parts) {
        if (auto st = copyPart(part, w, root, kids); !st) return core::Fail(st.error());
    }
    if (kids.empty()) return core::Fail("no pages were chosen");
    // Counted before the next statement moves kids away.
    const auto count = static_cast<int64_t>(kids.size());
    w.set(root,
          Dict{{"Type", Name{"Pages"}}, {"Kids", Array(std::move(kids))}, {"Count", num(count)}});
    const Ref catalog = w.add(Dict{{"Type", Name{"Catalog"}}, {"Pages", root}});
    const Ref info = w.add(producer());
    auto data = w.Bytes(catalog, info, {});
    if (!data) return core::Fail(data.error());
    return Joined{std::move(*data), count};
}

}  // namespace doctools
