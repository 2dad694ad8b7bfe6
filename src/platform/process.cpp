/*
 * Lists running processes, reads their details and version texts, and ends them or asks their
 * windows to close. Windows gives a freed process id to new processes, so an id alone is not
 * trusted: the checked calls open the process, compare its image and start time with what the
 * caller saw, and act after that. ProcessSnapshot and ProcessIdentity supply those values. Reading
 * is best effort and leaves fields empty, while the calls that end a process report why they
 * refused. Version texts are cached under verMu, and the window enumeration shares its lists with
 * a callback under enumMu.
 */
#include "platform/process.h"

#include "platform/win.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/text.h"
#include "platform/binding.h"
#include "platform/command.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/handle.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// PROCESS_MEMORY_COUNTERS_EX (80 bytes on 64-bit Windows).
struct memoryCountersEx {
    // Must hold the size of the struct before the call, as Windows tells by it which form of the
    // struct it was given. Order and widths follow the Windows layout: two 4-byte fields and nine
    // of 8 bytes make the 80.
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
    SIZE_T PrivateUsage;
};

// Up to n units, ending at the first zero unit.
std::string boundedText(const wchar_t* p, size_t n) {
    return FromWide(std::wstring_view(p, wcsnlen(p, n)));
}

// Joins the halves into one count of 100 ns steps: high 1 and low 5 give 4294967301. The high half
// is widened first, because a 32-bit value cannot be shifted by 32.
int64_t filetimeValue(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

// The image path of an open process; nothing when it cannot be read.
std::optional<std::string> imagePath(HANDLE h, DWORD units) {
    // units is the room for the path with its closing zero. On success n becomes the length
    // without it, and the buffer is cut to that. A path that does not fit makes the call fail, so
    // the result is nothing rather than a shortened path.
    std::wstring buf(units, L'\0');
    DWORD n = units;
    if (!QueryFullProcessImageNameW(h, 0, buf.data(), &n)) return std::nullopt;
    buf.resize(n);
    return FromWide(buf);
}

std::optional<core::Time> creationTime(HANDLE h) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(h, &created, &exited, &kernel, &user)) return std::nullopt;
    return FiletimeToTime(filetimeValue(created));
}

// Fills path, times and memory of one snapshot entry when it can be opened.
void fillProcess(ProcInfo& p) {
    // The limited right is granted for more processes than full query access. When even this is
    // refused, the path stays empty and the start time zero, and identified() later turns such an
    // entry down.
    Handle owner(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.PID));
    if (!owner) return;
    HANDLE h = owner.get();
    if (auto path = imagePath(h, 1024)) p.Path = *path;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(h, &created, &exited, &kernel, &user)) {
        p.Started = FiletimeToTime(filetimeValue(created));
        // Kernel and user time are counts of 100 ns: a sum of 20,000 becomes 2,000,000 ns, or 2
        // ms.
        p.CPUTime = std::chrono::nanoseconds((filetimeValue(kernel) + filetimeValue(user)) * 100);
    }
    // Looked up at run time and kept in a static, so the lookup object is built once. Without the
    // function both memory figures keep their defaults.
    static Proc getMemoryInfo(Kernel32(), "K32GetProcessMemoryInfo");
    if (auto fn = getMemoryInfo.As<BOOL(WINAPI*)(HANDLE, memoryCountersEx*, DWORD)>()) {
        memoryCountersEx mc{};
        mc.cb = sizeof(mc);
        if (fn(h, &mc, sizeof(mc))) {
            p.Private = mc.PrivateUsage;
            p.WorkingSet = mc.WorkingSetSize;
        }
    }
}

