/*
 * Turns the modules' records to and from JSON, computes report totals and item IDs, and finds
 * files by name pattern. One field table per record serves both directions, so a key is spelled in
 * a single place for writing and reading. For patterns, glob first rejects malformed ones through
 * wellFormed, then resolves the folder part, by recursion if it holds wildcards, and compares the
 * last element with each folder's listing through matchFrom. The one-argument glob only splits off
 * the literal folder and hands over to the two-argument form.
 */
#include <algorithm>

#include "core/text.h"
#include "core/winpath.h"
#include "modules/modules.h"
#include "platform/crypto.h"
#include "platform/fileinfo.h"

namespace modules {

namespace {

using enum core::WhenEmpty;

// Go's zero time, which the interface reads as "not measured".
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// A time that may be unmeasured: the zero time is written as kZeroTime, and
// kZeroTime or empty text read back as the zero time.
struct AsMeasuredTime {
    // Write and Append both take their text from here, so the two ways of producing JSON can't
    // disagree about an unmeasured time.
    static std::string Text(core::Time t) {
        return t == core::Time{} ? std::string(kZeroTime) : core::RFC3339Nano(t);
    }
    static core::Json Write(core::Time t) { return Text(t); }
    static void Append(std::string& out, core::Time t) { core::AppendJsonString(out, Text(t)); }
    // A value that can't be read or parsed returns its error before out is assigned, so the
    // caller's old time is kept.
    static core::Status Read(const core::Json& j, core::Time& out) {
        std::string text;
        if (auto st = core::ReadValue(j, text); !st) return st;
        if (text.empty() || text == kZeroTime) {
            out = core::Time{};
            return core::Ok();
        }
        auto t = core::ParseRFC3339(text);
        if (!t) return core::Fail(t.error());
        out = *t;
        return core::Ok();
    }
};

// The optional third argument says what is written when the value is empty. The strings are the
// keys of the JSON format, so renaming one breaks whatever reads or stored the old key, while the
// C++ members can be renamed freely.
constexpr core::FieldTable kItemFields(
    core::Field("id", &Item::ID), core::Field("module", &Item::Module),
    core::Field("category", &Item::Category), core::Field("group", &Item::Group, Omit),
    core::Field("title", &Item::Title), core::Field("path", &Item::Path),
    core::Field("isDir", &Item::IsDir), core::Field("size", &Item::Size),
    core::Field("files", &Item::Files), core::Field<AsMeasuredTime>("modified", &Item::Modified),
    core::Field("note", &Item::Note, Omit), core::Field("risk", &Item::Risk),
    core::Field("selected", &Item::Selected), core::Field("actions", &Item::Actions),
    core::Field("contentsOnly", &Item::ContentsOnly, Omit), core::Field("recycle", &Item::Recycle),
    core::Field("meta", &Item::Meta, Omit));

constexpr core::FieldTable kInfoFields(core::Field("label", &Info::Label),
                                       core::Field("value", &Info::Value),
                                       core::Field("tone", &Info::Tone, Omit));

constexpr core::FieldTable kReportFields(core::Field("module", &Report::Module),
                                         core::Field("items", &Report::Items),
                                         core::Field("protected", &Report::Protected),
                                         core::Field("info", &Report::Info, Null),
                                         core::Field("warnings", &Report::Warnings, Null),
                                         core::Field("total", &Report::Total),
                                         core::Field("selected", &Report::Selected),
                                         core::Field<AsMeasuredTime>("scanned", &Report::Scanned),
                                         core::Field("extra", &Report::Extra, Omit));

constexpr core::FieldTable kActionRequestFields(
    core::Field("module", &ActionRequest::Module), core::Field("action", &ActionRequest::Action),
    core::Field("ids", &ActionRequest::IDs, Null), core::Field("mode", &ActionRequest::Mode),
    core::Field("options", &ActionRequest::Options, Null));

constexpr core::FieldTable kActionResultFields(
    core::Field("action", &ActionResult::Action), core::Field("items", &ActionResult::Items),
    core::Field("freed", &ActionResult::Freed), core::Field("skipped", &ActionResult::Skipped),
    core::Field("failed", &ActionResult::Failed, Omit),
    core::Field("samples", &ActionResult::Samples, Omit),
    core::Field("paths", &ActionResult::Paths, Omit),
    core::Field("messages", &ActionResult::Messages, Omit),
    core::Field("detail", &ActionResult::Detail, Omit),
    core::Field("held", &ActionResult::Held, Omit), core::Field("undo", &ActionResult::Undo, Omit),
    core::Field("added", &ActionResult::Added, Omit),
    core::Field("removed", &ActionResult::Removed, Omit));

}  // namespace

// ---- records and their JSON ----

core::Json ToJson(const Item& item) {
    return kItemFields.Write(item);
}

void AppendJson(std::string& out, const Item& item) {
    kItemFields.Append(out, item);
}

core::Status FromJson(const core::Json& j, Item& item) {
    return kItemFields.Read(j, item);
}

core::Json ToJson(const Info& info) {
    return kInfoFields.Write(info);
}

core::Status FromJson(const core::Json& j, Info& info) {
    return kInfoFields.Read(j, info);
}

core::Json ToJson(const Report& report) {
    return kReportFields.Write(report);
}

core::Status FromJson(const core::Json& j, Report& report) {
    return kReportFields.Read(j, report);
}

core::Json ToJson(const ActionRequest& req) {
    return kActionRequestFields.Write(req);
}

core::Status FromJson(const core::Json& j, ActionRequest& req) {
    return kActionRequestFields.Read(j, req);
}

core::Json ToJson(const ActionResult& res) {
    return kActionResultFields.Write(res);
}

core::Status FromJson(const core::Json& j, ActionResult& res) {
    return kActionResultFields.Read(j, res);
}

// ---- operations on the records ----

void Report::Finish() {
    Finish(core::SystemClock());
}

// Both sums restart at zero, so calling this twice doesn't double them. Items of 10 and 20 bytes
// with only the second selected give Total 30 and Selected 20. Items added or reselected later
// aren't reflected until it is called again.
void Report::Finish(const core::Clock& clock) {
    Total = 0;
    Selected = 0;
    for (const auto& item : Items) {
        Total += item.Size;
        if (item.Selected) Selected += item.Size;
    }
    Scanned = clock.Now();
}

// Once kMaxFailLines lines are stored, further failures are dropped without a trace, so the length
// of Failed is not a reliable count of failures.
void ActionResult::fail(std::string_view path, const core::Error& err) {
    if (Failed.size() >= kMaxFailLines) return;
    Failed.push_back(std::string(path) + " \u2014 " + err.Message());
}

const core::Error& errNoItems() {
    static const core::Error e = core::Error::New("no items selected");
    return e;
}

// The path is lower-cased first, so two spellings that differ only in case get the same ID; module
// and extra keep their case. For "cloud", "C:\A.zip" and no extra, the hashed text is
// "cloud|c:\a.zip|". Eight bytes of the digest give 16 hex digits. Any change to this format gives
// the same file a different ID.
std::string ItemID(std::string_view module, std::string_view path, std::string_view extra) {
    std::string text;
    text.reserve(module.size() + path.size() + extra.size() + 2);
    text.append(module).append("|").append(core::ToLower(path)).append("|").append(extra);
    return platform::HexLower(platform::Sha1(text).substr(0, 8));
}

Item NewItem(const ItemFields& f) {
    Item it;
    // IDPath replaces the path for the ID alone; the item still shows and acts on Path.
    it.ID = ItemID(f.Module, f.IDPath.value_or(f.Path), f.Extra);
    it.Module = f.Module;
    it.Category = f.Category;
    it.Group = f.Group;
    it.Title = f.Title;
    it.Path = f.Path;
    // Without file facts the size, count and time keep the defaults of Item.
    if (f.File) {
        it.Size = f.File->Size;
        it.Files = 1;
        it.Modified = f.File->ModTime;
    }
    return it;
}

std::string human(int64_t n) {
    return core::Human(n);
}
std::string Human(int64_t n) {
    return core::Human(n);
}

bool hasAction(const Item& item, std::string_view action) {
    return std::find(item.Actions.begin(), item.Actions.end(), action) != item.Actions.end();
}

std::vector<Item> CloneItems(const std::vector<Item>& items) {
    // Items own their lists and tables, so a copy shares nothing.
    return std::vector<Item>(items.begin(), items.end());
}

// Stops at the first name that exists. A name without wildcards costs one lookup, while a pattern
// has to list folders. An empty list of names gives false.
bool hasAny(std::string_view folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (name.find_first_of("*?[") == std::string::npos) {
            if (platform::Lstat(core::JoinPath(folder, name))) return true;
            continue;
        }
        if (!glob(folder, name).empty()) return true;
    }
    return false;
}

