#include "server/library_thumbs.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/text.h"
#include "server/doctext.h"
#include "server/library.h"

namespace server {
namespace {

using Steady = std::chrono::steady_clock;

std::atomic<int64_t> otherLimitMs{8000};
std::atomic<int64_t> pdfLimitMs{25000};

// One worker's answer, shared by every request waiting for it.
struct thumbWork {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    core::Result<platform::Image> result = core::Fail(platform::ErrNoThumbnail());
};

struct thumbState {
    std::mutex mu;
    std::condition_variable cv;
    int waiting = 0;
    int live = 0;
    std::map<std::string, std::shared_ptr<thumbWork>, std::less<>> inflight;
};

thumbState& state() {
    static thumbState* s = new thumbState;  // outlives workers still running at exit
    return *s;
}

// The fallback when the shell has no thumbnail: the picture an Office
// document stores inside itself (never for a PDF), read from the file as
// the Library opens it.
core::Result<platform::Image> thumbFallback(std::string_view path, int) {
    if (libExt(path) != ".pdf" && isOfficeZip(path)) {
        auto file = openLibraryFile(path);
        if (!file) return core::Fail(platform::ErrNoThumbnail());
        if (auto pic = officeThumbnail(std::move(*file), path); pic && pic->Chan == 4) {
            return platform::Image{pic->W, pic->H, std::move(pic->Pix)};
        }
    }
    return core::Fail(platform::ErrNoThumbnail());
}

// What a worker asks of the shell.
enum class ShellPicture { Thumbnail, Icon };

core::Result<platform::Image> makePicture(ShellPicture kind, const std::string& path, int size) {
    if (kind == ShellPicture::Icon) return platform::Icon(path, size);
    auto pic = platform::Thumbnail(path, size);
    if (!pic && pic.error().Is(platform::ErrNoThumbnail())) pic = thumbFallback(path, size);
    return pic;
}

void runWorker(ShellPicture kind, std::string path, int size, std::string key,
               std::shared_ptr<thumbWork> work) {
    auto pic = makePicture(kind, path, size);
    {
        std::lock_guard lock(work->m);
        work->result = std::move(pic);
        work->done = true;
    }
    work->cv.notify_all();
    thumbState& st = state();
    {
        std::lock_guard lock(st.mu);
        st.live--;
        if (auto it = st.inflight.find(key); it != st.inflight.end() && it->second == work) {
            st.inflight.erase(it);
        }
    }
    st.cv.notify_all();
}

// Waits on cv until ready holds, the deadline passes, the context ends or
// the client goes; wakes now and then to look at the context and the
// client, which have no way to wake the wait themselves.
template <class Lock, class Ready>
std::optional<core::Error> waitFor(std::condition_variable& cv, Lock& lock, const ThumbWait& wait,
                                   Ready ready) {
    while (!ready()) {
        if (auto err = wait.ctx.Err()) return err;
        if (wait.gone && wait.gone()) return core::ErrCanceled();
        const auto now = Steady::now();
        if (now >= wait.deadline) return ErrThumbTimedOut();
        cv.wait_until(lock, std::min(wait.deadline, now + std::chrono::milliseconds(100)));
    }
    return std::nullopt;
}

// The picture of kind for path from a worker of its own, or from the one
// already making it for the same key, within the wait.
core::Result<platform::Image> shellPicture(ShellPicture kind, const ThumbWait& wait,
                                           std::string_view path, int size,
                                           const std::string& key) {
    thumbState& st = state();
    std::shared_ptr<thumbWork> work;
    {
        std::unique_lock lock(st.mu);
        if (auto err = waitFor(st.cv, lock, wait, [&] { return st.waiting < kThumbWaiting; })) {
            return core::Fail(*err);
        }
        st.waiting++;
    }
    struct slot {
        thumbState& st;
        ~slot() {
            {
                std::lock_guard lock(st.mu);
                st.waiting--;
            }
            st.cv.notify_all();
        }
    } held{st};
    {
        std::unique_lock lock(st.mu);
        auto running = [&] {
            auto it = st.inflight.find(key);
            if (it != st.inflight.end()) work = it->second;
            return work != nullptr || st.live < kThumbWorkers;
        };
        if (auto err = waitFor(st.cv, lock, wait, running)) return core::Fail(*err);
        if (!work) {
            work = std::make_shared<thumbWork>();
            st.inflight[key] = work;
            st.live++;
            std::thread(runWorker, kind, std::string(path), size, key, work).detach();
        }
    }
    std::unique_lock lock(work->m);
    if (auto err = waitFor(work->cv, lock, wait, [&] { return work->done; })) {
        return core::Fail(*err);
    }
    return work->result;
}

}  // namespace

const core::Error& ErrThumbTimedOut() {
    static const core::Error e = core::Error::New("thumbnail timed out");
    return e;
}

void setThumbLimitsForTests(std::chrono::milliseconds other, std::chrono::milliseconds pdf) {
    otherLimitMs = other.count() > 0 ? other.count() : 8000;
    pdfLimitMs = pdf.count() > 0 ? pdf.count() : 25000;
}

ThumbWait thumbWaitFor(const core::Context& ctx, std::function<bool()> gone,
                       std::string_view path) {
    const int64_t limit = libExt(path) == ".pdf" ? pdfLimitMs.load() : otherLimitMs.load();
    return {ctx, std::move(gone), Steady::now() + std::chrono::milliseconds(limit)};
}

core::Result<platform::Image> thumbnailWithTimeout(const ThumbWait& wait, std::string_view path,
                                                   int size, const std::string& key) {
    return shellPicture(ShellPicture::Thumbnail, wait, path, size, key);
}

core::Result<platform::Image> iconWithTimeout(const ThumbWait& wait, std::string_view path,
                                              int size, const std::string& key) {
    // Its own key: a thumbnail worker of the same file may still run.
    return shellPicture(ShellPicture::Icon, wait, path, size, key + "|icon");
}

}  // namespace server
