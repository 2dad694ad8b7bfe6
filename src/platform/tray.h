// The program's icon in the notification area: one per process, on a thread
// of its own with a hidden window and a message loop. It shows a tooltip and
// balloons, tells a click from a double click, offers a menu of the caller's
// entries and comes back by itself when Explorer restarts. Every action it
// triggers runs on a task of its own, never on the icon's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

// A menu entry of the icon; an empty label is a separator.
struct TrayItem {
    std::string Label;
    std::function<void()> Fn;
};

class Tray {
  public:
    virtual ~Tray() = default;
    // The action of a single click, run once the double-click time has
    // passed without a second click; none gives single clicks onOpen.
    virtual void SetOnClick(std::function<void()> fn) = 0;
    // At most 127 UTF-16 units show.
    virtual void SetTooltip(const std::string& text) = 0;
    // A balloon: at most 63 units of title and 255 of text show.
    virtual void Notify(const std::string& title, const std::string& text, bool warning) = 0;
    // Removes the icon; returns at once.
    virtual void Close() = 0;
};

// Puts the icon up and returns once it is up or has failed. onOpen runs on a
// double click, onBalloon on a click on a balloon. Only one icon is ever
// made in a process: a second call, also after Close, gives "tray already
// running".
core::Result<std::shared_ptr<Tray>> RunTray(const std::string& tooltip,
                                            std::function<void()> onOpen,
                                            std::function<void()> onBalloon,
                                            std::vector<TrayItem> items);

}  // namespace platform
