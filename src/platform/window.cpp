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

std::string WindowHost() {
    return "none (not available in this build)";
}

core::Result<std::shared_ptr<Tray>> RunTray(const std::string&, std::function<void()>,
                                            std::function<void()>, std::vector<TrayItem>) {
    return core::Fail(ErrNotAvailable());
}

}  // namespace platform
