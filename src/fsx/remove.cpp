/*
 * Removes files, links and folder trees, and cuts single files to length zero. RemoveTree reads
 * the path's own entry and hands it to a Remover, whose removeDir lists a folder, calls itself for
 * sub-folders and passes other entries to removeEntry. Each level hands its open folder down to
 * the removals below it. Failed entries go through skip and the walk carries on; only the
 * context's end unwinds it.
 */
#include "fsx/remove.h"

#include <algorithm>

#include "core/winpath.h"
#include "platform/fileinfo.h"
#include "platform/remove.h"

namespace fsx {

namespace {

class Remover {
  public:
    Remover(const core::Context& ctx, Progress* progress) : ctx_(ctx), progress_(progress) {}

    RemoveResult result;

    void skip(std::string_view path) {
        ++result.Skipped;
        if (result.Samples.size() < kRemoveSamples) result.Samples.emplace_back(path);
        if (progress_) ++progress_->Errors;
    }

    // A file, or a link or junction itself; in is the open folder that
    // listed it.
    void removeEntry(std::string_view path, const platform::FileInfo& info,
                     const platform::RemovalDir* in = nullptr) {
        if (!platform::RemoveEntry(path, info, in)) {
            skip(path);
            return;
        }
        // A removed link adds nothing to Freed, Files or the progress counters, because none of
        // the target's data went with it.
        if (platform::KindOf(info) == platform::EntryKind::Link) return;
        result.Freed += info.Size;
        ++result.Files;
        if (progress_) {
            ++progress_->Files;
            progress_->Bytes += info.Size;
        }
    }

    // The folder's contents, then the folder itself when removeSelf.
    core::Status removeDir(const std::string& path, const platform::FileInfo& info, bool removeSelf,
                           const platform::RemovalDir* in = nullptr) {
        if (auto err = ctx_.Err()) return core::Fail(*err);
        if (progress_) progress_->SetCurrent(path);
        auto dir = platform::RemovalDir::Open(path, info, in);
        // A folder that can't be opened or listed counts as one skipped entry, whatever it holds,
        // and its siblings are still tried.
        if (!dir) {
            skip(path);
            return core::Ok();
        }
        auto entries = dir->List();
        if (!entries) {
            skip(path);
            return core::Ok();
        }
        // Sorting by name makes the order of removal, and so the choice of Samples, independent of
        // the listing's order.
        std::sort(entries->begin(), entries->end(),
                  [](const auto& a, const auto& b) { return a.Name < b.Name; });
        for (const auto& e : *entries) {
            if (auto err = ctx_.Err()) return core::Fail(*err);
            std::string child = core::JoinPath(path, e.Name);
            if (platform::KindOf(e) == platform::EntryKind::Dir) {
                // Only a cancelled context makes this status an error, so it is passed straight up
                // through every level.
                if (auto st = removeDir(child, e, true, &*dir); !st) return st;
            } else {
                removeEntry(child, e, &*dir);
            }
        }
        // A folder that still holds entries that failed stays, uncounted.
        if (removeSelf) (void)dir->Remove();
        return core::Ok();
    }

  private:
    const core::Context& ctx_;
    Progress* progress_;
};

}  // namespace

std::pair<RemoveResult, core::Status> RemoveTree(const core::Context& ctx, std::string_view path,
                                                 bool contentsOnly, Progress* progress) {
    auto info = platform::Lstat(path);
    if (!info) {
        if (platform::IsNotExist(info.error())) return {RemoveResult{}, core::Ok()};
        return {RemoveResult{}, core::Fail(info.error())};
    }
    Remover r(ctx, progress);
    core::Status st = core::Ok();
    if (platform::KindOf(*info) == platform::EntryKind::Dir) {
        st = r.removeDir(std::string(path), *info, !contentsOnly);
    } else {
        r.removeEntry(path, *info);
    }
    return {std::move(r.result), std::move(st)};
}

core::Result<int64_t> Truncate(std::string_view path) {
    auto info = platform::Lstat(path);
    if (!info) return core::Fail(info.error());
    // Lstat describes the path's own entry, so a link is refused here rather than its target being
    // cut.
    if (platform::KindOf(*info) != platform::EntryKind::File) {
        return core::Fail(platform::ErrInvalidArgument());
    }
    return platform::TruncateFile(path);
}

}  // namespace fsx
