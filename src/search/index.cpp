#include "search/index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include <emmintrin.h>

#include "core/text.h"
#include "fsx/paths.h"

namespace search {

namespace {

constexpr int kScoreExact = 100;
constexpr int kScorePrefix = 50;

bool isSep(char c) {
    return c == '\\' || c == '/';
}

std::string_view trimTrailingSeps(std::string_view s) {
    while (!s.empty() && isSep(s.back())) s.remove_suffix(1);
    return s;
}

// Code points of UTF-8 bytes: every byte that does not continue a sequence.
int codePoints(std::string_view s) {
    int n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// White space as the query splits at it.
bool isSpaceAt(std::string_view s, size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    len = 1;
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    char32_t r = core::DecodeRune(s, i, len);
    return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 ||
           r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// The word of s that starts at or after at (empty when none), at moved past it.
std::string_view nextField(std::string_view s, size_t& at) {
    size_t len;
    while (at < s.size() && isSpaceAt(s, at, len)) at += len;
    const size_t start = at;
    while (at < s.size() && !isSpaceAt(s, at, len)) at += len;
    return s.substr(start, at - start);
}

// s cut to at most max bytes, at the start of a character (bytes that are
// no UTF-8 at all are cut at max).
std::string_view cutAtChar(std::string_view s, size_t max) {
    if (s.size() <= max) return s;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end > 0 ? end : max);
}

// The cut-off of "modified within the last days days": the same clock time
// that many calendar days ago, in local time.
int64_t cutoffFor(int days, const core::Clock& clock) {
    const int64_t now = core::UnixSeconds(clock.Now());
    const int64_t plain = days > 3'000'000 ? INT64_MIN : now - int64_t(days) * 86400;
    std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0) return plain;
#else
    if (!localtime_r(&t, &tm)) return plain;
#endif
    if (days > 3'000'000) return INT64_MIN;
    tm.tm_mday -= days;
    tm.tm_isdst = -1;
    std::time_t back = std::mktime(&tm);
    if (back == static_cast<std::time_t>(-1)) return plain;
    return static_cast<int64_t>(back);
}

const std::unordered_map<std::string_view, const char*>& kinds() {
    static const auto* table = [] {
        auto* m = new std::unordered_map<std::string_view, const char*>();
        const std::pair<const char*, const char*> rows[] = {
            {"image",
             ".jpg .jpeg .png .gif .webp .heic .heif .bmp .tif .tiff .raw .cr2 .nef .arw "
             ".dng .psd .svg .ico"},
            {"video", ".mp4 .mkv .mov .avi .wmv .m4v .webm .flv .3gp .mts .m2ts .ts"},
            {"audio", ".mp3 .wav .flac .m4a .aac .ogg .wma .opus .mid"},
            {"doc",
             ".pdf .doc .docx .xls .xlsx .ppt .pptx .txt .rtf .odt .ods .odp .csv .md "
             ".epub .one"},
            {"archive", ".zip .rar .7z .tar .gz .tgz .bz2 .xz .iso .img .cab"},
            // Later rows win: ".ts" is TypeScript far more often than a
            // transport stream.
            {"code",
             ".js .ts .py .go .java .c .cpp .h .cs .php .rb .rs .html .css .json .xml "
             ".sql .sh .ps1 .bat .kt .swift"},
            {"app", ".exe .msi .msix .appx .msixbundle .apk .dmg"},
        };
        for (const auto& [kind, exts] : rows) {
            std::string_view list = exts;
            while (!list.empty()) {
                size_t sp = list.find(' ');
                std::string_view ext = list.substr(0, sp);
                (*m)[ext] = kind;
                if (sp == std::string_view::npos) break;
                list.remove_prefix(sp + 1);
            }
        }
        return m;
    }();
    return *table;
}

// The extension's position in name: the last "." after the last separator.
size_t extAt(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return dot;
    size_t sep = name.find_last_of("\\/");
    if (sep != std::string_view::npos && sep > dot) return std::string_view::npos;
    return dot;
}

// The parsed words of a query.
struct words {
    std::vector<std::string> name;  // in order; name[0] is w0
    std::vector<std::string> path;
};

words parseWords(std::string_view text) {
    words w;
    for (auto& word : QueryWords(text)) {
        if (word.find_first_of("\\/") != std::string::npos) {
            std::replace(word.begin(), word.end(), '/', '\\');
            size_t b = word.find_first_not_of('\\');
            size_t e = word.find_last_not_of('\\');
            w.path.push_back(b == std::string::npos ? "" : word.substr(b, e - b + 1));
        } else {
            if (word.starts_with("*.")) word.erase(0, 1);
            w.name.push_back(std::move(word));
        }
    }
    return w;
}

// Which path words the lower-case full path of an entry holds, without
// making full paths: a folder's answer is its folder's answer plus the words
// found where its own name joins that folder's path (the folder path's last
// characters, the separator and the name), remembered per folder for the
// query. Parents come before their children, so every chain ends at a root.
class pathWords {
  public:
    pathWords(const Index& x, const std::vector<std::string>& words)
        : x_(x), words_(words), known_(words.empty() ? 0 : size_t(x.Len()), 0) {
        for (const auto& w : words_) longest_ = std::max(longest_, w.size());
    }
    // More words than the memo has bits for are checked on whole paths.
    static constexpr size_t kMaxWords = 7;

