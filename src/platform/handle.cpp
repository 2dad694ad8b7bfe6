/*
 * Empties the owner before CloseHandle runs, so a handle whose close is refused is not tried
 * again.
 */
#include "platform/handle.h"

#include "platform/win.h"

namespace platform {

Handle::Handle(void* h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}

void Handle::reset(void* h) {
    close();
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool Handle::close() {
    void* h = release();
    return h == nullptr || CloseHandle(h) != 0;
}

}  // namespace platform
