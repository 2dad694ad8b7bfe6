#include "platform/com.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct comHandler;

struct comVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(comHandler*, const GUID*, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(comHandler*);
    ULONG(STDMETHODCALLTYPE* Release)(comHandler*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(comHandler*, uintptr_t, uintptr_t);
};

struct comHandler {
    const comVtbl* vtbl;
    std::atomic<int32_t> refs{1};
    HandlerFn fn;
};

// Every live handler by its address. The system may call an entry after the
// last Release; such calls are answered from this table alone.
std::mutex comLiveMu;
std::unordered_map<const comHandler*, std::unique_ptr<comHandler>> comLive;

ULONG STDMETHODCALLTYPE handlerAddRef(comHandler* self) {
    std::lock_guard lock(comLiveMu);
    if (!comLive.contains(self)) return 1;
    return static_cast<ULONG>(++self->refs);
}

// One object serves as every handler interface, whatever the id asked for.
HRESULT STDMETHODCALLTYPE handlerQueryInterface(comHandler* self, const GUID*, void** out) {
    if (!out) return E_POINTER;
    *out = self;
    handlerAddRef(self);
    return S_OK;
}

ULONG STDMETHODCALLTYPE handlerRelease(comHandler* self) {
    std::unique_ptr<comHandler> gone;
    {
        std::lock_guard lock(comLiveMu);
        auto it = comLive.find(self);
        if (it == comLive.end()) return 0;
        int32_t left = --self->refs;
        if (left > 0) return static_cast<ULONG>(left);
        gone = std::move(it->second);
        comLive.erase(it);
    }
    // Freed outside the lock: the callback's captures may release COM
    // objects of their own.
    return 0;
}

HRESULT STDMETHODCALLTYPE handlerInvoke(comHandler* self, uintptr_t a, uintptr_t b) {
    HandlerFn fn;
    {
        std::lock_guard lock(comLiveMu);
        if (!comLive.contains(self)) return S_OK;
        fn = self->fn;
    }
    return fn ? fn(a, b) : S_OK;
}

constexpr comVtbl kHandlerVtbl = {handlerQueryInterface, handlerAddRef, handlerRelease,
                                  handlerInvoke};

}  // namespace

void comAddRef(void* object) {
    if (object) comMethod<ULONG(STDMETHODCALLTYPE*)(void*)>(object, 1)(object);
}

void comRelease(void* object) {
    if (object) comMethod<ULONG(STDMETHODCALLTYPE*)(void*)>(object, 2)(object);
}

void* newHandler(HandlerFn fn) {
    auto h = std::make_unique<comHandler>();
    h->vtbl = &kHandlerVtbl;
    h->fn = std::move(fn);
    comHandler* addr = h.get();
    std::lock_guard lock(comLiveMu);
    comLive.emplace(addr, std::move(h));
    return addr;
}

}  // namespace platform
