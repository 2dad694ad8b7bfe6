// The notification-area icon. Wine's Shell_NotifyIconW does nothing and the
// icon's menu is a modal loop, so the seam takes both: the icon's records as
// they would reach the shell, and the menu as built. Clicks are the icon's
// callback messages posted to its window, as Explorer posts them.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/seam.h"
#include "platform/tray.h"
#include "testutil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The tray's window has to know its icon's callbacks by this same number, or the posted clicks do
// nothing.
constexpr UINT kIconCallback = WM_APP + 1;

// Polls every 10 ms, so done must bear being called many times. The call after the loop catches a
// condition that came true during the last sleep.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
        if (done()) return true;
    }
    return done();
}

// Falls back to 500 ms when Windows reports 0, so the waits built on it never shrink to nothing.
std::chrono::milliseconds doubleClickTime() {
    UINT ms = GetDoubleClickTime();
    return std::chrono::milliseconds(ms ? ms : 500);
}

struct MenuEntry {
    std::wstring text;
    UINT id = 0;
    bool separator = false;
    bool operator==(const MenuEntry&) const = default;
};

// Reads the menu while it exists, since the handle is of no use once the menu is gone. A text of
// 64 characters or more would be cut to 63.
std::vector<MenuEntry> entriesOf(HMENU menu) {
    std::vector<MenuEntry> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = L"";
        MENUITEMINFOW info{};
        // GetMenuItemInfoW writes the text's length back into cch, so info and the buffer are set
        // up anew for each item; a separator then keeps the empty text.
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 64;
        // TRUE looks items up by position, which also reaches separators, whose id is 0.
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        out.push_back({text, info.wID, (info.fType & MFT_SEPARATOR) != 0});
    }
    return out;
}

// The process has one icon: the suite puts it up once, and every test drives
// that one through its window.
class TrayTest : public ::testing::Test {
  protected:
    // The callbacks touch static counters alone, because they outlive the fixture object of any
    // single test.
    static void SetUpTestSuite() {
        auto t = RunTray(
            "Velmarind", [] { ++opens; }, [] { ++balloons; },
            {{"Open", [] { ++openEntry; }}, {"", nullptr}, {"Quit", [] { ++quitEntry; }}});
        // A failed assertion only leaves this function, with tray still null; SetUp then stops
        // each test.
        ASSERT_TRUE(t) << t.error().Message();
        tray = *t;
        window = FindWindowW(L"VelmarindTrayWindow", L"Velmarind");
        ASSERT_TRUE(window);
    }

    void SetUp() override {
        ASSERT_TRUE(tray);
        // The icon and its counters are shared, so what an earlier test counted or set as click
        // action is cleared first.
        opens = balloons = openEntry = quitEntry = clicks = 0;
        tray->SetOnClick(nullptr);
        Seam seam;
        // The lock is needed because posted messages are handled on the tray's own thread while
        // the test thread reads the records.
        seam.notify_icon = [this](const NotifyIconCall& c) {
            std::lock_guard lock(mu);
            calls.push_back(c);
        };
        seam.tray_menu = [this](void* menu) {
            std::lock_guard lock(mu);
            menus.push_back(entriesOf(static_cast<HMENU>(menu)));
            // The seam's answer stands for the id of the chosen entry, 0 for a menu dismissed
            // without a choice.
            return choice;
        };
        scope = std::make_unique<testutil::SeamScope>(seam);
    }

    // PostMessageW returns before the click is handled, so a test has to wait for the effect.
    static void click(UINT event) { PostMessageW(window, kIconCallback, 1, event); }
    std::vector<NotifyIconCall> shellCalls() {
        std::lock_guard lock(mu);
        return calls;
    }

    static inline std::shared_ptr<Tray> tray;
    static inline HWND window = nullptr;
    static inline std::atomic<int> opens, balloons, openEntry, quitEntry, clicks;

    std::mutex mu;
    std::vector<NotifyIconCall> calls;
    std::vector<std::vector<MenuEntry>> menus;
    int choice = 0;
    // Declared last and so destroyed first: the seam's lambdas use mu, calls and menus and must be
    // out of force before those go.
    std::unique_ptr<testutil::SeamScope> scope;
};

}  // namespace

TEST_F(TrayTest, DoubleClickOpensOnceAndCancelsTheClickAction) {
    tray->SetOnClick([] { ++clicks; });
    // Windows sends a double click as release, double click, release. The first starts the wait
    // for the click action, the second cancels it and opens, and the last must do neither.
    click(WM_LBUTTONUP);
    click(WM_LBUTTONDBLCLK);
    click(WM_LBUTTONUP);
    ASSERT_TRUE(eventually([] { return opens == 1; }));
    // Outlasts the double-click time, so a click action that was not cancelled would show.
    std::this_thread::sleep_for(doubleClickTime() + 300ms);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(clicks, 0);
}

