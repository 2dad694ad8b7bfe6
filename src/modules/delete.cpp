// Deletion and truncation of module items, item by item: the guard first,
// then the Recycle Bin, the undo hold or permanent removal. One item's
// trouble becomes a failure line; only cancellation and a failure to read a
// path being removed end the run, and a hold with items is saved on every
// way out.
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/remove.h"
#include "fsx/undo.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/registry.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/recycle.h"
#include "platform/remove.h"

namespace modules {

bool sizeItem(const core::Context& ctx, jobs::Job* job, Item& item) {
    auto entry = platform::Lstat(item.Path);
    if (!entry || platform::IsReparse(&*entry)) return false;
    item.IsDir = entry->IsDir;
    item.Modified = entry->ModTime;
    if (entry->IsDir) {
        // A failed walk leaves its partial sums standing.
        auto sums = fsx::DirSize(ctx, item.Path, job ? &job->Prog : nullptr);
        item.Size = sums.Size;
        item.Files = sums.Files;
    } else {
        item.Size = entry->Size;
        item.Files = 1;
        if (job) {
            job->Prog.Files += 1;
            job->Prog.Bytes += entry->Size;
        }
    }
    return true;
}

namespace {

// One deletion run: the result, the bytes sent to each volume's Recycle
// Bin, and the hold made at the first held item.
class deletion {
  public:
    deletion(jobs::Job& job, fsx::Guard& guard, std::string_view mode, const ItemCheck& check)
        : job_(job), guard_(guard), recycle_(mode == "recycle"), check_(check) {
        res_.Action = "delete";
    }

    ActionOutcome run(const core::Context& ctx, const std::vector<Item>& items) {
        const nesting nest = nestingOf(items);
        int64_t total = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (nest.depth[i] == 0) total += items[i].Size;
        }
        job_.TotalBytes = total;
        job_.TotalItems = static_cast<int64_t>(items.size());

        // A folder acted on whole comes before what was chosen inside it,
        // which then went with it: acting on an inner item first would split
        // one folder over two held items. A folder whose contents alone go
        // comes after what was chosen inside it, so that can still be held.
        std::vector<size_t> order(items.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (nest.depth[a] != nest.depth[b]) return nest.depth[a] < nest.depth[b];
            return nest.emptied[a] > nest.emptied[b];
        });
        // Per path: an item acted on whole there has taken everything below.
        std::vector<bool> gone(nest.above.size(), false);
        try {
            for (size_t i : order) {
                if (auto err = ctx.Err()) return finish(*err);
                const size_t at = nest.slot[i];
                bool covered = gone[at] || std::any_of(nest.above[at].begin(), nest.above[at].end(),
                                                       [&](size_t outer) { return gone[outer]; });
                if (covered) {
                    if (!items[i].ContentsOnly) gone[at] = true;
                    done();
                    continue;
                }
                acted_ = false;
                if (auto err = one(ctx, items[i])) return finish(*err);
                if (acted_ && !items[i].ContentsOnly) gone[at] = true;
            }
        } catch (...) {
            // What was held stays restorable even when the run breaks down.
            saveHold();
            throw;
        }
        return finish(std::nullopt);
    }

  private:
    // How the items of a selection lie within each other. Counted per
    // distinct path: the work grows with the items and the depth of their
    // paths, never with the square of the copies of one path.
    struct nesting {
        // Per item: the index of its path among the distinct paths.
        std::vector<size_t> slot;
        // Per item: the items acted on whole that contain it (a later copy
        // of the same path counts as contained in the earlier ones).
        std::vector<size_t> depth;
        // Per item: the folders whose contents alone go that hold it.
        std::vector<size_t> emptied;
        // Per distinct path: the distinct chosen paths above it.
        std::vector<std::vector<size_t>> above;
    };