// ---- file-name patterns ----

namespace {

bool isSep(char c) {
    return c == '\\' || c == '/';
}

// Matches one character class at pattern[i] (just after "[") against the
// rune r; sets next to the index after "]". Nothing when malformed.
std::optional<bool> matchClass(std::string_view pattern, size_t i, char32_t r, size_t& next) {
    bool negate = false;
    // Only "^" right after the bracket negates; later in the class it is an ordinary character.
    if (i < pattern.size() && pattern[i] == '^') {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (true) {
        if (i >= pattern.size()) return std::nullopt;
        // A "]" in first place is a member of the class, not its end: "[]a]" matches "]" or "a",
        // while "[]" never closes and is malformed.
        if (pattern[i] == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        size_t len = 0;
        char32_t lo = core::DecodeRune(pattern, i, len);
        i += len;
        char32_t hi = lo;
        // A dash between two characters makes a range, as in "a-c". A leading dash, as in "[-a]",
        // has already been read as lo and is a plain member.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            hi = core::DecodeRune(pattern, i + 1, len);
            i += 1 + len;
        } else if (i < pattern.size() && pattern[i] == '-') {
            // A dash with no upper end, as in "[a-]", makes the whole class malformed.
            return std::nullopt;
        }
        // The loop goes on after a hit, because the rest of the class must still be checked and
        // its end found. A reversed range such as "c-a" is accepted but matches nothing.
        if (lo <= r && r <= hi) matched = true;
    }
    next = i;
    // For "[^a]" and the rune "b", matched is false and negate is true, so the class matches.
    return matched != negate;
}

// Whether the whole pattern is well formed.
bool wellFormed(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '[') continue;
        size_t next = 0;
        // The rune "a" is an arbitrary probe: whether it matches is ignored, and only the empty
        // result for a malformed class counts.
        if (!matchClass(pattern, i + 1, 'a', next)) return false;
        // Steps back by one because the loop adds it again. In "[ab]x" next is 4, so i becomes 3
        // and the loop resumes at "x". This keeps a "[" inside a class from being taken for a new
        // one.
        i = next - 1;
    }
    return true;
}

