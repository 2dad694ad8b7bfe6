#include "platform/bounds.h"

#include <algorithm>

#include "core/files.h"
#include "core/winpath.h"
#include "platform/paths.h"
#include "platform/win.h"

namespace platform {
namespace {

// A kept rectangle smaller than this is not used.
constexpr int64_t kMinKeptW = 760;
constexpr int64_t kMinKeptH = 520;
// Of a kept rectangle at least this much must show on screen.
constexpr int64_t kMinVisibleW = 200;
constexpr int64_t kMinVisibleH = 100;

// The default size along one side: pct of the side, at most cap, raised to
// floor where the side has room for it.
int64_t defaultSide(int64_t side, int64_t pct, int64_t cap, int64_t floor) {
    int64_t n = std::min(side * pct / 100, cap);
    return std::max(n, std::min(side, floor));
}

}  // namespace

core::Json ToJson(const Bounds& b) {
    core::Json j = {{"X", b.X}, {"Y", b.Y}, {"W", b.W}, {"H", b.H}};
    if (b.Max) j["max"] = true;
    return j;
}

core::Status FromJson(const core::Json& j, Bounds& b) {
    if (!j.is_object()) return core::Fail("expected an object");
    for (auto [name, field] : {std::pair{"X", &b.X}, {"Y", &b.Y}, {"W", &b.W}, {"H", &b.H}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    return core::ReadMember(j, "max", b.Max);
}

WorkArea workArea() {
    RECT r{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0) && r.left < r.right && r.top < r.bottom) {
        return {r.left, r.top, r.right, r.bottom};
    }
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

WorkArea virtualScreen() {
    int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int w = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    int h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (w == 0 || h == 0) return workArea();
    return {x, y, int64_t{x} + w, int64_t{y} + h};
}

Bounds MainWindowBounds(const WorkArea& wa) {
    int64_t w = defaultSide(wa.Width(), 82, 1600, 900);
    int64_t h = defaultSide(wa.Height(), 86, 1000, 600);
    return {wa.Left + (wa.Width() - w) / 2, wa.Top + (wa.Height() - h) / 2, w, h, false};
}

WindowPos MiniWindowPos(const WorkArea& wa) {
    return {wa.Right - kMiniWidth - 10, wa.Bottom - kMiniHeight - 10};
}

Bounds FitBounds(const std::optional<Bounds>& stored, const WorkArea& screen,
                 const Bounds& fallback) {
    if (!stored || screen.Width() < 1 || screen.Height() < 1) return fallback;
    if (stored->W < kMinKeptW || stored->H < kMinKeptH) return fallback;
    // The size is cut to the screen; the position is never moved.
    int64_t w = std::min(stored->W, screen.Width());
    int64_t h = std::min(stored->H, screen.Height());
    int64_t visibleW = std::min(screen.Right, stored->X + w) - std::max(screen.Left, stored->X);
    int64_t visibleH = std::min(screen.Bottom, stored->Y + h) - std::max(screen.Top, stored->Y);
    if (visibleW < kMinVisibleW || visibleH < kMinVisibleH) return fallback;
    return {stored->X, stored->Y, w, h, stored->Max};
}

std::string boundsPath(std::string_view name) {
    return core::JoinPath(AppDir(), "window-" + std::string(name) + ".json");
}

std::optional<Bounds> LoadBounds(std::string_view name) {
    auto text = core::ReadFile(boundsPath(name));
    if (!text) return std::nullopt;
    Bounds b;
    if (!core::DecodeJson(*text, b) || b.W <= 0 || b.H <= 0) return std::nullopt;
    return b;
}

void SaveBounds(std::string_view name, const Bounds& b) {
    if (b.W <= 0 || b.H <= 0) return;
    // A lost rectangle only means the next window opens at its default.
    (void)core::WriteFileAtomic(boundsPath(name), core::EncodeJson(ToJson(b)));
}

}  // namespace platform
