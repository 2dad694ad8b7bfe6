// The program's windows and the notification-area icon. The native window host is not part of
// this build: the operations that make a window or an icon answer
// ErrNotAvailable(), the others do nothing or say there is nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/shell.h"  // message boxes, elevation, foreground

namespace platform {

// "not available in this build".
const core::Error& ErrNotAvailable();

// An application window: a WebView2 window or a browser app window.
class Window {
  public:
    virtual ~Window() = default;
    virtual void Close() = 0;
    virtual bool Focus() = 0;
    // The WebView2 kind, as opposed to a browser app window.
    virtual bool Native() = 0;
    virtual bool Navigate(const std::string& address) = 0;
    // Returns when the window has closed.
    virtual core::Status Wait() = 0;
};

core::Result<std::shared_ptr<Window>> AppWindow(const std::string& address);
core::Result<std::shared_ptr<Window>> MiniWindow(const std::string& address);
// Brings the program's window forward; false when there is none.
bool FocusAppWindow();
// Asks the open native windows to close, waiting up to 2 s for each.
void CloseWindows();
// What hosts the window, for the log and the state reply.
std::string WindowHost();

// A menu entry of the notification icon; an empty label is a separator.
struct TrayItem {
    std::string Label;
    std::function<void()> Fn;
};

class Tray {
  public:
    virtual ~Tray() = default;
    virtual void SetOnClick(std::function<void()> fn) = 0;
    virtual void SetTooltip(const std::string& text) = 0;
    virtual void Notify(const std::string& title, const std::string& text, bool warning) = 0;
    virtual void Close() = 0;
};

core::Result<std::shared_ptr<Tray>> RunTray(const std::string& tooltip,
                                            std::function<void()> onOpen,
                                            std::function<void()> onBalloon,
                                            std::vector<TrayItem> items);

}  // namespace platform
