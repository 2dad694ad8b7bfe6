#include "platform/window.h"

namespace platform {

const core::Error& ErrNotAvailable() {
    static const core::Error err = core::Error::New("not available in this build");
    return err;
}

core::Result<std::shared_ptr<Window>> AppWindow(const std::string&) {
    return core::Fail(ErrNotAvailable());
}

core::Result<std::shared_ptr<Window>> MiniWindow(const std::string&) {
    return core::Fail(ErrNotAvailable());
}

bool FocusAppWindow() {
    return false;
}

void CloseWindows() {}

// No WebView2 window is made by this build: the page is shown the way it is
// without the runtime.
std::string WindowHost() {
    return "Edge/Chrome app window (WebView2 runtime not found)";
}

core::Result<std::shared_ptr<Tray>> RunTray(const std::string&, std::function<void()>,
                                            std::function<void()>, std::vector<TrayItem>) {
    return core::Fail(ErrNotAvailable());
}

}  // namespace platform
