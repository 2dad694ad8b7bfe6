// Run-time binding of system DLLs and their procedures by name. A DLL is
// loaded on first use and a procedure looked up on its first call; both are
// then kept for the life of the process.
#pragma once

#include <mutex>

namespace platform {

class Dll {
  public:
    explicit constexpr Dll(const wchar_t* file) : file_(file) {}
    // The module handle, or nullptr when the DLL cannot be loaded.
    void* Handle();
    const wchar_t* File() const { return file_; }

  private:
    const wchar_t* file_;
    std::once_flag once_;
    void* handle_ = nullptr;
};

class Proc {
  public:
    constexpr Proc(Dll& dll, const char* name) : dll_(dll), name_(name) {}
    // The procedure's address, or nullptr when it cannot be found.
    void* Addr();
    // Whether the procedure exists, without failing.
    bool Find() { return Addr() != nullptr; }
    const char* Name() const { return name_; }
    template <class F>
    F As() {
        return reinterpret_cast<F>(Addr());
    }

  private:
    Dll& dll_;
    const char* name_;
    std::once_flag once_;
    void* addr_ = nullptr;
};

// The system DLLs the program uses.
Dll& Kernel32();
Dll& User32();
Dll& Shell32();
Dll& Advapi32();
Dll& Gdi32();
Dll& Ole32();
Dll& VersionDll();
Dll& Iphlpapi();
Dll& Ntdll();
Dll& Pdh();
Dll& Dwmapi();
Dll& Srclient();

}  // namespace platform