    bool all(int i) {
        if (words_.size() > kMaxWords) return allOnPath(i);
        const int32_t parent = (*x_.Parent)[size_t(i)];
        const uint8_t have = parent < 0 ? 0 : folderMask(parent);
        return (have | joinMask(parent, i, have)) == fullMask();
    }

  private:
    uint8_t fullMask() const { return uint8_t((1u << words_.size()) - 1); }

    bool allOnPath(int i) {
        const std::string lp = core::ToLower(x_.Path(i));
        for (const auto& w : words_) {
            if (lp.find(w) == std::string::npos) return false;
        }
        return true;
    }

    // The words found where the entry's name joins its folder's path (or in
    // the whole name of a root): in the name itself, or, for a word holding
    // a separator, across the separator, which needs the folder path's last
    // characters.
    uint8_t joinMask(int32_t folder, int i, uint8_t have) {
        name_.clear();
        core::AppendLower(name_, x_.Name(i));
        bool joined = false;
        uint8_t mask = 0;
        for (size_t k = 0; k < words_.size(); ++k) {
            if (have & (1u << k)) continue;
            const std::string& w = words_[k];
            bool found = name_.find(w) != std::string::npos;
            if (!found && folder >= 0 && w.find('\\') != std::string::npos) {
                if (!joined) {
                    join_.clear();
                    tailOf(folder);
                    if (!join_.empty() && join_.back() != '\\') join_ += '\\';
                    join_ += name_;
                    joined = true;
                }
                found = join_.find(w) != std::string::npos;
            }
            if (found) mask |= uint8_t(1u << k);
        }
        return mask;
    }

    // The last longest_ - 1 (or more) characters of the folder's lower-case
    // path into join_.
    void tailOf(int32_t folder) {
        const size_t want = longest_ > 0 ? longest_ - 1 : 0;
        parts_.clear();
        size_t got = 0;
        for (int32_t cur = folder; cur >= 0 && got <= want; cur = (*x_.Parent)[size_t(cur)]) {
            parts_.push_back(cur);
            got += x_.Name(cur).size() + 1;
        }
        for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) {
            if (!join_.empty() && join_.back() != '\\') join_ += '\\';
            core::AppendLower(join_, x_.Name(*it));
        }
        if (join_.size() > want) join_.erase(0, join_.size() - want);
    }

    uint8_t folderMask(int32_t f) {
        if (known_[size_t(f)]) return uint8_t(known_[size_t(f)] & 0x7F);
        chain_.clear();
        int32_t cur = f;
        while (cur >= 0 && !known_[size_t(cur)]) {
            chain_.push_back(cur);
            cur = (*x_.Parent)[size_t(cur)];
        }
        uint8_t mask = cur >= 0 ? uint8_t(known_[size_t(cur)] & 0x7F) : 0;
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            const int32_t parent = (*x_.Parent)[size_t(*it)];
            mask |= joinMask(parent, *it, mask);
            known_[size_t(*it)] = uint8_t(0x80 | mask);
        }
        return mask;
    }

