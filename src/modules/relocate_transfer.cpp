// The verified transfer that every move of the relocate module shares: the
// inventory, the copy of every file (relocate_copy.cpp) under the move's
// record (relocate_journal.cpp), the rollback of only what the move made,
// the switch, the target check and the guarded removal of the old copies.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "platform/bigfile.h"
#include "platform/drives.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/remove.h"

namespace modules {

namespace {

constexpr int64_t kSpare = int64_t{1} << 30;
constexpr uint32_t kAttrDevice = 0x40;

std::string withoutSlash(std::string_view root) {
    std::string r(root);
    if (r.size() > 1 && (r.back() == '\\' || r.back() == '/')) r.pop_back();
    return r;
}

// One entry met by the walk below a moved folder.
struct walked {
    std::string path;
    std::string rel;
    platform::FileInfo info;
};

// Lists dir in byte order of the names, or the listing's error.
core::Result<std::vector<platform::FileInfo>> sortedEntries(const std::string& dir) {
    auto entries = platform::ReadDir(dir);
    if (!entries) return entries;
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return entries;
}

// Walks below root, folders before their contents, names in byte order,
// without entering links. visit may stop the walk with an error; a folder
// that cannot be listed goes to unreadable (a stop when it returns one).
core::Status walkBelow(
    const core::Context& ctx, std::string_view root,
    const std::function<core::Status(const walked&)>& visit,
    const std::function<core::Status(const std::string&, const core::Error&)>& unreadable) {
    std::vector<walked> stack;
    auto push = [&](const std::string& dir, const std::string& rel) -> core::Status {
        auto entries = sortedEntries(dir);
        if (!entries) return unreadable(dir, entries.error());
        for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
            stack.push_back(walked{core::JoinPath(dir, it->Name),
                                   rel.empty() ? it->Name : core::JoinPath(rel, it->Name), *it});
        }
        return core::Ok();
    };
    if (auto st = push(std::string(root), ""); !st) return st;
    while (!stack.empty()) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        walked e = std::move(stack.back());
        stack.pop_back();
        if (auto st = visit(e); !st) return st;
        if (e.info.IsDir && !platform::IsReparse(&e.info)) {
            if (auto st = push(e.path, e.rel); !st) return st;
        }
    }
    return core::Ok();
}

// A link or junction at a place the move writes to: a copy through it would
// land somewhere else.
core::Error linkOnTheWay(std::string_view path) {
    return core::Error::New(std::string(path) +
                            " is a link or junction; Velmarind does not move a folder through one");
}

// Makes one folder (its parent exists) under its own name, or takes the
// real folder already there; a folder it makes goes into the journal.
core::Status makeRealDir(const std::string& path, relocJournal& journal) {
    auto made = platform::MakeDir(path);
    if (!made) return core::Fail(made.error());
    if (*made) {
        if (auto st = journal.Record({.path = path, .dir = true}); !st) return st;
    }
    auto info = platform::Lstat(path);
    if (!info) return core::Fail(info.error());
    if (platform::IsReparse(&*info)) return core::Fail(linkOnTheWay(path));
    if (!info->IsDir) return core::Fail(core::Error::New(path + " is not a folder"));
    return core::Ok();
}

// Makes every missing folder down to path, looking at each existing one
// without following links: none may be a link or junction.
core::Status makeDirsNoLinks(std::string_view path, relocJournal& journal) {
    std::string clean = core::CleanPath(path);
    std::vector<std::string> chain;
    for (std::string at = clean;;) {
        chain.push_back(at);
        std::string up = core::DirName(at);
        if (up == at || up.empty() || up == ".") break;
        at = up;
    }
    std::reverse(chain.begin(), chain.end());
    for (const auto& at : chain) {
        if (at.size() <= core::VolumeNameLen(at) + 1) continue;  // the drive root
        auto info = platform::Lstat(at);
        if (info) {
            if (platform::IsReparse(&*info)) return core::Fail(linkOnTheWay(at));
            if (!info->IsDir) return core::Fail(core::Error::New(at + " is not a folder"));
            continue;
        }
        if (!platform::IsNotExist(info.error())) return core::Fail(info.error());
        if (auto st = makeRealDir(at, journal); !st) return st;
    }
    return core::Ok();
}

