#include "platform/binding.h"

#include "platform/win.h"

namespace platform {

void* Dll::Handle() {
    std::call_once(once_, [this] {
        // Only the system folder is searched: a DLL planted beside the
        // executable or in the working folder is never loaded.
        handle_ =
            reinterpret_cast<void*>(LoadLibraryExW(file_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    });
    return handle_;
}

void* Proc::Addr() {
    std::call_once(once_, [this] {
        if (void* h = dll_.Handle()) {
            addr_ = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(h), name_));
        }
    });
    return addr_;
}

#define VQ_DLL(fn, file)         \
    Dll& fn() {                  \
        static Dll dll(L##file); \
        return dll;              \
    }
VQ_DLL(Kernel32, "kernel32.dll")
VQ_DLL(User32, "user32.dll")
VQ_DLL(Shell32, "shell32.dll")
VQ_DLL(Advapi32, "advapi32.dll")
VQ_DLL(Gdi32, "gdi32.dll")
VQ_DLL(Ole32, "ole32.dll")
VQ_DLL(VersionDll, "version.dll")
VQ_DLL(Iphlpapi, "iphlpapi.dll")
VQ_DLL(Ntdll, "ntdll.dll")
VQ_DLL(Pdh, "pdh.dll")
VQ_DLL(Dwmapi, "dwmapi.dll")
VQ_DLL(Srclient, "srclient.dll")
#undef VQ_DLL

}  // namespace platform
