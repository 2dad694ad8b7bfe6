// The program's windows: the main window and the quick monitor, shown in a
// native WebView2 window when the runtime is there, else in Microsoft Edge or
// Google Chrome started as an app window with a profile of the program's own,
// and as a last resort for the main window in the user's default browser.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/shell.h"  // message boxes, elevation, foreground

namespace platform {

// An application window: a WebView2 window or a browser app window.
class Window {
  public:
    virtual ~Window() = default;
    // Starts closing the window; returns at once.
    virtual void Close() = 0;
    // Restores it if minimised and brings it forward; false when it is gone.
    virtual bool Focus() = 0;
    // The WebView2 kind, as opposed to a browser app window.
    virtual bool Native() = 0;
    // Shows another address in the same window; false when that cannot be.
    virtual bool Navigate(const std::string& address) = 0;
    // Returns when the window has closed.
    virtual core::Status Wait() = 0;
};

// The main window on address. The open WebView2 main window is reused. When
// the address went to the default browser the result is no window and no
// error. Blocks while a WebView2 window opens (up to 40 s); never call it on
// the UI thread. One caller at a time.
core::Result<std::shared_ptr<Window>> AppWindow(const std::string& address);
// A new quick-monitor window on address; never the default browser: "Microsoft
// Edge or Google Chrome was not found" without either.
core::Result<std::shared_ptr<Window>> MiniWindow(const std::string& address);
// Brings the program's window forward; false when there is none.
bool FocusAppWindow();
// Asks the open WebView2 windows to close, waiting up to 2 s for each.
void CloseWindows();
// What hosts the window, for the log and the state reply.
std::string WindowHost();
// The program's interface window (a HWND), nullptr when there is none: the
// WebView2 main window, else a browser window titled "Velmarind".
void* appWindow();
// A WebView2 window may be tried: the runtime is there and VELMARIND_WINDOW
// does not ask for the browser.
bool WebViewAvailable();

}  // namespace platform