    const Index& x_;
    const std::vector<std::string>& words_;
    std::vector<uint8_t> known_;  // bit 7: worked out; bits 0-6: the words
    size_t longest_ = 0;
    std::string name_, join_;
    std::vector<int32_t> parts_, chain_;
};

// The first place at or after p where needle starts, or end. Sixteen
// places are tried at once: those whose first and last bytes are the
// needle's, and only they are compared whole (the lower-case column is
// scanned whole for every query, so this loop is the query's cost).
const char* findBytes(const char* p, const char* end, std::string_view needle) {
    const size_t m = needle.size();
    if (size_t(end - p) < m) return end;
    const char* stop = end - m + 1;  // one past the last place the needle fits
    const char* s = p;
    if (m >= 2) {
        const __m128i first = _mm_set1_epi8(needle.front());
        const __m128i last = _mm_set1_epi8(needle.back());
        for (; s + 16 <= stop; s += 16) {
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + m - 1));
            unsigned mask = unsigned(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(f, first), _mm_cmpeq_epi8(l, last))));
            while (mask) {
                const int at = std::countr_zero(mask);
                if (std::memcmp(s + at + 1, needle.data() + 1, m - 2) == 0) return s + at;
                mask &= mask - 1;
            }
        }
    }
    for (; s < stop; ++s) {
        if (*s == needle.front() && std::memcmp(s, needle.data(), m) == 0) return s;
    }
    return end;
}

struct hit {
    int id;
    int score;
};

}  // namespace

// ---- the record ----

Int64Column::Int64Column(const std::vector<int64_t>& values) {
    near_.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const int64_t v = values[i];
        if (fits(v)) {
            near_.push_back(uint32_t(v));
        } else {
            near_.push_back(kFar);
            far_.emplace_back(uint32_t(i), v);
        }
    }
    far_.shrink_to_fit();
}

int64_t Int64Column::far(size_t i) const {
    auto it = std::lower_bound(far_.begin(), far_.end(),
                               std::pair<uint32_t, int64_t>(uint32_t(i), INT64_MIN));
    return it != far_.end() && it->first == i ? it->second : int64_t(kFar);
}

std::vector<int64_t> Int64Column::Values() const {
    std::vector<int64_t> out(near_.size());
    for (size_t i = 0; i < near_.size(); ++i) out[i] = (*this)[i];
    return out;
}

Int64Column Int64Column::WithRoom(size_t extra, Int64Column reuse) const {
    Int64Column c = std::move(reuse);
    c.near_.clear();
    c.far_.clear();
    // Memory taken anew gets a sixteenth to spare, so that a column reused
    // by later copies of a growing record fits them too.
    const size_t want = near_.size() + extra;
    if (c.near_.capacity() < want) c.near_.reserve(want + want / 16);
    c.near_.assign(near_.begin(), near_.end());
    c.far_ = far_;
    return c;
}

void Int64Column::Set(size_t i, int64_t v) {
    auto it = std::lower_bound(far_.begin(), far_.end(),
                               std::pair<uint32_t, int64_t>(uint32_t(i), INT64_MIN));
    const bool listed = it != far_.end() && it->first == i;
    if (fits(v)) {
        near_[i] = uint32_t(v);
        if (listed) far_.erase(it);
    } else {
        near_[i] = kFar;
        if (listed) {
            it->second = v;
        } else {
            far_.insert(it, {uint32_t(i), v});
        }
    }
}

void Int64Column::Append(int64_t v) {
    near_.push_back(fits(v) ? uint32_t(v) : kFar);
    if (!fits(v)) far_.emplace_back(uint32_t(near_.size() - 1), v);
}

size_t Int64Column::MemoryBytes() const {
    return near_.capacity() * sizeof(uint32_t) + far_.capacity() * sizeof(far_[0]);
}

struct Index::lazyLookup {
    std::once_flag once;
    std::unique_ptr<ChildLookup> look;
};

Index::Index() : look_(std::make_shared<lazyLookup>()) {}

Stamp StampNow(const core::Clock& clock) {
    Stamp s;
    s.At = clock.Now();
    s.OffsetMinutes = static_cast<int16_t>(core::LocalOffsetSeconds(s.At) / 60);
    return s;
}