    static nesting nestingOf(const std::vector<Item>& items) {
        nesting out;
        out.slot.resize(items.size());
        std::unordered_map<std::string, size_t> slots;
        std::vector<const std::string*> keys;
        for (size_t i = 0; i < items.size(); ++i) {
            auto [it, fresh] = slots.try_emplace(fsx::Norm(items[i].Path), keys.size());
            if (fresh) keys.push_back(&it->first);
            out.slot[i] = it->second;
        }
        std::vector<size_t> whole(keys.size(), 0);
        std::vector<size_t> emptying(keys.size(), 0);
        for (size_t i = 0; i < items.size(); ++i) {
            (items[i].ContentsOnly ? emptying : whole)[out.slot[i]] += 1;
        }
        out.above.resize(keys.size());
        std::string parentKey;
        for (size_t k = 0; k < keys.size(); ++k) {
            std::string_view up = *keys[k];
            for (;;) {
                size_t cut = up.find_last_of('\\');
                if (cut == std::string_view::npos) break;
                // A drive root keeps its separator: the parent of c:\a is c:\.
                std::string_view parent = up.substr(0, cut);
                if (parent.find('\\') == std::string_view::npos) parent = up.substr(0, cut + 1);
                if (parent == up) break;
                parentKey.assign(parent);
                if (auto it = slots.find(parentKey); it != slots.end()) {
                    out.above[k].push_back(it->second);
                }
                up = parent;
            }
        }
        out.depth.resize(items.size());
        out.emptied.resize(items.size());
        std::vector<size_t> wholeSeen(keys.size(), 0);
        for (size_t i = 0; i < items.size(); ++i) {
            const size_t at = out.slot[i];
            size_t depth = wholeSeen[at];
            size_t emptied = 0;
            for (size_t outer : out.above[at]) {
                depth += whole[outer];
                emptied += emptying[outer];
            }
            out.depth[i] = depth;
            out.emptied[i] = emptied;
            if (!items[i].ContentsOnly) wholeSeen[at] += 1;
        }
        return out;
    }

    // Handles one item; an error ends the run.
    std::optional<core::Error> one(const core::Context& ctx, const Item& item) {
        job_.Prog.SetCurrent(item.Path);
        if (auto st = guard_.Check(item.Path); !st) {
            res_.fail(item.Path, st.error());
            job_.Logf("BLOCKED %s: %s", item.Path.c_str(), st.error().Message().c_str());
            return done();
        }
        auto entry = platform::Lstat(item.Path);
        if (!entry) {
            // Vanished since the scan: nothing to do, nothing to say. Any other
            // failure to read the path is a failure of this item.
            if (!platform::IsNotExist(entry.error())) res_.fail(item.Path, entry.error());
            return done();
        }
        if (check_) {
            if (auto st = check_(item); !st) {
                res_.fail(item.Path, st.error());
                job_.Logf("SKIPPED %s: %s", item.Path.c_str(), st.error().Message().c_str());
                return done();
            }
        }
        bool whole = item.Recycle && !item.ContentsOnly;
        // Pinned for the rest of the item's handling, whichever way it goes.
        auto pin = pinChecked(item.Path);
        if (!pin) {
            if (!platform::IsNotExist(pin.error())) {
                res_.fail(item.Path, pin.error());
                job_.Logf("BLOCKED %s: %s", item.Path.c_str(), pin.error().Message().c_str());
            }
            return done();
        }
        // The last look before acting: the entry must still be what the
        // scan saw, or the user chose something that is no longer there.
        if (auto st = unchanged(item); !st) {
            if (!platform::IsNotExist(st.error())) {
                res_.fail(item.Path, st.error());
                job_.Logf("SKIPPED %s: %s", item.Path.c_str(), st.error().Message().c_str());
            }
            return done();
        }
        if (recycle_ && whole) return toRecycleBin(item);
        if (whole && fsx::UndoEnabled() && !fsx::IsHoldPath(item.Path)) {
            if (hold(item)) return done();
        }
        return remove(ctx, item);
    }

    // The entry at path pinned in place and judged once more where it
    // really lies: a folder above it may have been swapped for a junction
    // since the guard's check, and while the pin is open none can be.
    core::Result<platform::EntryPin> pinChecked(const std::string& path) {
        auto pin = platform::EntryPin::Open(path);
        if (!pin) return core::Fail(pin.error());
        if (auto st = guard_.Check(pin->Final()); !st) return core::Fail(st.error());
        return pin;
    }

