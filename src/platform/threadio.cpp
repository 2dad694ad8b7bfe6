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

ThreadIO::~ThreadIO() {
    CloseHandle(static_cast<HANDLE>(handle_));
}

void ThreadIO::CancelPending() const {
    CancelSynchronousIo(static_cast<HANDLE>(handle_));
}

}  // namespace platform
