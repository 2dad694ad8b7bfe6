#include "platform/admin.h"

#include "platform/win.h"

#include "platform/binding.h"
#include "platform/seam.h"

namespace platform {

bool IsAdmin() {
    // Wine always answers yes, so tests decide through the seam.
    if (auto seam = ActiveSeam(); seam && seam->is_admin) return seam->is_admin();
    static Proc isUserAnAdmin(Shell32(), "IsUserAnAdmin");
    auto fn = isUserAnAdmin.As<BOOL(WINAPI*)()>();
    return fn && fn() != 0;
}

}  // namespace platform