    static core::Status unchanged(const Item& item) {
        auto now = platform::Lstat(item.Path);
        if (!now) return core::Fail(now.error());
        return SameAsScanned(item, *now);
    }

    std::optional<core::Error> toRecycleBin(const Item& item) {
        auto status = platform::RecycleBinStatus(item.Path);
        if (!status.ok) {
            res_.fail(item.Path, core::Error::New(core::Format(
                                     "can't go to the Recycle Bin: %s. Nothing was deleted \u2014 "
                                     "choose \"Remove permanently\" if you're sure",
                                     status.reason.c_str())));
            return done();
        }
        std::string key = core::ToLower(core::VolumeName(item.Path));
        auto limit = static_cast<int64_t>(static_cast<double>(status.capacity) * 0.9);
        int64_t& sent = binBytes_[key];
        if (sent + item.Size > limit) {
            res_.fail(item.Path,
                      core::Error::New(core::Format(
                          "too large for the Recycle Bin on this drive (%s; the bin holds about "
                          "%s). Nothing was deleted \u2014 choose \"Remove permanently\" or select "
                          "less",
                          human(sent + item.Size).c_str(), human(status.capacity).c_str())));
            return done();
        }
        // Counted before the move and for good: a failed move may still have
        // sent part of a folder to the bin.
        sent += item.Size;
        if (auto st = platform::RecycleDelete(item.Path); !st) {
            res_.fail(item.Path, st.error());
            job_.Logf("Could not recycle %s: %s", item.Path.c_str(), st.error().Message().c_str());
            return done();
        }
        acted_ = true;
        res_.Items += 1;
        res_.Freed += item.Size;
        res_.Paths.push_back(item.Path);
        job_.Prog.Bytes += item.Size;
        job_.Logf("Recycled %s (%s)", item.Path.c_str(), human(item.Size).c_str());
        return done();
    }

    // Moves the item into the run's hold; false when it must be removed.
    bool hold(const Item& item) {
        if (!hold_) hold_.emplace(fsx::NewHold(job_.Title));
        if (auto st = hold_->Take(item.Path, item.Size); !st) {
            job_.Logf("could not hold %s (%s); removing instead", item.Path.c_str(),
                      st.error().Message().c_str());
            return false;
        }
        acted_ = true;
        res_.Items += 1;
        res_.Freed += item.Size;
        res_.Held += item.Size;
        res_.Paths.push_back(item.Path);
        job_.Prog.Bytes += item.Size;
        job_.Logf("Held %s for undo (%s)", item.Path.c_str(), human(item.Size).c_str());
        return true;
    }

    std::optional<core::Error> remove(const core::Context& ctx, const Item& item) {
        auto [removed, st] = fsx::RemoveTree(ctx, item.Path, item.ContentsOnly, &job_.Prog);
        res_.Freed += removed.Freed;
        res_.Skipped += removed.Skipped;
        for (const auto& sample : removed.Samples) {
            if (res_.Samples.size() >= kMaxSamples) break;
            res_.Samples.push_back(sample);
        }
        if (!st) return st.error();
        acted_ = true;
        res_.Items += 1;
        res_.Paths.push_back(item.Path);
        job_.Logf("Deleted %s \u2014 freed %s, %lld locked file(s) skipped", item.Path.c_str(),
                  human(removed.Freed).c_str(), static_cast<long long>(removed.Skipped));
        return done();
    }

    std::optional<core::Error> done() {
        job_.DoneItems += 1;
        return std::nullopt;
    }

    // Writes the undo record of a hold that holds items, once.
    bool saveHold() {
        if (!hold_ || hold_->Count() == 0) return false;
        if (!saved_) {
            saved_ = true;
            if (auto st = hold_->Save(); !st) {
                saveErr_ = st.error();
                job_.Logf("could not save the undo record: %s", st.error().Message().c_str());
            }
        }
        return true;
    }

