// The WebView2 runtime search, the program's COM handlers, the UI thread, the
// WebView2 window and the window host. Wine has no WebView2 runtime: the
// stand-in client library of tests/fakes/webview2.cpp plays it from
// C:\vq-fakes\webview2 and records every call, and stand-in browsers (the
// fake program) record their command lines. Nothing here reaches a real
// browser: the shell is the seam's.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/com.h"
#include "platform/seam.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "testutil.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Put there by the ctest fixture "fakes".
const std::string kStandInFolder = "C:\\vq-fakes\\webview2";

// Polls every 20 ms until done holds or the limit has passed, with one last try for a condition
// met during the final sleep. Used wherever work finishes on the UI thread or in another process.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
        if (done()) return true;
    }
    return done();
}

// Drops empty lines, among them the one after the last line break. Tests count on a log not yet
// written giving no lines at all.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> out;
    for (auto& line : core::Split(testutil::ReadAll(path), "\n")) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string standInFunctionError(const char* name) {
    return std::string("the stand-in library has no ") + name;
}

// Fires a page event through the stand-in's exports.
void fireNewWindow(const std::wstring& uri) {
    // GetModuleHandleW finds only a library already loaded, so a window must have been opened
    // before. The cast by way of void* turns the untyped export into the signature it is called
    // with.
    auto fire = reinterpret_cast<void (*)(const wchar_t*)>(reinterpret_cast<void*>(GetProcAddress(
        GetModuleHandleW(L"EmbeddedBrowserWebView.dll"), "VqFireNewWindowRequested")));
    // A failed ASSERT returns from this helper alone; the calling test goes on and fails at its
    // next wait.
    ASSERT_TRUE(fire) << standInFunctionError("VqFireNewWindowRequested");
    fire(uri.c_str());
}

void fireCloseRequested() {
    auto fire = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(
        GetModuleHandleW(L"EmbeddedBrowserWebView.dll"), "VqFireWindowCloseRequested")));
    ASSERT_TRUE(fire) << standInFunctionError("VqFireWindowCloseRequested");
    fire();
}