// "C:\Tools\app.exe" gives "app.exe". Without a slash the whole text is returned, and after a
// trailing slash the result is empty.
std::string baseName(std::string_view path) {
    size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The creation time lies within 1 s of the caller's (inclusive); a zero
// time skips the test (only the diagnostics' check passes one).
bool sameStart(HANDLE h, core::Time started) {
    if (started == core::Time{}) return true;
    auto created = creationTime(h);
    // A start time that cannot be read counts as a different process, so that nothing is ended on
    // a guess. The difference below is taken in either direction: 0.8 s earlier or later passes,
    // 1.1 s does not.
    if (!created) return false;
    auto diff = *created > started ? *created - started : started - *created;
    return diff <= std::chrono::seconds(1);
}

// Ends the process; "could not end <what>: <cause>".
core::Status terminate(HANDLE h, const std::string& what) {
    if (TerminateProcess(h, 1)) return core::Ok();
    // Fetched before the message is put together, since other calls may overwrite the thread's
    // last error.
    core::Error err = LastError();
    return core::Fail(core::Error::WithCause(
        core::Format("could not end %s: %s", what.c_str(), err.Message().c_str()), err));
}

// Whether an open process is still the one a list showed: the same image
// path and a start within 1 s of the listed one. The error says which test
// failed.
core::Status sameProcess(HANDLE h, const ListedProcess& p) {
    // Works on the caller's handle, not on an id. While that handle is open Windows does not give
    // the id to another process, so the answer still holds when the caller acts on it.
    auto image = imagePath(h, 1024);
    if (!image) {
        return core::Fail(core::Format("process %u can't be inspected — nothing was ended", p.PID));
    }
    if (!core::EqualFold(*image, p.Path)) {
        return core::Fail(
            core::Format("process %u is now a different program — nothing was ended", p.PID));
    }
    if (!sameStart(h, p.Started)) {
        return core::Fail(core::Format(
            "process %u restarted since the list was made — refresh and try again", p.PID));
    }
    return core::Ok();
}

// Without its path and start time a listed process cannot be told from
// another that got its id since.
bool identified(const ListedProcess& p) {
    return !p.Path.empty() && p.Started != core::Time{};
}

// --- version resources ---

std::mutex verMu;
// Keyed by the lower-cased path and guarded by verMu. An empty result is stored as well, so a file
// without version data is not read again on each request.
std::map<std::string, VersionInfo> verCache;

// Whether the bytes that p points at lie inside buf. With a buffer of 100 bytes, 4 bytes at offset
// 98 would end at 102 and are refused.
bool within(const std::vector<uint8_t>& buf, const void* p, size_t bytes) {
    auto* b = static_cast<const uint8_t*>(p);
    return b >= buf.data() && b + bytes <= buf.data() + buf.size() && b + bytes >= b;
}

using queryValueFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

std::string queryString(std::vector<uint8_t>& buf, queryValueFn query, const std::string& key,
                        const char* name) {
    auto sub = u16("\\StringFileInfo\\" + key + "\\" + name);
    void* ptr = nullptr;
    UINT len = 0;
    if (!sub || !query(buf.data(), sub->c_str(), &ptr, &len) || len == 0 || !ptr) return "";
    // For text values len counts UTF-16 units, not bytes, hence the factor of 2.
    if (!within(buf, ptr, size_t(len) * 2)) return "";
    return core::TrimSpace(boundedText(static_cast<const wchar_t*>(ptr), len));
}

VersionInfo readVersion(std::string_view path) {
    static Proc sizeProc(VersionDll(), "GetFileVersionInfoSizeW");
    static Proc infoProc(VersionDll(), "GetFileVersionInfoW");
    static Proc queryProc(VersionDll(), "VerQueryValueW");
    auto sizeFn = sizeProc.As<DWORD(WINAPI*)(LPCWSTR, LPDWORD)>();
    auto infoFn = infoProc.As<BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID)>();
    auto query = queryProc.As<queryValueFn>();
    auto wpath = u16(path);
    if (!sizeFn || !infoFn || !query || !wpath) return {};
    DWORD handle = 0;
    DWORD size = sizeFn(wpath->c_str(), &handle);
    // 0 means the file has no version data or cannot be read. The upper bound of 4 MiB keeps an
    // odd file from causing a huge allocation.
    if (size == 0 || size > 4 * 1024 * 1024) return {};
    std::vector<uint8_t> buf(size);
    if (!infoFn(wpath->c_str(), 0, size, buf.data())) return {};

    std::vector<std::string> keys;
    void* ptr = nullptr;
    UINT len = 0;
    // The value is a list of pairs of 16-bit numbers, of which the first pair is used, so 4 bytes
    // are enough. The pair 0x0409, 0x04B0 gives the key "040904B0".
    if (query(buf.data(), L"\\VarFileInfo\\Translation", &ptr, &len) && len >= 4 && ptr &&
        within(buf, ptr, 4)) {
        auto* words = static_cast<const uint16_t*>(ptr);
        keys.push_back(core::Format("%04X%04X", words[0], words[1]));
    }
    // Tried after the file's own key, for files that have no translation entry or whose texts
    // stand under another key. Each field keeps the first non-empty text, so the fields of one
    // result can come from different keys.
    keys.insert(keys.end(), {"040904B0", "040904E4", "000004B0"});
    VersionInfo v;
    for (const auto& key : keys) {
        if (v.Product.empty()) v.Product = queryString(buf, query, key, "ProductName");
        if (v.Description.empty()) v.Description = queryString(buf, query, key, "FileDescription");
        if (v.Company.empty()) v.Company = queryString(buf, query, key, "CompanyName");
    }
    return v;
}

