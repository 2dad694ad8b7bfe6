// The file-name index of every indexed root: one record of parallel columns
// (entry i is element i of each), the names back to back with their
// lower-case form at the same offsets, parents before their children. A
// record handed out is never changed: forgetting paths or applying live
// changes makes a new record that shares the columns it leaves alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/timeutil.h"

namespace search {

// An immutable column shared between records; never null.
template <class C>
class Shared {
  public:
    Shared() : p_(empty()) {}
    explicit Shared(C&& c) : p_(std::make_shared<C>(std::move(c))) {}
    const C& operator*() const { return *p_; }
    const C* operator->() const { return p_.get(); }
    bool SameStorage(const Shared& o) const { return p_ == o.p_; }
    // The column, when this is its only holder and the record holding it is
    // about to go (so its memory can be used again); else null.
    C* SoleHolder() const { return p_.use_count() == 1 ? p_.get() : nullptr; }

  private:
    static const std::shared_ptr<C>& empty() {
        static const std::shared_ptr<C> e = std::make_shared<C>();
        return e;
    }
    std::shared_ptr<C> p_;
};

// An append-only column shared between records. Each record sees its own
// length of one buffer; a record appends in place only while no other record
// has appended past its end, into room no record can see yet, so what any
// record sees never changes. Otherwise the append moves to a new buffer
// with room to spare.
template <class T>
class Grown {
  public:
    using View = std::conditional_t<std::is_same_v<T, char>, std::string_view, std::span<const T>>;
    using Store = std::conditional_t<std::is_same_v<T, char>, std::string, std::vector<T>>;

    Grown() = default;
    explicit Grown(Store&& values) : b_(std::make_shared<buffer>(std::move(values))) {
        n_ = b_->store.size();
        b_->claimed = n_;
    }
    View operator*() const { return b_ ? View(b_->store.data(), n_) : View(); }
    struct arrow {
        View v;
        const View* operator->() const { return &v; }
    };
    arrow operator->() const { return {**this}; }
    bool SameStorage(const Grown& o) const { return b_ == o.b_; }
    // The bytes of the buffer, room to spare included.
    size_t MemoryBytes() const { return b_ ? b_->store.size() * sizeof(T) : 0; }

    // For an editor working on its own record.
    void Append(View more) {
        size_t expect = n_;
        if (b_ && n_ + more.size() <= b_->store.size() &&
            b_->claimed.compare_exchange_strong(expect, n_ + more.size())) {
            std::copy(more.begin(), more.end(), b_->store.begin() + std::ptrdiff_t(n_));
            n_ += more.size();
            return;
        }
        const size_t want = n_ + more.size();
        Store next;
        next.resize(want + std::max<size_t>(want / 8, 4096));
        if (b_) std::copy_n(b_->store.begin(), n_, next.begin());
        std::copy(more.begin(), more.end(), next.begin() + std::ptrdiff_t(n_));
        b_ = std::make_shared<buffer>(std::move(next));
        b_->claimed = want;
        n_ = want;
    }
    void Push(T v) { Append(View(&v, 1)); }

  private:
    struct buffer {
        explicit buffer(Store&& s) : store(std::move(s)) {}
        Store store;  // never resized while shared: its size is the room
        std::atomic<size_t> claimed{0};
    };
    std::shared_ptr<buffer> b_;
    size_t n_ = 0;
};

// A column of 64-bit values held in 32 bits each where they fit (nearly
// every size is below 4 GiB and every time in Unix seconds below 2106);
// the others wait beside it in a list sorted by id.
class Int64Column {
  public:
    Int64Column() = default;
    explicit Int64Column(const std::vector<int64_t>& values);
    int64_t operator[](size_t i) const {
        const uint32_t v = near_[i];
        return v != kFar ? int64_t(v) : far(i);
    }
    size_t size() const { return near_.size(); }
    std::vector<int64_t> Values() const;
    bool operator==(const Int64Column& o) const { return near_ == o.near_ && far_ == o.far_; }
    // For an editor: a copy with room for extra more values, so that
    // appending them moves nothing.
    // reuse: a column whose memory the copy takes over.
    Int64Column WithRoom(size_t extra, Int64Column reuse = {}) const;
    void Set(size_t i, int64_t v);
    void Append(int64_t v);
    // The bytes the column takes.
    size_t MemoryBytes() const;

