#include "fsx/undo.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/remove.h"
#include "platform/crypto.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/remove.h"

namespace fsx {

std::atomic<int> UndoDays{7};

namespace {

namespace fs = std::filesystem;
using core::Json;

// One lock over the "undo" folder.
std::mutex undoMu;

constexpr const char* kRecordExt = ".json";

std::string undoDir() {
    return core::JoinPath(platform::AppDir(), "undo");
}

// "20260102-150405-" and 12 lower-case hexadecimal digits.
bool validBatchID(std::string_view id) {
    if (id.size() != 28 || id[8] != '-' || id[15] != '-') return false;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 15) continue;
        char c = id[i];
        bool digit = c >= '0' && c <= '9';
        if (i < 15 ? !digit : !(digit || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string newBatchID(core::Time now) {
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_s(&local, &secs);
    std::string hex = platform::RandomHex(6).value_or("");
    if (hex.empty()) {
        // The random source failing is near impossible; keep the id unique.
        static std::atomic<uint64_t> n{0};
        hex = core::Format("%012llx",
                           (unsigned long long)((core::UnixNanos(now) ^ ++n) & 0xffffffffffffULL));
    }
    return core::Format("%04d%02d%02d-%02d%02d%02d-", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
           hex;
}

std::string batchFolder(std::string_view volumeRoot, std::string_view id) {
    return core::JoinPath({volumeRoot, kHoldFolderName, id});
}

bool isLink(const std::string& path) {
    auto info = platform::Lstat(path);
    return info && platform::IsReparse(&*info);
}

// A record is a file anybody with access to the data folder could edit, so
// before a held path is used it must be an entry of the batch folder of its
// own volume, written plainly, and neither the hold folder nor the batch
// folder may be a link that leads elsewhere. Only the batch folder's own
// entries are taken: a path further down could pass through a junction
// placed inside a held folder.
bool heldPathTrusted(const HeldItem& item, const std::string& id) {
    if (!core::IsAbsPath(item.Held) || !core::IsAbsPath(item.Orig)) return false;
    if (core::CleanPath(item.Held) != item.Held) return false;
    std::string root = platform::VolumeRoot(item.Held);
    if (root.empty() || Norm(root) != Norm(platform::VolumeRoot(item.Orig))) return false;
    std::string folder = batchFolder(root, id);
    if (!Within(item.Held, folder) || Norm(item.Held) == Norm(folder)) return false;
    if (Norm(core::DirName(item.Held)) != Norm(folder)) return false;
    if (!IsHoldPath(item.Held)) return false;
    return !isLink(core::JoinPath(root, kHoldFolderName)) && !isLink(folder);
}

// The held path leads somewhere other than its batch folder.
const core::Error& errElsewhere() {
    static const core::Error e = core::Error::New("unexpected location");
    return e;
}

// The held item pinned where it lies, once that is confirmed to be its batch
// folder: the hold folder or the batch folder may have been swapped for a
// junction since the record was checked, and while the pin is open neither
// can be.
core::Result<platform::EntryPin> pinHeld(const HeldItem& item, const std::string& id) {
    auto pin = platform::EntryPin::Open(item.Held);
    if (!pin) return core::Fail(pin.error());
    std::string folder = batchFolder(platform::VolumeRoot(item.Held), id);
    if (Norm(core::DirName(pin->Final())) != Norm(folder)) return core::Fail(errElsewhere());
    return pin;
}

// The folder that orig goes back into, pinned in place once it is confirmed
// to lie where its path says (no link at it or on the way) and orig there
// passes the guard: a target that does not exist yet is no proof that the
// folder above it leads where it seems to.
core::Result<platform::EntryPin> pinTargetFolder(const std::string& orig, const Guard& guard) {
    const std::string parent = core::DirName(orig);
    auto pin = platform::EntryPin::Open(parent, true);
    if (!pin) return core::Fail(pin.error());
    if (isLink(parent) || Norm(pin->Final()) != Norm(parent)) {
        return core::Fail("refusing: " + parent + " leads through a link");
    }
    if (auto st = guard.Check(core::JoinPath(pin->Final(), core::BaseName(orig))); !st) {
        return core::Fail(st.error());
    }
    return pin;
}

// A record together with the name of its file in the "undo" folder.
struct Stored {
    Batch batch;
    std::string file;
};

// Caller holds undoMu.
std::vector<Stored> batchesLocked() {
    std::vector<Stored> out;
    std::string dir = undoDir();
    auto entries = platform::ReadDir(dir);
    if (!entries) return out;
    for (const auto& e : *entries) {
        if (e.IsDir || !e.Name.ends_with(kRecordExt)) continue;
        std::string file = core::JoinPath(dir, e.Name);
        auto text = core::ReadFile(file);
        if (!text) continue;
        Batch b;
        if (!core::DecodeJson(*text, b) || b.ID.empty()) continue;
        // The id later names folders: only a well-formed id that matches its
        // file's name is taken.
        if (!validBatchID(b.ID) || e.Name != b.ID + kRecordExt) continue;
        out.push_back({std::move(b), std::move(file)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Stored& a, const Stored& b) { return a.batch.Time > b.batch.Time; });
    return out;
}

// The listed batch whose id equals id exactly; the id itself never builds a path.
core::Result<Stored> findLocked(std::string_view id) {
    for (auto& s : batchesLocked()) {
        if (s.batch.ID == id) return std::move(s);
    }
    return core::Fail(ErrNotHeld());
}

int64_t sizeOf(const std::vector<HeldItem>& items) {
    int64_t total = 0;
    for (const auto& i : items) total += i.Size;
    return total;
}

// The record shrunk to items, written in place; or deleted when none is left.
void rewriteOrDelete(const Stored& s, std::vector<HeldItem> items) {
    std::error_code ignore;
    if (items.empty()) {
        fs::remove(core::PathFromUtf8(s.file), ignore);
        return;
    }
    Batch b = s.batch;
    b.Items = std::move(items);
    b.Size = sizeOf(b.Items);
    (void)core::WriteFile(s.file, core::EncodeJsonIndent(b.ToJson()));
}

// Removes the batch folders of the trusted items that are empty by now.
void removeEmptyBatchFolders(const Stored& s) {
    std::set<std::string> folders;
    for (const auto& item : s.batch.Items) {
        if (heldPathTrusted(item, s.batch.ID)) {
            folders.insert(batchFolder(platform::VolumeRoot(item.Held), s.batch.ID));
        }
    }
    for (const auto& f : folders) {
        auto path = core::PathFromUtf8(f);
        std::error_code ec;
        if (fs::is_directory(path, ec) && fs::is_empty(path, ec)) fs::remove(path, ec);
    }
}

bool existsAt(const std::string& path) {
    auto info = platform::Lstat(path);
    return info || !platform::IsNotExist(info.error());
}

}  // namespace

bool UndoEnabled() {
    return UndoDays.load() >= 1;
}

const core::Error& ErrNotHeld() {
    static const core::Error e = core::Error::New("that clean-up is no longer held");
    return e;
}

const core::Error& ErrHoldIsLink() {
    static const core::Error e = core::Error::New("the undo folder is a link");
    return e;
}

const core::Error& ErrSlotExists() {
    static const core::Error e = core::Error::New("undo slot already exists");
    return e;
}

bool IsHoldPath(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        if (core::EqualFold(path.substr(start, end - start), kHoldFolderName)) return true;
        start = end + 1;
    }
    return false;
}

std::string HoldFolder(std::string_view path) {
    return core::JoinPath(platform::VolumeRoot(path), kHoldFolderName);
}

namespace {

constexpr core::FieldTable kHeldItemFields(core::Field("orig", &HeldItem::Orig),
                                           core::Field("held", &HeldItem::Held),
                                           core::Field("size", &HeldItem::Size),
                                           core::Field("dir", &HeldItem::Dir));

constexpr core::FieldTable kBatchFields(core::Field("id", &Batch::ID),
                                        core::Field("title", &Batch::Title),
                                        core::Field<core::AsTimeText>("time", &Batch::Time),
                                        core::Field<core::AsTimeText>("expires", &Batch::Expires),
                                        core::Field("items", &Batch::Items),
                                        core::Field("size", &Batch::Size));

}  // namespace

Json ToJson(const HeldItem& item) {
    return kHeldItemFields.Write(item);
}

core::Status FromJson(const Json& j, HeldItem& out) {
    return kHeldItemFields.Read(j, out);
}

Json Batch::ToJson() const {
    return kBatchFields.Write(*this);
}

core::Status FromJson(const Json& j, Batch& out) {
    return kBatchFields.Read(j, out);
}

Hold NewHold(std::string title) {
    Hold h;
    core::Time now = core::SystemClock().Now();
    h.b_.ID = newBatchID(now);
    h.b_.Title = std::move(title);
    h.b_.Time = now;
    h.b_.Expires = now + std::chrono::hours(24) * UndoDays.load();
    return h;
}

core::Status Hold::Take(std::string_view path, int64_t size) {
    auto info = platform::Lstat(path);
    if (!info) return core::Fail(info.error());
    std::string root = platform::VolumeRoot(path);
    if (root.empty()) return core::Fail(platform::ErrInvalidArgument());
    std::string folder = batchFolder(root, b_.ID);
    if (!made_.contains(folder)) {
        std::error_code ec;
        fs::create_directories(core::PathFromUtf8(folder), ec);
        if (ec) return core::Fail("mkdir " + folder + ": " + ec.message());
        std::string holdFolder = core::JoinPath(root, kHoldFolderName);
        // Items put through a link would land where the restore and the
        // purge refuse to reach them.
        if (isLink(holdFolder) || isLink(folder)) {
            return core::Fail(core::Error::Wrap(holdFolder, ErrHoldIsLink()));
        }
        (void)platform::SetHidden(holdFolder);
        made_.insert(folder);
    }
    std::string held = core::JoinPath(
        folder, core::Format("%04d-%s", int(b_.Items.size() + 1), core::BaseName(path).c_str()));
    // The rename never replaces: something at the held path already makes it
    // fail, with no gap between a test and the move.
    if (auto st = platform::RenameNoReplace(path, held); !st) {
        if (platform::IsAlreadyExists(st.error())) return core::Fail(ErrSlotExists());
        return st;
    }
    bool dir = platform::KindOf(*info) == platform::EntryKind::Dir;
    if (size <= 0 && !dir) size = info->Size;
    b_.Items.push_back({std::string(path), held, size, dir});
    b_.Size += size;
    return core::Ok();
}

core::Status Hold::Save() const {
    if (b_.Items.empty()) return core::Ok();
    std::lock_guard lock(undoMu);
    std::string dir = undoDir();
    std::error_code ec;
    fs::create_directories(core::PathFromUtf8(dir), ec);
    if (ec) return core::Fail("mkdir " + dir + ": " + ec.message());
    return core::WriteFileAtomic(core::JoinPath(dir, b_.ID + kRecordExt),
                                 core::EncodeJsonIndent(b_.ToJson()));
}

std::vector<Batch> Batches() {
    std::lock_guard lock(undoMu);
    std::vector<Batch> out;
    for (auto& s : batchesLocked()) out.push_back(std::move(s.batch));
    return out;
}

core::Result<RestoreResult> Restore(const core::Context& ctx, std::string_view id,
                                    const Guard* guard) {
    std::lock_guard lock(undoMu);
    auto found = findLocked(id);
    if (!found) return core::Fail(found.error());
    const Stored& s = *found;

    std::shared_ptr<Guard> own;
    if (!guard) {
        own = NewGuard();
        guard = own.get();
    }

    RestoreResult r;
    std::vector<HeldItem> left;
    for (const auto& item : s.batch.Items) {
        if (ctx.Done()) {
            left.push_back(item);
            continue;
        }
        if (!heldPathTrusted(item, s.batch.ID)) {
            r.Failures.push_back(item.Orig + " — unexpected location");
            continue;
        }
        if (!existsAt(item.Held)) continue;  // gone from the hold: nothing to bring back
        auto pin = pinHeld(item, s.batch.ID);
        if (!pin && platform::IsNotExist(pin.error())) continue;
        if (!pin) {
            r.Failures.push_back(item.Orig + " — " + pin.error().Message());
            left.push_back(item);
            continue;
        }
        if (auto st = guard->CheckHeld(pin->Final(), HoldPass()); !st) {
            r.Failures.push_back(item.Orig + " — " + st.error().Message());
            left.push_back(item);
            continue;
        }
        if (auto st = guard->Check(item.Orig); !st) {
            r.Failures.push_back(item.Orig + " — " + st.error().Message());
            left.push_back(item);
            continue;
        }
        std::error_code ec;
        fs::create_directories(core::PathFromUtf8(core::DirName(item.Orig)), ec);
        auto folder = ec ? core::Result<platform::EntryPin>(core::Fail(ec.message()))
                         : pinTargetFolder(item.Orig, *guard);
        if (!folder) {
            r.Failures.push_back(item.Orig + " — " + folder.error().Message());
            left.push_back(item);
            continue;
        }
        // The rename never replaces: a new file at the former path makes it
        // fail, and that item stays held.
        auto st = platform::RenameNoReplace(item.Held, item.Orig);
        if (!st && (platform::IsAlreadyExists(st.error()) || existsAt(item.Orig))) {
            r.Failures.push_back(item.Orig +
                                 " — a file with this name exists again; restore it by hand from " +
                                 item.Held);
            left.push_back(item);
            continue;
        }
        if (!st) {
            r.Failures.push_back(item.Orig + " — " + st.error().Message());
            left.push_back(item);
            continue;
        }
        ++r.Restored;
        r.Bytes += item.Size;
    }
    bool none = left.empty();
    rewriteOrDelete(s, std::move(left));
    if (none) removeEmptyBatchFolders(s);
    return r;
}

std::pair<PurgeResult, core::Status> Purge(const core::Context& ctx, std::string_view id,
                                           const Guard* guard) {
    std::lock_guard lock(undoMu);
    PurgeResult r;
    auto found = findLocked(id);
    if (!found) return {r, core::Fail(found.error())};
    const Stored& s = *found;

    std::shared_ptr<Guard> own;
    if (!guard) {
        own = NewGuard();
        guard = own.get();
    }

    std::vector<HeldItem> kept;
    for (const auto& item : s.batch.Items) {
        if (auto err = ctx.Err()) return {r, core::Fail(*err)};
        if (!heldPathTrusted(item, s.batch.ID)) continue;  // never touched
        auto pin = pinHeld(item, s.batch.ID);
        if (!pin && platform::IsNotExist(pin.error())) continue;  // gone already
        if (!pin) {
            kept.push_back(item);
            r.Failures.push_back(item.Orig + " — " + pin.error().Message());
            continue;
        }
        if (auto st = guard->CheckHeld(pin->Final(), HoldPass()); !st) {
            kept.push_back(item);
            r.Failures.push_back(item.Orig + " — " + st.error().Message());
            continue;
        }
        auto [res, st] = RemoveTree(ctx, item.Held, false);
        r.Freed += res.Freed;
        if (auto err = ctx.Err()) return {r, core::Fail(*err)};
        if (res.Skipped == 0 && st) continue;
        // What could not be removed stays held and on record, so the space
        // it takes is never lost from sight.
        HeldItem rest = item;
        rest.Size = std::max<int64_t>(item.Size - res.Freed, 0);
        kept.push_back(rest);
        std::string why =
            !st ? st.error().Message()
                : core::Format(
                      "%lld held entries could not be removed, first %s", (long long)res.Skipped,
                      res.Samples.empty() ? item.Held.c_str() : res.Samples.front().c_str());
        r.Failures.push_back(item.Orig + " — " + why);
    }
    removeEmptyBatchFolders(s);
    rewriteOrDelete(s, std::move(kept));
    return {r, core::Ok()};
}

int64_t PurgeExpired(const core::Context& ctx) {
    int64_t freed = 0;
    core::Time now = core::SystemClock().Now();
    std::shared_ptr<Guard> guard;
    for (const auto& b : Batches()) {
        if (ctx.Done()) break;
        if (b.Expires >= now) continue;
        if (!guard) guard = NewGuard();
        auto [res, st] = Purge(ctx, b.ID, guard.get());
        freed += res.Freed;
    }
    return freed;
}

}  // namespace fsx