// --- window enumeration ---

std::mutex enumMu;
// What the callback looks for and what it found. Both belong to the holder of enumMu, from before
// the lists are filled until the result is taken out.
std::set<uint32_t> enumWant;
std::vector<HWND> enumFound;

BOOL CALLBACK enumCallback(HWND hwnd, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Hidden windows and windows owned by another, such as dialogs, are passed over, which leaves
    // a program's visible main windows. TRUE is returned in either case, because FALSE would end
    // the enumeration.
    if (enumWant.contains(pid) && IsWindowVisible(hwnd) && !GetWindow(hwnd, GW_OWNER)) {
        enumFound.push_back(hwnd);
    }
    return TRUE;
}

}  // namespace

core::Json ToJson(const Process& p) {
    return core::Json{{"pid", p.PID}, {"name", p.Name}, {"memK", p.MemK}};
}

std::vector<Process> Processes() {
    // /NH leaves out the heading line, so the parser gets data rows alone. A failed run gives an
    // empty list, the same as no processes.
    auto run = RunCommand(Command(SystemProgram("tasklist.exe"), {"/FO", "CSV", "/NH"}),
                          core::Context::Background());
    if (run.Error) return {};
    return ParseTasklist(run.Out);
}

// The result follows the order of procs. A process is added once for each name it matches, so a
// name given twice lists it twice.
std::vector<Process> ProcessRunning(const std::vector<Process>& procs,
                                    const std::vector<std::string>& names) {
    std::vector<Process> out;
    for (const auto& p : procs) {
        for (const auto& name : names) {
            if (core::EqualFold(p.Name, name)) out.push_back(p);
        }
    }
    return out;
}

core::Json ToJson(const ProcInfo& p) {
    core::Json j = core::Json::object();
    j["pid"] = p.PID;
    j["ppid"] = p.PPID;
    j["name"] = p.Name;
    if (!p.Path.empty()) j["path"] = p.Path;
    j["started"] = p.Started == core::Time{} ? "0001-01-01T00:00:00Z" : core::RFC3339(p.Started);
    j["private"] = p.Private;
    j["workingSet"] = p.WorkingSet;
    j["threads"] = p.Threads;
    return j;
}

std::vector<ProcInfo> ProcessSnapshot() {
    std::vector<ProcInfo> out;
    Handle owner(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!owner) return out;
    HANDLE snap = owner.get();
    PROCESSENTRY32W entry{};
    // Process32FirstW fails when the size is not set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
        ProcInfo p;
        p.PID = entry.th32ProcessID;
        p.PPID = entry.th32ParentProcessID;
        p.Name = boundedText(entry.szExeFile, MAX_PATH);
        p.Threads = entry.cntThreads;
        // Id 0 is the system's idle entry, which cannot be opened. It stays in the list with its
        // name and thread count.
        if (p.PID != 0) fillProcess(p);
        out.push_back(std::move(p));
    }
    return out;
}

