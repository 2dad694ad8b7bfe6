// The WebView2 runtime found on disk, and the UI thread with its dispatcher
// and its one WebView2 environment.
#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/admin.h"
#include "platform/appicon.h"
#include "platform/binding.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/webview.h"

#include <objbase.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// The message that makes the dispatcher run the queued work.
constexpr UINT kRunQueued = WM_APP + 7;
constexpr wchar_t kClassName[] = L"VelmarindWindow";
constexpr auto kEnvironmentWait = 20s;
// The window colours: the page's own background in each theme.
constexpr COLORREF kDarkBrush = RGB(28, 28, 30);
constexpr COLORREF kLightBrush = RGB(245, 245, 247);

constexpr std::string_view kEdgeUpdateKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::string_view kRuntimeFolders = "Microsoft\\EdgeWebView\\Application";

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(int, int, const wchar_t*, void*, void*);

// "121.0.2277.83" as its four numbers; nothing for any other name.
std::optional<std::array<uint64_t, 4>> versionOf(std::string_view name) {
    auto parts = core::Split(name, ".");
    if (parts.size() != 4) return std::nullopt;
    std::array<uint64_t, 4> v{};
    for (size_t i = 0; i < 4; ++i) {
        const std::string& p = parts[i];
        // The whole part must be digits: from_chars takes no sign or space for an unsigned value,
        // and stopping early, as on "83-beta", or overflowing rejects the name.
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v[i]);
        if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    }
    return v;
}

bool isFile(std::string_view path) {
    auto st = Stat(path);
    return st && !st->IsDir;
}

// Lists paths in order of preference without testing them: the environment variable, then the
// registry with the user's hive before the machine's, then the installation folders.
// webviewClientDLL takes the first that exists, so moving a block changes which runtime wins.
std::vector<std::string> runtimeCandidates() {
    std::vector<std::string> out;
    if (auto folder = Getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); folder && !folder->empty()) {
        out.push_back(core::JoinPath(*folder, kWebViewClientRel));
    }
    for (std::string_view root : {"HKCU", "HKLM"}) {
        for (uint32_t view : {kView32, kView64, kViewDefault}) {
            auto at = RegString(root, kEdgeUpdateKey, "EBWebView", view);
            if (at && !at->empty()) out.push_back(core::JoinPath(*at, kWebViewClientRel));
        }
    }
    // A variable that is not set names no folder (and never the current one).
    for (const std::string& base : {Getenv("ProgramFiles(x86)").value_or(""),
                                    Getenv("ProgramFiles").value_or(""), LocalAppData()}) {
        if (base.empty()) continue;
        auto dirs = versionDirs(core::JoinPath(base, kRuntimeFolders), kWebViewClientRel);
        // Newest first holds only within one base: an older version under the first base still
        // comes before a newer one under the next.
        out.insert(out.end(), dirs.begin(), dirs.end());
    }
    return out;
}

// Windows apps use the dark theme: the value exists and is 0.
bool systemAppsDark() {
    return RegDWORD("HKCU", "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                    "AppsUseLightTheme") == 0u;
}

HBRUSH solidBrush(COLORREF colour) {
    // Looked up at run time and kept for later calls; if the function is missing, the window class
    // simply gets no background brush.
    static Proc create(Gdi32(), "CreateSolidBrush");
    auto fn = create.As<HBRUSH(WINAPI*)(COLORREF)>();
    return fn ? fn(colour) : nullptr;
}

std::mutex uiMu;
// Constructing it starts no thread; that waits for start. It is never deleted, because the
// detached thread and the windows keep plain pointers to it.
UIThread* currentUI = new UIThread();

}  // namespace

const core::Error& ErrNoWebView2() {
    static const core::Error e = core::Error::New("the WebView2 runtime is not installed");
    return e;
}

