#include "platform/threadio.h"

#include "platform/win.h"

namespace platform {

std::shared_ptr<ThreadIO> ThreadIO::Current() {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return std::shared_ptr<ThreadIO>(new ThreadIO(self));
}

void ThreadIO::CancelPending() const {
    CancelSynchronousIo(handle_.get());
}

}  // namespace platform