std::string_view Index::Name(int i) const {
    const auto& off = *Off;
    return std::string_view(*Names).substr(off[size_t(i)], off[size_t(i) + 1] - off[size_t(i)]);
}

std::string_view Index::LowerName(int i) const {
    const auto& off = *Off;
    return std::string_view(*Lower).substr(off[size_t(i)], off[size_t(i) + 1] - off[size_t(i)]);
}

std::string Index::Path(int i) const {
    std::vector<int> chain;
    const auto& parent = *Parent;
    // Parents come before their children, so the chain is at most i long.
    for (int cur = i; cur >= 0 && chain.size() <= size_t(i); cur = parent[size_t(cur)]) {
        chain.push_back(cur);
    }
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty() && out.back() != '\\') out += '\\';
        out += Name(*it);
    }
    return out;
}

const ChildLookup& Index::Children() const {
    std::call_once(look_->once, [this] { look_->look = std::make_unique<ChildLookup>(*this); });
    return *look_->look;
}

void Index::FreshLookup() {
    look_ = std::make_shared<lazyLookup>();
}

void Index::SetLookup(ChildLookup look) {
    look_ = std::make_shared<lazyLookup>();
    std::call_once(look_->once,
                   [&] { look_->look = std::make_unique<ChildLookup>(std::move(look)); });
}

int Index::Find(std::string_view path) const {
    if (path.empty() || Len() == 0) return -1;
    std::string_view trimmed = trimTrailingSeps(path);
    size_t sep = trimmed.find_last_of("\\/");
    const std::string last =
        core::ToLower(sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1));
    const std::string want = fsx::Norm(path);
    const ChildLookup& look = Children();

    int best = -1;
    for (const auto& root : look.Roots()) {
        std::string_view rest;
        if (want == root.norm) continue;  // roots are never found
        std::string_view rn = trimTrailingSeps(root.norm);
        if (want.size() <= rn.size() + 1 || !std::string_view(want).starts_with(rn) ||
            want[rn.size()] != '\\') {
            continue;
        }
        rest = std::string_view(want).substr(rn.size() + 1);
        // Every entry whose chain of names spells rest below this root;
        // folders of the same name side by side make more than one.
        std::vector<int32_t> frontier{root.id}, next;
        while (!rest.empty() && !frontier.empty()) {
            size_t cut = rest.find('\\');
            std::string_view elem = rest.substr(0, cut);
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            next.clear();
            for (int32_t f : frontier)
                look.ForEach(f, elem, [&](int32_t id) { next.push_back(id); });
            frontier.swap(next);
        }
        for (int32_t id : frontier) {
            // A live entry wins over gone ones (a file that became a folder
            // is filed again under the same name).
            const bool better = best < 0 || (IsGone(best) && !IsGone(id)) ||
                                (IsGone(best) == IsGone(id) && id < best);
            // The name's own lower case: the column's is cut or padded to
            // the name's length, which "İ" or the Kelvin sign changes.
            if (!better || IsRoot(id) || core::ToLower(Name(id)) != last) continue;
            if (fsx::Norm(Path(id)) == want) best = id;
        }
    }
    return best;
}

bool Index::Has(std::string_view path) const {
    int id = Find(path);
    return id >= 0 && !IsGone(id);
}

IndexPtr Index::Forget(const std::vector<std::string>& paths) const {
    auto y = std::make_shared<Index>(*this);
    std::vector<bool> gone(size_t(Len()), false);
    for (size_t i = 0; i < Gone->size() && i < gone.size(); ++i) gone[i] = (*Gone)[i];
    for (const auto& p : paths) {
        int id = Find(p);
        if (id >= 0) gone[size_t(id)] = true;
    }
    y->Gone = Shared<std::vector<bool>>(std::move(gone));
    return y;
}

// ---- search ----

std::vector<std::string> QueryWords(std::string_view text) {
    const std::string lower = core::ToLower(text);
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < kMaxQueryWords) {
        const std::string_view word = cutAtChar(nextField(lower, at), kMaxQueryWordBytes);
        if (word.empty()) break;
        if (std::find(out.begin(), out.end(), word) == out.end()) out.emplace_back(word);
    }
    return out;
}

