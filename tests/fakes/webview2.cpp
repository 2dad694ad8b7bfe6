// A stand-in for the WebView2 runtime's client library, which Wine lacks.
// Built as EmbeddedBrowserWebView.dll and put at EBWebView\x64\ under the
// folder that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names. It exports the
// environment's creation entry point, implements the methods the program
// calls (every other slot answers E_NOTIMPL), completes asynchronously by
// posting to the thread that created the environment, as the real runtime
// does, and records every call, one line each, to the file named by
// VQ_WEBVIEW2_LOG:
//
//   create <a> <b> <user data folder> <options>
//   CreateCoreWebView2Controller             get_BrowserVersionString
//   QueryInterface {GUID}                    put_IsVisible <n>
//   put_Bounds <left>,<top>,<right>,<bottom> MoveFocus <reason>
//   NotifyParentWindowPositionChanged        Close
//   get_CoreWebView2                         put_DefaultBackgroundColor <a>,<r>,<g>,<b>
//   get_Settings                             Navigate <address>
//   add_NewWindowRequested                   add_WindowCloseRequested
//   put_IsStatusBarEnabled <n>               put_AreDevToolsEnabled <n>
//   put_AreDefaultContextMenusEnabled <n>    put_IsZoomControlEnabled <n>
//   get_Uri                                  put_Handled <n>
//   <kind> freed                             (an object's count fell to 0)
//   OFF-THREAD <method>                      (a call not on the UI thread)
//
// What it answers is set through the environment, read at each call:
//   VQ_WEBVIEW2_ENV         "fail=HEX": the environment completes with HEX
//                           and no environment
//   VQ_WEBVIEW2_CONTROLLER  "never": the controller never comes; "late=MS":
//                           it comes after MS milliseconds; "fail=HEX": it
//                           completes with HEX; "nocore": get_CoreWebView2
//                           fails with E_FAIL
//
// Tests fire the page's events through two exports:
//   VqFireNewWindowRequested(uri)   a link that wants a new window
//   VqFireWindowCloseRequested()    the page's window.close()
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string narrow(const wchar_t* w) {
    if (!w) return "null";
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string env(const wchar_t* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n && n < 4096 ? narrow(buf) : "";
}

// The number after prefix in text ("fail=80070005" with prefix "fail="),
// or nothing when text does not start with it.
bool valueAfter(const std::string& text, const char* prefix, int base, unsigned long& out) {
    std::string p(prefix);
    if (text.rfind(p, 0) != 0) return false;
    out = std::stoul(text.substr(p.size()), nullptr, base);
    return true;
}

std::mutex logMu;
DWORD uiThread = 0;

void record(const std::string& line) {
    std::lock_guard lock(logMu);
    std::string file = env(L"VQ_WEBVIEW2_LOG");
    if (file.empty()) return;
    std::wstring wfile(file.begin(), file.end());
    if (FILE* f = _wfopen(wfile.c_str(), L"ab")) {
        std::string text = line + "\n";
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

// Every method records itself and says when it was not called on the UI
// thread, where the runtime wants every call.
void call(const std::string& line) {
    if (uiThread && GetCurrentThreadId() != uiThread) record("OFF-THREAD " + line);
    record(line);
}

// ---- running work on the UI thread ----

constexpr UINT kRun = WM_APP + 1;
HWND poster = nullptr;

LRESULT CALLBACK posterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kRun) return DefWindowProcW(hwnd, msg, wp, lp);
    auto* fn = reinterpret_cast<std::function<void()>*>(lp);
    (*fn)();
    delete fn;
    return 0;
}

// The thread that creates an environment is its UI thread; a test process
// may start more than one, each getting a window of its own to post to.
void makePoster() {
    if (poster && GetCurrentThreadId() == uiThread) return;
    uiThread = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = posterProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VqWebView2StandIn";
    RegisterClassW(&wc);
    poster = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
}

// Runs fn on the UI thread after ms milliseconds (0: as soon as the loop
// takes it), never inside the call that asked for it.
void later(std::function<void()> fn, unsigned long ms = 0) {
    auto* heap = new std::function<void()>(std::move(fn));
    HWND to = poster;
    std::thread([to, heap, ms] {
        if (ms) Sleep(ms);
        PostMessageW(to, kRun, 0, reinterpret_cast<LPARAM>(heap));
    }).detach();
}

// ---- the objects ----

constexpr int kSlots = 96;

HRESULT STDMETHODCALLTYPE notImplemented() {
    return E_NOTIMPL;
}

struct Obj;
using Vtbl = void* [kSlots];

// The virtual table comes first, as COM wants; so no C++ virtual members:
// each kind names its own deleter.
struct Obj {
    void** vtbl;
    LONG refs = 1;
    const char* kind;
    std::function<void()> onFreed;
    void (*destroy)(Obj*) = [](Obj* o) { delete o; };
};

template <class T>
void destroyAs(Obj* o) {
    delete static_cast<T*>(o);
}

ULONG STDMETHODCALLTYPE addRef(Obj* self) {
    return static_cast<ULONG>(InterlockedIncrement(&self->refs));
}

ULONG STDMETHODCALLTYPE release(Obj* self) {
    LONG left = InterlockedDecrement(&self->refs);
    if (left == 0) {
        record(std::string(self->kind) + " freed");
        if (self->onFreed) self->onFreed();
        self->destroy(self);
    }
    return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT STDMETHODCALLTYPE queryInterface(Obj* self, const GUID* iid, void** out) {
    wchar_t text[64] = L"";
    StringFromGUID2(*iid, text, 64);
    call("QueryInterface " + narrow(text));
    *out = self;
    addRef(self);
    return S_OK;
}

void** newVtbl(std::initializer_list<std::pair<int, void*>> slots) {
    auto** v = new void*[kSlots];
    for (int i = 0; i < kSlots; ++i) v[i] = reinterpret_cast<void*>(notImplemented);
    v[0] = reinterpret_cast<void*>(queryInterface);
    v[1] = reinterpret_cast<void*>(addRef);
    v[2] = reinterpret_cast<void*>(release);
    for (auto [slot, fn] : slots) v[slot] = fn;
    return v;
}

Obj* newObj(void** vtbl, const char* kind) {
    auto* o = new Obj;
    o->vtbl = vtbl;
    o->kind = kind;
    return o;
}

// A handler of the program: QueryInterface, AddRef, Release, Invoke.
HRESULT invoke(void* handler, HRESULT result, void* arg) {
    using InvokeFn = HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, void*);
    return reinterpret_cast<InvokeFn>((*reinterpret_cast<void***>(handler))[3])(handler, result,
                                                                                arg);
}
HRESULT invokeEvent(void* handler, void* sender, void* args) {
    using InvokeFn = HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*);
    return reinterpret_cast<InvokeFn>((*reinterpret_cast<void***>(handler))[3])(handler, sender,
                                                                                args);
}
void handlerAddRef(void* handler) {
    using Fn = ULONG(STDMETHODCALLTYPE*)(void*);
    reinterpret_cast<Fn>((*reinterpret_cast<void***>(handler))[1])(handler);
}
void handlerRelease(void* handler) {
    using Fn = ULONG(STDMETHODCALLTYPE*)(void*);
    reinterpret_cast<Fn>((*reinterpret_cast<void***>(handler))[2])(handler);
}