std::string clientRect(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return core::Format("%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
}

struct ShellCall {
    std::string verb, file;
};

// A data folder, a fresh UI thread as in a new process, the runtime where
// the stand-in is, browsers only where a test puts them, and a shell that
// records what it is handed. A test changes the environment with a
// ScopedEnv of its own.
class WebViewTest : public ::testing::Test {
  protected:
    WebViewTest() {
        // The UI thread remembers its start, even a failed one, for the whole process; without the
        // reset one test's outcome would decide the next.
        resetUIThreadForTests();
        // Fixed to false so that the folder names do not depend on the rights the tests run with.
        seam.is_admin = [] { return false; };
        seam.shell_execute = [this](std::string_view verb, std::string_view file, std::string_view,
                                    std::string_view, int) -> std::optional<intptr_t> {
            // The shell may be called from another thread than the test's, hence the lock here and
            // in shellCalls.
            std::lock_guard lock(mu);
            shell.push_back({std::string(verb), std::string(file)});
            // ShellExecute reports success with a value above 32.
            return 33;
        };
        install();
    }
    // Runs before the members are destroyed, so windows still have their seam, environment and
    // data folder while they close. CloseWindows then takes those opened through AppWindow and
    // MiniWindow, which are not in opened.
    ~WebViewTest() override {
        for (const auto& w : opened) {
            w->Close();
            w->waitDestroyed(5s);
        }
        CloseWindows();
    }

    // Puts seam in force (again, after a test changed it).
    void install() {
        // The old scope has to end before the new one begins. Assigning over it would build the
        // new scope first, and the old one's end would then undo it.
        seamScope.reset();
        seamScope = std::make_unique<testutil::SeamScope>(seam);
    }
    std::vector<std::string> log() const { return linesOf(home.Join("webview2.log")); }
    std::vector<ShellCall> shellCalls() {
        std::lock_guard lock(mu);
        return shell;
    }
    // A stand-in browser under root that records its arguments and stays up
    // until it is closed; the path of its record.
    std::string browser(const std::string& rel) {
        std::string exe = root.Join(rel);
        std::string record = exe + ".args";
        // The record lies beside the program. The 20 seconds of sleep keep the browser running
        // while a test looks at it, yet end one that was never closed.
        testutil::FakeProgram(core::DirName(exe), core::BaseName(exe),
                              "record " + record + "\nsleep 20000\n");
        return record;
    }
    // The arguments a stand-in browser was started with.
    std::vector<std::string> argsOf(const std::string& record) {
        // The browser is a process of its own and writes its record some time after the start, so
        // an empty record means not yet.
        EXPECT_TRUE(eventually([&] { return !testutil::ReadAll(record).empty(); }));
        auto lines = linesOf(record);
        // With the raw command line gone, index 0 is --app and index 1 --user-data-dir, which
        // several tests rely on.
        if (!lines.empty()) lines.erase(lines.begin());  // the raw command line
        return lines;
    }
    // Found through ProgramFiles(x86), which points into root here, so an Edge installed on the
    // machine plays no part.
    std::string edge() { return browser("pf86\\Microsoft\\Edge\\Application\\msedge.exe"); }
    std::shared_ptr<WebViewWindow> openMain(const std::string& url) {
        // Calls openWebView directly and so, unlike AppWindow, uses neither saved bounds nor a
        // window already open.
        auto w = openWebView("main", url, Bounds{40, 30, 900, 700}, false);
        EXPECT_TRUE(w) << (w ? "" : w.error().Message());
        // The failure above does not stop the test, so callers must check for null before using
        // the window.
        if (!w) return nullptr;
        opened.push_back(*w);
        return *w;
    }

    // Members are built in this order and destroyed in reverse: home and root come first because
    // the variables below take their paths from them.
    testutil::TempHome home;
    testutil::TempDir root;
    testutil::ScopedEnv runtimeAt{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", kStandInFolder};
    testutil::ScopedEnv logTo{"VQ_WEBVIEW2_LOG", home.Join("webview2.log")};
    testutil::ScopedEnv x86{"ProgramFiles(x86)", root.MakeDir("pf86")};
    testutil::ScopedEnv x64{"ProgramFiles", root.MakeDir("pf")};
    testutil::ScopedEnv local{"LOCALAPPDATA", root.MakeDir("local")};
    testutil::ScopedEnv envHow{"VQ_WEBVIEW2_ENV", std::nullopt};
    testutil::ScopedEnv controllerHow{"VQ_WEBVIEW2_CONTROLLER", std::nullopt};
    testutil::ScopedEnv devTools{"VELMARIND_DEVTOOLS", std::nullopt};
    testutil::ScopedEnv forced{"VELMARIND_WINDOW", std::nullopt};
    Seam seam;
    std::unique_ptr<testutil::SeamScope> seamScope;
    std::mutex mu;
    std::vector<ShellCall> shell;
    // Windows opened here, closed when the test ends.
    std::vector<std::shared_ptr<WebViewWindow>> opened;
};

}  // namespace

// ---- finding the runtime ----

TEST(VersionDirs, FourNumberFoldersOnlyNewestFirst) {
    testutil::TempDir base;
    for (const char* name :
         {"120.0.2210.91", "121.0.2277.83", "121.0.2277", "beta.1.2.3", "120.0.2210.100"}) {
        base.MakeDir(name);
    }
    base.WriteFile("122.0.0.1", "a file, not a folder");
    const std::string rel = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    // Versions compare as numbers, part by part: 100 is newer than 91, though as text it would
    // sort before it. The folders are empty, so the paths come back without a look at whether the
    // library is there.
    EXPECT_EQ(versionDirs(base.Path(), rel),
              (std::vector<std::string>{base.Join("121.0.2277.83\\" + rel),
                                        base.Join("120.0.2210.100\\" + rel),
                                        base.Join("120.0.2210.91\\" + rel)}));
    EXPECT_TRUE(versionDirs(base.Join("missing"), rel).empty());
}

TEST(WebViewClientDLL, NamedFolderFirstThenInstalledRuntimesNewestFirst) {
    testutil::TempDir root;
    const std::string rel = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    const std::string apps = "pf\\Microsoft\\EdgeWebView\\Application\\";
    root.WriteFile(apps + "120.0.2210.91\\" + rel, "old");
    root.WriteFile(apps + "121.0.2277.83\\" + rel, "new");
    root.WriteFile("named\\" + rel, "named");
    // A folder under the library's own name: a path that exists but cannot be loaded.
    root.MakeDir("folder-not-file\\" + rel);
    testutil::ScopedEnv x86("ProgramFiles(x86)", root.MakeDir("pf86"));
    testutil::ScopedEnv x64("ProgramFiles", root.Join("pf"));
    testutil::ScopedEnv local("LOCALAPPDATA", root.MakeDir("local"));
    {
        // The named folder wins over the installed versions, whatever their number.
        testutil::ScopedEnv at("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", root.Join("named"));
        EXPECT_EQ(webviewClientDLL(), root.Join("named\\" + rel));
    }
    // A named folder without the library, or with a folder in its place, is passed over, and the
    // search goes on to the newest installed runtime.
    for (const char* skipped : {"empty-folder", "folder-not-file"}) {
        root.MakeDir(skipped);
        testutil::ScopedEnv at("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", root.Join(skipped));
        EXPECT_EQ(webviewClientDLL(), root.Join(apps + "121.0.2277.83\\" + rel)) << skipped;
    }
    // This was the one place with an installed runtime; the other two folders exist but are empty,
    // so nothing is left to find.
    testutil::ScopedEnv none("ProgramFiles", std::nullopt);
    testutil::ScopedEnv unnamed("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    auto missing = webviewClientDLL();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Is(ErrNoWebView2()));
    EXPECT_EQ(missing.error().Message(), "the WebView2 runtime is not installed");
}

// ---- the program's COM handlers ----

TEST(ComHandler, AnswersEveryInterfaceAndForgetsItselfAtZero) {
    using AddRefFn = ULONG(STDMETHODCALLTYPE*)(void*);
    using QueryFn = HRESULT(STDMETHODCALLTYPE*)(void*, const GUID*, void**);
    using InvokeFn = HRESULT(STDMETHODCALLTYPE*)(void*, uintptr_t, uintptr_t);
    int calls = 0;
    uintptr_t seenA = 0, seenB = 0;
    // The handler starts with one reference. The numbers below follow it: 2 after the successful
    // query, 3 after addRef, then 2, 1 and 0 with the releases.
    void* h = newHandler([&](uintptr_t a, uintptr_t b) {
        ++calls;
        seenA = a;
        seenB = b;
        return HRESULT{7};
    });
    // The entries are read while the handler lives; after its end they are
    // called with its dead address, which they must not touch.
    auto query = comMethod<QueryFn>(h, 0);
    auto addRef = comMethod<AddRefFn>(h, 1);
    auto release = comMethod<AddRefFn>(h, 2);
    auto invoke = comMethod<InvokeFn>(h, 3);

    // An id made up for the test: the handler answers to whatever interface it is asked for, so no
    // list of ids has to be kept.
    const GUID anyInterface = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    EXPECT_EQ(query(h, &anyInterface, nullptr), E_POINTER);
    void* out = nullptr;
    EXPECT_EQ(query(h, &anyInterface, &out), S_OK);
    EXPECT_EQ(out, h);
    EXPECT_EQ(addRef(h), 3u);  // the null out pointer took no reference
    EXPECT_EQ(release(h), 2u);
    EXPECT_EQ(invoke(h, 0xFFFFFFFF80070005ull, 42), 7);
    // The code arrives widened to 64 bits with its sign, 0xFFFFFFFF80070005; hresultOf keeps the
    // lower 32 bits.
    EXPECT_EQ(hresultOf(seenA), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(seenB, 42u);
    EXPECT_EQ(release(h), 1u);
    EXPECT_EQ(release(h), 0u);

    // A late call by the browser must be harmless. The dead handler counts as if from 0, answers
    // Invoke with S_OK and does not run its function, so calls stays at 1.
    EXPECT_EQ(addRef(h), 1u);
    EXPECT_EQ(release(h), 0u);
    EXPECT_EQ(invoke(h, 0, 0), S_OK);
    EXPECT_EQ(calls, 1);
}

// ---- the UI thread ----

TEST_F(WebViewTest, NoRuntimeFailsAndFailsAgainAtOnce) {
    // With the variable gone and empty program folders, the search finds nothing.
    testutil::ScopedEnv none("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    auto first = uiThread().start();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Message(), "the WebView2 runtime is not installed");
    // Final for the process, even once a runtime would be found.
    testutil::ScopedEnv found("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", kStandInFolder);
    auto began = std::chrono::steady_clock::now();
    auto again = openWebView("main", "http://127.0.0.1:1/", Bounds{0, 0, 900, 700}, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "the WebView2 runtime is not installed");
    // The remembered failure is returned directly; a second attempt that waited for a runtime
    // would take longer.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(log().empty());
}

TEST_F(WebViewTest, EnvironmentFailureIsReportedWithItsCode) {
    testutil::ScopedEnv how("VQ_WEBVIEW2_ENV", "fail=80070005");
    auto st = uiThread().start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "WebView2 environment failed (0x80070005)");
    // The runtime was found here and only failed to start, so the text lacks the "runtime not
    // found" remark it has when the search comes up empty.
    EXPECT_EQ(WindowHost(), "Edge/Chrome app window");
}

TEST_F(WebViewTest, QueuedWorkRunsOneAtATimeInOrderOnTheUIThread) {
    // Needed before any work is queued, as run hands its tasks to the running thread.
    ASSERT_TRUE(uiThread().start());
    std::mutex runMu;
    std::vector<std::pair<int, int>> ran;
    std::set<std::thread::id> threads;
    std::atomic<int> inside = 0, most = 0;
    // Two threads queue 100 tasks each.
    testutil::Latch all(200);
    auto queue = [&](int who) {
        for (int i = 0; i < 100; ++i) {
            uiThread().run([&, who, i] {
                // inside is the number of tasks running at this moment and most its highest value;
                // two tasks overlapping would lift it to 2.
                most = std::max(most.load(), ++inside);
                {
                    std::lock_guard lock(runMu);
                    ran.emplace_back(who, i);
                    threads.insert(std::this_thread::get_id());
                }
                --inside;
                all.count_down();
            });
        }
    };
    std::thread a(queue, 0), b(queue, 1);
    a.join();
    b.join();
    // The joins only mean that everything is queued. The latch waits until all has run, which the
    // checks need and which keeps the locals alive for tasks that refer to them.
    all.wait();
    EXPECT_EQ(most.load(), 1);
    // A single thread ran everything, and it is not the one the test runs on.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    std::vector<int> next(2, 0);
    // Order is promised within one queueing thread only: each must see 0 to 99 in turn, while the
    // two may mix freely.
    for (auto [who, i] : ran) EXPECT_EQ(i, next[who]++) << "task " << who;
}

// ---- the WebView2 window ----

TEST_F(WebViewTest, MainWindowConfiguresItsControlAndShowsThePage) {
    const std::string url = "http://127.0.0.1:4711/?c=0123";
    auto w = openMain(url);
    ASSERT_TRUE(w);
    HWND h = w->hwnd();
    EXPECT_EQ(FindWindowW(L"VelmarindWindow", L"Velmarind"), h);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & 0x02CF0000u, 0x02CF0000u);
    EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    MINMAXINFO limits{};
    // SendMessageW waits for the window's thread to answer, so limits is filled in when it
    // returns.
    SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 760);
    EXPECT_EQ(limits.ptMinTrackSize.y, 520);
    // The whole sequence is compared, order included. Settings and event handlers are in place
    // before Navigate, so the page never runs without them, and the control has its size and is
    // visible by then.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "create 1 0 " + home.Join("webview") + " null",
                         "get_BrowserVersionString",
                         "CreateCoreWebView2Controller",
                         "get_CoreWebView2",
                         "QueryInterface {C979903E-D4CA-4228-92EB-47EE3FA96EAB}",
                         "put_DefaultBackgroundColor 255,245,245,247",
                         "get_Settings",
                         "put_IsStatusBarEnabled 0",
                         "put_AreDefaultContextMenusEnabled 0",
                         "put_IsZoomControlEnabled 0",
                         "put_AreDevToolsEnabled 0",
                         "settings freed",
                         "add_NewWindowRequested",
                         "add_WindowCloseRequested",
                         "put_Bounds " + clientRect(h),
                         "put_IsVisible 1",
                         "Navigate " + url,
                         "MoveFocus 0",
                     }));
    EXPECT_EQ(WindowHost(), "WebView2 121.0.0.0 stand-in");

    // Navigate goes through the UI thread; the window keeps its control.
    EXPECT_TRUE(w->Navigate("http://127.0.0.1:4711/?c=4567#junk"));
    // Navigate only passes the address on to the UI thread, so its line may appear after the call
    // has returned.
    EXPECT_TRUE(
        eventually([&] { return contains(log(), "Navigate http://127.0.0.1:4711/?c=4567#junk"); }));

    RECT r{};
    // Taken while the window still exists, to compare with what closing saves.
    GetWindowRect(h, &r);
    w->Close();
    ASSERT_TRUE(w->Wait());
    // Wait may return before Windows has destroyed the window itself.
    EXPECT_TRUE(eventually([&] { return !IsWindow(h); }));
    auto tail = log();
    // The control must be closed and both references given back; a missing one would keep the
    // browser's side alive.
    for (const char* line : {"Close", "webview freed", "controller freed"}) {
        EXPECT_TRUE(contains(tail, line)) << line;
    }
    for (const auto& line : tail) EXPECT_FALSE(line.starts_with("OFF-THREAD")) << line;
    // Windows gives the four edges, while Bounds holds a corner and a size, hence the
    // subtractions.
    EXPECT_EQ(LoadBounds("main"), (Bounds{r.left, r.top, r.right - r.left, r.bottom - r.top}));
    // A closed window does nothing more.
    EXPECT_FALSE(w->Navigate("http://127.0.0.1:4711/"));
    EXPECT_FALSE(w->Focus());
    // Waiting again for a window already closed succeeds at once.
    EXPECT_TRUE(w->Wait());
}