core::Json ToJson(const Result& r) {
    core::Json j = core::Json::object();
    j["name"] = r.Name;
    j["path"] = r.Path;
    j["dir"] = r.Dir;
    j["size"] = r.Size;
    j["mod"] = r.Mod;
    j["kind"] = r.Kind;
    return j;
}

Index::Found Index::Search(const Query& q, const core::Clock& clock) const {
    Found found;
    const int n = Len();
    if (n == 0) return found;
    const words w = parseWords(q.Text);
    if (w.name.empty() && w.path.empty() && q.Kind.empty() && q.MinSize == 0 && q.Days == 0) {
        return found;
    }
    const size_t limit = q.Limit >= 1 && q.Limit <= 1000 ? size_t(q.Limit) : 300;
    const bool hasCutoff = q.Days > 0;
    const int64_t cutoff = hasCutoff ? cutoffFor(q.Days, clock) : 0;

    const auto& off = *Off;
    const auto& parent = *Parent;
    const auto& size = *Size;
    const auto& mod = *Mod;
    const std::string_view lower = *Lower;
    pathWords inPath(*this, w.path);
    const bool scored = q.Sort != "size" && q.Sort != "date" && q.Sort != "name";
    std::string ext;

    // Every test but the driving word's, in the order the rules give.
    auto passes = [&](int i) {
        if (parent[size_t(i)] < 0 || IsGone(i)) return false;
        std::string_view lb = LowerName(i);
        for (const auto& word : w.name) {
            if (lb.find(word) == std::string_view::npos) return false;
        }
        if (q.MinSize > 0 && size[size_t(i)] < q.MinSize) return false;
        if (hasCutoff && mod[size_t(i)] < cutoff) return false;
        if (!q.Kind.empty() && q.Kind != KindOf(Name(i), IsDir(i))) return false;
        return w.path.empty() || inPath.all(i);
    };
    auto scoreOf = [&](int i) {
        if (w.name.empty() || !scored) return 0;
        const std::string& w0 = w.name[0];
        std::string_view lb = LowerName(i);
        int s = 0;
        const std::string_view name = Name(i);
        const size_t at = extAt(name);
        ext.clear();
        if (at != std::string_view::npos) core::AppendLower(ext, name.substr(at));
        if (lb == w0 || (lb.ends_with(ext) && lb.substr(0, lb.size() - ext.size()) == w0)) {
            s = kScoreExact;
        } else if (lb.starts_with(w0)) {
            s = kScorePrefix;
        }
        return s - codePoints(lb) / 4;
    };

    std::vector<hit> hits;
    auto take = [&](int i) {
        if (!passes(i)) return true;
        hits.push_back({i, scoreOf(i)});
        return hits.size() < kMaxCollected;
    };

    // With a name word, one pass of the longest over the whole lower-case
    // column finds the candidates; the entry of each match is found by
    // galloping forward over the offsets, since matches come in order.
    const std::string* driver = nullptr;
    for (const auto& word : w.name) {
        if (!driver || word.size() > driver->size()) driver = &word;
    }
    if (driver && !driver->empty()) {
        const char* base = lower.data();
        const char* const end = base + lower.size();
        size_t pos = 0;
        int i = 0;
        while (pos < lower.size()) {
            const char* mb = findBytes(base + pos, end, *driver);
            if (mb == end) break;
            const char* me = mb + driver->size();
            const size_t at = size_t(mb - base);
            // The entry holding at: the last i with off[i] <= at.
            if (off[size_t(i) + 1] <= at) {
                size_t lo = size_t(i) + 1, step = 1, hi = lo + step;
                while (hi < size_t(n) && off[hi] <= at) {
                    lo = hi;
                    step *= 2;
                    hi = lo + step;
                }
                hi = std::min(hi, size_t(n));
                i = int(std::upper_bound(off.begin() + lo, off.begin() + hi, at) - off.begin()) - 1;
            }
            const size_t end = off[size_t(i) + 1];
            if (size_t(me - base) > end) {
                pos = at + 1;  // the match runs into the next name
                continue;
            }
            if (!take(i)) break;
            pos = end;
            ++i;
            if (i >= n) break;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            if (!take(i)) break;
        }
    }

    found.Total = static_cast<int>(hits.size());
    if (q.Sort == "size") {
        std::stable_sort(hits.begin(), hits.end(), [&](const hit& a, const hit& b) {
            return size[size_t(a.id)] > size[size_t(b.id)];
        });
    } else if (q.Sort == "date") {
        std::stable_sort(hits.begin(), hits.end(), [&](const hit& a, const hit& b) {
            return mod[size_t(a.id)] > mod[size_t(b.id)];
        });
    } else if (q.Sort == "name") {
        std::stable_sort(hits.begin(), hits.end(), [&](const hit& a, const hit& b) {
            return LowerName(a.id) < LowerName(b.id);
        });
    } else {
        std::stable_sort(hits.begin(), hits.end(), [&](const hit& a, const hit& b) {
            if (a.score != b.score) return a.score > b.score;
            return mod[size_t(a.id)] > mod[size_t(b.id)];
        });
    }
    if (hits.size() > limit) hits.resize(limit);
    found.Results.reserve(hits.size());
    for (const auto& h : hits) {
        Result r;
        r.Name = Name(h.id);
        r.Path = Path(h.id);
        r.Dir = IsDir(h.id);
        r.Size = size[size_t(h.id)];
        r.Mod = mod[size_t(h.id)];
        r.Kind = KindOf(r.Name, r.Dir);
        r.score = h.score;
        found.Results.push_back(std::move(r));
    }
    return found;
}

