// Where the program's windows open: the default size and place of the main
// window, its last rectangle kept from one run to the next in
// "window-main.json", the test of a kept rectangle against the screens
// present now, and the corner of the quick-monitor window. All of it is
// arithmetic apart from the two screen queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace platform {

// A window rectangle in screen pixels. With Max the window was maximised and
// X, Y, W, H are its restored rectangle. Valid only when W and H are above 0.
struct Bounds {
    int64_t X = 0;
    int64_t Y = 0;
    int64_t W = 0;
    int64_t H = 0;
    bool Max = false;
    bool operator==(const Bounds&) const = default;
};

// A screen rectangle; Right and Bottom are exclusive.
struct WorkArea {
    int64_t Left = 0;
    int64_t Top = 0;
    int64_t Right = 0;
    int64_t Bottom = 0;
    int64_t Width() const { return Right - Left; }
    int64_t Height() const { return Bottom - Top; }
};

// A window's top-left corner.
struct WindowPos {
    int64_t X = 0;
    int64_t Y = 0;
    bool operator==(const WindowPos&) const = default;
};

// {"X","Y","W","H"} and "max": true only for a maximised window.
core::Json ToJson(const Bounds& b);
core::Status FromJson(const core::Json& j, Bounds& b);

// The primary monitor without the taskbar.
WorkArea workArea();
// All monitors together; the work area when the system gives no size.
WorkArea virtualScreen();

// The main window's default rectangle: 82 % by 86 % of the work area, at
// most 1600 by 1000, at least 900 by 600 where the area has room, centred.
Bounds MainWindowBounds(const WorkArea& wa);
// The quick-monitor window (340 by 460) sits 10 pixels in from the work
// area's right and bottom edges.
inline constexpr int64_t kMiniWidth = 340;
inline constexpr int64_t kMiniHeight = 460;
WindowPos MiniWindowPos(const WorkArea& wa);

// The rectangle to open with: the kept one, cut to the screen's size, when
// it is large enough and enough of it shows on screen; else the fallback.
Bounds FitBounds(const std::optional<Bounds>& stored, const WorkArea& screen,
                 const Bounds& fallback);

// "window-<name>.json" in the data folder.
std::string boundsPath(std::string_view name);
// The kept rectangle; nothing when the file is missing, unreadable or holds
// no valid rectangle.
std::optional<Bounds> LoadBounds(std::string_view name);
// Replaces the kept rectangle through a temporary file; an invalid rectangle
// or a failed write leaves the old file.
void SaveBounds(std::string_view name, const Bounds& b);

}  // namespace platform
