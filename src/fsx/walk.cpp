#include "fsx/walk.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/readers.h"
#include "platform/filefacts.h"

namespace fsx {

namespace {

// Walks with an explicit stack of open folders rather than recursion: a
// folder chain can be deeper than a thread's stack holds frames for.
class Walker {
  public:
    Walker(const core::Context& ctx, const WalkOptions& opts, const WalkFunc& fn)
        : ctx_(ctx), opts_(opts), fn_(fn) {}

    core::Status walk(const std::string& root) {
        if (auto err = ctx_.Err()) return core::Fail(*err);
        open(root, 1);
        while (!stack_.empty()) {
            folder& top = stack_.back();
            if (top.next == top.entries.size()) {
                stack_.pop_back();
                continue;
            }
            if (auto err = ctx_.Err()) return core::Fail(*err);
            platform::FileInfo& info = top.entries[top.next++];
            if (platform::IsReparse(&info)) continue;
            Entry entry;
            entry.Path = core::JoinPath(top.path, info.Name);
            entry.Name = info.Name;
            entry.Depth = top.depth;
            entry.IsDir = info.IsDir;
            entry.Info = std::move(info);
            if (!entry.IsDir && opts_.Progress) {
                ++opts_.Progress->Files;
                opts_.Progress->Bytes += entry.Info.Size;
            }
            const bool pruned = fn_ && fn_(entry);
            if (!entry.IsDir || pruned || !enters(entry)) continue;
            if (auto err = ctx_.Err()) return core::Fail(*err);
            open(entry.Path, entry.Depth + 1);  // top may move from here on
        }
        return core::Ok();
    }

  private:
    struct folder {
        std::string path;
        int depth = 0;
        std::vector<platform::FileInfo> entries;  // in ascending byte order of names
        size_t next = 0;
    };

    // Lists a folder onto the stack; an unreadable one counts as an error.
    void open(const std::string& dir, int depth) {
        if (opts_.Progress) opts_.Progress->SetCurrent(dir);
        auto listed = platform::ReadDir(dir);
        if (!listed) {
            if (opts_.Progress) ++opts_.Progress->Errors;
            return;
        }
        if (opts_.Progress) ++opts_.Progress->Dirs;
        auto& entries = *listed;
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.Name < b.Name; });
        stack_.push_back({dir, depth, std::move(entries), 0});
    }

    bool enters(const Entry& entry) const {
        if (opts_.MaxDepth > 0 && entry.Depth >= opts_.MaxDepth) return false;
        return opts_.SkipNames.empty() || !opts_.SkipNames.contains(core::ToLower(entry.Name));
    }

    const core::Context& ctx_;
    const WalkOptions& opts_;
    const WalkFunc& fn_;
    std::vector<folder> stack_;
};

}  // namespace

core::Status Walk(const core::Context& ctx, std::string_view root, const WalkOptions& opts,
                  const WalkFunc& fn) {
    auto info = platform::Lstat(root);
    if (!info) return core::Fail(info.error());
    if (platform::IsReparse(&*info) || !info->IsDir) return core::Ok();
    return Walker(ctx, opts, fn).walk(std::string(root));
}

namespace {

// The sums of one DirSize, added to once per folder by every reader.
struct sizeSums {
    std::atomic<int64_t> size{0};
    std::atomic<int64_t> files{0};
};

// Lists one folder into the sums and returns its sub-folders (links left
// out); an unreadable folder counts as an error and holds nothing.
std::vector<std::string> sizeFolder(const core::Context& ctx, const std::string& dir,
                                    sizeSums& sums, Progress* progress) {
    if (ctx.Done()) return {};
    if (progress) progress->SetCurrent(dir);
    auto listed = platform::ReadDir(dir);
    if (!listed) {
        if (progress) ++progress->Errors;
        return {};
    }
    std::vector<std::string> subs;
    int64_t size = 0;
    int64_t files = 0;
    for (const auto& e : *listed) {
        if (platform::IsReparse(&e)) continue;
        if (e.IsDir) {
            subs.push_back(core::JoinPath(dir, e.Name));
        } else {
            size += e.Size;
            ++files;
        }
    }
    sums.size += size;
    sums.files += files;
    if (progress) {
        ++progress->Dirs;
        progress->Files += files;
        progress->Bytes += size;
    }
    return subs;
}

}  // namespace

DirSizeResult DirSize(const core::Context& ctx, std::string_view path, fsx::Progress* progress) {
    DirSizeResult result;
    auto info = platform::Lstat(path);
    if (!info) {
        result.Err = info.error();
        return result;
    }
    if (platform::IsReparse(&*info)) return result;
    if (!info->IsDir) {
        result.Size = info->Size;
        result.Files = 1;
        return result;
    }
    if (auto err = ctx.Err()) {
        result.Err = *err;
        return result;
    }
    // A folder's sum is the same in any order, so the tree is read by
    // readers sharing one stack rather than walked in name order.
    sizeSums sums;
    {
        StackReaders<std::string> readers(
            [&](std::string& dir) { return sizeFolder(ctx, dir, sums, progress); });
        readers.Run(std::string(path));
    }
    result.Size = sums.size;
    result.Files = sums.files;
    if (auto err = ctx.Err()) result.Err = *err;
    return result;
}

bool IsDir(std::string_view path) {
    auto info = platform::Lstat(path);
    return info && info->IsDir && !platform::IsReparse(&*info);
}

}  // namespace fsx