// ---- subtree sizes ----

Index::Biggest_ Index::Biggest(int n, int maxDepth) const {
    Biggest_ out;
    const int len = Len();
    if (len == 0 || n <= 0) return out;
    const auto& parent = *Parent;
    std::vector<int64_t> total(size_t(len), 0);
    for (int i = 0; i < len; ++i) {
        if (!IsDir(i) && !IsGone(i)) total[size_t(i)] = (*Size)[size_t(i)];
    }
    for (int i = len - 1; i >= 0; --i) {
        const int32_t p = parent[size_t(i)];
        if (p < 0 || IsGone(i) || total[size_t(i)] == 0) continue;
        total[size_t(p)] += total[size_t(i)];
    }
    // A full 32-bit depth: no chain wraps it, however deep.
    std::vector<int32_t> depth(size_t(len), 0);
    for (int i = 0; i < len; ++i) {
        const int32_t p = parent[size_t(i)];
        if (p >= 0 && !IsGone(i)) depth[size_t(i)] = depth[size_t(p)] + 1;
    }
    std::vector<int> folders, files;
    for (int i = 0; i < len; ++i) {
        if (IsGone(i)) continue;
        if (IsDir(i)) {
            if (depth[size_t(i)] >= 1 && depth[size_t(i)] <= maxDepth) folders.push_back(i);
        } else if (parent[size_t(i)] >= 0) {
            files.push_back(i);
        }
    }
    auto top = [&](std::vector<int>& ids, std::vector<Sized>& rows) {
        auto larger = [&](int a, int b) { return total[size_t(a)] > total[size_t(b)]; };
        const size_t keep = std::min(ids.size(), size_t(n));
        std::partial_sort(ids.begin(), ids.begin() + keep, ids.end(), larger);
        for (size_t k = 0; k < keep; ++k) {
            const int id = ids[k];
            if (total[size_t(id)] <= 0) continue;
            rows.push_back({Path(id), total[size_t(id)], depth[size_t(id)]});
        }
    };
    top(folders, out.Folders);
    top(files, out.Files);
    return out;
}

// ---- the child lookup ----

std::string_view ChildLookup::KeyOf(std::string_view lower) {
    while (!lower.empty() && (lower.back() == '\0' || lower.back() == '.' || lower.back() == ' ')) {
        lower.remove_suffix(1);
    }
    return lower;
}

uint64_t ChildLookup::hashOf(int32_t parent, std::string_view key) {
    // FNV-1a over the parent's bytes and the key, then mixed.
    uint64_t h = 1469598103934665603ULL;
    for (int k = 0; k < 4; ++k) {
        h ^= (uint32_t(parent) >> (8 * k)) & 0xFF;
        h *= 1099511628211ULL;
    }
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return h;
}

