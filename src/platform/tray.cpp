#include "platform/tray.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/appicon.h"
#include "platform/errors.h"
#include "platform/outcome.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "platform/win.h"

#include <shellapi.h>

namespace platform {
namespace {

constexpr UINT kIconCallback = WM_APP + 1;
constexpr UINT kIconID = 1;
constexpr wchar_t kTrayClass[] = L"VelmarindTrayWindow";
constexpr UINT kBalloonMillis = 10000;
constexpr UINT kMenuFlags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
constexpr UINT kDefaultDoubleClickMillis = 500;

// The record's newest layout, the one the icon's fields are cut to.
static_assert(sizeof(NOTIFYICONDATAW) == 976);

// Copies text into a fixed field of units: cut to one unit less than the
// field, always ended by a zero unit. A text holding a NUL has no Windows
// form and leaves the field empty.
template <size_t N>
void setUTF16(wchar_t (&field)[N], const std::string& text) {
    field[0] = L'\0';
    auto w = u16(text);
    if (!w) return;
    size_t n = std::min(w->size(), N - 1);
    std::copy_n(w->data(), n, field);
    field[n] = L'\0';
}

void startTask(const std::function<void()>& fn) {
    if (fn) std::thread(fn).detach();
}

std::chrono::milliseconds doubleClickTime() {
    UINT ms = GetDoubleClickTime();
    return std::chrono::milliseconds(ms ? ms : kDefaultDoubleClickMillis);
}

LRESULT CALLBACK trayWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

class TrayIcon final : public Tray, public std::enable_shared_from_this<TrayIcon> {
  public:
    TrayIcon(std::string tip, std::function<void()> onOpen, std::function<void()> onBalloon,
             std::vector<TrayItem> items)
        : tip_(std::move(tip)),
          items_(std::move(items)),
          onOpen_(std::move(onOpen)),
          onBalloon_(std::move(onBalloon)) {}

    void SetOnClick(std::function<void()> fn) override {
        std::lock_guard lock(clickMu_);
        onClick_ = std::move(fn);
    }

    void SetTooltip(const std::string& text) override {
        std::lock_guard lock(mu_);
        tip_ = text;
        NOTIFYICONDATAW d = nid(NIF_TIP);
        shell(NIM_MODIFY, d);
    }

    void Notify(const std::string& title, const std::string& text, bool warning) override {
        std::lock_guard lock(mu_);
        NOTIFYICONDATAW d = nid(NIF_INFO);
        setUTF16(d.szInfo, text);
        setUTF16(d.szInfoTitle, title);
        d.uTimeout = kBalloonMillis;
        d.dwInfoFlags = warning ? NIIF_WARNING : NIIF_INFO;
        shell(NIM_MODIFY, d);
    }

