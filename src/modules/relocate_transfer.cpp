// The verified transfer that every move of the relocate module shares: the
// inventory, the exclusive copy with its read-back check, the rollback, the
// target check and the guarded removal of the old copies.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "modules/duplicates.h"
#include "modules/relocate.h"
#include "platform/bigfile.h"
#include "platform/crypto.h"
#include "platform/drives.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/filetimes.h"
#include "platform/paths.h"
#include "platform/remove.h"

namespace modules {

namespace {

constexpr size_t kCopyBlock = 1 << 20;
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

core::Error fsError(std::string_view what, std::string_view path, const std::error_code& ec) {
    return core::Error::New(core::Format("could not %.*s %.*s: %s", static_cast<int>(what.size()),
                                         what.data(), static_cast<int>(path.size()), path.data(),
                                         ec.message().c_str()));
}

// A link or junction at a place the move writes to: a copy through it would
// land somewhere else.
core::Error linkOnTheWay(std::string_view path) {
    return core::Error::New(std::string(path) +
                            " is a link or junction; Velmarind does not move a folder through one");
}

// Makes one folder (its parent exists) or takes the real folder already
// there; true in created when this call made it.
core::Status makeRealDir(const std::string& path, bool* created = nullptr) {
    std::error_code ec;
    bool made = std::filesystem::create_directory(core::PathFromUtf8(path), ec);
    if (ec) return core::Fail(fsError("create", path, ec));
    auto info = platform::Lstat(path);
    if (!info) return core::Fail(info.error());
    if (platform::IsReparse(&*info)) return core::Fail(linkOnTheWay(path));
    if (!info->IsDir) return core::Fail(core::Error::New(path + " is not a folder"));
    if (created) *created = made;
    return core::Ok();
}

// Makes every missing folder down to path, looking at each existing one
// without following links: none may be a link or junction.
core::Status makeDirsNoLinks(std::string_view path) {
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
        if (auto st = makeRealDir(at); !st) return st;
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
// row's length and time.
core::Status removeGuardedFile(fsx::Guard& guard, const std::string& path, const relocFile* row) {
    if (auto st = guard.Check(path); !st) return st;
    auto pin = platform::EntryPin::Open(path);
    if (!pin) return core::Fail(pin.error());
    if (auto st = guard.Check(pin->Final()); !st) return st;
    auto now = platform::Lstat(path);
    if (!now) return core::Fail(now.error());
    if (platform::KindOf(*now) != platform::EntryKind::File) {
        return core::Fail(platform::ErrEntryChanged());
    }
    if (row && (now->Size != row->size || now->ModTime != row->mod)) {
        return core::Fail(errRelocChangedAfterCopy());
    }
    return platform::RemoveEntry(path, *now);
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

core::Status relocCopy(const core::Context& ctx, std::string_view src, std::string_view dst,
                       jobs::Job& job, const relocFile& row) {
    auto in = platform::BigFile::OpenRegular(src);
    if (!in) return core::Fail(in.error());
    auto out = platform::BigFile::CreateNew(dst);
    if (!out) return core::Fail(out.error());
    auto hasher = platform::Hasher::New(platform::HashAlgo::Sha256);
    if (!hasher) return core::Fail(hasher.error());
    auto buf = std::make_unique<char[]>(kCopyBlock);
    int64_t copied = 0;
    for (;;) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        auto n = in->Read(buf.get(), kCopyBlock);
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        std::string_view block(buf.get(), *n);
        if (auto st = out->Write(block); !st) return st;
        hasher->Write(block);
        copied += static_cast<int64_t>(*n);
        job.Prog.Bytes += static_cast<int64_t>(*n);
    }
    if (auto st = out->Flush(); !st) return st;
    if (auto st = out->Close(); !st) return st;
    if (copied != row.size) {
        return core::Fail(core::Format("%s changed size while copying", std::string(src).c_str()));
    }
    const std::string read = platform::HexLower(hasher->Sum());
    auto written = FullHash(ctx, dst, nullptr);
    if (!written) return core::Fail(written.error());
    if (*written != read) {
        return core::Fail(
            core::Format("verification after copy failed for %s", core::BaseName(src).c_str()));
    }
    (void)platform::SetModTime(dst, row.mod);
    return core::Ok();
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

    if (auto st = makeDirsNoLinks(core::DirName(dst)); !st) return core::Fail(st.error());
    bool created = false;
    if (auto st = makeRealDir(dst, &created); !st) return core::Fail(st.error());

    // The copy goes again file by file: only what this move wrote, each
    // through the deletion guard, then the folders it made, emptied.
    x.rollback = [g = &guard, dst, inv = x.inv, dirs = x.dirs, created] {
        for (const auto& f : inv) (void)removeGuardedFile(*g, core::JoinPath(dst, f.rel), nullptr);
        auto longest = dirs;
        std::stable_sort(longest.begin(), longest.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& d : longest) (void)removeEmptyDir(core::JoinPath(dst, d));
        if (created) (void)removeEmptyDir(dst);
    };
    job.SetPhase("Copying " + name + " to " + withoutSlash(relocDriveOf(dst)));

    for (const auto& d : x.dirs) {
        if (auto st = makeRealDir(core::JoinPath(dst, d)); !st) {
            x.rollback();
            return core::Fail(st.error());
        }
    }
    int64_t begun = 0;
    for (const auto& f : x.inv) {
        if (auto err = ctx.Err()) {
            x.rollback();
            return core::Fail(*err);
        }
        job.Prog.SetCurrent(f.rel);
        job.Prog.Files = ++begun;
        auto st = relocCopy(ctx, core::JoinPath(src, f.rel), core::JoinPath(dst, f.rel), job, f);
        if (!st) {
            x.rollback();
            if (auto err = ctx.Err()) return core::Fail(*err);
            return core::Fail(
                core::Error::WithCause(core::Format("%s. Nothing was moved; %s is unchanged",
                                                    st.error().Message().c_str(), name.c_str()),
                                       st.error()));
        }
    }
    job.SetPhase("Checking");
    if (!relocLeftFiles(src, x.inv).empty()) {
        x.rollback();
        return core::Fail(errRelocChanged());
    }
    return x;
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
}

core::Status relocRemoveFile(fsx::Guard& guard, const std::string& path) {
    return removeGuardedFile(guard, path, nullptr);
}

std::string relocLeftNote(const ActionResult& res, std::string_view oldPlace) {
    int left = 0;
    int changed = 0;
    for (const auto& line : res.Failed) {
        (line.ends_with(errRelocChangedAfterCopy().Message()) ? changed : left) += 1;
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
    return note;
}

}  // namespace modules
