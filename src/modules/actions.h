// The one action executor and the deletion routine: every removal of module
// items goes through Execute or DeleteItemsChecked, and through the deletion
// guard before anything is touched. The actions Execute dispatches to are
// records of the registry (registry.h), each declared beside its module.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/modules.h"

namespace fsx {
class Guard;
}
namespace platform {
struct FileInfo;
}
namespace jobs {
class Job;
}

namespace modules {

// What an action gives: a result, an error, or both (a partial result).
struct ActionOutcome {
    std::optional<ActionResult> Result;
    std::optional<core::Error> Err;
};

// A per-item check run just before an item is deleted.
using ItemCheck = std::function<core::Status(const Item&)>;

// Refuses what may not be done (protected items, actions an item does not
// offer, the module checks), runs the keep-one checks and dispatches the
// action. Refusal lines come first in the result's Failed.
ActionOutcome Execute(const core::Context& ctx, jobs::Job& job, const Env& env,
                      const std::vector<Item>& items, const ActionRequest& req);

// The module's own refusal, whatever the action.
core::Status validate(const Item& item);

// Deletes items in order: the guard, the existence test, the check; then
// the Recycle Bin (mode "recycle"), the undo hold, or permanent removal.
ActionOutcome DeleteItemsChecked(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                 const std::vector<Item>& items, std::string_view mode,
                                 const ItemCheck& check);
// DeleteItemsChecked without a check.
ActionOutcome DeleteItems(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                          const std::vector<Item>& items, std::string_view mode);
// Cuts files to length zero in place.
ActionOutcome TruncateItems(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                            const std::vector<Item>& items);

// ---- checks of the modules that the executor runs ----

// The browser cache check: the privacy deny-list on every element of the
// path, then a known cache folder at its end.
core::Status browserPathCheck(std::string_view path);
// Browser folder and file names that hold logins, history and other
// private data; never offered, never removed.
const std::vector<std::string>& NeverTouch();
// Cache folders relative to a browser profile, and at a browser's root.
const std::vector<std::string>& ProfileCacheTargets();
const std::vector<std::string>& RootCacheTargets();
// Emulator user data ("userdata*", "sdcard*", "encryptionkey*", "*.ini").
bool IsAVDProtected(std::string_view name);

// "changed since the scan. Scan again"
const core::Error& errChangedSinceScan();
// Whether the entry now at the item's path (its record read without
// following a link) is what the scan saw: the same kind (file, folder or
// link) and, for a file whose modification time was measured, the same
// length and time. A folder's contents may have changed since.
core::Status SameAsScanned(const Item& item, const platform::FileInfo& now);
// The same judged by kind alone (a file that grew is still the file).
core::Status SameKindAsScanned(const Item& item, const platform::FileInfo& now);

// The file at the item's path (links followed) still has the scanned length
// and, when meta "mod" is set, the scanned modification time.
core::Status UnchangedSinceScan(const Item& item);
bool intact(const Item& item);
// Refuses a deletion that would leave no unchanged copy of a duplicate set.
core::Status KeepOneCheck(const std::vector<Item>& all, const std::set<std::string>& chosen,
                          const Item& item);
core::Status ValidateDuplicateDeletion(const std::vector<Item>& all,
                                       const std::vector<Item>& chosen);
// The same for sets of similar photos.
core::Status similarKeepOne(const std::vector<Item>& all, const std::set<std::string>& chosen,
                            const Item& item);
core::Status ValidateSimilarDeletion(const std::vector<Item>& all, const std::vector<Item>& chosen);

// "not available in this build": what the routines of features this build
// lacks answer (unbuilt.cpp).
const core::Error& errNotAvailable();

}  // namespace modules