TEST_F(WebViewTest, MaximisedWindowKeepsItsRestoredRectangleAndOpensMaximisedAgain) {
    auto w = AppWindow("http://127.0.0.1:4711/?c=1");
    // Two checks: the call can fail, and it can succeed without a window when the default browser
    // took the address.
    ASSERT_TRUE(w && *w);
    HWND h = std::static_pointer_cast<WebViewWindow>(*w)->hwnd();
    RECT restored{};
    // Measured before maximising, since the full-screen size must not be what is saved.
    GetWindowRect(h, &restored);
    ShowWindow(h, SW_MAXIMIZE);
    // The window belongs to another thread, so the change is waited for.
    ASSERT_TRUE(eventually([&] { return IsZoomed(h) != 0; }));
    (*w)->Close();
    ASSERT_TRUE((*w)->Wait());
    auto kept = LoadBounds("main");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->Max);
    EXPECT_EQ(kept->W, restored.right - restored.left);
    EXPECT_EQ(kept->H, restored.bottom - restored.top);

    auto again = AppWindow("http://127.0.0.1:4711/?c=2");
    ASSERT_TRUE(again && *again);
    // The saved Max is applied when the next window opens, with no call from the test.
    EXPECT_TRUE(IsZoomed(std::static_pointer_cast<WebViewWindow>(*again)->hwnd()));
}

