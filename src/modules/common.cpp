#include <algorithm>

#include "core/text.h"
#include "core/winpath.h"
#include "modules/modules.h"
#include "platform/crypto.h"
#include "platform/fileinfo.h"

namespace modules {

namespace {

// Go's zero time, which the interface reads as "not measured".
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

core::Json timeJson(core::Time t) {
    if (t == core::Time{}) return std::string(kZeroTime);
    return core::RFC3339Nano(t);
}

core::Status readTime(const core::Json& obj, std::string_view name, core::Time& out) {
    std::string text;
    if (auto st = core::ReadMember(obj, name, text); !st) return st;
    if (text.empty() || text == kZeroTime) {
        out = core::Time{};
        return core::Ok();
    }
    auto t = core::ParseRFC3339(text);
    if (!t)
        return core::Fail(core::Error::Wrap(
            std::string("json: member \"") + std::string(name) + "\"", t.error()));
    out = *t;
    return core::Ok();
}

core::Json stringTable(const std::map<std::string, std::string>& m) {
    core::Json j = core::Json::object();
    for (const auto& [k, v] : m) j[k] = v;
    return j;
}

#define VQ_READ(obj, name, field) \
    if (auto st = core::ReadMember(obj, name, field); !st) return st

}  // namespace

// ---- records and their JSON ----

core::Json ToJson(const Item& item) {
    core::Json j = core::Json::object();
    j["id"] = item.ID;
    j["module"] = item.Module;
    j["category"] = item.Category;
    if (!item.Group.empty()) j["group"] = item.Group;
    j["title"] = item.Title;
    j["path"] = item.Path;
    j["isDir"] = item.IsDir;
    j["size"] = item.Size;
    j["files"] = item.Files;
    j["modified"] = timeJson(item.Modified);
    if (!item.Note.empty()) j["note"] = item.Note;
    j["risk"] = item.Risk;
    j["selected"] = item.Selected;
    core::PutList(j, "actions", item.Actions, core::EmptyAs::Array);
    if (item.ContentsOnly) j["contentsOnly"] = true;
    j["recycle"] = item.Recycle;
    if (!item.Meta.empty()) j["meta"] = stringTable(item.Meta);
    return j;
}

namespace {

void appendString(std::string& out, std::string_view name, std::string_view value) {
    core::AppendJsonName(out, name);
    core::AppendJsonString(out, value);
}

void appendBool(std::string& out, std::string_view name, bool value) {
    core::AppendJsonName(out, name);
    out += value ? "true" : "false";
}

}  // namespace

// Keep in step with ToJson(const Item&): the reply tests compare the two.
void AppendJson(std::string& out, const Item& item) {
    out += "{";
    appendString(out, "id", item.ID);
    out += ',';
    appendString(out, "module", item.Module);
    out += ',';
    appendString(out, "category", item.Category);
    if (!item.Group.empty()) {
        out += ',';
        appendString(out, "group", item.Group);
    }
    out += ',';
    appendString(out, "title", item.Title);
    out += ',';
    appendString(out, "path", item.Path);
    out += ',';
    appendBool(out, "isDir", item.IsDir);
    out += ",\"size\":";
    core::AppendJsonInt(out, item.Size);
    out += ",\"files\":";
    core::AppendJsonInt(out, item.Files);
    out += ',';
    appendString(
        out, "modified",
        item.Modified == core::Time{} ? std::string(kZeroTime) : core::RFC3339Nano(item.Modified));
    if (!item.Note.empty()) {
        out += ',';
        appendString(out, "note", item.Note);
    }
    out += ',';
    appendString(out, "risk", item.Risk);
    out += ',';
    appendBool(out, "selected", item.Selected);
    out += ",\"actions\":[";
    for (size_t i = 0; i < item.Actions.size(); ++i) {
        if (i) out += ',';
        core::AppendJsonString(out, item.Actions[i]);
    }
    out += ']';
    if (item.ContentsOnly) out += ",\"contentsOnly\":true";
    out += ',';
    appendBool(out, "recycle", item.Recycle);
    if (!item.Meta.empty()) {
        out += ",\"meta\":{";
        bool first = true;
        for (const auto& [k, v] : item.Meta) {
            if (!first) out += ',';
            first = false;
            core::AppendJsonString(out, k);
            out += ':';
            core::AppendJsonString(out, v);
        }
        out += '}';
    }
    out += '}';
}

core::Status FromJson(const core::Json& j, Item& item) {
    if (!j.is_object()) return core::Fail("expected an object");
    VQ_READ(j, "id", item.ID);
    VQ_READ(j, "module", item.Module);
    VQ_READ(j, "category", item.Category);
    VQ_READ(j, "group", item.Group);
    VQ_READ(j, "title", item.Title);
    VQ_READ(j, "path", item.Path);
    VQ_READ(j, "isDir", item.IsDir);
    VQ_READ(j, "size", item.Size);
    VQ_READ(j, "files", item.Files);
    if (auto st = readTime(j, "modified", item.Modified); !st) return st;
    VQ_READ(j, "note", item.Note);
    VQ_READ(j, "risk", item.Risk);
    VQ_READ(j, "selected", item.Selected);
    VQ_READ(j, "actions", item.Actions);
    VQ_READ(j, "contentsOnly", item.ContentsOnly);
    VQ_READ(j, "recycle", item.Recycle);
    VQ_READ(j, "meta", item.Meta);
    return core::Ok();
}

core::Json ToJson(const Info& info) {
    core::Json j = core::Json::object();
    j["label"] = info.Label;
    j["value"] = info.Value;
    if (!info.Tone.empty()) j["tone"] = info.Tone;
    return j;
}

core::Status FromJson(const core::Json& j, Info& info) {
    if (!j.is_object()) return core::Fail("expected an object");
    VQ_READ(j, "label", info.Label);
    VQ_READ(j, "value", info.Value);
    VQ_READ(j, "tone", info.Tone);
    return core::Ok();
}

core::Json ToJson(const Report& report) {
    core::Json j = core::Json::object();
    j["module"] = report.Module;
    core::PutList(j, "items", report.Items, core::EmptyAs::Array);
    core::PutList(j, "protected", report.Protected, core::EmptyAs::Array);
    core::PutList(j, "info", report.Info, core::EmptyAs::Null);
    core::PutList(j, "warnings", report.Warnings, core::EmptyAs::Null);
    j["total"] = report.Total;
    j["selected"] = report.Selected;
    j["scanned"] = timeJson(report.Scanned);
    if (!report.Extra.is_null()) j["extra"] = report.Extra;
    return j;
}

core::Status FromJson(const core::Json& j, Report& report) {
    if (!j.is_object()) return core::Fail("expected an object");
    VQ_READ(j, "module", report.Module);
    VQ_READ(j, "items", report.Items);
    VQ_READ(j, "protected", report.Protected);
    VQ_READ(j, "info", report.Info);
    VQ_READ(j, "warnings", report.Warnings);
    VQ_READ(j, "total", report.Total);
    VQ_READ(j, "selected", report.Selected);
    if (auto st = readTime(j, "scanned", report.Scanned); !st) return st;
    if (const core::Json* extra = core::Member(j, "extra")) report.Extra = *extra;
    return core::Ok();
}

core::Json ToJson(const ActionRequest& req) {
    core::Json j = core::Json::object();
    j["module"] = req.Module;
    j["action"] = req.Action;
    core::PutList(j, "ids", req.IDs, core::EmptyAs::Null);
    j["mode"] = req.Mode;
    j["options"] = req.Options.empty() ? core::Json(nullptr) : stringTable(req.Options);
    return j;
}

core::Status FromJson(const core::Json& j, ActionRequest& req) {
    if (!j.is_object()) return core::Fail("expected an object");
    VQ_READ(j, "module", req.Module);
    VQ_READ(j, "action", req.Action);
    VQ_READ(j, "ids", req.IDs);
    VQ_READ(j, "mode", req.Mode);
    VQ_READ(j, "options", req.Options);
    return core::Ok();
}

core::Json ToJson(const ActionResult& res) {
    core::Json j = core::Json::object();
    j["action"] = res.Action;
    j["items"] = res.Items;
    j["freed"] = res.Freed;
    j["skipped"] = res.Skipped;
    core::PutList(j, "failed", res.Failed, core::EmptyAs::Omit);
    core::PutList(j, "samples", res.Samples, core::EmptyAs::Omit);
    core::PutList(j, "paths", res.Paths, core::EmptyAs::Omit);
    core::PutList(j, "messages", res.Messages, core::EmptyAs::Omit);
    if (!res.Detail.empty()) {
        core::Json d = core::Json::object();
        for (const auto& [k, v] : res.Detail) d[k] = v;
        j["detail"] = std::move(d);
    }
    if (res.Held != 0) j["held"] = res.Held;
    if (!res.Undo.empty()) j["undo"] = res.Undo;
    core::PutList(j, "added", res.Added, core::EmptyAs::Omit);
    core::PutList(j, "removed", res.Removed, core::EmptyAs::Omit);
    return j;
}

core::Status FromJson(const core::Json& j, ActionResult& res) {
    if (!j.is_object()) return core::Fail("expected an object");
    VQ_READ(j, "action", res.Action);
    VQ_READ(j, "items", res.Items);
    VQ_READ(j, "freed", res.Freed);
    VQ_READ(j, "skipped", res.Skipped);
    VQ_READ(j, "failed", res.Failed);
    VQ_READ(j, "samples", res.Samples);
    VQ_READ(j, "paths", res.Paths);
    VQ_READ(j, "messages", res.Messages);
    VQ_READ(j, "detail", res.Detail);
    VQ_READ(j, "held", res.Held);
    VQ_READ(j, "undo", res.Undo);
    VQ_READ(j, "added", res.Added);
    VQ_READ(j, "removed", res.Removed);
    return core::Ok();
}

#undef VQ_READ

// ---- operations on the records ----

void Report::Finish() {
    Finish(core::SystemClock());
}

void Report::Finish(const core::Clock& clock) {
    Total = 0;
    Selected = 0;
    for (const auto& item : Items) {
        Total += item.Size;
        if (item.Selected) Selected += item.Size;
    }
    Scanned = clock.Now();
}

void ActionResult::fail(std::string_view path, const core::Error& err) {
    if (Failed.size() >= kMaxFailLines) return;
    Failed.push_back(std::string(path) + " \u2014 " + err.Message());
}

const core::Error& errNoItems() {
    static const core::Error e = core::Error::New("no items selected");
    return e;
}

std::string ItemID(std::string_view module, std::string_view path, std::string_view extra) {
    std::string text;
    text.reserve(module.size() + path.size() + extra.size() + 2);
    text.append(module).append("|").append(core::ToLower(path)).append("|").append(extra);
    return platform::HexLower(platform::Sha1(text).substr(0, 8));
}

Item NewItem(const ItemFields& f) {
    Item it;
    it.ID = ItemID(f.Module, f.IDPath.value_or(f.Path), f.Extra);
    it.Module = f.Module;
    it.Category = f.Category;
    it.Group = f.Group;
    it.Title = f.Title;
    it.Path = f.Path;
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
    if (i < pattern.size() && pattern[i] == '^') {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (true) {
        if (i >= pattern.size()) return std::nullopt;
        if (pattern[i] == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        size_t len = 0;
        char32_t lo = core::DecodeRune(pattern, i, len);
        i += len;
        char32_t hi = lo;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            hi = core::DecodeRune(pattern, i + 1, len);
            i += 1 + len;
        } else if (i < pattern.size() && pattern[i] == '-') {
            return std::nullopt;
        }
        if (lo <= r && r <= hi) matched = true;
    }
    next = i;
    return matched != negate;
}

// Whether the whole pattern is well formed.
bool wellFormed(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '[') continue;
        size_t next = 0;
        if (!matchClass(pattern, i + 1, 'a', next)) return false;
        i = next - 1;
    }
    return true;
}