// Removes an empty real folder; anything else stays.
core::Status removeEmptyDir(const std::string& path) {
    auto info = platform::Lstat(path);
    if (!info) return core::Fail(info.error());
    auto dir = platform::RemovalDir::Open(path, *info);
    if (!dir) return core::Fail(dir.error());
    auto entries = dir->List();
    if (!entries) return core::Fail(entries.error());
    if (!entries->empty()) return core::Fail("not empty");
    return dir->Remove();
}

// Removes one file through the deletion guard: judged as written and again
// where it really lies, and, given a row, only while it still has the
// row's length and time, as read through the handle that removes it.
core::Status removeGuardedFile(fsx::Guard& guard, const std::string& path, const relocFile* row) {
    if (auto st = guard.Check(path); !st) return st;
    auto pin = platform::EntryPin::Open(path);
    if (!pin) return core::Fail(pin.error());
    if (auto st = guard.Check(pin->Final()); !st) return st;
    platform::FileInfo listed;  // a file, not a folder or link
    if (!row) return platform::RemoveEntry(path, listed);
    listed.Size = row->size;
    listed.ModTime = row->mod;
    auto st = platform::RemoveUnchangedFile(path, listed);
    if (!st && st.error().Is(platform::ErrFileChanged())) {
        return core::Fail(errRelocChangedAfterCopy());
    }
    return st;
}

// The granularity of the times a drive keeps: NTFS and ReFS keep the
// system's own, FAT drives round modification times to 2 seconds.
std::chrono::nanoseconds timeSlackOf(std::string_view dest) {
    const std::string fs = platform::FSType(dest);
    if (core::EqualFold(fs, "NTFS") || core::EqualFold(fs, "ReFS")) return {};
    return std::chrono::seconds(2);
}

std::set<std::string> invKeys(std::string_view source, const std::vector<relocFile>& inv) {
    std::set<std::string> keys;
    for (const auto& f : inv) keys.insert(fsx::Norm(core::JoinPath(source, f.rel)));
    return keys;
}

}  // namespace

const std::vector<std::string>& RelocFolders() {
    static const std::vector<std::string> names = {"Desktop",  "Documents", "Downloads",
                                                   "Pictures", "Videos",    "Music"};
    return names;
}

const core::Error& errRelocChanged() {
    static const core::Error e = core::Error::New(
        "the folder changed while it was being copied \u2014 nothing was moved, try again when no "
        "app is writing to it");
    return e;
}

const core::Error& errRelocAddedAfterCopy() {
    static const core::Error e = core::Error::New("added after the copy was made \u2014 kept here");
    return e;
}

const core::Error& errRelocChangedAfterCopy() {
    static const core::Error e = core::Error::New(
        "changed after it was copied \u2014 kept here, since the copy in the new place is older");
    return e;
}

std::string relocDriveOf(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return core::Format("%c:\\",
                            static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    }
    std::string best;
    for (const auto& d : platform::Drives()) {
        if (d.Root.size() > best.size() && fsx::Within(path, d.Root)) best = d.Root;
    }
    if (!best.empty()) return best;
    if (path.starts_with("/")) return "/";
    return "";
}

core::Json ToJson(const RelocTarget& t) {
    return core::Json{{"root", t.Root}, {"label", t.Label}, {"free", t.Free}, {"total", t.Total}};
}

std::vector<RelocTarget> relocTargets() {
    std::vector<RelocTarget> out;
    for (const auto& d : platform::Drives()) {
        if (d.Type != "fixed") continue;
        out.push_back(RelocTarget{d.Root, d.Label, d.Free, d.Total});
    }
    return out;
}

std::string relocDefault(std::string_view name) {
    return core::JoinPath(platform::Home(), name);
}

std::string RelocDest(std::string_view name, std::string_view target) {
    if (target.empty()) return relocDefault(name);
    return core::JoinPath({target, "Users", core::BaseName(platform::Home()), name});
}

