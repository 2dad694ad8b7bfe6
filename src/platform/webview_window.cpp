// The WebView2 window: opened on the UI thread, its control configured and
// kept sized and focused, the links that want a window of their own, its
// rectangle kept when it closes, and the Window operations.
#include <thread>

#include "platform/binding.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/webview.h"

#include <objbase.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// How long openWebView blocks for the control to report success or failure before it gives up,
// unless the seam supplies another wait.
constexpr auto kControlWait = 20s;

// Slots of the WebView2 interfaces this window calls.
namespace slot {
// Each number is a position in a COM method table. IUnknown fills 0 to 2, so an interface's own
// methods begin at 3, which is why kCreateController, kGetSettings and kGetUri share that value. A
// slot is only right with a pointer to its own interface: 27 lies beyond the end of
// ICoreWebView2Controller and needs the pointer that configure() queries for.
constexpr int kQueryInterface = 0;
constexpr int kCreateController = 3;  // ICoreWebView2Environment
constexpr int kPutIsVisible = 4;      // ICoreWebView2Controller
constexpr int kPutBounds = 6;
constexpr int kMoveFocus = 12;
constexpr int kParentMoved = 23;
constexpr int kClose = 24;
constexpr int kGetCoreWebView2 = 25;
constexpr int kPutBackground = 27;  // ICoreWebView2Controller2
constexpr int kGetSettings = 3;     // ICoreWebView2
constexpr int kNavigate = 5;
constexpr int kAddNewWindowRequested = 44;
constexpr int kAddWindowCloseRequested = 59;
constexpr int kPutStatusBar = 10;  // ICoreWebView2Settings
constexpr int kPutDevTools = 12;
constexpr int kPutContextMenus = 14;
constexpr int kPutZoomControl = 18;
constexpr int kGetUri = 3;  // ICoreWebView2NewWindowRequestedEventArgs
constexpr int kPutHandled = 6;
}  // namespace slot

// IID_ICoreWebView2Controller2.
constexpr GUID kController2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
constexpr int kMoveFocusProgrammatic = 0;

// COREWEBVIEW2_COLOR, passed by value.
struct Colour {
    uint8_t A, R, G, B;
};
constexpr Colour kDarkColour = {255, 28, 28, 30};
constexpr Colour kLightColour = {255, 245, 245, 247};

constexpr DWORD kMainExStyle = WS_EX_APPWINDOW;
// WS_CLIPCHILDREN keeps the window's own painting from covering the child control; both kinds of
// window need it.
constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// The quick monitor stays above other windows and, as a tool window, has no taskbar button.
constexpr DWORD kMiniExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr DWORD kMiniStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr LONG kMinTrackW = 760;
constexpr LONG kMinTrackH = 520;
constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

// The seam may be absent, may lack this hook, or its hook may return nothing; each of these leads
// to kControlWait.
std::chrono::milliseconds controlWait() {
    if (auto seam = ActiveSeam(); seam && seam->webview_control_wait) {
        if (auto d = seam->webview_control_wait()) return *d;
    }
    return kControlWait;
}

// The cast to unsigned gives the usual hexadecimal form of a negative HRESULT: E_FAIL with the
// text "x failed" becomes "x failed (0x80004005)".
std::string hresultText(const char* what, HRESULT hr) {
    return core::Format("%s (0x%X)", what, static_cast<unsigned>(hr));
}

// The function is looked up at run time, once. Where it can't be found the title bar keeps its
// normal colour, and the result of the call is ignored because only the look depends on it.
void askDarkTitleBar(HWND hwnd) {
    static Proc setAttribute(Dwmapi(), "DwmSetWindowAttribute");
    auto fn = setAttribute.As<HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD)>();
    const BOOL on = TRUE;
    if (fn) fn(hwnd, kImmersiveDarkMode, &on, sizeof(on));
}

// Only these schemes leave the program, and only to the shell's handler for
// them; the comparison is exact, so "HTTPS://x" stays inside and is dropped.
bool opensOutside(std::string_view uri) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "ms-settings:"}) {
        if (uri.starts_with(scheme)) return true;
    }
    return false;
}

