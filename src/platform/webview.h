// The native window's ground: finding the WebView2 runtime on disk without
// the vendor's loader, the one UI thread that owns every WebView2 window and
// object, and the WebView2 window itself. Internal to the platform package
// and its tests; the rest of the program reaches windows through
// platform/window.h.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/bounds.h"
#include "platform/outcome.h"
#include "platform/win.h"
#include "platform/window.h"

namespace platform {

// ---- the runtime on disk ----

// "the WebView2 runtime is not installed".
const core::Error& ErrNoWebView2();
// The client library below a runtime's folder.
inline constexpr std::string_view kWebViewClientRel = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// The sub-folders of base named as versions of exactly four numbers
// ("121.0.2277.83"), newest first, each joined with rel. A missing or
// unreadable base gives none.
std::vector<std::string> versionDirs(std::string_view base, std::string_view rel);
// The runtime's client library: under the folder that
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names, else where EdgeUpdate's keys
// say, else in the newest version folder of an installed runtime; the first
// candidate that is a file wins.
core::Result<std::string> webviewClientDLL();

// ---- the UI thread ----

class WebViewWindow;

// The one thread, in a single-threaded COM apartment with a message loop of
// its own, that owns every WebView2 window and object. Other tasks hand it
// work with run. Started by the first window; it lives as long as the
// process, and a failed start is final.
class UIThread {
  public:
    UIThread();
    UIThread(const UIThread&) = delete;
    UIThread& operator=(const UIThread&) = delete;

    // Starts the thread on the first call; every call waits up to 20 s for
    // the WebView2 environment and gives its error.
    core::Status start();
    // Queues fn to run on the UI thread, after the functions queued before it.
    void run(std::function<void()> fn);
    // The environment is final and good, tested without waiting.
    bool ready() const;
    // The runtime's browser version text; meaningful once ready.
    const std::string& version() const { return version_; }

    // UI thread only.
    void drain();
    void* env() const { return env_; }
    bool dark() const { return dark_; }
    HWND dispatcher() const { return hwnd_; }
    // The WebView2 windows by handle while they live.
    std::map<HWND, std::shared_ptr<WebViewWindow>> wins;

  private:
    void loop();
    core::Status setUp();
    core::Status createEnvironment();
    void environmentDone(HRESULT result, void* env);

    std::once_flag once_;
    Outcome ready_;
    HWND hwnd_ = nullptr;
    void* env_ = nullptr;
    std::optional<core::Error> envErr_;
    core::Context envDone_ = core::Context::Background();
    std::function<void()> closeEnvDone_;
    std::mutex queueMu_;
    std::deque<std::function<void()>> queue_;
    bool dark_ = false;
    std::string version_;
};

// The process's UI thread.
UIThread& uiThread();
// For tests: the next window starts a UI thread of its own, as the first
// window of a new process would. The old thread keeps running.
void resetUIThreadForTests();

// The window procedure of the class "VelmarindWindow": the dispatcher's
// queued work and the messages of the WebView2 windows.
LRESULT CALLBACK wvWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// ---- the WebView2 window ----

// One native window filled by a WebView2 control: the main window ("main")
// or the small always-on-top quick monitor ("mini").
class WebViewWindow final : public Window, public std::enable_shared_from_this<WebViewWindow> {
  public:
    WebViewWindow(UIThread& ui, std::string name, std::string url, bool tool);

    void Close() override;
    bool Focus() override;
    bool Native() override { return true; }
    bool Navigate(const std::string& address) override;
    core::Status Wait() override;

    bool closed() const { return closed_.load(); }
    HWND hwnd() const { return hwnd_.load(); }
    // Waits up to d for the window to be destroyed; false when it was not.
    bool waitDestroyed(std::chrono::nanoseconds d) const { return !done_.SleepFor(d); }

    // The outcome of opening: no error once the control shows the page.
    Outcome created;
    // Called by the opener that gave up waiting: the window goes.
    void giveUp();

    // UI thread only.
    void create(const Bounds& b);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  private:
    void controllerReady(HRESULT result, void* controller);
    void configure();
    void fail(core::Error err);
    void releaseControl();
    void resize();
    void saveBounds();

    UIThread& ui_;
    const std::string name_;
    const std::string url_;
    const bool tool_;
    const bool devTools_;
    std::atomic<HWND> hwnd_{nullptr};
    void* controller_ = nullptr;
    void* webview_ = nullptr;
    core::Context done_ = core::Context::Background();
    std::function<void()> closeDone_;
    std::atomic<bool> closed_{false};
};

// Opens a WebView2 window on url at b and waits up to 20 s for its control.
core::Result<std::shared_ptr<WebViewWindow>> openWebView(const std::string& name,
                                                         const std::string& url, const Bounds& b,
                                                         bool tool);

}  // namespace platform