core::Status relocDestUsable(std::string_view target, int64_t size, std::string_view sourceDrive,
                             const std::vector<std::string>& offered) {
    const std::string key = fsx::Norm(target);
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const std::string& o) { return fsx::Norm(o) == key; })) {
        return core::Fail("choose a drive from the list");
    }
    if (key == fsx::Norm(sourceDrive)) return core::Fail("the folder is already on that drive");
    const auto drives = platform::Drives();
    auto d = std::find_if(drives.begin(), drives.end(),
                          [&](const platform::Drive& d) { return fsx::Norm(d.Root) == key; });
    if (d == drives.end()) return core::Fail("that drive was not found");
    if (d->Type != "fixed") return core::Fail("only built-in drives can hold a user folder");
    const auto free = static_cast<int64_t>(d->Free);
    if (free < size + kSpare) {
        return core::Fail(
            core::Format("%s has only %s free; the folder needs %s plus 1 GB to spare",
                         withoutSlash(d->Root).c_str(), human(free).c_str(), human(size).c_str()));
    }
    return core::Ok();
}

core::Result<bool> relocDestTaken(std::string_view dest) {
    auto info = platform::Lstat(dest);
    if (!info) {
        if (platform::IsNotExist(info.error())) return false;
        return core::Fail(info.error());
    }
    if (!info->IsDir || platform::IsReparse(&*info)) return true;
    auto entries = platform::ReadDir(dest);
    if (!entries) return core::Fail(entries.error());
    return !entries->empty();
}

core::Status relocInventory(const core::Context& ctx, std::string_view source,
                            std::vector<relocFile>& files, std::vector<std::string>& dirs) {
    auto visit = [&](const walked& e) -> core::Status {
        if (platform::IsReparse(&e.info) || platform::IsCloudOnly(&e.info)) {
            return core::Fail(e.path +
                              " is a link or an online-only file; move it or make it available "
                              "offline first");
        }
        if (e.info.IsDir) {
            dirs.push_back(e.rel);
            return core::Ok();
        }
        if (e.info.Attributes & kAttrDevice) {
            return core::Fail(e.path + " is not an ordinary file");
        }
        files.push_back(relocFile{e.rel, e.info.Size, e.info.ModTime});
        return core::Ok();
    };
    auto unreadable = [](const std::string& dir, const core::Error& err) -> core::Status {
        return core::Fail(core::Error::Wrap(dir, err));
    };
    return walkBelow(ctx, source, visit, unreadable);
}

std::vector<std::string> relocLeftFiles(std::string_view source,
                                        const std::vector<relocFile>& inv) {
    const auto known = invKeys(source, inv);
    std::vector<std::string> extra;
    auto visit = [&](const walked& e) -> core::Status {
        if (e.info.IsDir && !platform::IsReparse(&e.info)) return core::Ok();
        if (!known.contains(fsx::Norm(e.path))) extra.push_back(e.path);
        return core::Ok();
    };
    auto skip = [](const std::string&, const core::Error&) { return core::Status(core::Ok()); };
    (void)walkBelow(core::Context::Background(), source, visit, skip);
    return extra;
}

core::Result<relocXfer> relocTransfer(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                      std::string_view display, std::string_view source,
                                      std::string_view dest) {
    const std::string name(display);
    const std::string src(source);
    const std::string dst(dest);
    job.SetPhase("Listing files in " + name);
    relocXfer x;
    if (auto st = relocInventory(ctx, src, x.inv, x.dirs); !st) {
        return core::Fail(core::Error::WithCause(
            core::Format("could not read everything in %s: %s. Nothing was moved", name.c_str(),
                         st.error().Message().c_str()),
            st.error()));
    }
    int64_t total = 0;
    for (const auto& f : x.inv) total += f.size;
    job.TotalBytes = total;

    // The record comes before the first folder, so a move cut off at any
    // point later is found again.
    auto journal = relocJournal::Begin(name, src, dst);
    if (!journal) return core::Fail(journal.error());
    x.journal = *journal;
    // Only what this move made goes, newest first, each file through the
    // deletion guard; whatever else came to be there stays.
    x.rollback = [g = &guard, j = x.journal] {
        (void)relocUndo(*g, j->Made());
        j->End();
    };
    auto fail = [&x](const core::Error& err) {
        x.rollback();
        return core::Fail(err);
    };
    if (auto st = makeDirsNoLinks(core::DirName(dst), *x.journal); !st) return fail(st.error());
    if (auto st = makeRealDir(dst, *x.journal); !st) return fail(st.error());
    job.SetPhase("Copying " + name + " to " + withoutSlash(relocDriveOf(dst)));

    for (const auto& d : x.dirs) {
        if (auto st = makeRealDir(core::JoinPath(dst, d), *x.journal); !st) {
            return fail(st.error());
        }
    }
    relocCopying how{job, *x.journal, timeSlackOf(dst)};
    int64_t begun = 0;
    for (const auto& f : x.inv) {
        if (auto err = ctx.Err()) return fail(*err);
        job.Prog.SetCurrent(f.rel);
        job.Prog.Files = ++begun;
        auto st = relocCopy(ctx, core::JoinPath(src, f.rel), core::JoinPath(dst, f.rel), how, f);
        if (!st) {
            if (auto err = ctx.Err()) return fail(*err);
            return fail(
                core::Error::WithCause(core::Format("%s. Nothing was moved; %s is unchanged",
                                                    st.error().Message().c_str(), name.c_str()),
                                       st.error()));
        }
    }
    job.SetPhase("Checking");
    if (!relocLeftFiles(src, x.inv).empty()) return fail(errRelocChanged());
    return x;
}

