/*
 * Turns blocking directory reads into callbacks that carry full paths. WatchTree opens the root
 * and gives WatchLoop a reader; the loop then alternates on the calling thread between a read,
 * ChangedPaths and fn. A helper thread interrupts the waiting read once the context ends, and the
 * loop takes that failed read as a normal end. The buffer is reused by each read, so paths are
 * copied out before fn sees them.
 */
#include "platform/watch.h"

#include "platform/win.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr DWORD kListDirectory = 1;  // FILE_LIST_DIRECTORY
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Names created, removed or renamed, and sizes and write times changed.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
// The name follows three 4-byte fields: next offset at 0, action at 4, name length at 8.
constexpr size_t kRecordHead = 12;

uint32_t u32At(std::span<const std::byte> buf, size_t at) {
    uint32_t v;
    std::memcpy(&v, buf.data() + at, sizeof v);
    return v;
}

// Cancels the read a watch waits in once ctx ends, until the watch returns:
// a read that started just after a cancel is cancelled again.
class readCanceller {
  public:
    readCanceller(const core::Context& ctx, HANDLE h) {
        // A derived context lets the destructor wake the thread while ctx is still live.
        auto [mine, stop] = core::WithCancel(ctx);
        stop_ = std::move(stop);
        thread_ = std::thread([this, mine = mine, h] {
            mine.Wait();
            for (;;) {
                {
                    std::lock_guard lock(mu_);
                    if (returning_) return;
                    CancelIoEx(h, nullptr);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~readCanceller() {
        {
            // Set before stop_ so the woken thread leaves without cancelling; with the shared
            // lock, no CancelIoEx starts after this block.
            std::lock_guard lock(mu_);
            returning_ = true;
        }
        stop_();
        thread_.join();
    }
    readCanceller(const readCanceller&) = delete;
    readCanceller& operator=(const readCanceller&) = delete;

  private:
    std::mutex mu_;
    bool returning_ = false;
    std::function<void()> stop_;
    std::thread thread_;
};

}  // namespace

std::vector<std::string> ChangedPaths(std::string_view root, std::span<const std::byte> buf) {
    // Without trailing separators "C:\" becomes "C:", so the join below gives "C:\name" with a
    // single backslash.
    std::vector<std::string> paths;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
    size_t at = 0;
    while (at + kRecordHead <= buf.size()) {
        const uint32_t next = u32At(buf, at);
        const uint32_t bytes = u32At(buf, at + 8);
        // A 5-letter name takes 10 bytes, so its record needs 22 from at; with only 20 left, the
        // walk ends and keeps the paths found so far.
        if (at + kRecordHead + bytes > buf.size()) break;
        std::wstring name(bytes / 2, L'\0');
        std::memcpy(name.data(), buf.data() + at + kRecordHead, name.size() * sizeof(wchar_t));
        std::string path(root);
        path += '\\';
        path += FromWide(name);
        paths.push_back(std::move(path));
        if (next == 0) break;
        at += next;
    }
    return paths;
}

core::Status WatchLoop(const core::Context& ctx, std::string_view root, std::span<std::byte> buf,
                       const ChangeReader& read, const WatchFunc& fn) {
    while (!ctx.Done()) {
        auto got = read(buf);
        if (!got) {
            // A cancelled read also arrives as an error; ctx tells it from a real failure.
            if (ctx.Done()) return core::Ok();
            return core::Fail(got.error());
        }
        if (*got == 0) {
            fn({}, true);
            continue;
        }
        auto paths = ChangedPaths(root, buf.first(std::min<size_t>(*got, buf.size())));
        if (!paths.empty()) fn(paths, false);
    }
    return core::Ok();
}

core::Status WatchTree(const core::Context& ctx, std::string_view root, const WatchFunc& fn) {
    if (auto seam = ActiveSeam(); seam && seam->watch_tree) {
        if (auto st = seam->watch_tree(ctx, root, fn)) return *st;
    }
    // Only the open uses the verbatim form; reported paths start with root as the caller gave it.
    auto wroot = u16(VerbatimPath(root));
    if (!wroot) return core::Fail(ErrInvalidText());
    // CreateFileW opens a folder only with backup semantics.
    Handle dir(CreateFileW(wroot->c_str(), kListDirectory, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return core::Fail(LastError());
    // Declared after the handle: the canceller stops before it closes.
    readCanceller cancel(ctx, dir.get());
    std::vector<std::byte> buf(kWatchBufferBytes);
    return WatchLoop(
        ctx, root, buf,
        [&](std::span<std::byte> into) -> core::Result<uint32_t> {
            DWORD got = 0;
            // Without an OVERLAPPED the call blocks until something changes or the canceller stops
            // it; TRUE covers the whole subtree.
            if (!ReadDirectoryChangesW(dir.get(), into.data(), DWORD(into.size()), TRUE, kFilter,
                                       &got, nullptr, nullptr)) {
                return core::Fail(LastError());
            }
            return uint32_t(got);
        },
        fn);
}

}  // namespace platform