// Walks the pattern and text together, rune by rune, and must use up both. Wildcards stay within
// one path element; a separator is matched only by the same separator written in the pattern.
bool matchFrom(std::string_view p, std::string_view s) {
    size_t pi = 0, si = 0;
    while (pi < p.size()) {
        char c = p[pi];
        if (c == '*') {
            // Collapse runs of stars, then try every split within the element.
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return s.substr(si).find_first_of("\\/") == std::string_view::npos;
            // k runs up to s.size() so that the star can also take the whole rest. The split at a
            // separator is tried before the break: for "*\b" and "a\b" the attempt at k = 1
            // compares "\b" with "\b" and succeeds.
            for (size_t k = si; k <= s.size(); ++k) {
                if (matchFrom(p.substr(pi), s.substr(k))) return true;
                if (k < s.size() && isSep(s[k])) break;
            }
            return false;
        }
        // Pattern is left but text isn't, as with "a?" against "a". A trailing star was dealt with
        // above, so it can still match nothing.
        if (si >= s.size()) return false;
        size_t len = 0;
        char32_t r = core::DecodeRune(s, si, len);
        if (c == '?') {
            if (isSep(s[si])) return false;
            ++pi;
        } else if (c == '[') {
            size_t next = 0;
            auto ok = matchClass(p, pi + 1, r, next);
            // A class doesn't match a separator even when it is negated, so "[^a]" can't cross
            // into the next folder.
            if (!ok || !*ok || isSep(s[si])) return false;
            pi = next;
        } else {
            size_t plen = 0;
            char32_t pr = core::DecodeRune(p, pi, plen);
            // Runes must be equal, so case counts: "a*" doesn't match "A.txt". A backslash is an
            // ordinary character here, not an escape.
            if (pr != r) return false;
            pi += plen;
        }
        si += len;
    }
    return si == s.size();
}

bool hasMeta(std::string_view s) {
    return s.find_first_of("*?[") != std::string_view::npos;
}

}  // namespace

// An empty result means the pattern is malformed, which callers can tell apart from false, a sound
// pattern that doesn't match.
std::optional<bool> matchPattern(std::string_view pattern, std::string_view name) {
    if (!wellFormed(pattern)) return std::nullopt;
    return matchFrom(pattern, name);
}

// A malformed pattern and one without hits both give an empty list. A pattern without wildcards
// becomes a plain existence test and lists no folder.
std::vector<std::string> glob(std::string_view dir, std::string_view pattern) {
    if (!wellFormed(pattern)) return {};
    if (!hasMeta(pattern)) {
        std::string path = core::JoinPath(dir, pattern);
        if (platform::Lstat(path)) return {path};
        return {};
    }
    // The last element is matched against the names in each folder that the
    // elements before it lead to.
    size_t sep = pattern.find_last_of("\\/");
    // "x*\y?\z.txt" splits into the file part "z.txt" and the parents "x*\y?", which are resolved
    // by a recursive call. Each call drops one element, so the recursion ends when the parents
    // hold no wildcard.
    std::string_view file = sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);
    std::string_view parents = sep == std::string_view::npos ? "" : pattern.substr(0, sep);
    std::vector<std::string> dirs;
    if (hasMeta(parents))
        dirs = glob(dir, parents);
    else
        dirs.push_back(core::JoinPath(dir, parents));
    std::vector<std::string> out;
    for (const auto& d : dirs) {
        auto entries = platform::ReadDir(d);
        // The parents' pattern can also match things that aren't readable folders; those are
        // passed over and the others still searched.
        if (!entries) continue;
        std::vector<std::string> names;
        for (const auto& e : *entries) {
            if (matchFrom(file, e.Name)) names.push_back(e.Name);
        }
        // Sorting makes the result independent of listing order. It applies within each folder,
        // and the folders keep their own order.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) out.push_back(core::JoinPath(d, n));
    }
    return out;
}

std::vector<std::string> glob(std::string_view pattern) {
    // The folders before the first element with "*" or "?" are taken as
    // written: a "[" in a folder's own name is no character class. Without
    // either, only the last element is a pattern.
    size_t sep = pattern.substr(0, pattern.find_first_of("*?")).find_last_of("\\/");
    if (sep == std::string_view::npos) return glob("", pattern);
    // The separator stays with the folder: "C:" alone would be drive-relative.
    return glob(pattern.substr(0, sep + 1), pattern.substr(sep + 1));
}

}  // namespace modules