core::Status relocSwitch(relocXfer& x, const std::function<core::Status()>& set) {
    auto st = x.journal->Phase(relocPhaseSwitching);
    if (st) st = set();
    if (!st) {
        x.rollback();
        return st;
    }
    // The new place is in use now and the copy stays, whatever comes; a
    // record that cannot say so still says "switching", which keeps both
    // copies as well.
    (void)x.journal->Phase(relocPhaseSwitched);
    return core::Ok();
}

relocUndone relocUndo(fsx::Guard& guard, const std::vector<relocMade>& made) {
    relocUndone out;
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (it->dir) {
            (void)removeEmptyDir(it->path);
            continue;
        }
        const relocFile left{"", it->size, it->mod};
        auto st = removeGuardedFile(guard, it->path, it->whole ? &left : nullptr);
        if (st) {
            ++out.removed;
        } else if (!platform::IsNotExist(st.error()) && out.left.size() < kMaxFailLines) {
            out.left.push_back(it->path + " \u2014 " + st.error().Message());
        }
    }
    return out;
}

void relocRemoveOriginal(const core::Context& ctx, fsx::Guard& guard, std::string_view source,
                         const std::vector<relocFile>& inv, ActionResult& res,
                         const std::vector<std::string>& dirs) {
    const std::string src(source);
    for (const auto& f : inv) {
        if (ctx.Err()) return;
        const std::string path = core::JoinPath(src, f.rel);
        if (auto st = removeGuardedFile(guard, path, &f); !st) {
            res.fail(path, st.error());
            continue;
        }
        res.Freed += f.size;
    }
    auto longest = dirs;
    std::stable_sort(longest.begin(), longest.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& d : longest) (void)removeEmptyDir(core::JoinPath(src, d));
    // The old folder itself is one of the user's folders to the guard; it
    // goes only when nothing is left in it.
    (void)removeEmptyDir(src);
    // A file that came after the last look has no copy in the new place:
    // it stays, and the user hears of it.
    for (const auto& added : relocLeftFiles(src, inv)) res.fail(added, errRelocAddedAfterCopy());
}

core::Status relocRemoveFile(fsx::Guard& guard, const std::string& path) {
    return removeGuardedFile(guard, path, nullptr);
}

std::string relocLeftNote(const ActionResult& res, std::string_view oldPlace) {
    int left = 0;
    int changed = 0;
    int added = 0;
    for (const auto& line : res.Failed) {
        if (line.ends_with(errRelocChangedAfterCopy().Message())) {
            ++changed;
        } else if (line.ends_with(errRelocAddedAfterCopy().Message())) {
            ++added;
        } else {
            ++left;
        }
    }
    std::string note;
    if (left > 0) {
        note += core::Format(
            " %d old file(s) could not be removed (in use?); they are safe to delete by hand "
            "from %s.",
            left, std::string(oldPlace).c_str());
    }
    if (changed > 0) {
        note += core::Format(
            " %d file(s) changed after they were copied and were kept in %s; the copies in the "
            "new place are older.",
            changed, std::string(oldPlace).c_str());
    }
    if (added > 0) {
        note += core::Format(
            " %d file(s) were added to %s after the copy was made and were kept there; move them "
            "to the new place by hand.",
            added, std::string(oldPlace).c_str());
    }
    return note;
}

}  // namespace modules