    void Close() override { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

    Outcome ready;

    // The icon's thread: its window, the icon and the message loop.
    void threadMain() {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = trayWndProc;
        wc.hInstance = module;
        wc.lpszClassName = kTrayClass;
        if (!RegisterClassExW(&wc)) return ready.put(core::Fail(LastError()));
        // A top-level window that is never shown: Explorer's "TaskbarCreated"
        // broadcast does not reach message-only windows.
        HWND h = CreateWindowExW(0, kTrayClass, L"Velmarind", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 module, nullptr);
        if (!h) return ready.put(core::Fail(LastError()));
        taskbarCreate_ = RegisterWindowMessageW(L"TaskbarCreated");
        {
            std::lock_guard lock(mu_);
            hwnd_ = h;
            icon_ = appIcons().Small;
        }
        add();
        ready.put(core::Ok());
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        if (msg == WM_CLOSE) {
            {
                std::lock_guard lock(mu_);
                NOTIFYICONDATAW d = nid(0);
                shell(NIM_DELETE, d);
            }
            DestroyWindow(hwnd);
            return 0;
        }
        if (msg == kIconCallback) {
            iconEvent(LOWORD(lp));
            return 0;
        }
        // Explorer was restarted: the icon comes back with the latest tooltip.
        if (taskbarCreate_ != 0 && msg == taskbarCreate_) {
            add();
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

  private:
    // A fresh record for one call; the tooltip always goes along.
    NOTIFYICONDATAW nid(UINT flags) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof(d);
        d.hWnd = hwnd_;
        d.uID = kIconID;
        d.uFlags = flags;
        d.uCallbackMessage = kIconCallback;
        d.hIcon = icon_;
        setUTF16(d.szTip, tip_);
        return d;
    }

    // Shell_NotifyIconW; its failures are ignored: an icon that was not
    // added comes back at the next "TaskbarCreated".
    static void shell(DWORD message, NOTIFYICONDATAW& d) {
        if (auto seam = ActiveSeam(); seam && seam->notify_icon) {
            seam->notify_icon(NotifyIconCall{message, d.uFlags, d.szTip, d.szInfo, d.szInfoTitle,
                                             d.uTimeout, d.dwInfoFlags});
            return;
        }
        Shell_NotifyIconW(message, &d);
    }

    void add() {
        std::lock_guard lock(mu_);
        NOTIFYICONDATAW d = nid(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        shell(NIM_ADD, d);
    }

    // The icon's callback: the program never changes the icon's version,
    // so Windows reports plain mouse messages.
    void iconEvent(UINT event) {
        switch (event) {
            case WM_CONTEXTMENU:
            case WM_RBUTTONUP:
                return showMenu();
            case WM_LBUTTONUP:
            case NIN_SELECT:
                return singleClick();
            case WM_LBUTTONDBLCLK:
                return doubleClick();
            case NIN_BALLOONUSERCLICK:
                return startTask(onBalloon_);
            default:
                return;
        }
    }

    // Built afresh at every right click; the choice runs on a task of its own.
    void showMenu() {
        HMENU menu = CreatePopupMenu();
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].Label.empty()) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            } else {
                auto label = u16(items_[i].Label);
                AppendMenuW(menu, MF_STRING, i + 1, label ? label->c_str() : L"");
            }
        }
        POINT at{};
        GetCursorPos(&at);
        // Without the foreground the menu would not close on a click elsewhere.
        SetForegroundWindow(hwnd_);
        int id = 0;
        if (auto seam = ActiveSeam(); seam && seam->tray_menu) {
            id = seam->tray_menu(menu);
        } else {
            id = TrackPopupMenu(menu, kMenuFlags, at.x, at.y, 0, hwnd_, nullptr);
        }
        PostMessageW(hwnd_, WM_NULL, 0, 0);
        DestroyMenu(menu);
        if (id >= 1 && static_cast<size_t>(id) <= items_.size()) startTask(items_[id - 1].Fn);
    }

    void singleClick() {
        std::lock_guard lock(clickMu_);
        if (!onClick_) return startTask(onOpen_);
        // The release that ends a double click.
        if (ignoreUp_) {
            ignoreUp_ = false;
            return;
        }
        // A later click takes the place of one still waiting.
        uint64_t timer = ++timers_;
        pending_ = timer;
        std::thread([self = shared_from_this(), timer] {
            std::this_thread::sleep_for(doubleClickTime());
            std::function<void()> fn;
            {
                std::lock_guard lock(self->clickMu_);
                if (self->pending_ != timer) return;
                self->pending_ = 0;
                fn = self->onClick_;
            }
            if (fn) fn();
        }).detach();
    }

    void doubleClick() {
        {
            std::lock_guard lock(clickMu_);
            if (onClick_) {
                pending_ = 0;
                ignoreUp_ = true;
            }
        }
        startTask(onOpen_);
    }

    std::mutex mu_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    std::string tip_;
    const std::vector<TrayItem> items_;
    const std::function<void()> onOpen_;
    const std::function<void()> onBalloon_;
    UINT taskbarCreate_ = 0;

    std::mutex clickMu_;
    std::function<void()> onClick_;
    // The timer of the single click waiting out the double-click time (0:
    // none), by its number.
    uint64_t pending_ = 0;
    uint64_t timers_ = 0;
    bool ignoreUp_ = false;
};

// The process's one icon: set before its thread starts, cleared only when
// the start fails, so no second icon is ever made.
std::mutex theTrayMu;
std::shared_ptr<TrayIcon> theTray;

std::shared_ptr<TrayIcon> currentTray() {
    std::lock_guard lock(theTrayMu);
    return theTray;
}

LRESULT CALLBACK trayWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (auto t = currentTray()) return t->handle(hwnd, msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

core::Result<std::shared_ptr<Tray>> RunTray(const std::string& tooltip,
                                            std::function<void()> onOpen,
                                            std::function<void()> onBalloon,
                                            std::vector<TrayItem> items) {
    auto t = std::make_shared<TrayIcon>(tooltip, std::move(onOpen), std::move(onBalloon),
                                        std::move(items));
    {
        std::lock_guard lock(theTrayMu);
        if (theTray) return core::Fail("tray already running");
        theTray = t;
    }
    std::thread([t] { t->threadMain(); }).detach();
    if (auto up = t->ready.take(); !up) {
        std::lock_guard lock(theTrayMu);
        theTray.reset();
        return core::Fail(up.error());
    }
    return std::shared_ptr<Tray>(t);
}

}  // namespace platform
