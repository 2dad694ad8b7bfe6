// COM objects reached without their headers: methods called by their slot in
// the virtual table, and the program's own handler objects that WebView2
// calls back with completions and events.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win.h"

namespace platform {

// A method of a COM object by its slot in the virtual table.
template <class F>
F comMethod(void* object, int slot) {
    return reinterpret_cast<F>((*reinterpret_cast<void***>(object))[slot]);
}

// Calls the method at slot with object first and args after; the HRESULT
// (negative: failure). Arguments keep their C++ types so that the compiler
// passes them as the x64 convention wants (a RECT by value as a pointer to a
// copy, a four-byte colour in one register).
template <class... A>
HRESULT comCall(void* object, int slot, A... args) {
    return comMethod<HRESULT(STDMETHODCALLTYPE*)(void*, A...)>(object, slot)(object, args...);
}

// AddRef (slot 1) and Release (slot 2); nothing for a null object.
void comAddRef(void* object);
void comRelease(void* object);

// The callback of a handler: the two arguments of Invoke as machine words,
// the result handed back to the caller.
using HandlerFn = std::function<HRESULT(uintptr_t a, uintptr_t b)>;

// A new handler object holding one reference, for the one WebView2 method it
// is passed to. It answers every interface it is asked for (each completion
// and event handler has the shape QueryInterface, AddRef, Release, Invoke)
// and is freed when its count falls to 0. Calls on an address that is no
// longer a live handler never touch it: AddRef gives 1, Release and Invoke 0.
void* newHandler(HandlerFn fn);

// The HRESULT carried in the low 32 bits of a machine-word argument.
inline HRESULT hresultOf(uintptr_t word) {
    return static_cast<HRESULT>(static_cast<uint32_t>(word));
}

}  // namespace platform