// A link or script that wants a window of its own: the control never opens
// one; web, mail and Settings addresses go to the shell, anything else is
// dropped.
HRESULT linkPolicy(void* args) {
    std::string uri;
    wchar_t* text = nullptr;
    if (SUCCEEDED(comCall(args, slot::kGetUri, &text)) && text) {
        // The string was allocated for the caller, so it is copied and then freed with
        // CoTaskMemFree. If the address can't be read, uri stays empty, matches no scheme and
        // nothing is opened.
        uri = utf16PtrToString(text);
        CoTaskMemFree(text);
    }
    if (opensOutside(uri)) {
        // The shell can take a while to start a handler, so it is called off the UI thread. The
        // thread is detached and outlives this call, hence the captured copy of uri.
        std::thread([uri] { (void)ShellExecute("open", uri, "", "", SW_SHOWNORMAL); }).detach();
    }
    // Set for dropped addresses as well as opened ones: a request left unhandled makes WebView2
    // open a popup window itself.
    comCall(args, slot::kPutHandled, BOOL{TRUE});
    return S_OK;
}

// Hands a new handler to one WebView2 method and gives back the program's
// own reference whatever the method answered.
template <class F>
HRESULT withHandler(HandlerFn fn, F&& pass) {
    // The reference made here covers only the call. A method that keeps the handler for later
    // takes a reference of its own, so releasing ours doesn't end a registration.
    void* handler = newHandler(std::move(fn));
    HRESULT hr = pass(handler);
    comRelease(handler);
    return hr;
}

}  // namespace

WebViewWindow::WebViewWindow(UIThread& ui, std::string name, std::string url, bool tool)
    : ui_(ui),
      name_(std::move(name)),
      url_(std::move(url)),
      tool_(tool),
      devTools_(Getenv("VELMARIND_DEVTOOLS") == "1") {
    // The cancellable context serves as a one-time "window destroyed" signal: WM_DESTROY calls
    // closeDone_, and Wait() blocks on done_.
    auto [done, close] = core::WithCancel(core::Context::Background());
    done_ = done;
    closeDone_ = close;
}

core::Result<std::shared_ptr<WebViewWindow>> openWebView(const std::string& name,
                                                         const std::string& url, const Bounds& b,
                                                         bool tool) {
    UIThread& ui = uiThread();
    if (auto st = ui.start(); !st) return core::Fail(st.error());
    auto w = std::make_shared<WebViewWindow>(ui, name, url, tool);
    // create() runs on the UI thread, while this thread waits for the outcome that
    // controllerReady() or fail() puts into created. The captured pointer keeps the object alive
    // until then, even if this function has already returned.
    ui.run([w, b] { w->create(b); });
    auto opened = w->created.take(controlWait());
    if (!opened) {
        w->giveUp();
        return core::Fail("the WebView2 control did not start in time");
    }
    if (!*opened) return core::Fail(opened->error());
    return w;
}

void WebViewWindow::giveUp() {
    // The flag is set before the destruction is queued, so a control that arrives late finds it
    // and is closed instead of kept. The destruction goes through the UI thread because
    // DestroyWindow works only on the thread that created the window.
    closed_ = true;
    ui_.run([self = shared_from_this()] {
        if (HWND h = self->hwnd_.load()) DestroyWindow(h);
    });
}

void WebViewWindow::create(const Bounds& b) {
    auto title = u16(tool_ ? "Velmarind quick monitor" : "Velmarind");
    HWND h = CreateWindowExW(tool_ ? kMiniExStyle : kMainExStyle, L"VelmarindWindow",
                             title->c_str(), tool_ ? kMiniStyle : kMainStyle, static_cast<int>(b.X),
                             static_cast<int>(b.Y), static_cast<int>(b.W), static_cast<int>(b.H),
                             nullptr, nullptr, GetModuleHandleW(nullptr), &ui_);
    if (!h) return fail(core::Error::Wrap("CreateWindowEx", LastError()));
    hwnd_ = h;
    // Messages sent while CreateWindowExW is still running come before this entry exists, so they
    // can't be matched to this object through the map.
    ui_.wins[h] = shared_from_this();
    if (ui_.dark()) askDarkTitleBar(h);

    // Creation is asynchronous: this call only starts it, and the handler delivers the control
    // later. The handler holds a shared pointer so the object is still there when that happens. A
    // failure returned here is reported at once.
    HRESULT hr = withHandler(
        [self = shared_from_this()](uintptr_t result, uintptr_t controller) {
            self->controllerReady(hresultOf(result), reinterpret_cast<void*>(controller));
            return S_OK;
        },
        [&](void* handler) { return comCall(ui_.env(), slot::kCreateController, h, handler); });
    if (FAILED(hr))
        return fail(core::Error::New(hresultText("CreateCoreWebView2Controller failed", hr)));

    // The window shows its background brush until the control is visible.
    ShowWindow(h, b.Max && !tool_ ? SW_MAXIMIZE : SW_SHOW);
    UpdateWindow(h);
    SetForegroundWindow(h);
}

