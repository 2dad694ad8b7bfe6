// Memory taken straight from the system in whole pages, which the system
// fills with zeros as each page is first touched. A large array made this
// way costs nothing until it is written, and then each page's fault is paid
// by the thread that writes it: several threads filling their own parts of
// one array share the cost of its fresh memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

// Zero-filled memory of at least bytes, or nullptr when none is to be had.
void* ZeroPages(size_t bytes);
// Gives back what ZeroPages gave.
void FreePages(void* p, size_t bytes);

// An allocator for arrays of a type whose all-zero bytes are its empty value
// (what T{} holds). Its memory is zero when it comes, and an element is
// zeroed again when destroyed, so a slot beyond a vector's size always holds
// the empty value: making an empty element writes nothing, and a vector
// resized to a million elements has touched none of their pages.
template <class T>
class ZeroedAllocator {
  public:
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    using value_type = T;

    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = ZeroPages(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { FreePages(p, n * sizeof(T)); }

    // An empty element is already there.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    void destroy(U* p) noexcept {
        std::memset(static_cast<void*>(p), 0, sizeof(U));
    }

    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

}  // namespace platform
