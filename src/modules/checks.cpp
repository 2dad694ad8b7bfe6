// The checks that modules hand the executor (registry.h): the browser
// privacy deny-list, emulator user data, the unchanged-since-the-scan test,
// and the keep-one rules that stop a deletion from taking the last unchanged
// copy of a duplicate set.
#include <string>

#include "core/text.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "modules/actions.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"

namespace modules {

// Names are compared as whole path elements without regard to case. The scan applies the list
// through IsBrowserPathSafe and the item check through browserPathCheck, so an addition here takes
// effect in both.
const std::vector<std::string>& NeverTouch() {
    static const std::vector<std::string> names{
        "Login Data",
        "Login Data For Account",
        "Cookies",
        "Network",
        "Bookmarks",
        "History",
        "Web Data",
        "Preferences",
        "Secure Preferences",
        "Extensions",
        "Local Extension Settings",
        "Extension State",
        "Local Storage",
        "Session Storage",
        "Sessions",
        "IndexedDB",
        "Top Sites",
        "Favicons",
        "Shortcuts",
        "Visited Links",
        "Local State",
        "Sync Data",
        "databases",
        "File System",
        "Storage",
        "Wallet",
    };
    return names;
}

// Paths relative to a profile. The scan joins them to the profile folder, and browserPathCheck
// uses them as endings. Nested entries name the subfolder on purpose: "Service Worker" as a whole
// is not a target, only its two cache folders are.
const std::vector<std::string>& ProfileCacheTargets() {
    static const std::vector<std::string> targets{
        "Cache",
        core::JoinPath("Code Cache", "js"),
        core::JoinPath("Code Cache", "wasm"),
        core::JoinPath("Code Cache", "webui_js"),
        "GPUCache",
        core::JoinPath("Service Worker", "CacheStorage"),
        core::JoinPath("Service Worker", "ScriptCache"),
        "DawnCache",
        "DawnGraphiteCache",
        "DawnWebGPUCache",
        "CachedData",
    };
    return targets;
}

// Relative to the user-data folder, beside the profiles, and not to a profile.
const std::vector<std::string>& RootCacheTargets() {
    static const std::vector<std::string> targets{"GrShaderCache", "ShaderCache",
                                                  "GraphiteDawnCache"};
    return targets;
}

// Judges a path without knowing its profile, so it needs two tests: no element on the deny-list,
// and an ending from the cache tables. "Default\Network\Cache" ends like a cache but is refused
// because of "Network".
core::Status browserPathCheck(std::string_view path) {
    for (const auto& element : core::Split(core::CleanPath(path), "\\")) {
        for (const auto& name : NeverTouch()) {
            if (core::EqualFold(element, name)) {
                return core::Fail(core::Format("refusing: %s is on the browser privacy deny-list",
                                               core::Quote(element).c_str()));
            }
        }
    }
    std::string lower = core::ToLower(path);
    auto endsWithTarget = [&](const std::vector<std::string>& targets) {
        for (const auto& t : targets) {
            // The added backslash makes the match start at an element: "\Cache" fits
            // "Default\Cache" but not "Default\MyCache". The path is tested as given, so one with
            // a trailing backslash is refused.
            if (lower.ends_with("\\" + core::ToLower(t))) return true;
        }
        return false;
    };
    if (endsWithTarget(ProfileCacheTargets()) || endsWithTarget(RootCacheTargets())) {
        return core::Ok();
    }
    return core::Fail("refusing: not a recognised browser cache folder");
}

// Prefixes cover the variants of an image name: "userdata-qemu.img" is protected like
// "userdata.img", and "config.ini" is caught by its ending.
bool IsAVDProtected(std::string_view name) {
    std::string lower = core::ToLower(name);
    return lower.starts_with("userdata") || lower.starts_with("sdcard") ||
           lower.starts_with("encryptionkey") || lower.ends_with(".ini");
}

// Reads the file's state from disk at the moment of the call. A file that is gone or unreadable
// fails with the error of that read.
core::Status UnchangedSinceScan(const Item& item) {
    auto info = platform::Stat(item.Path);
    if (!info) return core::Fail(info.error());
    bool same = info->Size == item.Size;
    if (same) {
        // The scan may store the change time in nanoseconds as text under "mod", and then the
        // texts must be equal. Without that value the size alone decides, so an edit that keeps
        // the size goes unnoticed.
        auto mod = item.Meta.find("mod");
        if (mod != item.Meta.end() && !mod->second.empty()) {
            same = std::to_string(core::UnixNanos(info->ModTime)) == mod->second;
        }
    }
    if (!same) return core::Fail("file changed since the scan \u2014 rescan first");
    return core::Ok();
}

// One shared error, so that the kind test and the size and time test report a change in the same
// words.
const core::Error& errChangedSinceScan() {
    static const core::Error e = core::Error::New("changed since the scan. Scan again");
    return e;
}

namespace {

enum class entryKind { file, folder, link };

entryKind kindOf(const platform::FileInfo& info) {
    // Links are tested first because Windows marks a junction as a directory too; in the other
    // order it would pass for an ordinary folder.
    if (platform::IsReparse(&info)) return entryKind::link;
    return info.IsDir ? entryKind::folder : entryKind::file;
}

// Scanners never offer a link, so an item is a folder or a file.
entryKind scannedKind(const Item& item) {
    return item.IsDir ? entryKind::folder : entryKind::file;
}

}  // namespace

// Catches a path that has been replaced since the scan, such as a folder that is now a junction
// leading elsewhere.
core::Status SameKindAsScanned(const Item& item, const platform::FileInfo& now) {
    if (kindOf(now) != scannedKind(item)) return core::Fail(errChangedSinceScan());
    return core::Ok();
}

// Works on file facts the caller has already read, unlike UnchangedSinceScan, which reads them
// itself. The kind is compared first, since size and time mean nothing across kinds.
core::Status SameAsScanned(const Item& item, const platform::FileInfo& now) {
    if (auto st = SameKindAsScanned(item, now); !st) return st;
    // A folder's Size is the total of its files, which may change freely;
    // a file without a measured time (the zero time) has nothing to compare.
    if (item.IsDir || item.Modified == core::Time{}) return core::Ok();
    if (now.Size != item.Size || now.ModTime != item.Modified) {
        return core::Fail(errChangedSinceScan());
    }
    return core::Ok();
}

bool intact(const Item& item) {
    return UnchangedSinceScan(item).has_value();
}

namespace {

// Limits the rule to sets of equal files. An item without a group belongs to no set, and other
// categories of "dumps" may be deleted completely.
bool keepOneApplies(const Item& item) {
    if (item.Group.empty()) return false;
    return item.Module == "duplicates" ||
           (item.Module == "dumps" && item.Category == "Duplicate groups");
}

// Whether an item of the same module and group, other than item and not
// chosen, is still unchanged.
bool anotherCopyLeft(const std::vector<Item>& all, const std::set<std::string>& chosen,
                     const Item& item) {
    for (const auto& other : all) {
        // The module is compared as well as the group, since two modules may use the same group
        // text for unrelated sets.
        if (other.ID == item.ID || other.Group != item.Group || other.Module != item.Module) {
            continue;
        }
        if (chosen.contains(other.ID)) continue;
        // The disk is read only for items that passed the cheaper tests, and the first unchanged
        // copy ends the search.
        if (intact(other)) return true;
    }
    return false;
}

std::set<std::string> idsOf(const std::vector<Item>& items) {
    std::set<std::string> ids;
    for (const auto& i : items) ids.insert(i.ID);
    return ids;
}

}  // namespace

// In a set of A, B and C with A and B chosen, A passes only if C is unchanged: B does not count
// because it is to be deleted too. If C was edited or removed after the scan, A is refused.
core::Status KeepOneCheck(const std::vector<Item>& all, const std::set<std::string>& chosen,
                          const Item& item) {
    if (!keepOneApplies(item) || anotherCopyLeft(all, chosen, item)) return core::Ok();
    return core::Fail(
        core::Format("refusing: no unchanged copy of %s would be left \u2014 rescan first",
                     core::Quote(item.Title).c_str()));
}

// Tests each chosen item against the complete selection and stops at the first refusal, so
// choosing a whole set fails at its first item.
core::Status ValidateDuplicateDeletion(const std::vector<Item>& all,
                                       const std::vector<Item>& chosen) {
    auto ids = idsOf(chosen);
    for (const auto& item : chosen) {
        if (auto st = KeepOneCheck(all, ids, item); !st) return st;
    }
    return core::Ok();
}

// The same rule for groups of similar photos, with a message that names the group and not the
// single file. Items of other modules or without a group pass.
core::Status similarKeepOne(const std::vector<Item>& all, const std::set<std::string>& chosen,
                            const Item& item) {
    if (item.Module != "similar" || item.Group.empty()) return core::Ok();
    if (anotherCopyLeft(all, chosen, item)) return core::Ok();
    return core::Fail(
        core::Format("refusing: no unchanged photo of %s would be left \u2014 rescan first",
                     item.Group.c_str()));
}

// The counterpart of ValidateDuplicateDeletion for similar photos; an empty selection passes.
core::Status ValidateSimilarDeletion(const std::vector<Item>& all,
                                     const std::vector<Item>& chosen) {
    auto ids = idsOf(chosen);
    for (const auto& item : chosen) {
        if (auto st = similarKeepOne(all, ids, item); !st) return st;
    }
    return core::Ok();
}

}  // namespace modules