TEST_F(TrayTest, ClickActionRunsOnceTheDoubleClickTimeHasPassed) {
    tray->SetOnClick([] { ++clicks; });
    auto clicked = std::chrono::steady_clock::now();
    click(WM_LBUTTONUP);
    ASSERT_TRUE(eventually([] { return clicks == 1; }));
    // The 50 ms allow for a timer that fires slightly early by this clock.
    EXPECT_GE(std::chrono::steady_clock::now() - clicked, doubleClickTime() - 50ms);
    // Two clicks closer than that, which Windows does not call a double
    // click, run it once.
    click(NIN_SELECT);
    click(WM_LBUTTONUP);
    ASSERT_TRUE(eventually([] { return clicks == 2; }));
    std::this_thread::sleep_for(doubleClickTime() + 300ms);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(opens, 0);
}

TEST_F(TrayTest, WithoutClickActionEveryReleaseAndDoubleClickOpens) {
    // With no click action there is nothing to hold back, so all three messages open.
    click(WM_LBUTTONUP);
    click(WM_LBUTTONDBLCLK);
    click(WM_LBUTTONUP);
    EXPECT_TRUE(eventually([] { return opens == 3; }));
}

TEST_F(TrayTest, BalloonClickRunsItsActionOnce) {
    click(NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(eventually([] { return balloons == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(balloons, 1);
    EXPECT_EQ(opens, 0);
}

TEST_F(TrayTest, TextsAreCutToTheirFields) {
    tray->SetTooltip(std::string(200, 'a'));
    tray->Notify(std::string(80, 't'), std::string(300, 'x'), true);
    tray->Notify("Automatic clean-up done", "Freed 1.0 GB of caches and temporary files.", false);
    tray->SetTooltip(std::string("a\0b", 3));
    // Read without waiting: SetTooltip and Notify must have reached the shell by the time they
    // return.
    auto c = shellCalls();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].Message, DWORD{NIM_MODIFY});
    EXPECT_EQ(c[0].Flags, UINT{NIF_TIP});
    // The fields hold 128, 64 and 256 characters with their closing zero, which leaves 127, 63 and
    // 255 for tooltip, title and text.
    EXPECT_EQ(c[0].Tip, std::wstring(127, L'a'));

    EXPECT_EQ(c[1].Flags, UINT{NIF_INFO});
    EXPECT_EQ(c[1].Title, std::wstring(63, L't'));
    EXPECT_EQ(c[1].Info, std::wstring(300, L'x').substr(0, 255));
    EXPECT_EQ(c[1].Tip, std::wstring(127, L'a'));  // the tooltip goes along
    EXPECT_EQ(c[1].Timeout, 10000u);
    EXPECT_EQ(c[1].InfoFlags, DWORD{NIIF_WARNING});

    EXPECT_EQ(c[2].Title, L"Automatic clean-up done");
    EXPECT_EQ(c[2].Info, L"Freed 1.0 GB of caches and temporary files.");
    EXPECT_EQ(c[2].InfoFlags, DWORD{NIIF_INFO});

    // A text holding a NUL has no Windows form: the field stays empty.
    EXPECT_EQ(c[3].Tip, L"");
}

TEST_F(TrayTest, ExplorerRestartPutsTheIconBackWithTheLatestTooltip) {
    tray->SetTooltip("Velmarind\nC: 12.0 GB free");
    // Explorer announces a new taskbar with this message; registering the same name gives every
    // process the same number.
    PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_TRUE(eventually([&] { return shellCalls().size() == 2; }));
    // Record 0 is the tooltip change, record 1 the icon added again. The new taskbar knows nothing
    // of the old icon, so callback, picture and tooltip all go along.
    auto added = shellCalls()[1];
    EXPECT_EQ(added.Message, DWORD{NIM_ADD});
    EXPECT_EQ(added.Flags, UINT{NIF_MESSAGE | NIF_ICON | NIF_TIP});
    EXPECT_EQ(added.Tip, L"Velmarind\nC: 12.0 GB free");
}

TEST_F(TrayTest, MenuShowsItsEntriesAndRunsOnlyTheChosenOne) {
    // Ids are positions counted from 1. The separator uses up position 2 but has id 0, so Quit is
    // 3.
    const std::vector<MenuEntry> shown = {{L"Open", 1}, {L"", 0, true}, {L"Quit", 3}};
    choice = 3;
    click(WM_RBUTTONUP);
    ASSERT_TRUE(eventually([] { return quitEntry == 1; }));
    // Dismissed by a click elsewhere: nothing runs.
    choice = 0;
    click(WM_CONTEXTMENU);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return menus.size() == 2;
    }));
    // The menu is recorded before its answer is acted on, so a wrongly run entry needs a moment to
    // show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(quitEntry, 1);
    EXPECT_EQ(openEntry, 0);
    std::lock_guard lock(mu);
    EXPECT_EQ(menus[0], shown);
    EXPECT_EQ(menus[1], shown);
}

TEST_F(TrayTest, SecondIconIsRefused) {
    // The suite's icon is still held by tray, which is what makes this second start fail.
    auto again = RunTray("Velmarind", nullptr, nullptr, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "tray already running");
}