  private:
    static constexpr uint32_t kFar = 0xFFFFFFFF;
    static bool fits(int64_t v) { return v >= 0 && v < int64_t(kFar); }
    int64_t far(size_t i) const;
    std::vector<uint32_t> near_;
    std::vector<std::pair<uint32_t, int64_t>> far_;
};

// A moment with the offset of the zone it was recorded in.
struct Stamp {
    core::Time At{};
    int16_t OffsetMinutes = 0;
};
// Now, with the local offset of this moment.
Stamp StampNow(const core::Clock& clock);

// A search's arguments.
struct Query {
    std::string Text;
    std::string Kind;
    int64_t MinSize = 0;
    int Days = 0;
    std::string Sort;
    int Limit = 0;
};

// A query's words are bounded, so a page of pasted text costs no more than a
// few typed words: far more words than anyone types, each far longer than
// any file name (255 UTF-16 units, at most 765 UTF-8 bytes).
inline constexpr size_t kMaxQueryWords = 32;
inline constexpr size_t kMaxQueryWordBytes = 1024;

// The words of a query's text, as search and the Library take them: lower
// case, cut at white space, each cut to kMaxQueryWordBytes at a character's
// start and kept once (the first time it comes), the first kMaxQueryWords
// of them.
std::vector<std::string> QueryWords(std::string_view text);

// One hit.
struct Result {
    std::string Name;
    std::string Path;
    bool Dir = false;
    int64_t Size = 0;
    int64_t Mod = 0;
    std::string Kind;
    int score = 0;  // orders the hits; never written
};
core::Json ToJson(const Result& r);

// One row of Biggest.
struct Sized {
    std::string Path;
    int64_t Size = 0;
    int Depth = 0;  // levels below the root; the root's children are 1
};

// Results are collected up to this many; total never exceeds it.
inline constexpr size_t kMaxCollected = 20001;

class ChildLookup;

struct Index {
    std::vector<std::string> Roots;
    Stamp Built;
    int64_t Took = 0;  // nanoseconds
    Grown<char> Names;
    Grown<char> Lower;
    Grown<uint32_t> Off;  // one more than the entries: the last is the end
    Grown<int32_t> Parent;
    Shared<Int64Column> Size;
    Shared<Int64Column> Mod;  // Unix seconds
    Shared<std::vector<bool>> Dir;
    Shared<std::vector<bool>> Gone;  // empty, or one per entry
    std::vector<std::string> SkippedPaths;

    Index();
    // A copy shares the columns and the child lookup; a copy whose names or
    // parents change must take a lookup of its own (FreshLookup).
    Index(const Index&) = default;
    Index& operator=(const Index&) = default;

    int Len() const { return static_cast<int>(Parent->size()); }
    std::string_view Name(int i) const;
    std::string_view LowerName(int i) const;
    bool IsDir(int i) const { return (*Dir)[size_t(i)]; }
    bool IsGone(int i) const { return size_t(i) < Gone->size() && (*Gone)[size_t(i)]; }
    bool IsRoot(int i) const { return (*Parent)[size_t(i)] < 0; }
    // The names from the root entry down to i joined with "\".
    std::string Path(int i) const;
    // The entry with that path (gone ones too, roots never), or -1: of the
    // entries whose lower-case name equals the path's lower-case last
    // element and whose normalised path equals the path's, the first live
    // one in id order, else the first.
    int Find(std::string_view path) const;
    bool Has(std::string_view path) const;
    // A record sharing every column but Gone, in which the entries found for
    // paths are gone too. The contents of a forgotten folder stay.
    std::shared_ptr<const Index> Forget(const std::vector<std::string>& paths) const;

    struct Found {
        std::vector<Result> Results;
        int Total = 0;
    };
    Found Search(const Query& q, const core::Clock& clock = core::SystemClock()) const;

    struct Biggest_ {
        std::vector<Sized> Folders;
        std::vector<Sized> Files;
    };
    // The n largest folders from depth 1 to maxDepth (sizes of everything
    // below them) and the n largest files; entries of size 0 left out.
    Biggest_ Biggest(int n, int maxDepth) const;

    // The lookup of an entry's children by name, made on first use and
    // shared by copies that keep the names and parents.
    const ChildLookup& Children() const;
    void FreshLookup();
    // Gives the record a lookup made for it (an editor's).
    void SetLookup(ChildLookup look);