std::string_view ChildLookup::lowerOf(int32_t id) const {
    const auto off = *off_;
    return std::string_view(*lower_).substr(off[size_t(id)], off[size_t(id) + 1] - off[size_t(id)]);
}

namespace {
size_t slotsFor(size_t n) {
    size_t cap = 16;
    while (cap < n + n / 4 + 1) cap *= 2;
    return cap;
}
}  // namespace

ChildLookup::ChildLookup(const Index& x) {
    bind(x);
    const int n = x.Len();
    auto base = std::make_shared<table>();
    base->slots.assign(slotsFor(size_t(n)), -1);
    auto roots = std::make_shared<std::vector<Root>>();
    for (int i = 0; i < n; ++i) {
        if ((*parent_)[size_t(i)] < 0) {
            roots->push_back({i, fsx::Norm(x.Name(i))});
        } else {
            insert(*base, i);
        }
    }
    base_ = std::move(base);
    roots_ = std::move(roots);
}

void ChildLookup::bind(const Index& y) {
    lower_ = y.Lower;
    off_ = y.Off;
    parent_ = y.Parent;
}

void ChildLookup::insert(table& t, int32_t id) const {
    const uint64_t mask = t.slots.size() - 1;
    uint64_t s = hashOf((*parent_)[size_t(id)], keyOf(id)) & mask;
    while (t.slots[s] >= 0) s = (s + 1) & mask;
    t.slots[s] = id;
    ++t.used;
}

ChildLookup ChildLookup::For(const Index& y) const {
    ChildLookup c = *this;
    c.bind(y);
    c.mine_.reset();
    return c;
}

void ChildLookup::Add(const Index& y, int32_t id) {
    bind(y);
    // The added table of an earlier record's lookup may be in use by that
    // record's readers: the first Add copies it, and a full one is copied
    // into a larger one.
    const size_t used = extra_ ? extra_->used : 0;
    const bool full = extra_ && (used + 1) * 5 > extra_->slots.size() * 4;
    if (!mine_ || full) {
        auto t = std::make_shared<table>();
        if (extra_ && !full) {
            *t = *extra_;
        } else {
            t->slots.assign(slotsFor(std::max<size_t>(used * 2, 64)), -1);
            if (extra_) {
                for (int32_t old : extra_->slots) {
                    if (old >= 0) insert(*t, old);
                }
            }
        }
        mine_ = t;
        extra_ = std::move(t);
    }
    insert(*mine_, id);
}

size_t ChildLookup::MemoryBytes() const {
    size_t b = base_ ? base_->slots.capacity() * sizeof(int32_t) : 0;
    if (extra_) b += extra_->slots.capacity() * sizeof(int32_t);
    return b;
}

int32_t ChildLookup::Last(int32_t parent, std::string_view lower) const {
    int32_t last = -1;
    ForEach(parent, KeyOf(lower), [&](int32_t id) {
        if (id > last && lowerOf(id) == lower) last = id;
    });
    return last;
}

// ---- kinds and names ----

std::string ExtOf(std::string_view name) {
    size_t at = extAt(name);
    if (at == std::string_view::npos) return "";
    return core::ToLower(name.substr(at));
}

std::string KindOf(std::string_view name, bool dir) {
    if (dir) return "folder";
    const std::string ext = ExtOf(name);
    const auto& table = kinds();
    auto it = table.find(ext);
    return it == table.end() ? "" : it->second;
}

const std::set<std::string, std::less<>>& SkipDirs() {
    static const std::set<std::string, std::less<>> names = {
        "$recycle.bin", "system volume information",
        "winsxs",       "$windows.~bt",
        "$windows.~ws", "node_modules",
        ".git",         "__pycache__",
        "$sysreset",    "config.msi",
        "_cacache",     "npm-cache",
        ".npm",         ".gradle",
        ".nuget",       "velmarind undo",
    };
    return names;
}

std::string RootEntryName(std::string_view root) {
    return std::string(trimTrailingSeps(root)) + "\\";
}

}  // namespace search