core::Json ToJson(const VersionInfo& v) {
    core::Json j = core::Json::object();
    if (!v.Product.empty()) j["product"] = v.Product;
    if (!v.Description.empty()) j["description"] = v.Description;
    if (!v.Company.empty()) j["company"] = v.Company;
    return j;
}

VersionInfo FileVersion(std::string_view path) {
    if (path.empty()) return {};
    std::string key = core::ToLower(path);
    {
        // Held for the lookup alone and taken again for storing, so a slow file does not block
        // other callers. Two threads may then read the same file at once; the later one overwrites
        // the entry.
        std::lock_guard lock(verMu);
        if (auto it = verCache.find(key); it != verCache.end()) return it->second;
    }
    VersionInfo v = readVersion(path);
    std::lock_guard lock(verMu);
    // Bounds the cache by emptying it whole: at 2,001 entries the next store clears it first, so
    // it does not grow past that number.
    if (verCache.size() > 2000) verCache.clear();
    verCache[key] = v;
    return v;
}

std::string ProcessCommandLine(uint32_t pid) {
    using queryFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static Proc ntQuery(Ntdll(), "NtQueryInformationProcess");
    auto query = ntQuery.As<queryFn>();
    if (!query) return "";
    Handle owner(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!owner) return "";
    HANDLE h = owner.get();
    constexpr ULONG kProcessCommandLineInformation = 60;
    ULONG needed = 0;
    // Called without a buffer just to learn the size. An answer of 0 or above 1 MiB is replaced by
    // 64 KiB, and the second call's status then decides whether that was enough.
    query(h, kProcessCommandLineInformation, nullptr, 0, &needed);
    if (needed == 0 || needed > 1024 * 1024) needed = 65536;
    std::vector<uint8_t> buf(needed);
    LONG status = query(h, kProcessCommandLineInformation, buf.data(), needed, &needed);
    if (status != 0) return "";
    // The struct at the start of buf points at text inside the same buffer, so it has to be read
    // from this buffer while it is alive; a copy would fail the range test.
    return CommandLineFromBuffer(buf);
}

std::string CommandLineFromBuffer(const std::vector<uint8_t>& buf) {
    struct unicodeString {
        uint16_t Length;
        uint16_t MaximumLength;
        const wchar_t* Buffer;
    };
    if (buf.size() < sizeof(unicodeString)) return "";
    unicodeString us;
    std::memcpy(&us, buf.data(), sizeof(us));
    auto* begin = reinterpret_cast<const uint8_t*>(us.Buffer);
    // The text must start inside buf and leave room for Length, which counts bytes. In a buffer of
    // 36 bytes with the text at offset 16, 20 bytes are left: a Length of 20 passes and gives 10
    // units, 22 yields the empty text.
    if (us.Length == 0 || begin < buf.data() || begin > buf.data() + buf.size() ||
        size_t(buf.data() + buf.size() - begin) < us.Length) {
        return "";
    }
    return boundedText(us.Buffer, us.Length / 2);
}

ProcIdentity ProcessIdentity(uint32_t pid) {
    Handle owner(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!owner) return {};
    HANDLE h = owner.get();
    ProcIdentity id;
    // Ok depends on the path alone. When the start time cannot be read it stays zero, and
    // TerminateChecked refuses such an identity.
    if (auto path = imagePath(h, 32768)) {
        id.Path = *path;
        id.Started = creationTime(h).value_or(core::Time{});
        id.Ok = true;
    }
    return id;
}

