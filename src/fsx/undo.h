// The undo hold: instead of deleting, a removal can move items into the
// hidden "Velmarind Undo" folder at the root of their own volume (a rename,
// no data copied), keep a record of where each came from in the data
// folder's "undo" folder, and later put them back or free the space for
// good.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/timeutil.h"

namespace fsx {

class Guard;

inline constexpr const char* kHoldFolderName = "Velmarind Undo";

// Days a hold keeps its items: 0..30, 7 at start; the server sets it from the
// settings. With 0 no new holds are made.
extern std::atomic<int> UndoDays;
bool UndoEnabled();

// "that clean-up is no longer held"
const core::Error& ErrNotHeld();
// The hold folder or the batch folder is a link or junction.
const core::Error& ErrHoldIsLink();
// "undo slot already exists"
const core::Error& ErrSlotExists();

struct HeldItem {
    std::string Orig;  // where the item was taken from
    std::string Held;  // where it lies in the hold folder
    int64_t Size = 0;
    bool Dir = false;
};

struct Batch {
    std::string ID;
    std::string Title;
    core::Time Time{};
    core::Time Expires{};
    std::vector<HeldItem> Items;
    int64_t Size = 0;

    core::Json ToJson() const;
};

core::Json ToJson(const HeldItem& item);
core::Status FromJson(const core::Json& j, HeldItem& out);
core::Status FromJson(const core::Json& j, Batch& out);

// A hold being filled by one deletion job; used by that job alone.
class Hold {
  public:
    // Moves path (which passed the guard) into the hold. size 0 or less
    // means the file's own length.
    core::Status Take(std::string_view path, int64_t size);
    // Writes the record; nothing when the hold holds nothing.
    core::Status Save() const;
    size_t Count() const { return b_.Items.size(); }
    const std::string& ID() const { return b_.ID; }
    const Batch& Record() const { return b_; }

  private:
    friend Hold NewHold(std::string title);
    Batch b_;
    std::set<std::string> made_;  // batch folders this hold created
};

Hold NewHold(std::string title);

// The held batches, newest first.
std::vector<Batch> Batches();

struct RestoreResult {
    int64_t Restored = 0;
    int64_t Bytes = 0;
    std::vector<std::string> Failures;  // "<former path> — <reason>", in item order
};

// Puts the items of batch id back where they came from. Every former path
// passes the guard first (a fresh one when guard is null), and the folder it
// goes back into must lie where its path says; items that do not come back
// stay held.
core::Result<RestoreResult> Restore(const core::Context& ctx, std::string_view id,
                                    const Guard* guard = nullptr);

struct PurgeResult {
    int64_t Freed = 0;
    // Items that could not be removed completely; they stay in the record.
    std::vector<std::string> Failures;
};

// Removes the held items of batch id for good; each passes the guard (a
// fresh one when guard is null) as the hold's own. The error is the
// lookup's or the context's (the record then stays as it was).
std::pair<PurgeResult, core::Status> Purge(const core::Context& ctx, std::string_view id,
                                           const Guard* guard = nullptr);

// The hold's own way past the guard's seal over the hold (Guard::CheckHeld):
// only Restore and Purge can make one.
class HoldPass {
    HoldPass() = default;
    friend core::Result<RestoreResult> Restore(const core::Context&, std::string_view,
                                               const Guard*);
    friend std::pair<PurgeResult, core::Status> Purge(const core::Context&, std::string_view,
                                                      const Guard*);
};

// Purges every batch whose expiry has passed; the bytes freed.
int64_t PurgeExpired(const core::Context& ctx);

// Whether some element of path is the hold folder's name.
bool IsHoldPath(std::string_view path);

// The hold folder of the volume that holds path.
std::string HoldFolder(std::string_view path);

}  // namespace fsx
