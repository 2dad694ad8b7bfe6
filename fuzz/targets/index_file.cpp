// The file index's records as they come out of the gzip layer: the index
// file (first byte even) and the build's checkpoint (first byte odd). A
// record the reader accepts writes back to the same bytes (the index) or
// reads back the same (the checkpoint, whose folder map has no order), and
// every query runs on it without leaving its columns. The same bytes are
// read as a change log too, whose whole records write back to the bytes
// they came from.
#include <algorithm>
#include <string>
#include <string_view>

#include "search/format.h"
#include "search/index.h"
#include "targets/targets.h"

namespace fuzz {

namespace {

bool queries(const search::Index& x) {
    const int n = x.Len();
    const int most = std::min(n, 64);
    bool ok = true;
    for (int i = 0; i < most; ++i) {
        std::string path = x.Path(i);
        ok = Check(x.Name(i).size() == x.LowerName(i).size(), "a name and its lower case align") &&
             ok;
        if (i > 0 && !x.IsRoot(i)) {
            const int found = x.Find(path);
            ok = Check(found <= i, "Find gives the first entry of a path") && ok;
        }
        search::Query q;
        q.Text = std::string(x.Name(i)) + " " + path.substr(0, 3);
        auto got = x.Search(q);
        ok = Check(got.Total >= 0 && size_t(got.Total) <= search::kMaxCollected,
                   "the total stays within the cap") &&
             ok;
    }
    search::Query all;
    all.MinSize = -1;
    all.Sort = "size";
    ok = Check(x.Search(all).Results.size() <= 300, "the limit holds") && ok;
    (void)x.Biggest(5, 3);
    (void)x.Forget({x.Roots.empty() ? std::string() : x.Roots[0]});
    return ok;
}

bool changeLog(std::string_view bytes) {
    const search::ChangeLog log = search::DecodeChangeLog(bytes);
    if (!Check(log.Good <= bytes.size(), "a change log's whole records lie in its bytes")) {
        return false;
    }
    std::string again(log.Good > 0 ? search::ChangeLogHeader() : "");
    for (const auto& c : log.Changes) search::EncodeChange(again, c);
    return Check(again == bytes.substr(0, log.Good), "a change log writes back to its bytes");
}

bool sameDraft(const search::Draft& a, const search::Draft& b) {
    return a.Roots == b.Roots && a.Names == b.Names && a.Lower == b.Lower && a.Off == b.Off &&
           a.Parent == b.Parent && a.Size == b.Size && a.Mod == b.Mod && a.Dir == b.Dir &&
           a.Gone == b.Gone;
}

}  // namespace

bool IndexFile(Input in) {
    if (in.empty()) return true;
    const std::string_view bytes(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
    if (!changeLog(bytes)) return false;
    search::StringSource source(bytes);
    if (in[0] % 2 == 0) {
        auto x = search::ReadIndex(source);
        if (!x) return true;
        search::StringSink sink;
        bool ok = Check(search::WriteIndex(sink, *x).has_value(), "an accepted index writes");
        ok = Check(sink.Bytes == bytes, "an accepted index writes back to its bytes") && ok;
        return queries(*x) && ok;
    }
    auto p = search::ReadPartial(source);
    if (!p) return true;
    search::StringSink sink;
    bool ok = Check(search::WritePartial(sink, *p).has_value(), "an accepted checkpoint writes");
    search::StringSource again(sink.Bytes);
    auto back = search::ReadPartial(again);
    if (!Check(back.has_value(), "a written checkpoint reads back")) return false;
    ok = Check(back->Roots == p->Roots && back->Done == p->Done && back->IDs == p->IDs &&
                   back->Skipped == p->Skipped && back->Chunks.size() == p->Chunks.size() &&
                   sameDraft(back->Index, p->Index),
               "a checkpoint reads back the same") &&
         ok;
    return ok;
}

}  // namespace fuzz
