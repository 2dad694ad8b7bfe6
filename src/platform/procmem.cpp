/*
 * Asks Windows for the peak working set through a function looked up by name at run time, so a
 * missing export gives 0 instead of a program that fails to load.
 */
#include "platform/procmem.h"

#include "platform/win.h"

// after windows.h, which it needs
#include <psapi.h>

#include "platform/binding.h"

namespace platform {

uint64_t PeakMemoryBytes() {
    static Proc getMemoryInfo(Kernel32(), "K32GetProcessMemoryInfo");
    using Fn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    auto fn = getMemoryInfo.As<Fn>();
    if (!fn) return 0;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!fn(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.PeakWorkingSetSize;
}

}  // namespace platform