bool matchFrom(std::string_view p, std::string_view s) {
    size_t pi = 0, si = 0;
    while (pi < p.size()) {
        char c = p[pi];
        if (c == '*') {
            // Collapse runs of stars, then try every split within the element.
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return s.substr(si).find_first_of("\\/") == std::string_view::npos;
            for (size_t k = si; k <= s.size(); ++k) {
                if (matchFrom(p.substr(pi), s.substr(k))) return true;
                if (k < s.size() && isSep(s[k])) break;
            }
            return false;
        }
        if (si >= s.size()) return false;
        size_t len = 0;
        char32_t r = core::DecodeRune(s, si, len);
        if (c == '?') {
            if (isSep(s[si])) return false;
            ++pi;
        } else if (c == '[') {
            size_t next = 0;
            auto ok = matchClass(p, pi + 1, r, next);
            if (!ok || !*ok || isSep(s[si])) return false;
            pi = next;
        } else {
            size_t plen = 0;
            char32_t pr = core::DecodeRune(p, pi, plen);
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

std::optional<bool> matchPattern(std::string_view pattern, std::string_view name) {
    if (!wellFormed(pattern)) return std::nullopt;
    return matchFrom(pattern, name);
}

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
        if (!entries) continue;
        std::vector<std::string> names;
        for (const auto& e : *entries) {
            if (matchFrom(file, e.Name)) names.push_back(e.Name);
        }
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
