// A handle on a thread through which another thread can end the synchronous
// I/O call it is blocked in: a listing of a hung network share or cloud
// folder never returns by itself.
#pragma once

#include <memory>

#include "platform/handle.h"

namespace platform {

class ThreadIO {
  public:
    // The calling thread; nothing when Windows gives no handle on it.
    static std::shared_ptr<ThreadIO> Current();
    ThreadIO(const ThreadIO&) = delete;
    ThreadIO& operator=(const ThreadIO&) = delete;

    // Asks Windows to end the synchronous I/O the thread waits in now; does
    // nothing when it waits in none or the system cannot cancel it.
    void CancelPending() const;

  private:
    explicit ThreadIO(void* handle) : handle_(handle) {}
    Handle handle_;
};

}  // namespace platform