TEST_F(WebViewTest, ElevatedCopyKeepsItsOwnBrowserData) {
    seam.is_admin = [] { return true; };
    // The changed seam counts only once it is installed again, and that must come before the UI
    // thread starts, as the data folder is chosen for the environment then.
    install();
    ASSERT_TRUE(uiThread().start());
    EXPECT_TRUE(eventually([&] { return !log().empty(); }));
    // An elevated copy and an ordinary one can run side by side, and this keeps them out of each
    // other's browser data.
    EXPECT_EQ(log().front(), "create 1 0 " + home.Join("webview-admin") + " null");
}

TEST_F(WebViewTest, QuickMonitorIsATopmostToolWindowThatKeepsNoBounds) {
    auto w =
        openWebView("mini", "http://127.0.0.1:4711/?c=1#mini", Bounds{1570, 570, 340, 460}, true);
    ASSERT_TRUE(w) << w.error().Message();
    HWND h = (*w)->hwnd();
    EXPECT_EQ(FindWindowW(L"VelmarindWindow", L"Velmarind quick monitor"), h);
    DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    // Without the thick frame the window cannot be resized by its edges.
    EXPECT_FALSE(style & WS_THICKFRAME);
    DWORD ex = static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE));
    EXPECT_EQ(ex & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), DWORD{WS_EX_TOPMOST | WS_EX_TOOLWINDOW});
    MINMAXINFO limits{};
    SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 0);  // no minimum size
    (*w)->Close();
    ASSERT_TRUE((*w)->Wait());
    // Neither a file of its own nor the main window's saved rectangle may result from closing it.
    EXPECT_FALSE(fs::exists(core::PathFromUtf8(home.Join("window-mini.json"))));
    EXPECT_FALSE(LoadBounds("main"));
}

