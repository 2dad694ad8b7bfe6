// The language every cleanup module speaks: a scanner returns a Report of
// Items, an action request names items of the latest report, and the one
// executor (actions.h) answers with an ActionResult. The records' JSON form
// is what the interface reads, unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "platform/fileinfo.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace fsx {
class Guard;
}
namespace jobs {
class Job;
}

namespace modules {

// Risk values. Only "protected" changes what the executor does.
inline constexpr std::string_view kRiskSafe = "safe";
inline constexpr std::string_view kRiskReview = "review";
inline constexpr std::string_view kRiskKeep = "keep";
inline constexpr std::string_view kRiskProtected = "protected";

// One finding of a module.
struct Item {
    std::string ID;  // ItemID(module, path, extra)
    std::string Module;
    std::string Category;
    std::string Group;  // "group", left out when empty
    std::string Title;
    std::string Path;  // "::..." is a pseudo-path that names no file
    bool IsDir = false;
    int64_t Size = 0;
    int64_t Files = 0;
    core::Time Modified{};  // the zero time (core::Time{}) when not measured
    std::string Note;       // left out when empty
    std::string Risk;
    bool Selected = false;
    std::vector<std::string> Actions;
    bool ContentsOnly = false;  // left out when false
    bool Recycle = false;
    std::map<std::string, std::string> Meta;  // left out when empty
};

// One summary row of a report; Tone is "ok", "warn" or empty.
struct Info {
    std::string Label;
    std::string Value;
    std::string Tone;  // left out when empty
};

// The result of one scan.
struct Report {
    std::string Module;
    std::vector<Item> Items;            // written as a list, never null
    std::vector<Item> Protected;        // written as a list, never null
    std::vector<modules::Info> Info;    // null when none
    std::vector<std::string> Warnings;  // null when none
    int64_t Total = 0;
    int64_t Selected = 0;
    core::Time Scanned{};
    core::Json Extra;  // a module's own record; left out when null

    // Totals and scan time; runs at the end of every scan and on every read
    // of a kept report.
    void Finish();
    void Finish(const core::Clock& clock);
};

// What a scanner or an action is given. Never written as JSON.
struct Env {
    // The user's settings, loaded afresh for each job.
    settings::Settings Settings;
    // The one deletion guard.
    std::shared_ptr<fsx::Guard> Guard;
    // The running processes when the job began.
    std::vector<platform::Process> Procs;
    // For actions: copies of every item of the module's kept report, made when
    // the action was requested. Empty for scans.
    std::vector<Item> ReportItems;
};

// The body of an action request.
struct ActionRequest {
    std::string Module;
    std::string Action;
    std::vector<std::string> IDs;
    std::string Mode;  // "recycle", or anything else for "permanent"
    std::map<std::string, std::string> Options;
};

// At most this many failure lines per routine.
inline constexpr size_t kMaxFailLines = 50;
// At most this many sample paths of entries that failed to go.
inline constexpr size_t kMaxSamples = 12;

// The outcome of an action.
struct ActionResult {
    std::string Action;
    int64_t Items = 0;
    int64_t Freed = 0;
    int64_t Skipped = 0;
    std::vector<std::string> Failed;        // omitted when empty
    std::vector<std::string> Samples;       // omitted when empty
    std::vector<std::string> Paths;         // omitted when empty
    std::vector<std::string> Messages;      // omitted when empty
    std::map<std::string, int64_t> Detail;  // omitted when empty
    int64_t Held = 0;                       // omitted when 0
    std::string Undo;                       // omitted when empty
    std::vector<Item> Added;                // omitted when empty
    std::vector<std::string> Removed;       // omitted when empty

    // One failure line "<path> — <reason>", kept while fewer than 50 are.
    void fail(std::string_view path, const core::Error& err);
};

core::Json ToJson(const Item& item);
// Appends the item's JSON, the bytes core::EncodeJson(ToJson(item)) gives,
// in one pass: for replies of many items.
void AppendJson(std::string& out, const Item& item);
core::Json ToJson(const Info& info);
core::Json ToJson(const Report& report);
core::Json ToJson(const ActionRequest& req);
core::Json ToJson(const ActionResult& res);
core::Status FromJson(const core::Json& j, Item& item);
core::Status FromJson(const core::Json& j, Info& info);
core::Status FromJson(const core::Json& j, Report& report);
core::Status FromJson(const core::Json& j, ActionRequest& req);
core::Status FromJson(const core::Json& j, ActionResult& res);

// A scanner: (context, job, environment) -> report. It names its report
// with its module id, reports progress through the job, returns the
// context's error and no report once cancelled, makes ids with ItemID,
// puts what must never be touched into Protected (risk "protected", no
// actions), and calls Finish last. Partial trouble goes into Warnings.
using Scanner = std::function<core::Result<Report>(const core::Context&, jobs::Job&, const Env&)>;

// "no items selected"
const core::Error& errNoItems();

// 16 lower-case hexadecimal characters: the first 8 bytes of the SHA-1 of
// module + "|" + lower-cased path + "|" + extra.
std::string ItemID(std::string_view module, std::string_view path, std::string_view extra);

// The fields every finder fills alike when it makes an item. Module, Path
// and Extra make the id (IDPath stands in for Path there when the item is
// named by something else); a file seen by a walk or a stat gives the size,
// one file and its modification time. The rest of an item is the finder's.
struct ItemFields {
    std::string_view Module;
    std::string_view Category;
    std::string_view Group;
    std::string_view Title;
    std::string_view Path;
    std::string_view Extra;
    std::optional<std::string_view> IDPath;
    const platform::FileInfo* File = nullptr;
};
Item NewItem(const ItemFields& f);

// Measures a real path into the item (IsDir, Modified, Size, Files); false
// and the item untouched when the entry cannot be read or is a link or
// junction. With a job, the job's progress counts what was measured.
bool sizeItem(const core::Context& ctx, jobs::Job* job, Item& item);

// Every size shown in messages: "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB".
std::string human(int64_t n);
std::string Human(int64_t n);

// Whether any of the names exists in folder (links not followed); names
// holding "*", "?" or "[" are patterns, the folder is taken as written.
bool hasAny(std::string_view folder, const std::vector<std::string>& names);
// Whether the item offers the action (exact, case-sensitive).
bool hasAction(const Item& item, std::string_view action);

// Deep copies.
std::vector<Item> CloneItems(const std::vector<Item>& items);

// File-name patterns as the platform matches them: "*" any run within one
// element, "?" one character, "[...]" a class ("^" negates, "a-z" ranges).
// Nothing for a malformed pattern.
std::optional<bool> matchPattern(std::string_view pattern, std::string_view name);
// The paths below dir (taken as written) that a relative pattern matches, in
// name order; empty for a malformed pattern.
std::vector<std::string> glob(std::string_view dir, std::string_view pattern);
// The same for a pattern over whole paths: the folders before the first
// element holding "*" or "?" (without either, all but the last element) are
// taken as written, so a "[" in a folder's name is no character class.
std::vector<std::string> glob(std::string_view pattern);

}  // namespace modules
