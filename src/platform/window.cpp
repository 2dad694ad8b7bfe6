// The window host: a WebView2 window when it can be had, else a browser app
// window, and the WebView2 main and quick-monitor windows kept track of.
#include "platform/window.h"

#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/bounds.h"
#include "platform/command.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/webview.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The latest WebView2 windows of each kind; never cleared, their closed
// flag tells whether they are still open.
std::mutex wvMu;
// Read and replaced under wvMu, since callers may be on different threads.
std::shared_ptr<WebViewWindow> wvMain;
std::shared_ptr<WebViewWindow> wvMini;

// The WebView2 main window while it is open.
std::shared_ptr<WebViewWindow> openMain() {
    // The returned copy keeps the object alive after the lock is released, even if wvMain is
    // replaced meanwhile. The window can still close at any moment, so callers rely on its methods
    // checking for that.
    std::lock_guard lock(wvMu);
    return wvMain && !wvMain->closed() ? wvMain : nullptr;
}

void logWebViewFallback(const core::Error& err) {
    core::Logf("webview2 unavailable, using a browser window: %s", err.Message().c_str());
}

// A browser started in app mode. Its page cannot be redirected; closing it
// ends the process.
class ProcWindow final : public Window {
  public:
    explicit ProcWindow(Handle process) : process_(std::move(process)) {}
    // The browser gets no chance to close in an orderly way. Its exit code becomes 1, so a Wait()
    // on this window then returns an exit status error, not success.
    void Close() override { TerminateProcess(process_.get(), 1); }
    bool Focus() override { return FocusAppWindow(); }
    bool Native() override { return false; }
    bool Navigate(const std::string&) override { return false; }
    core::Status Wait() override {
        // The exit code is read only after the wait, because a process that is still running
        // reports the placeholder STILL_ACTIVE. A code of 0 is success and any other becomes an
        // error.
        WaitForSingleObject(process_.get(), INFINITE);
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return core::Fail(LastError());
        if (code != 0) return core::Fail(ExitStatusError(code));
        return core::Ok();
    }

  private:
    Handle process_;
};

// Microsoft Edge, then Google Chrome, where they are installed.
std::vector<std::string> appBrowsers() {
    const std::string x86 = Getenv("ProgramFiles(x86)").value_or("");
    const std::string x64 = Getenv("ProgramFiles").value_or("");
    const std::string edge = "Microsoft\\Edge\\Application\\msedge.exe";
    const std::string chrome = "Google\\Chrome\\Application\\chrome.exe";
    std::vector<std::string> out;
    // The order is the order of preference, as callers try the results from the front. With
    // ProgramFiles(x86) unset, three candidates remain. If both variables name the same folder, an
    // installed browser is listed twice and may simply be tried twice.
    for (const auto& [base, rel] : {std::pair{x86, edge},
                                    {x64, edge},
                                    {x64, chrome},
                                    {x86, chrome},
                                    {LocalAppData(), chrome}}) {
        // A variable that is not set names no folder (and never the current one).
        if (base.empty()) continue;
        std::string exe = core::JoinPath(base, rel);
        if (auto st = Stat(exe); st && !st->IsDir) out.push_back(exe);
    }
    return out;
}

// The browser in app mode on address, with a profile of the program's own,
// at a given size and place.
core::Result<std::shared_ptr<Window>> startBrowser(const std::string& exe,
                                                   const std::string& address,
                                                   const std::string& profile, const Bounds& b) {
    // The separate profile also matters to ProcWindow: with a profile already in use, a browser
    // hands the address to the running process and exits, and the process started here would no
    // longer stand for the window.
    Cmd cmd = Command(exe, {"--app=" + address, "--user-data-dir=" + profile,
                            core::Format("--window-size=%lld,%lld", static_cast<long long>(b.W),
                                         static_cast<long long>(b.H)),
                            core::Format("--window-position=%lld,%lld", static_cast<long long>(b.X),
                                         static_cast<long long>(b.Y)),
                            "--no-first-run", "--no-default-browser-check", "--disable-sync",
                            "--disable-extensions", "--disable-background-mode",
                            "--disable-features=msEdgeStartupBoost,msImplicitSignin"});
    // The window of this process is the point of starting it, so it must not be started hidden.
    cmd.Hidden = false;
    auto process = StartProcess(cmd);
    if (!process) return core::Fail(process.error());
    return std::make_shared<ProcWindow>(std::move(*process));
}

core::Result<std::shared_ptr<Window>> nativeMain(const std::string& address) {
    // An open window is sent to the new address and brought forward. Its saved rectangle is not
    // consulted, so it stays where the user put it.
    if (auto open = openMain()) {
        open->Navigate(address);
        open->Focus();
        return open;
    }
    // "main" is also the name given to the window below, under which it saves its rectangle on
    // closing. The two must stay equal, or the stored place would not be found again.
    Bounds b = FitBounds(LoadBounds("main"), virtualScreen(), MainWindowBounds(workArea()));
    auto w = openWebView("main", address, b, false);
    if (!w) return core::Fail(w.error());
    // The lock is taken only once the window is open. Holding it during the opening would block
    // openMain() and CloseWindows() for as long as the control takes to start.
    std::lock_guard lock(wvMu);
    wvMain = *w;
    return *w;
}