TEST_F(WebViewTest, DeveloperToolsOnlyForExactlyOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "put_AreDevToolsEnabled 1"},
        {"01", "put_AreDevToolsEnabled 0"},
        {"true", "put_AreDevToolsEnabled 0"},
        {"1 ", "put_AreDevToolsEnabled 0"},
    };
    for (const auto& [value, want] : cases) {
        // The UI thread lives on through all four rounds, so the variable must be read for each
        // window and not once at the start.
        testutil::ScopedEnv tools("VELMARIND_DEVTOOLS", value);
        (void)core::WriteFile(home.Join("webview2.log"), "");
        // The log was emptied just above, so the lines found below belong to this window.
        auto w = openMain("http://127.0.0.1:4711/");
        ASSERT_TRUE(w);
        std::vector<std::string> seen;
        for (const auto& line : log()) {
            if (line.starts_with("put_AreDevTools")) seen.push_back(line);
        }
        // A single line is expected: the setting is written even when it is off and is not changed
        // later.
        EXPECT_EQ(seen, std::vector<std::string>{want}) << "\"" << value << "\"";
        w->Close();
        ASSERT_TRUE(w->Wait());
    }
}

TEST_F(WebViewTest, OnlyWebMailAndSettingsLinksLeaveAndNoneOpensAWindow) {
    auto w = openMain("http://127.0.0.1:4711/");
    ASSERT_TRUE(w);
    const std::wstring asked[] = {L"https://example.org/a",
                                  L"HTTPS://x",
                                  L"about:blank",
                                  L"mailto:someone@example.org",
                                  L"ms-settings:storagesense",
                                  L"http://localhost:5173/",
                                  L"file:///C:/Windows/",
                                  L"javascript:alert(1)",
                                  L""};
    for (const auto& uri : asked) fireNewWindow(uri);
    // All nine requests are marked as handled, the refused ones too, because WebView2 opens a
    // window of its own for a request left unhandled.
    ASSERT_TRUE(eventually([&] {
        auto lines = log();
        return std::count(lines.begin(), lines.end(), "put_Handled 1") ==
               static_cast<std::ptrdiff_t>(std::size(asked));
    }));
    const std::vector<std::string> leave = {"https://example.org/a", "mailto:someone@example.org",
                                            "ms-settings:storagesense", "http://localhost:5173/"};
    // At least four, so that an extra opening does not make the wait fail; the comparison below is
    // what finds it.
    ASSERT_TRUE(eventually([&] { return shellCalls().size() >= leave.size(); }));
    std::this_thread::sleep_for(300ms);  // a wrong extra opening would show by now
    // The openings may arrive in any order, but the same address opened twice must count as two.
    std::multiset<std::string> opened;
    for (const auto& c : shellCalls()) {
        EXPECT_EQ(c.verb, "open");
        opened.insert(c.file);
    }
    EXPECT_EQ(opened, std::multiset<std::string>(leave.begin(), leave.end()));
    EXPECT_EQ(FindWindowW(L"VelmarindWindow", nullptr), w->hwnd());  // no second window
}