std::vector<std::string> versionDirs(std::string_view base, std::string_view rel) {
    auto entries = ReadDir(base);
    if (!entries) return {};
    std::vector<std::pair<std::array<uint64_t, 4>, std::string>> found;
    for (const auto& e : *entries) {
        if (!e.IsDir) continue;
        if (auto v = versionOf(e.Name)) found.emplace_back(*v, e.Name);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    std::vector<std::string> out;
    for (const auto& [v, name] : found) out.push_back(core::JoinPath({base, name, rel}));
    return out;
}

core::Result<std::string> webviewClientDLL() {
    for (const auto& path : runtimeCandidates()) {
        if (isFile(path)) return path;
    }
    return core::Fail(ErrNoWebView2());
}

UIThread& uiThread() {
    std::lock_guard lock(uiMu);
    return *currentUI;
}

void resetUIThreadForTests() {
    std::lock_guard lock(uiMu);
    // The previous object is left alive on purpose: its thread still runs on it.
    currentUI = new UIThread();
}

// The context serves as a one-time latch: cancelling it means that the environment's outcome, good
// or bad, is final and waiters may go on.
UIThread::UIThread() {
    auto [done, close] = core::WithCancel(core::Context::Background());
    envDone_ = done;
    closeEnvDone_ = close;
}

// Works in two stages: the first caller waits for setUp to finish, then every caller waits for the
// environment, which arrives later through the message loop. A caller that times out changes
// nothing, so a later call can still succeed.
core::Status UIThread::start() {
    std::call_once(once_, [this] {
        std::thread([this] { loop(); }).detach();
        if (auto up = ready_.take(); !up) {
            envErr_ = up.error();
            // After a failed setUp the latch is closed here, so that later callers get the stored
            // error at once instead of waiting 20 s.
            closeEnvDone_();
        }
    });
    if (envDone_.SleepFor(kEnvironmentWait)) return core::Fail("WebView2 did not start in time");
    if (envErr_) return core::Fail(*envErr_);
    return core::Ok();
}

bool UIThread::ready() const {
    // The latch is tested first because envErr_ and env_ are settled only once it is closed.
    return envDone_.Done() && !envErr_ && env_;
}

// Needs the dispatcher window, so start must have succeeded first. The function is queued before
// the message is posted, so the message cannot arrive ahead of its work.
void UIThread::run(std::function<void()> fn) {
    {
        std::lock_guard lock(queueMu_);
        queue_.push_back(std::move(fn));
    }
    PostMessageW(hwnd_, kRunQueued, 0, 0);
}

// Runs each function outside the lock, so it may call run itself; what it adds is handled in the
// same pass. One message can thus empty the queue for several, and the later ones find nothing and
// return.
void UIThread::drain() {
    while (true) {
        std::function<void()> fn;
        {
            std::lock_guard lock(queueMu_);
            if (queue_.empty()) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
    }
}

void UIThread::loop() {
    if (auto st = setUp(); !st) {
        ready_.put(st);
        return;
    }
    // Reported before the loop begins, since start waits for it while the environment's completion
    // still needs the messages pumped below.
    ready_.put(core::Ok());
    // Nothing posts a quit message to this thread: it runs until the process
    // ends.
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Must run on the UI thread: the apartment, the dispatcher window and the environment all belong
// to the thread that makes them. COM comes first because the later steps rely on it.
core::Status UIThread::setUp() {
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
        return core::Fail(core::Format("CoInitializeEx failed (0x%X)", static_cast<unsigned>(hr)));
    }
    HINSTANCE module = GetModuleHandleW(nullptr);
    dark_ = systemAppsDark();
    AppIcons icons = appIcons();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = wvWndProc;
    wc.hInstance = module;
    wc.hIcon = icons.Large;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = solidBrush(dark_ ? kDarkBrush : kLightBrush);
    wc.lpszClassName = kClassName;
    wc.hIconSm = icons.Small;
    // A class left by an earlier UI thread of this process (only tests start
    // more than one) serves as well.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return core::Fail(core::Error::Wrap("RegisterClassEx", LastError()));
    }
    // Passing this lets wvWndProc tie the window to its UIThread at WM_NCCREATE. HWND_MESSAGE
    // makes it a message-only window, which is never shown.
    hwnd_ = CreateWindowExW(0, kClassName, L"Velmarind dispatcher", 0, 0, 0, 0, 0, HWND_MESSAGE,
                            nullptr, module, this);
    if (!hwnd_) return core::Fail(core::Error::Wrap("CreateWindowEx", LastError()));
    return createEnvironment();
}

core::Status UIThread::createEnvironment() {
    auto dll = webviewClientDLL();
    if (!dll) return core::Fail(dll.error());
    auto wdll = u16(*dll);
    // The altered search path makes Windows look for the library's own dependencies in its folder.
    // The library is never unloaded, as the environment keeps running its code.
    HMODULE lib = LoadLibraryExW(wdll->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) return core::Fail(core::Error::Wrap("loading " + *dll, LastError()));
    auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
        GetProcAddress(lib, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) return core::Fail(core::Error::Wrap(core::BaseName(*dll), LastError()));

    // The browser's profile; a copy with administrator rights keeps its own.
    std::string data = core::JoinPath(AppDir(), IsAdmin() ? "webview-admin" : "webview");
    std::error_code ignored;
    std::filesystem::create_directories(core::PathFromUtf8(data), ignored);
    auto wdata = u16(data);

    void* handler = newHandler([this](uintptr_t result, uintptr_t env) {
        environmentDone(hresultOf(result), reinterpret_cast<void*>(env));
        return S_OK;
    });
    HRESULT hr = create(1, 0, wdata->c_str(), nullptr, handler);
    // Drops only this function's reference; the runtime holds its own for as long as the callback
    // is pending.
    comRelease(handler);
    if (FAILED(hr)) {
        return core::Fail(
            core::Format("CreateWebViewEnvironment failed (0x%X)", static_cast<unsigned>(hr)));
    }
    // Success means only that the request was accepted; environmentDone delivers the real outcome.
    return core::Ok();
}

void UIThread::environmentDone(HRESULT result, void* env) {
    if (FAILED(result) || !env) {
        envErr_ = core::Error::New(
            core::Format("WebView2 environment failed (0x%X)", static_cast<unsigned>(result)));
    } else {
        // The callback's pointer is only lent, so a reference is taken to keep the environment
        // after it returns.
        comAddRef(env);
        env_ = env;
        wchar_t* text = nullptr;
        // The returned text is the caller's to free. A failure here leaves version_ empty but does
        // not fail the environment.
        if (SUCCEEDED(comCall(env, 5, &text)) && text) {
            version_ = utf16PtrToString(text);
            CoTaskMemFree(text);
        }
    }
    // Must stay last: it releases the waiters, who then read the fields set above.
    closeEnvDone_();
}

LRESULT CALLBACK wvWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* ui = reinterpret_cast<UIThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages that arrive before WM_NCCREATE have no UIThread yet and get the default handling.
    if (!ui) return DefWindowProcW(hwnd, msg, wp, lp);
    if (hwnd == ui->dispatcher()) {
        if (msg != kRunQueued) return DefWindowProcW(hwnd, msg, wp, lp);
        ui->drain();
        return 0;
    }
    auto it = ui->wins.find(hwnd);
    // A window gets messages while CreateWindowExW is still running, before its handle is stored;
    // those end here too.
    if (it == ui->wins.end()) return DefWindowProcW(hwnd, msg, wp, lp);
    // The record may leave the map while it handles the message.
    std::shared_ptr<WebViewWindow> w = it->second;
    return w->handle(msg, wp, lp);
}

}  // namespace platform