// Unlike the main window, an earlier quick monitor is not reused: each successful call opens
// another and wvMini then refers to the newest. Its place is computed afresh, as this kind never
// saves one.
core::Result<std::shared_ptr<Window>> nativeMini(const std::string& address) {
    WorkArea wa = workArea();
    WindowPos at = MiniWindowPos(wa);
    auto w = openWebView("mini", address, Bounds{at.X, at.Y, kMiniWidth, kMiniHeight, false}, true);
    if (!w) return core::Fail(w.error());
    std::lock_guard lock(wvMu);
    wvMini = *w;
    return *w;
}

core::Result<std::shared_ptr<Window>> browserAppWindow(const std::string& address) {
    // Elevated and ordinary runs use different folders, so their browser processes don't share one
    // profile.
    std::string profile = core::JoinPath(AppDir(), IsAdmin() ? "ui-profile-admin" : "ui-profile");
    Bounds b = MainWindowBounds(workArea());
    for (const auto& exe : appBrowsers()) {
        // A browser that fails to start is passed over and its error dropped; the next one is
        // tried.
        if (auto w = startBrowser(exe, address, profile, b)) return w;
    }
    if (auto st = OpenURL(address); !st) return core::Fail(st.error());
    // Success with a null pointer: the default browser has the address and there is no window to
    // control. Callers must test the pointer before using it.
    return std::shared_ptr<Window>();
}

}  // namespace

bool WebViewAvailable() {
    // Case is ignored, so "Browser" also turns WebView2 off. An unset variable or any other value
    // leaves the decision to whether the client DLL is found.
    if (core::EqualFold(Getenv("VELMARIND_WINDOW").value_or(""), "browser")) return false;
    return webviewClientDLL().has_value();
}

core::Result<std::shared_ptr<Window>> AppWindow(const std::string& address) {
    if (WebViewAvailable()) {
        auto w = nativeMain(address);
        if (w) return w;
        // Any failure to open the native window, a timeout included, is logged and leads on to the
        // browser instead of reaching the caller.
        logWebViewFallback(w.error());
    }
    return browserAppWindow(address);
}

core::Result<std::shared_ptr<Window>> MiniWindow(const std::string& address) {
    if (WebViewAvailable()) {
        auto w = nativeMini(address);
        if (w) return w;
        logWebViewFallback(w.error());
    }
    auto browsers = appBrowsers();
    if (browsers.empty()) return core::Fail("Microsoft Edge or Google Chrome was not found");
    WindowPos at = MiniWindowPos(workArea());
    Bounds b{at.X, at.Y, kMiniWidth, kMiniHeight, false};
    // A different folder from the main window's profiles, so the quick monitor gets a browser
    // process of its own.
    std::string profile = core::JoinPath(AppDir(), "ui-mini");
    std::optional<core::Error> last;
    for (const auto& exe : browsers) {
        auto w = startBrowser(exe, address, profile, b);
        if (w) return w;
        last = w.error();
    }
    // last holds a value here: the list was not empty, and each failed attempt has set it. The
    // caller sees the error of the final browser tried.
    return core::Fail(*last);
}

void* appWindow() {
    if (auto w = openMain()) return w->hwnd();
    // This is the window class of Chromium browsers, and the title must match in full, so the
    // page's title has to be exactly this for the window to be found.
    return FindWindowW(L"Chrome_WidgetWin_1", L"Velmarind");
}

bool FocusAppWindow() {
    HWND h = static_cast<HWND>(appWindow());
    if (!h) return false;
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    SetForegroundWindow(h);
    return true;
}

void CloseWindows() {
    std::shared_ptr<WebViewWindow> mainWin, miniWin;
    {
        // The pointers are copied so that the lock isn't held during the waits below, which can
        // add up to 4 s with both windows open.
        std::lock_guard lock(wvMu);
        mainWin = wvMain;
        miniWin = wvMini;
    }
    for (const auto& w : {mainWin, miniWin}) {
        if (!w || w->closed()) continue;
        w->Close();
        // The close is carried out on the UI thread, so waiting on that thread would hold up the
        // very thing being waited for.
        w->waitDestroyed(2s);
    }
}

std::string WindowHost() {
    UIThread& ui = uiThread();
    // Once the UI thread is ready its real version is reported; before that the answer is only
    // what would be tried.
    if (ui.ready()) return "WebView2 " + ui.version();
    return WebViewAvailable() ? "Edge/Chrome app window"
                              : "Edge/Chrome app window (WebView2 runtime not found)";
}

}  // namespace platform