core::Status TerminateChecked(uint32_t pid, std::string_view path, core::Time started) {
    const ListedProcess listed{pid, std::string(path), started};
    if (!identified(listed)) {
        return core::Fail(core::Format("process %u can't be identified — nothing was ended", pid));
    }
    std::string name = baseName(path);
    // One handle with both rights serves the check and the ending. Opening the process a second
    // time to end it could reach another program that got the id in between.
    Handle owner(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!owner) {
        return core::Fail(core::Format(
            "can't end %s (it may need administrator rights or has already closed)", name.c_str()));
    }
    if (auto same = sameProcess(owner.get(), listed); !same) return same;
    return terminate(owner.get(), name);
}

// False covers several cases alike: no path or start time in the list, a process that is gone or
// cannot be opened, and an id that now belongs to something else.
bool StillListed(const ListedProcess& p) {
    if (!identified(p)) return false;
    Handle owner(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.PID));
    return owner && sameProcess(owner.get(), p);
}

// Compares the file name of the image, not its full path as TerminateChecked does, and accepts a
// zero start time, which skips the time test. Check and ending again share one handle.
core::Status KillProcessChecked(uint32_t pid, std::string_view image, core::Time started) {
    Handle owner(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!owner) {
        return core::Fail(core::Format(
            "process %u is no longer running (or can't be ended without administrator rights)",
            pid));
    }
    HANDLE h = owner.get();
    auto fail = [](std::string msg) { return core::Fail(std::move(msg)); };
    auto path = imagePath(h, 32768);
    if (!path) return fail(core::Format("process %u can't be inspected — nothing was ended", pid));
    std::string name = baseName(*path);
    if (!core::EqualFold(name, image)) {
        // image is a string_view without a closing zero, so its length is passed along with the
        // pointer.
        return fail(core::Format("process %u is now %s, not %.*s — nothing was ended", pid,
                                 name.c_str(), static_cast<int>(image.size()), image.data()));
    }
    if (!sameStart(h, started)) {
        return fail(core::Format(
            "process %u was restarted since the check — run the diagnostics again", pid));
    }
    return terminate(h, core::Format("process %u", pid));
}

int CloseProcessWindows(const std::vector<ListedProcess>& procs) {
    std::map<uint32_t, const ListedProcess*> byPID;
    for (const auto& p : procs) {
        // The map points into procs, which outlives it. When an id is listed twice the first entry
        // is kept.
        if (identified(p)) byPID.emplace(p.PID, &p);
    }
    std::vector<HWND> found;
    {
        std::lock_guard lock(enumMu);
        enumWant.clear();
        for (const auto& [pid, p] : byPID) enumWant.insert(pid);
        enumFound.clear();
        EnumWindows(enumCallback, 0);
        // Takes the result out while the lock is still held and leaves the shared list empty. The
        // slower checks and messages below then run without the lock.
        found.swap(enumFound);
    }
    // Each process is looked at again just before its windows are asked: an
    // id freed and taken by another program since the list was made must
    // not have that program's windows closed.
    std::map<uint32_t, bool> still;
    int asked = 0;
    for (HWND w : found) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        auto p = byPID.find(pid);
        if (p == byPID.end()) continue;
        // A process with several windows is checked once; its further windows reuse the stored
        // answer.
        auto [known, fresh] = still.try_emplace(pid, false);
        if (fresh) known->second = StillListed(*p->second);
        if (!known->second) continue;
        // Posting does not wait for the window, so a program that hangs cannot hold up this loop.
        // The count is of windows asked, not of windows closed, as a program may still prompt the
        // user or refuse.
        PostMessageW(w, WM_CLOSE, 0, 0);
        ++asked;
    }
    return asked;
}

bool WaitProcessExit(int64_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0) return true;
    Handle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // A process that cannot be opened counts as gone, as does an id of 0 or less above, so the
    // caller goes on without waiting.
    if (!h) return true;
    // A negative timeout becomes 0, which tests the state once without waiting. When the time runs
    // out the wait gives another code than WAIT_OBJECT_0, and the result is false.
    DWORD r =
        WaitForSingleObject(h.get(), static_cast<DWORD>(std::max<int64_t>(timeout.count(), 0)));
    return r == WAIT_OBJECT_0;
}

}  // namespace platform
