// The program's own icon for its windows and the notification area.
#pragma once

#include "platform/win.h"

namespace platform {

struct AppIcons {
    HICON Large = nullptr;
    HICON Small = nullptr;
};

// The first large and small icon of the running executable; the system's
// application icon for both when it has none.
AppIcons appIcons();

}  // namespace platform
