#include "platform/process.h"

#include "platform/win.h"

#include <tlhelp32.h>

#include "core/text.h"
#include "platform/binding.h"
#include "platform/text.h"

namespace platform {

namespace {

struct memoryCounters {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
};

uint64_t workingSet(DWORD pid) {
    static Proc getMemoryInfo(Kernel32(), "K32GetProcessMemoryInfo");
    auto fn = getMemoryInfo.As<BOOL(WINAPI*)(HANDLE, memoryCounters*, DWORD)>();
    if (!fn) return 0;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return 0;
    memoryCounters mc{};
    mc.cb = sizeof(mc);
    uint64_t bytes = fn(h, &mc, sizeof(mc)) ? mc.WorkingSetSize : 0;
    CloseHandle(h);
    return bytes;
}

}  // namespace

std::vector<Process> Processes() {
    std::vector<Process> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
        out.push_back(Process{entry.th32ProcessID, FromWide(entry.szExeFile),
                              static_cast<int64_t>(workingSet(entry.th32ProcessID) / 1024)});
    }
    CloseHandle(snap);
    return out;
}

std::vector<Process> ProcessRunning(const std::vector<Process>& procs,
                                    const std::vector<std::string>& names) {
    std::vector<Process> out;
    for (const auto& p : procs) {
        for (const auto& name : names) {
            if (core::EqualFold(p.Name, name)) {
                out.push_back(p);
            }
        }
    }
    return out;
}

}  // namespace platform