void WebViewWindow::controllerReady(HRESULT result, void* controller) {
    // A success code without a controller also counts as failure and is reported as such, for
    // example with "(0x0)" for S_OK.
    if (FAILED(result) || !controller) {
        return fail(core::Error::New(hresultText("the WebView2 control failed to start", result)));
    }
    if (closed_) {
        // The opener gave up, or the window is closing: nothing is kept.
        comCall(controller, slot::kClose);
        return;
    }
    // The callback's argument is only lent for the duration of the call, so a reference is taken
    // to keep it. The pointer obtained from kGetCoreWebView2 below already carries its own
    // reference; releaseControl() gives back both.
    comAddRef(controller);
    controller_ = controller;
    void* webview = nullptr;
    HRESULT hr = comCall(controller, slot::kGetCoreWebView2, &webview);
    if (FAILED(hr) || !webview) {
        return fail(core::Error::New(hresultText("get_CoreWebView2 failed", FAILED(hr) ? hr : 0)));
    }
    webview_ = webview;
    // Settings and event handlers go in before the first navigation so that they cover the first
    // page too. Colour and size are set before the control is made visible, so it doesn't appear
    // with the wrong background or without its bounds.
    configure();
    resize();
    comCall(controller_, slot::kPutIsVisible, BOOL{TRUE});
    // An address that can't be converted is skipped; the window still counts as opened, with
    // nothing loaded.
    if (auto url = u16(url_)) comCall(webview_, slot::kNavigate, url->c_str());
    comCall(controller_, slot::kMoveFocus, kMoveFocusProgrammatic);
    created.put(core::Ok());
}

// The control's colour, settings and event handlers; their failures are
// ignored.
void WebViewWindow::configure() {
    void* controller2 = nullptr;
    // Runtimes without this newer interface refuse the query, and the control then keeps its
    // default background. A successful query adds a reference, released after use.
    if (SUCCEEDED(comCall(controller_, slot::kQueryInterface, &kController2, &controller2)) &&
        controller2) {
        comCall(controller2, slot::kPutBackground, ui_.dark() ? kDarkColour : kLightColour);
        comRelease(controller2);
    }
    void* settings = nullptr;
    if (SUCCEEDED(comCall(webview_, slot::kGetSettings, &settings)) && settings) {
        comCall(settings, slot::kPutStatusBar, BOOL{FALSE});
        comCall(settings, slot::kPutContextMenus, BOOL{FALSE});
        comCall(settings, slot::kPutZoomControl, BOOL{FALSE});
        comCall(settings, slot::kPutDevTools, BOOL{devTools_});
        comRelease(settings);
    }
    // The registration tokens are not kept: the handlers stay for the
    // control's life.
    int64_t token = 0;
    withHandler([](uintptr_t, uintptr_t args) { return linkPolicy(reinterpret_cast<void*>(args)); },
                [&](void* handler) {
                    return comCall(webview_, slot::kAddNewWindowRequested, handler, &token);
                });
    // The page asked to close its window. The message is posted so that the control isn't torn
    // down inside its own callback. Only the window handle is captured: a shared pointer would
    // form a cycle, with the control keeping the handler, the handler this object, and this object
    // the control.
    withHandler(
        [h = hwnd_.load()](uintptr_t, uintptr_t) {
            PostMessageW(h, WM_CLOSE, 0, 0);
            return S_OK;
        },
        [&](void* handler) {
            return comCall(webview_, slot::kAddWindowCloseRequested, handler, &token);
        });
}