TEST_F(WebViewTest, PageClosingItselfClosesTheWindowAndKeepsItsRectangle) {
    auto w = openMain("http://127.0.0.1:4711/");
    ASSERT_TRUE(w);
    // The page's own window.close arrives as this event; Close is never called on the window here.
    fireCloseRequested();
    ASSERT_TRUE(w->Wait());
    EXPECT_TRUE(w->closed());
    // This way of closing saves the rectangle just as Close does.
    EXPECT_TRUE(LoadBounds("main"));
}

TEST_F(WebViewTest, NoControlInTimeGivesUpAndClosesALateOne) {
    seam.webview_control_wait = [] { return std::optional(std::chrono::milliseconds(300)); };
    install();
    testutil::ScopedEnv late("VQ_WEBVIEW2_CONTROLLER", "late=1500");
    auto w = openWebView("main", "http://127.0.0.1:4711/", Bounds{0, 0, 900, 700}, false);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().Message(), "the WebView2 control did not start in time");
    EXPECT_TRUE(eventually([] { return !FindWindowW(L"VelmarindWindow", L"Velmarind"); }));
    // The late control arrives for a window that is gone. It still has to be closed and released,
    // or its browser would stay behind.
    ASSERT_TRUE(eventually([&] { return contains(log(), "controller freed"); }));
    auto lines = log();
    EXPECT_TRUE(contains(lines, "Close"));
    EXPECT_FALSE(contains(lines, "get_CoreWebView2"));  // nothing of it was kept
    EXPECT_FALSE(contains(lines, "Navigate http://127.0.0.1:4711/"));
}

TEST_F(WebViewTest, ControlFailuresEndTheWindowAndGiveBackTheControl) {
    // The first case yields no control at all; in the second the control comes but cannot give its
    // web view.
    const std::pair<const char*, const char*> cases[] = {
        {"fail=80004005", "the WebView2 control failed to start (0x80004005)"},
        {"nocore", "get_CoreWebView2 failed (0x80004005)"},
    };
    for (const auto& [how, want] : cases) {
        testutil::ScopedEnv controller("VQ_WEBVIEW2_CONTROLLER", how);
        auto w = openWebView("main", "http://127.0.0.1:4711/", Bounds{0, 0, 900, 700}, false);
        ASSERT_FALSE(w) << how;
        EXPECT_EQ(w.error().Message(), want);
        // Checked without waiting: the window must be gone by the time openWebView reports the
        // failure.
        EXPECT_FALSE(FindWindowW(L"VelmarindWindow", L"Velmarind")) << how;
    }
    // The control that came without its web view was closed and released.
    ASSERT_TRUE(eventually([&] { return contains(log(), "controller freed"); }));
    EXPECT_TRUE(contains(log(), "Close"));
}

// ---- the window host ----