    // Saves a hold that holds items and names it in the result. Without its
    // record a hold can be neither undone nor purged, so the user is told
    // where the items lie instead of being offered an undo.
    ActionOutcome finish(std::optional<core::Error> err) {
        if (saveHold()) {
            const auto n = static_cast<int64_t>(hold_->Count());
            if (saveErr_) {
                res_.Messages.push_back(core::Format(
                    "The undo record could not be saved (%s): the %s %s in the hidden \"%s\" "
                    "folder of %s drive until %s put back or removed by hand.",
                    saveErr_->Message().c_str(), core::Plural(n, "held item").c_str(),
                    n == 1 ? "stays" : "stay", fsx::kHoldFolderName, n == 1 ? "its" : "their",
                    n == 1 ? "it is" : "they are"));
            } else {
                res_.Undo = hold_->ID();
                res_.Messages.push_back(core::Format(
                    "%s %s kept for %s so you can undo this from Activity. The space is "
                    "returned when the hold ends, or sooner with \"Free the space now\".",
                    core::Plural(n, "item").c_str(), n == 1 ? "is" : "are",
                    core::Plural(fsx::UndoDays.load(), "day").c_str()));
            }
        }
        return ActionOutcome{std::move(res_), std::move(err)};
    }

    jobs::Job& job_;
    fsx::Guard& guard_;
    bool recycle_;
    const ItemCheck& check_;
    ActionResult res_;
    std::map<std::string, int64_t> binBytes_;
    std::optional<fsx::Hold> hold_;
    bool saved_ = false;
    std::optional<core::Error> saveErr_;
    bool acted_ = false;  // the current item was recycled, held or removed
};

}  // namespace

ActionOutcome DeleteItemsChecked(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                 const std::vector<Item>& items, std::string_view mode,
                                 const ItemCheck& check) {
    deletion run(job, guard, mode, check);
    return run.run(ctx, items);
}

ActionOutcome DeleteItems(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                          const std::vector<Item>& items, std::string_view mode) {
    return DeleteItemsChecked(ctx, job, guard, items, mode, ItemCheck{});
}

namespace {

// Empties the file when it is still the file that was scanned: a log that
// grew is what truncation is for, a folder or link in its place is not.
core::Result<int64_t> truncateSame(const Item& item) {
    auto now = platform::Lstat(item.Path);
    if (!now) return core::Fail(now.error());
    if (auto st = SameKindAsScanned(item, *now); !st) return core::Fail(st.error());
    return fsx::Truncate(item.Path);
}

}  // namespace

ActionOutcome TruncateItems(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                            const std::vector<Item>& items) {
    ActionResult res;
    res.Action = "truncate";
    job.TotalItems = static_cast<int64_t>(items.size());
    for (const auto& item : items) {
        if (auto err = ctx.Err()) return ActionOutcome{std::move(res), *err};
        if (auto st = guard.Check(item.Path); !st) {
            res.fail(item.Path, st.error());
            continue;
        }
        // Pinned and judged again where it really lies, as a deletion is.
        auto pin = platform::EntryPin::Open(item.Path);
        if (pin) {
            if (auto st = guard.Check(pin->Final()); !st) {
                res.fail(item.Path, st.error());
                continue;
            }
        }
        auto size = pin ? truncateSame(item) : core::Result<int64_t>(core::Fail(pin.error()));
        if (!size) {
            res.fail(item.Path, size.error());
            job.Logf("Could not truncate %s: %s", item.Path.c_str(),
                     size.error().Message().c_str());
        } else {
            res.Items += 1;
            res.Freed += *size;
            res.Paths.push_back(item.Path);
            job.Logf("Truncated %s (%s freed)", item.Path.c_str(), human(*size).c_str());
        }
        job.DoneItems += 1;
    }
    return ActionOutcome{std::move(res), std::nullopt};
}

namespace {

const bool registered =
    RegisterAction({
        .Name = "delete",
        .KeepOne = true,
        .Run =
            [](const core::Context& ctx, jobs::Job& job, const Env& env,
               const std::vector<Item>& passed, const ActionRequest& req, const ItemCheck& check) {
                std::string_view mode = req.Mode == "recycle" ? "recycle" : "permanent";
                return WithGuard(env, [&](fsx::Guard& guard) {
                    return DeleteItemsChecked(ctx, job, guard, passed, mode, check);
                });
            },
    }) &&
    RegisterAction({.Name = "truncate", .Run = GuardedItems(TruncateItems)});

}  // namespace

}  // namespace modules