// Ends an opening at whatever stage it failed: with no window yet, only the error is delivered;
// with a window but no control, the window is destroyed; with a control, that is closed first.
// Putting the error into created wakes openWebView().
void WebViewWindow::fail(core::Error err) {
    closed_ = true;
    if (HWND h = hwnd_.load()) {
        // Out of the map first, so the destruction below finds no record:
        // what the control holds is given back here.
        ui_.wins.erase(h);
        if (controller_) comCall(controller_, slot::kClose);
        releaseControl();
        DestroyWindow(h);
    }
    created.put(core::Fail(std::move(err)));
}

// Either pointer may still be null, as when the control never arrived. Clearing them afterwards
// makes the message handling and queued navigations skip the control.
void WebViewWindow::releaseControl() {
    comRelease(webview_);
    comRelease(controller_);
    webview_ = nullptr;
    controller_ = nullptr;
}

// Does nothing until the control exists, so size changes during start-up are passed over;
// controllerReady() calls this once to catch up.
void WebViewWindow::resize() {
    RECT r{};
    if (controller_ && GetClientRect(hwnd_.load(), &r)) comCall(controller_, slot::kPutBounds, r);
}

// Must run while the window still exists, so WM_CLOSE calls it before DestroyWindow. For a
// maximised window the restored rectangle is stored along with the flag. Edges 100, 50, 1300, 850
// are saved as X 100, Y 50, W 1200, H 800.
void WebViewWindow::saveBounds() {
    if (tool_) return;
    HWND h = hwnd_.load();
    const bool maximised = IsZoomed(h);
    RECT r{};
    if (maximised) {
        WINDOWPLACEMENT wp{};
        wp.length = sizeof(wp);
        if (!GetWindowPlacement(h, &wp)) return;
        r = wp.rcNormalPosition;
    } else if (!GetWindowRect(h, &r)) {
        return;
    }
    SaveBounds(name_, Bounds{r.left, r.top, r.right - r.left, r.bottom - r.top, maximised});
}

LRESULT WebViewWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    HWND h = hwnd_.load();
    switch (msg) {
        case WM_DESTROY:
            ui_.wins.erase(h);
            releaseControl();
            closed_ = true;
            // Signalled last, so a thread released from Wait() finds closed_ already set and the
            // control given back.
            closeDone_();
            return 0;
        case WM_MOVE:
            if (controller_) comCall(controller_, slot::kParentMoved);
            return 0;
        case WM_SIZE:
            resize();
            return 0;
        // Windows gives the focus to the outer window; it is passed on so that keys reach the
        // page.
        case WM_SETFOCUS:
            if (controller_) comCall(controller_, slot::kMoveFocus, kMoveFocusProgrammatic);
            return 0;
        case WM_CLOSE:
            // Order matters: the rectangle is read while the window exists, and the control is
            // closed before its parent goes. DestroyWindow then sends WM_DESTROY before it
            // returns, and that case releases the pointers.
            saveBounds();
            closed_ = true;
            if (controller_) comCall(controller_, slot::kClose);
            DestroyWindow(h);
            return 0;
        case WM_GETMINMAXINFO:
            if (!tool_ && lp) {
                reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {kMinTrackW, kMinTrackH};
            }
            return 0;
        case WM_DPICHANGED:
            // Windows suggests a rectangle scaled for the new DPI: going from 96 to 144, a width
            // of 800 becomes about 1200. Applying it brings a WM_SIZE when the size changes, which
            // resizes the control.
            if (const auto* r = reinterpret_cast<const RECT*>(lp)) {
                SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

// Posting lets any thread call this; the closing itself happens later on the UI thread.
void WebViewWindow::Close() {
    if (!closed_) PostMessageW(hwnd_.load(), WM_CLOSE, 0, 0);
}

bool WebViewWindow::Focus() {
    if (closed_) return false;
    HWND h = hwnd_.load();
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    SetForegroundWindow(h);
    return true;
}

// True means the request was queued, not that the page loaded. webview_ is checked inside the
// queued work because the window may close before that runs.
bool WebViewWindow::Navigate(const std::string& address) {
    if (closed_) return false;
    ui_.run([self = shared_from_this(), address] {
        auto url = u16(address);
        if (self->webview_ && url) comCall(self->webview_, slot::kNavigate, url->c_str());
    });
    return true;
}

core::Status WebViewWindow::Wait() {
    done_.Wait();
    return core::Ok();
}

}  // namespace platform