  private:
    struct lazyLookup;
    std::shared_ptr<lazyLookup> look_;
};

using IndexPtr = std::shared_ptr<const Index>;

// Children of an entry by name. Keys are the lower-case bytes of a name
// without zero fillers and trailing dots and spaces, which is how the
// normalised form of a path spells each element. The lookup keeps the
// columns it reads, so it stays valid while any record sharing them lives.
// Its slots are two shared tables: the entries of the record it was made
// for, and those an editor appended since; a copy made for an edited record
// shares the first and copies the second before adding to it.
class ChildLookup {
  public:
    explicit ChildLookup(const Index& x);
    // Calls fn(id) for every entry under parent whose key is key (in no
    // fixed order).
    template <class F>
    void ForEach(int32_t parent, std::string_view key, F&& fn) const {
        const uint64_t h = hashOf(parent, key);
        scan(*base_, h, parent, key, fn);
        if (extra_) scan(*extra_, h, parent, key, fn);
    }
    // The last entry under parent whose lower-case bytes are exactly lower,
    // or -1.
    int32_t Last(int32_t parent, std::string_view lower) const;
    // Root entries in id order with the normalised form of their names.
    struct Root {
        int32_t id;
        std::string norm;
    };
    const std::vector<Root>& Roots() const { return *roots_; }
    // For an editor that appends to a copy y of the record (whose first
    // entries are those this lookup knows): the lookup of y, sharing this
    // one's tables.
    ChildLookup For(const Index& y) const;
    // Takes in an entry appended to y, the record this lookup was made for.
    void Add(const Index& y, int32_t id);
    // The entries taken in by Add since the lookup's last full build.
    size_t Added() const { return extra_ ? extra_->used : 0; }
    // The bytes of the slot tables.
    size_t MemoryBytes() const;
    static std::string_view KeyOf(std::string_view lower);

  private:
    struct table {
        std::vector<int32_t> slots;
        size_t used = 0;
    };
    template <class F>
    void scan(const table& t, uint64_t h, int32_t parent, std::string_view key, F& fn) const {
        if (t.slots.empty()) return;
        const uint64_t mask = t.slots.size() - 1;
        for (uint64_t s = h & mask;; s = (s + 1) & mask) {
            int32_t id = t.slots[s];
            if (id < 0) return;
            if ((*parent_)[size_t(id)] == parent && keyOf(id) == key) fn(id);
        }
    }
    ChildLookup() = default;
    std::string_view lowerOf(int32_t id) const;
    std::string_view keyOf(int32_t id) const { return KeyOf(lowerOf(id)); }
    static uint64_t hashOf(int32_t parent, std::string_view key);
    void insert(table& t, int32_t id) const;
    void bind(const Index& y);
    Grown<char> lower_;
    Grown<uint32_t> off_;
    Grown<int32_t> parent_;
    std::shared_ptr<const table> base_;
    std::shared_ptr<const table> extra_;  // null until an entry is added
    std::shared_ptr<table> mine_;         // extra_, while only this lookup has it
    std::shared_ptr<const std::vector<Root>> roots_;
};

// "image", "video", "audio", "doc", "archive", "code", "app", "folder" or "".
std::string KindOf(std::string_view name, bool dir);
// The lower-case extension of a name with its dot ("" when none).
std::string ExtOf(std::string_view name);

// Lower-case folder names that are never indexed.
const std::set<std::string, std::less<>>& SkipDirs();

// The normalised Windows folder, "" when SystemRoot is empty.
std::string SysRootNorm();

// The folders the index keeps out with everything in them, normalised: the
// Windows folder and the program's own data folder (its caches, its state
// and "instance.json" with the session token). Roots themselves are always
// indexed.
class KeptOut {
  public:
    // The folders as the environment names them now.
    KeptOut();
    explicit KeptOut(std::vector<std::string> norms);
    const std::vector<std::string>& Folders() const { return folders_; }
    // norm (a normalised path) is one of the folders or lies inside one.
    bool Holds(std::string_view norm) const;
    // A folder of this name may be one of them; only then is its path worth
    // normalising.
    bool MayBe(std::string_view name) const;

  private:
    std::vector<std::string> folders_;
    std::vector<std::string> names_;  // their last elements, as keys
};

// The roots to index: every fixed drive, else the user's home folder.
std::vector<std::string> DefaultRoots();

// A root's entry name: trailing separators removed, one "\" appended.
std::string RootEntryName(std::string_view root);

}  // namespace search