const std::vector<std::string> kFixedBrowserArgs = {
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-sync",
    "--disable-extensions",
    "--disable-background-mode",
    "--disable-features=msEdgeStartupBoost,msImplicitSignin"};

// The command line expected of a browser window, in its exact order: address, profile, size,
// position, then the fixed switches.
std::vector<std::string> browserArgs(const std::string& address, const std::string& profile,
                                     const Bounds& b) {
    std::vector<std::string> args = {
        "--app=" + address, "--user-data-dir=" + profile,
        core::Format("--window-size=%lld,%lld", static_cast<long long>(b.W),
                     static_cast<long long>(b.H)),
        core::Format("--window-position=%lld,%lld", static_cast<long long>(b.X),
                     static_cast<long long>(b.Y))};
    args.insert(args.end(), kFixedBrowserArgs.begin(), kFixedBrowserArgs.end());
    return args;
}

void closeBrowser(const std::shared_ptr<Window>& w) {
    w->Close();
    // The kill gives the process a failing exit code, which Wait reports as an error; a browser
    // that had ended by itself would pass as success.
    EXPECT_FALSE(w->Wait());  // ended by the kill, not by itself
}

TEST_F(WebViewTest, BrowserAskedForInAnyCaseSkipsWebView2) {
    // The capital B checks that the value is compared without regard to case.
    testutil::ScopedEnv browserOnly("VELMARIND_WINDOW", "Browser");
    const std::string record = edge();
    EXPECT_FALSE(WebViewAvailable());
    EXPECT_EQ(WindowHost(), "Edge/Chrome app window (WebView2 runtime not found)");
    const std::string address = "http://127.0.0.1:4711/?c=abcdef#space";
    auto w = AppWindow(address);
    ASSERT_TRUE(w) << w.error().Message();
    ASSERT_TRUE(*w);
    EXPECT_FALSE((*w)->Native());
    // A browser window cannot be sent to another address once it is open.
    EXPECT_FALSE((*w)->Navigate("http://127.0.0.1:4711/"));
    // The address, with its query and fragment, must reach the program as one unbroken argument.
    EXPECT_EQ(argsOf(record),
              browserArgs(address, home.Join("ui-profile"), MainWindowBounds(workArea())));
    EXPECT_TRUE(log().empty());  // no WebView2 was tried
    closeBrowser(*w);
}

TEST_F(WebViewTest, ElevatedBrowserWindowGetsItsOwnProfileButTheQuickMonitorDoesNot) {
    testutil::ScopedEnv browserOnly("VELMARIND_WINDOW", "browser");
    seam.is_admin = [] { return true; };
    install();
    const std::string record = edge();
    auto w = AppWindow("http://127.0.0.1:4711/?c=1");
    ASSERT_TRUE(w && *w);
    EXPECT_EQ(argsOf(record).at(1), "--user-data-dir=" + home.Join("ui-profile-admin"));
    closeBrowser(*w);
    (void)core::WriteFile(record, "");
    // The record was emptied first, so argsOf waits for this browser and does not read the
    // arguments of the one before.
    auto mini = MiniWindow("http://127.0.0.1:4711/?c=2#mini");
    ASSERT_TRUE(mini && *mini);
    // The quick monitor's profile has the same name with and without elevation.
    EXPECT_EQ(argsOf(record).at(1), "--user-data-dir=" + home.Join("ui-mini"));
    closeBrowser(*mini);
}

TEST_F(WebViewTest, WithoutRuntimeAndBrowsersTheDefaultBrowserTakesTheMainWindowOnly) {
    testutil::ScopedEnv none("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    EXPECT_EQ(WindowHost(), "Edge/Chrome app window (WebView2 runtime not found)");
    auto w = AppWindow("http://127.0.0.1:4711/?c=99");
    ASSERT_TRUE(w) << w.error().Message();
    // Success with a null pointer tells the caller that the address went to the default browser
    // and that there is no window to wait for.
    EXPECT_FALSE(*w);  // no window and no error
    auto calls = shellCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "open");
    EXPECT_EQ(calls[0].file, "http://127.0.0.1:4711/?c=99");

    auto mini = MiniWindow("http://127.0.0.1:4711/?c=98#mini");
    // The quick monitor needs a window of a set size and place, which a tab in the default browser
    // cannot give, so it fails instead.
    ASSERT_FALSE(mini);
    EXPECT_EQ(mini.error().Message(), "Microsoft Edge or Google Chrome was not found");
    // Still the main window's call alone: the quick monitor's address was not handed to the shell.
    EXPECT_EQ(shellCalls().size(), 1u);
}

