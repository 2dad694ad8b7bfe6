/*
 * Turns per-folder file records into a summed, searchable size tree. For each folder,
 * setFolderFiles keeps the largest files by name and folds the rest into two totals, while topK
 * and the extension tables gather figures that span folders. Once own bytes, file counts, ages and
 * newest times are in the nodes, finalize adds them up from the leaves to the root and sorts the
 * children. Find and Contains then walk down by name, and Path rebuilds a full path by walking up
 * through Parent.
 */
#include "fsx/tree.h"

#include <algorithm>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"

namespace fsx {

namespace {

constexpr int kDefaultTopFiles = 40;
constexpr int kDefaultListLen = 300;
constexpr int64_t kDefaultUntouchedMin = 50LL << 20;
constexpr auto kDefaultUntouchedAge = std::chrono::hours(24 * 365);
constexpr size_t kExtKept = 40;

// True when a is the larger, so std::sort puts the largest first, while the std heap functions,
// which put the last in order at the front, keep the smallest there. topK relies on both effects.
bool smallerFirst(const FileRec& a, const FileRec& b) {
    return a.Size > b.Size;
}

}  // namespace

// Only an exact zero is replaced. A negative value passes through, and setFolderFiles treats a
// negative topN as keeping no names.
TreeOptions withDefaults(TreeOptions opt) {
    if (opt.TopFilesPerDir == 0) opt.TopFilesPerDir = kDefaultTopFiles;
    if (opt.LargestN == 0) opt.LargestN = kDefaultListLen;
    if (opt.UntouchedN == 0) opt.UntouchedN = kDefaultListLen;
    if (opt.UntouchedMin == 0) opt.UntouchedMin = kDefaultUntouchedMin;
    if (opt.UntouchedAge.count() == 0) opt.UntouchedAge = kDefaultUntouchedAge;
    return opt;
}

namespace {

constexpr core::FieldTable kFileRecFields(
    core::Field("path", &FileRec::Path, core::WhenEmpty::Omit), core::Field("name", &FileRec::Name),
    core::Field("size", &FileRec::Size), core::Field("mod", &FileRec::Mod));

constexpr core::FieldTable kExtStatFields(core::Field("ext", &ExtStat::Ext),
                                          core::Field("size", &ExtStat::Size),
                                          core::Field("count", &ExtStat::Count));

}  // namespace

core::Json ToJson(const FileRec& r) {
    return kFileRecFields.Write(r);
}

void AppendJson(std::string& out, const FileRec& r) {
    kFileRecFields.Append(out, r);
}

core::Json ToJson(const ExtStat& e) {
    return kExtStatFields.Write(e);
}

void AppendJson(std::string& out, const ExtStat& e) {
    kExtStatFields.Append(out, e);
}

void FolderFiles::Reserve(size_t files, size_t nameBytes) {
    // Leaves borrowed mode first, so the room is reserved in the list's own buffers. Both figures
    // are total capacity, with files already held included.
    takeOwnCopy();
    own_.reserve(files);
    ownNames_.reserve(nameBytes);
}

void FolderFiles::Add(std::string_view name, int64_t size, int64_t mod) {
    takeOwnCopy();
    // The offset is the buffer's length before the name goes in, so the record must be pushed
    // before the append. After "a.txt", the name "bc" gets offset 5 and length 2.
    own_.push_back({uint32_t(ownNames_.size()), uint32_t(name.size()), size, mod});
    ownNames_.append(name);
}

// Drops the list's own records and stores just the pointers; nothing is copied until Reserve, Add
// or EraseIf asks for an own copy.
void FolderFiles::Borrow(const Rec* recs, size_t count, const char* names) {
    own_.clear();
    ownNames_.clear();
    lentRecs_ = recs;
    lentCount_ = count;
    lentNames_ = names;
    lent_ = true;
}

void FolderFiles::takeOwnCopy() {
    if (!lent_) return;
    lent_ = false;
    own_.clear();
    ownNames_.clear();
    for (size_t i = 0; i < lentCount_; ++i) {
        const Rec& r = lentRecs_[i];
        // Offsets are worked out anew, because a lent name may lie anywhere in its block while the
        // own buffer packs the names end to end.
        own_.push_back({uint32_t(ownNames_.size()), r.nameLen, r.size, r.mod});
        ownNames_.append(lentNames_ + r.nameAt, r.nameLen);
    }
}

Node::~Node() {
    // Children's children move into one list before their owners go, so no
    // destructor below this one has anything left to release.
    std::vector<std::unique_ptr<Node>> pending = std::move(Children);
    while (!pending.empty()) {
        std::unique_ptr<Node> n = std::move(pending.back());
        pending.pop_back();
        // Once its children have moved out, n is destroyed at the end of this pass with an empty
        // list, so destructors never nest deeper than one level here.
        for (auto& c : n->Children) pending.push_back(std::move(c));
        n->Children.clear();
    }
}

std::string Node::Path() const {
    // Measured on the way up, then written from its end on the way up again:
    // one allocation and no list of the nodes above.
    const Node* root = this;
    // Each level costs its name plus one separator. For b in a under the root "D:\", len is 4,
    // less 1 because the root brings its own separator, so the path takes 3 + 3 = 6 characters:
    // "D:\a\b".
    size_t len = 0;
    for (; root->Parent; root = root->Parent) len += 1 + root->Name.size();
    if (root == this) return Name;
    const std::string& top = root->Name;
    // The root's own separator (a drive root "D:\\") serves its first child.
    const bool topEnds = top.empty() || top.back() == '\\' || top.back() == '/';
    if (topEnds) --len;
    std::string path(top.size() + len, '\\');
    size_t end = path.size();
    for (const Node* n = this; n != root; n = n->Parent) {
        end -= n->Name.size();
        n->Name.copy(path.data() + end, n->Name.size());
        // The string was filled with backslashes, so a separator only needs stepping over. When
        // end has reached the root's text, the root's own separator already stands there.
        if (end > top.size()) --end;  // the separator before it
    }
    top.copy(path.data(), top.size());
    return path;
}

void appendName(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
}

std::string joinName(std::string_view dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path = dir;
    appendName(path, name);
    return path;
}

// With 100 bytes in bucket 0 and 300 in bucket 4 the score is 1200 / 400 = 3. The -1 keeps a
// folder without bytes apart from one whose bytes are all in bucket 0, and avoids dividing by
// zero.
double Node::AgeScore() const {
    int64_t sum = 0;
    int64_t weighted = 0;
    for (int i = 0; i < kAgeBuckets; ++i) {
        sum += Age[i];
        weighted += i * Age[i];
    }
    if (sum == 0) return -1;
    return static_cast<double>(weighted) / static_cast<double>(sum);
}

// Walks down one path part at a time. Children are ordered by size, not name, so each level is a
// linear search that ignores case.
Node* Tree::Find(std::string_view path) const {
    if (!Root) return nullptr;
    const std::string key = Norm(path);
    const std::string rootKey = Norm(Root->Name);
    if (key == rootKey) return Root.get();
    if (!keyWithin(key, rootKey)) return nullptr;
    std::string_view rel = std::string_view(key).substr(rootKey.size());
    while (!rel.empty() && rel.front() == '\\') rel.remove_prefix(1);
    Node* n = Root.get();
    for (const auto& part : core::Split(rel, "\\")) {
        Node* next = nullptr;
        for (const auto& child : n->Children) {
            if (core::EqualFold(child->Name, part)) {
                next = child.get();
                break;
            }
        }
        if (!next) return nullptr;
        n = next;
    }
    return n;
}

// A false result does not prove that a file is absent: one counted only in OtherSize is found just
// when Largest or Untouched holds it. The parent folder must be in the tree in every case.
bool Tree::Contains(std::string_view path) const {
    if (Find(path)) return true;
    const Node* parent = Find(core::DirName(path));
    if (!parent) return false;
    const std::string name = core::BaseName(path);
    for (const FileView f : parent->TopFiles) {
        if (core::EqualFold(f.Name, name)) return true;
    }
    const std::string key = Norm(path);
    for (const auto* list : {&Largest, &Untouched}) {
        for (const auto& f : *list) {
            if (Norm(f.Path) == key) return true;
        }
    }
    return false;
}

void topK::offer(FileRec r) {
    // recHeap keeps the smallest size at the front: std::*_heap build a
    // max-heap under the comparator, so compare "larger first".
    if (static_cast<int>(h_.size()) < k_) {
        h_.push_back(std::move(r));
        std::push_heap(h_.begin(), h_.end(), smallerFirst);
        return;
    }
    // The empty test covers a k of zero or less, where front would have no element. With k = 2 and
    // sizes 10 and 30 kept, 20 replaces 10, and a second 20 is turned away.
    if (h_.empty() || h_.front().Size >= r.Size) return;
    std::pop_heap(h_.begin(), h_.end(), smallerFirst);
    h_.back() = std::move(r);
    std::push_heap(h_.begin(), h_.end(), smallerFirst);
}

std::vector<FileRec> topK::sorted() const {
    std::vector<FileRec> out = h_;
    std::sort(out.begin(), out.end(), smallerFirst);
    return out;
}

// Once the list is full, offer refuses sizes up to and including this one.
int64_t topK::min() const {
    if (h_.empty() || static_cast<int>(h_.size()) < k_) return 0;
    return h_.front().Size;
}

namespace {

// One node's step of finalize, once every child has had its own.
void finalizeOne(Node* n) {
    // Size restarts from own, but Files, Dirs and Age are added onto what the node holds, so a
    // second run over the same node would count its subtree twice.
    n->Size = n->own;
    int64_t files = n->Files;
    for (auto& child : n->Children) {
        for (int i = 0; i < kAgeBuckets; ++i) n->Age[i] += child->Age[i];
        n->Size += child->Size;
        files += child->Files;
        n->Newest = std::max(n->Newest, child->Newest);
        // The extra 1 is the child itself: children with 0 and 3 folders below them give 1 + 4 =
        // 5.
        n->Dirs += child->Dirs + 1;
    }
    n->Files = files;
    std::sort(n->Children.begin(), n->Children.end(),
              [](const auto& a, const auto& b) { return a->Size > b->Size; });
}

}  // namespace

void finalize(Node* n) {
    // Every node in an order where parents come before their children; done
    // in reverse, each node finds its children complete.
    std::vector<Node*> order{n};
    // Goes by index because the vector grows inside the loop, which could invalidate iterators.
    for (size_t i = 0; i < order.size(); ++i) {
        for (auto& child : order[i]->Children) order.push_back(child.get());
    }
    for (size_t i = order.size(); i-- > 0;) finalizeOne(order[i]);
}

// Upper bounds are exclusive, so exactly 30 days falls in bucket 1. A negative age, from a time in
// the future, falls in bucket 0.
int ageBucket(int64_t ageSeconds) {
    constexpr int64_t kDay = 86400;
    if (ageSeconds < 30 * kDay) return 0;
    if (ageSeconds < 182 * kDay) return 1;
    if (ageSeconds < 365 * kDay) return 2;
    if (ageSeconds < 730 * kDay) return 3;
    return 4;
}

std::string extOf(std::string_view name) {
    for (size_t i = name.size(); i-- > 0;) {
        char c = name[i];
        // Stops at a separator so that a dot in a folder name is not taken: "a.b\readme" gives
        // "(none)". "x.tar.gz" gives ".gz", and ".profile" counts whole as its own extension.
        if (c == '\\' || c == '/') break;
        if (c == '.') return core::ToLower(name.substr(i));
    }
    return "(none)";
}

void addExt(ExtTable& table, std::string_view name, int64_t size) {
    std::string ext = extOf(name);
    auto [it, fresh] = table.try_emplace(ext);
    if (fresh) it->second.Ext = ext;
    it->second.Size += size;
    it->second.Count += 1;
}

void mergeExt(ExtTable& into, const ExtTable& from) {
    for (const auto& [ext, stat] : from) {
        auto [it, fresh] = into.try_emplace(ext);
        if (fresh) it->second.Ext = ext;
        it->second.Size += stat.Size;
        it->second.Count += stat.Count;
    }
}

std::vector<ExtStat> topExt(const ExtTable& table) {
    std::vector<ExtStat> out;
    out.reserve(table.size());
    for (const auto& [ext, stat] : table) out.push_back(stat);
    std::sort(out.begin(), out.end(),
              [](const ExtStat& a, const ExtStat& b) { return a.Size > b.Size; });
    // Extensions past the cut are dropped, not pooled, so the returned sizes may add up to less
    // than the table.
    if (out.size() > kExtKept) out.resize(kExtKept);
    return out;
}

void setFolderFiles(Node& n, std::vector<FileRec>& files, int topN) {
    std::sort(files.begin(), files.end(), smallerFirst);
    // Clamping comes before the cast, since a negative topN would become a huge size_t and keep
    // everything. With sizes 9, 5, 2 and topN 2, the names of 9 and 5 stay, OtherSize grows by 2
    // and OtherCount by 1. The node's own, Files and Age are not touched here.
    const size_t keep = std::min(files.size(), static_cast<size_t>(std::max(topN, 0)));
    size_t nameBytes = 0;
    for (size_t i = 0; i < keep; ++i) nameBytes += files[i].Name.size();
    n.TopFiles.Reserve(keep, nameBytes);
    for (size_t i = 0; i < keep; ++i) n.TopFiles.Add(files[i].Name, files[i].Size, files[i].Mod);
    for (size_t i = keep; i < files.size(); ++i) {
        n.OtherSize += files[i].Size;
        n.OtherCount += 1;
    }
}

}  // namespace fsx
