/*
 * Takes one large and one small icon from the running executable, and lets either stand in for the
 * other when just one is found.
 */
#include "platform/appicon.h"

#include <shellapi.h>

#include "platform/lifetime.h"
#include "platform/text.h"

namespace platform {

AppIcons appIcons() {
    AppIcons icons;
    if (auto exe = u16(ExePath())) ExtractIconExW(exe->c_str(), 0, &icons.Large, &icons.Small, 1);
    if (!icons.Large && !icons.Small) {
        icons.Large = icons.Small = LoadIconW(nullptr, IDI_APPLICATION);
    }
    if (!icons.Large) icons.Large = icons.Small;
    if (!icons.Small) icons.Small = icons.Large;
    return icons;
}

}  // namespace platform