TEST_F(WebViewTest, ChromeOfTheUserAloneServesBothWindows) {
    testutil::ScopedEnv none("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    // Chrome installed for one user lies under LOCALAPPDATA; no Edge exists in this test's
    // folders.
    const std::string record = browser("local\\Google\\Chrome\\Application\\chrome.exe");
    auto w = AppWindow("http://127.0.0.1:4711/?c=1");
    ASSERT_TRUE(w && *w);
    EXPECT_EQ(argsOf(record), browserArgs("http://127.0.0.1:4711/?c=1", home.Join("ui-profile"),
                                          MainWindowBounds(workArea())));
    closeBrowser(*w);
    (void)core::WriteFile(record, "");
    auto mini = MiniWindow("http://127.0.0.1:4711/?c=2#mini");
    ASSERT_TRUE(mini && *mini);
    // MiniWindowPos yields the corner only; the size is fixed at 340 by 460.
    WindowPos at = MiniWindowPos(workArea());
    EXPECT_EQ(argsOf(record), browserArgs("http://127.0.0.1:4711/?c=2#mini", home.Join("ui-mini"),
                                          Bounds{at.X, at.Y, 340, 460}));
    closeBrowser(*mini);
}

TEST_F(WebViewTest, EdgeThatCannotStartLeavesItToChrome) {
    testutil::ScopedEnv none("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    // The file exists and so is found, but Windows cannot run it. The search has to go on to
    // Chrome instead of ending with that error.
    root.WriteFile("pf86\\Microsoft\\Edge\\Application\\msedge.exe", "not a program");
    const std::string record = browser("pf\\Google\\Chrome\\Application\\chrome.exe");
    auto w = AppWindow("http://127.0.0.1:4711/?c=1");
    ASSERT_TRUE(w && *w) << (w ? "no window" : w.error().Message());
    EXPECT_EQ(argsOf(record).at(0), "--app=http://127.0.0.1:4711/?c=1");
    closeBrowser(*w);
    // The default browser is the last resort and is not used while a browser window can be had.
    EXPECT_TRUE(shellCalls().empty());
}

TEST_F(WebViewTest, FailedWebView2FallsBackToTheBrowser) {
    // The runtime is found and only its environment fails, so the switch to the browser happens
    // after the start, not in the search.
    testutil::ScopedEnv how("VQ_WEBVIEW2_ENV", "fail=80070005");
    const std::string record = edge();
    auto w = AppWindow("http://127.0.0.1:4711/?c=1");
    ASSERT_TRUE(w && *w);
    EXPECT_FALSE((*w)->Native());
    EXPECT_EQ(argsOf(record).at(0), "--app=http://127.0.0.1:4711/?c=1");
    closeBrowser(*w);
}

TEST_F(WebViewTest, OpenMainWindowIsReusedFocusedAndClosedAtExit) {
    // Before any window exists there is nothing to focus and no handle to give.
    EXPECT_FALSE(FocusAppWindow());
    EXPECT_EQ(appWindow(), nullptr);
    auto first = AppWindow("http://127.0.0.1:4711/?c=1");
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE((*first)->Native());
    auto second = AppWindow("http://127.0.0.1:4711/?c=2#junk");
    ASSERT_TRUE(second);
    // The same object comes back: the second call sends the open window to the new address instead
    // of making another.
    EXPECT_EQ(*second, *first);
    EXPECT_TRUE(
        eventually([&] { return contains(log(), "Navigate http://127.0.0.1:4711/?c=2#junk"); }));
    auto native = std::static_pointer_cast<WebViewWindow>(*first);
    EXPECT_EQ(appWindow(), native->hwnd());
    ShowWindow(native->hwnd(), SW_MINIMIZE);
    EXPECT_TRUE(FocusAppWindow());
    // FocusAppWindow restores a minimised window and has done so by the time it returns.
    EXPECT_FALSE(IsIconic(native->hwnd()));

    auto mini = MiniWindow("http://127.0.0.1:4711/?c=3#mini");
    ASSERT_TRUE(mini && *mini);
    EXPECT_TRUE((*mini)->Native());
    // Closes the main window and the quick monitor. Both count as closed on return, though Windows
    // may destroy them slightly later, hence the wait for the handle.
    CloseWindows();
    EXPECT_TRUE(native->closed());
    EXPECT_TRUE(std::static_pointer_cast<WebViewWindow>(*mini)->closed());
    EXPECT_TRUE(eventually([&] { return !IsWindow(native->hwnd()); }));
    EXPECT_FALSE(FocusAppWindow());
    // The rectangle is saved on this way out too, so the next start finds it.
    EXPECT_TRUE(LoadBounds("main"));
    EXPECT_TRUE(shellCalls().empty());
}
