// The one owner of a Win32 handle: it closes the handle once, on every way
// out, and moves but never copies. Windows' functions mark "no handle" with
// either NULL or INVALID_HANDLE_VALUE; the owner takes both as empty, and
// hands out NULL for an empty one (INVALID_HANDLE_VALUE is also the current
// process's pseudo-handle, which nothing must ever act on by mistake).
#pragma once

namespace platform {

class Handle {
  public:
    Handle() = default;
    explicit Handle(void* h);
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return h_ != nullptr; }
    explicit operator bool() const { return valid(); }
    // The handle, still owned; NULL when empty.
    void* get() const { return h_; }
    // The handle, no longer owned.
    void* release() {
        void* h = h_;
        h_ = nullptr;
        return h;
    }
    // Closes the handle held, if any, and takes h.
    void reset(void* h = nullptr);
    // Closes the handle now: false when the system refused (its last error
    // tells why); true when it closed or there was none.
    bool close();

  private:
    void* h_ = nullptr;
};

}  // namespace platform