wchar_t* taskString(const std::wstring& s) {
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
    return out;
}

std::string boolText(BOOL b) {
    return std::to_string(b);
}

// ---- ICoreWebView2Settings ----

HRESULT STDMETHODCALLTYPE putStatusBar(Obj*, BOOL v) {
    call("put_IsStatusBarEnabled " + boolText(v));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE putDevTools(Obj*, BOOL v) {
    call("put_AreDevToolsEnabled " + boolText(v));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE putContextMenus(Obj*, BOOL v) {
    call("put_AreDefaultContextMenusEnabled " + boolText(v));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE putZoomControl(Obj*, BOOL v) {
    call("put_IsZoomControlEnabled " + boolText(v));
    return S_OK;
}

// ---- ICoreWebView2NewWindowRequestedEventArgs ----

struct Args : Obj {
    std::wstring uri;
};

HRESULT STDMETHODCALLTYPE getUri(Args* self, wchar_t** out) {
    call("get_Uri");
    *out = taskString(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE putHandled(Obj*, BOOL v) {
    call("put_Handled " + boolText(v));
    return S_OK;
}

// ---- ICoreWebView2 ----

struct WebView : Obj {
    std::vector<void*> newWindow;
    std::vector<void*> closeRequested;
};
WebView* latestWebView = nullptr;

HRESULT STDMETHODCALLTYPE getSettings(Obj*, void** out) {
    call("get_Settings");
    static void** vtbl = newVtbl({{10, reinterpret_cast<void*>(putStatusBar)},
                                  {12, reinterpret_cast<void*>(putDevTools)},
                                  {14, reinterpret_cast<void*>(putContextMenus)},
                                  {18, reinterpret_cast<void*>(putZoomControl)}});
    *out = newObj(vtbl, "settings");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigate(Obj*, const wchar_t* uri) {
    call("Navigate " + narrow(uri));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE addNewWindowRequested(WebView* self, void* handler, int64_t* token) {
    call("add_NewWindowRequested");
    handlerAddRef(handler);
    self->newWindow.push_back(handler);
    *token = 1;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE addWindowCloseRequested(WebView* self, void* handler, int64_t* token) {
    call("add_WindowCloseRequested");
    handlerAddRef(handler);
    self->closeRequested.push_back(handler);
    *token = 2;
    return S_OK;
}

WebView* newWebView() {
    static void** vtbl = newVtbl({{3, reinterpret_cast<void*>(getSettings)},
                                  {5, reinterpret_cast<void*>(navigate)},
                                  {44, reinterpret_cast<void*>(addNewWindowRequested)},
                                  {59, reinterpret_cast<void*>(addWindowCloseRequested)}});
    auto* w = new WebView;
    w->vtbl = vtbl;
    w->kind = "webview";
    w->destroy = destroyAs<WebView>;
    // The event handlers go with the web view, as the runtime's do.
    w->onFreed = [w] {
        if (latestWebView == w) latestWebView = nullptr;
        for (void* h : w->newWindow) handlerRelease(h);
        for (void* h : w->closeRequested) handlerRelease(h);
    };
    latestWebView = w;
    return w;
}

// ---- ICoreWebView2Controller(2) ----

struct Controller : Obj {
    WebView* webview = nullptr;
};

HRESULT STDMETHODCALLTYPE putIsVisible(Obj*, BOOL v) {
    call("put_IsVisible " + boolText(v));
    return S_OK;
}
// The x64 convention passes the RECT as a pointer to a copy.
HRESULT STDMETHODCALLTYPE putBounds(Obj*, RECT r) {
    call("put_Bounds " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE moveFocus(Obj*, int reason) {
    call("MoveFocus " + std::to_string(reason));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE parentMoved(Obj*) {
    call("NotifyParentWindowPositionChanged");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE closeController(Obj*) {
    call("Close");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE getCoreWebView2(Controller* self, void** out) {
    call("get_CoreWebView2");
    if (env(L"VQ_WEBVIEW2_CONTROLLER") == "nocore") {
        *out = nullptr;
        return E_FAIL;
    }
    addRef(self->webview);
    *out = self->webview;
    return S_OK;
}
// COREWEBVIEW2_COLOR: four bytes in one register.
struct Colour {
    BYTE A, R, G, B;
};
HRESULT STDMETHODCALLTYPE putBackground(Obj*, Colour c) {
    call("put_DefaultBackgroundColor " + std::to_string(c.A) + "," + std::to_string(c.R) + "," +
         std::to_string(c.G) + "," + std::to_string(c.B));
    return S_OK;
}

Controller* newController() {
    static void** vtbl = newVtbl({{4, reinterpret_cast<void*>(putIsVisible)},
                                  {6, reinterpret_cast<void*>(putBounds)},
                                  {12, reinterpret_cast<void*>(moveFocus)},
                                  {23, reinterpret_cast<void*>(parentMoved)},
                                  {24, reinterpret_cast<void*>(closeController)},
                                  {25, reinterpret_cast<void*>(getCoreWebView2)},
                                  {27, reinterpret_cast<void*>(putBackground)}});
    auto* c = new Controller;
    c->vtbl = vtbl;
    c->kind = "controller";
    c->destroy = destroyAs<Controller>;
    c->webview = newWebView();
    c->onFreed = [c] { release(c->webview); };
    return c;
}

// ---- ICoreWebView2Environment ----

// Completes a handler the way the runtime does: its own reference is held
// across the call and given back after it.
void complete(void* handler, HRESULT result, Obj* made, unsigned long delay = 0) {
    later(
        [handler, result, made] {
            invoke(handler, result, made);
            handlerRelease(handler);
            if (made) release(made);
        },
        delay);
}

HRESULT STDMETHODCALLTYPE createController(Obj*, HWND parent, void* handler) {
    call("CreateCoreWebView2Controller");
    if (!IsWindow(parent)) return E_INVALIDARG;
    std::string how = env(L"VQ_WEBVIEW2_CONTROLLER");
    handlerAddRef(handler);
    unsigned long n = 0;
    if (how == "never") return S_OK;  // the handler is kept and never called
    if (valueAfter(how, "fail=", 16, n)) {
        complete(handler, static_cast<HRESULT>(n), nullptr);
        return S_OK;
    }
    unsigned long delay = 0;
    valueAfter(how, "late=", 10, delay);
    complete(handler, S_OK, newController(), delay);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE getVersion(Obj*, wchar_t** out) {
    call("get_BrowserVersionString");
    *out = taskString(L"121.0.0.0 stand-in");
    return S_OK;
}

Obj* newEnvironment() {
    static void** vtbl = newVtbl(
        {{3, reinterpret_cast<void*>(createController)}, {5, reinterpret_cast<void*>(getVersion)}});
    return newObj(vtbl, "environment");
}

Args* newArgs(const std::wstring& uri) {
    static void** vtbl =
        newVtbl({{3, reinterpret_cast<void*>(getUri)}, {6, reinterpret_cast<void*>(putHandled)}});
    auto* a = new Args;
    a->vtbl = vtbl;
    a->kind = "args";
    a->destroy = destroyAs<Args>;
    a->uri = uri;
    return a;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(int a, int b, const wchar_t* userData,
                                                void* options, void* handler) {
    makePoster();
    record("create " + std::to_string(a) + " " + std::to_string(b) + " " + narrow(userData) + " " +
           (options ? "options" : "null"));
    handlerAddRef(handler);
    unsigned long failure = 0;
    if (valueAfter(env(L"VQ_WEBVIEW2_ENV"), "fail=", 16, failure)) {
        complete(handler, static_cast<HRESULT>(failure), nullptr);
    } else {
        complete(handler, S_OK, newEnvironment());
    }
    return S_OK;
}

extern "C" __declspec(dllexport) void VqFireNewWindowRequested(const wchar_t* uri) {
    std::wstring text(uri);
    later([text] {
        if (!latestWebView) return;
        Args* args = newArgs(text);
        for (void* h : latestWebView->newWindow) invokeEvent(h, latestWebView, args);
        release(args);
    });
}

extern "C" __declspec(dllexport) void VqFireWindowCloseRequested() {
    later([] {
        if (!latestWebView) return;
        for (void* h : latestWebView->closeRequested) invokeEvent(h, latestWebView, nullptr);
    });
}
