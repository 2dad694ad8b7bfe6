/*
 * Finds the folders, names and settings that Windows keeps for the user and the machine, and
 * rewrites paths into their long or verbatim forms. Most folder functions ask envOr for a variable
 * and fall back to a path built from another function here, down to Home or SystemDrive. Known
 * folders, computer names and share paths ask the test seam first and go on to Windows when it has
 * no answer. Values are looked up anew on each call; only the folder table and the looked-up
 * procedures are kept.
 */
#include "platform/paths.h"

#include <shlobj.h>
#include "platform/win.h"

#include <lmshare.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/binding.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// The 16-byte layout of a Windows GUID.
struct guid {
    // Order and sizes must stay as they are: 4 + 2 + 2 + 8 bytes without padding, because
    // KnownFolder casts a pointer to this struct to a GUID pointer.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// Names match by exact case. The map lives until the process ends and is never changed, so
// knownFolderID may hand out pointers into it.
const std::map<std::string, guid, std::less<>>& knownFolderIDs() {
    static const std::map<std::string, guid, std::less<>> ids = {
        {"Desktop", {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}}},
        {"Documents",
         {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}}},
        {"Downloads",
         {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}}},
        {"Pictures",
         {0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}}},
        {"Music", {0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}}},
        {"Videos", {0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}}},
    };
    return ids;
}

}  // namespace

// Nothing means the variable is not set or its name cannot be converted; a variable that is set
// but empty gives "".
std::optional<std::string> Getenv(std::string_view name) {
    auto wname = u16(name);
    if (!wname) return std::nullopt;
    std::wstring buf(256, L'\0');
    for (;;) {
        // An empty variable also returns 0 and need not touch the last error, so an old
        // ERROR_ENVVAR_NOT_FOUND could make it look unset.
        SetLastError(0);
        DWORD n =
            GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success n leaves out the terminator and is below the buffer size; when the buffer is
        // too small, n is the size needed with the terminator. A value of 300 characters first
        // returns 301 against 256, then 300 against 301. The loop also copes with a value that
        // grows between two calls.
        if (n < buf.size()) return FromWide(std::wstring_view(buf.data(), n));
        buf.resize(n);
    }
}

core::Status Setenv(std::string_view name, std::optional<std::string_view> value) {
    auto wname = u16(name);
    if (!wname) return core::Fail(ErrInvalidText());
    std::optional<std::wstring> wvalue;
    if (value) {
        wvalue = u16(*value);
        if (!wvalue) return core::Fail(ErrInvalidText());
    }
    // A null pointer removes the variable, while an empty string sets it to empty.
    if (!SetEnvironmentVariableW(wname->c_str(), wvalue ? wvalue->c_str() : nullptr)) {
        return core::Fail(LastError());
    }
    return core::Ok();
}

// A variable that is set but empty counts as missing. The fallback is an argument, so it is worked
// out even when the variable is there.
std::string envOr(std::string_view key, std::string_view fallback) {
    auto v = Getenv(key);
    if (v && !v->empty()) return *v;
    return std::string(fallback);
}

// Has no further fallback: "" when USERPROFILE is missing or empty.
std::string Home() {
    return envOr("USERPROFILE", "");
}

std::string LocalAppData() {
    return envOr("LOCALAPPDATA", core::JoinPath({Home(), "AppData", "Local"}));
}

std::string RoamingAppData() {
    return envOr("APPDATA", core::JoinPath({Home(), "AppData", "Roaming"}));
}

std::string SystemDrive() {
    // The variable holds just "C:", which alone would mean the current directory on that drive;
    // the backslash makes it the root.
    return envOr("SystemDrive", "C:") + "\\";
}

std::string ProgramData() {
    return envOr("ProgramData", core::JoinPath(SystemDrive(), "ProgramData"));
}

std::string WinDir() {
    return envOr("WINDIR", core::JoinPath(SystemDrive(), "Windows"));
}

std::string ProgramFilesDir() {
    // ProgramW6432 names the 64-bit folder even in a 32-bit process, where ProgramFiles points to
    // the x86 one.
    return envOr("ProgramW6432",
                 envOr("ProgramFiles", core::JoinPath(SystemDrive(), "Program Files")));
}

std::string PublicDesktopDir() {
    return core::JoinPath(envOr("PUBLIC", core::JoinPath({SystemDrive(), "Users", "Public"})),
                          "Desktop");
}

std::string CommonStartMenuDir() {
    return core::JoinPath(ProgramData(), "Microsoft\\Windows\\Start Menu\\Programs");
}

std::string StartMenuDir() {
    return core::JoinPath(RoamingAppData(), "Microsoft\\Windows\\Start Menu\\Programs");
}

std::string TempDir() {
    // Looked up at run time because older Windows lacks GetTempPath2W; GetTempPathW takes its
    // place there.
    static Proc getTempPath2(Kernel32(), "GetTempPath2W");
    wchar_t buf[MAX_PATH + 2];
    DWORD n = 0;
    if (auto fn = getTempPath2.As<DWORD(WINAPI*)(DWORD, wchar_t*)>()) {
        n = fn(MAX_PATH + 2, buf);
    } else {
        n = GetTempPathW(MAX_PATH + 2, buf);
    }
    // The count leaves out the terminator, so at most MAX_PATH + 1 fits; a larger one is a size
    // request and the buffer holds no path.
    if (n == 0 || n > MAX_PATH + 1) return "";
    std::string dir = FromWide(std::wstring_view(buf, n));
    // "C:\Temp\" loses its last backslash, but the three characters of "C:\" stay, since "C:" is
    // not the root.
    while (dir.size() > 1 && dir.back() == '\\' && !(dir.size() == 3 && dir[1] == ':'))
        dir.pop_back();
    return dir;
}

std::string KnownFolder(std::string_view name) {
    if (auto seam = ActiveSeam(); seam && seam->known_folder) {
        if (auto faked = seam->known_folder(name)) return *faked;
    }
    static Proc getKnownFolderPath(Shell32(), "SHGetKnownFolderPath");
    static Proc coTaskMemFree(Ole32(), "CoTaskMemFree");
    const auto& ids = knownFolderIDs();
    auto it = ids.find(name);
    using Fn = HRESULT(WINAPI*)(const GUID*, DWORD, HANDLE, wchar_t**);
    if (it != ids.end()) {
        if (auto fn = getKnownFolderPath.As<Fn>()) {
            wchar_t* out = nullptr;
            HRESULT hr = fn(reinterpret_cast<const GUID*>(&it->second), 0, nullptr, &out);
            std::string path;
            bool found = hr >= 0 && out != nullptr;
            if (found) path = utf16PtrToString(out);
            // The shell's buffer must be released even when the call failed, and only after its
            // text has been copied.
            if (out) {
                if (auto free = coTaskMemFree.As<void(WINAPI*)(void*)>()) free(out);
            }
            if (found) return path;
        }
    }
    // Reached for a name outside the table, a missing procedure or a failed call: "Downloads" then
    // becomes the folder of that name under Home.
    return core::JoinPath(Home(), name);
}

// The result points to the 16 bytes of a GUID inside the static table, so the caller must not free
// it; null for an unknown name.
const void* knownFolderID(std::string_view name) {
    const auto& ids = knownFolderIDs();
    auto it = ids.find(name);
    return it == ids.end() ? nullptr : &it->second;
}

std::string DesktopDir() {
    return KnownFolder("Desktop");
}

std::vector<std::string> OneDriveRoots() {
    std::vector<std::string> roots;
    std::vector<std::string> seen;
    for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        auto v = Getenv(var);
        if (!v || v->empty()) continue;
        std::string key = core::ToLower(*v);
        // The variables often name the same folder. Comparing lower-cased copies drops repeats,
        // and the first spelling found is the one returned.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        roots.push_back(*v);
    }
    return roots;
}

// Only works out the path; AppDir also creates the folder.
std::string AppDirPath() {
    return envOr("VELMARIND_HOME", core::JoinPath(LocalAppData(), "Velmarind"));
}

std::string AppDir() {
    std::string dir = AppDirPath();
    std::error_code ignore;
    // A failure is swallowed and the path returned all the same, so callers learn of a missing
    // folder only when they use it.
    std::filesystem::create_directories(core::PathFromUtf8(dir), ignore);
    return dir;
}

std::vector<std::string> UserProfiles() {
    const char* list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    auto keys = RegSubKeys("HKLM", list, kView64);
    std::vector<std::string> out;
    if (!keys) return out;
    std::string drive = SystemDrive();
    // Takes off the backslash SystemDrive adds, so that "%SystemDrive%\Users" becomes "C:\Users"
    // and not "C:\\Users".
    drive.pop_back();
    for (const auto& k : *keys) {
        // Subkeys are not filtered by account, so profiles of service accounts are listed as well;
        // one without a path is skipped.
        auto p = RegString("HKLM", std::string(list) + "\\" + k, "ProfileImagePath", kView64);
        if (!p || p->empty()) continue;
        std::string path = core::ReplaceAll(*p, "%SystemDrive%", drive);
        path = core::ReplaceAll(path, "%systemdrive%", drive);
        out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> ComputerNames() {
    if (auto seam = ActiveSeam(); seam && seam->computer_names) {
        if (auto names = seam->computer_names()) return *names;
    }
    std::vector<std::string> out;
    for (COMPUTER_NAME_FORMAT format :
         {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified,
          ComputerNamePhysicalNetBIOS, ComputerNamePhysicalDnsHostname,
          ComputerNamePhysicalDnsFullyQualified}) {
        DWORD n = 0;
        // Meant to fail: with no buffer it only sets n to the size needed, terminator included.
        // The second call sets n to the length without it.
        GetComputerNameExW(format, nullptr, &n);
        if (n == 0) continue;
        std::wstring buf(n, L'\0');
        if (!GetComputerNameExW(format, buf.data(), &n)) continue;
        std::string name = FromWide(std::wstring_view(buf.data(), n));
        if (name.empty()) continue;
        // The NetBIOS and DNS forms often differ only in case: "DESK" and "desk" count as one, and
        // the first is kept.
        bool seen = std::any_of(out.begin(), out.end(),
                                [&](const std::string& o) { return core::EqualFold(o, name); });
        if (!seen) out.push_back(std::move(name));
    }
    return out;
}

std::string LocalSharePath(std::string_view share) {
    if (auto seam = ActiveSeam(); seam && seam->local_share_path) {
        if (auto path = seam->local_share_path(share)) return *path;
    }
    static Dll netapi32(L"netapi32.dll");
    static Proc getInfo(netapi32, "NetShareGetInfo");
    static Proc bufferFree(netapi32, "NetApiBufferFree");
    auto get = getInfo.As<DWORD(WINAPI*)(wchar_t*, wchar_t*, DWORD, BYTE**)>();
    auto free = bufferFree.As<DWORD(WINAPI*)(void*)>();
    auto wshare = u16(share);
    // Without NetApiBufferFree the call is not made at all, as its buffer could not be given back.
    if (!get || !free || !wshare) return "";
    BYTE* buf = nullptr;
    // Level 2 carries the share's local path; it needs administrator rights,
    // and without them the path cannot be told.
    DWORD rc = get(nullptr, wshare->data(), 2, &buf);
    std::string path;
    if (rc == 0 && buf) {
        // The path lies inside the buffer, so it is copied before the buffer is freed.
        if (const wchar_t* local = reinterpret_cast<SHARE_INFO_2*>(buf)->shi2_path)
            path = utf16PtrToString(local);
    }
    if (buf) free(buf);
    return path;
}

std::string UserEnv(std::string_view name) {
    // The registry comes first because the process keeps the environment it started with and would
    // miss a value SetUserEnv wrote since.
    if (auto v = RegString("HKCU", "Environment", name, kViewDefault)) return *v;
    return Getenv(name).value_or("");
}

core::Status SetUserEnv(std::string_view name, std::string_view value) {
    // An empty value deletes the entry instead of storing an empty one.
    core::Status st = value.empty() ? RegDeleteValue("HKCU", "Environment", name)
                                    : RegSetString("HKCU", "Environment", name, value);
    if (!st) return st;
    DWORD_PTR ignored = 0;
    // Tells running programs to reload their environment. The wait is limited to 2000 ms per
    // window and hung windows are passed over; the result is ignored because the registry already
    // holds the change. This process's own environment stays as it was; Setenv changes that.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 2000, &ignored);
    return core::Ok();
}

std::string LongPath(std::string_view p) {
    // The length is counted in UTF-8 bytes, so a path with non-ASCII letters gets its prefix at
    // fewer characters.
    if (p.size() <= 247 || p.starts_with("\\\\?\\")) return std::string(p);
    // "\\server\share\x" becomes "\\?\UNC\server\share\x": the two leading backslashes give way to
    // the prefix.
    if (p.starts_with("\\\\")) return "\\\\?\\UNC\\" + std::string(p.substr(2));
    if (p.size() >= 3 && p[1] == ':' && core::IsPathSeparator(p[2]) &&
        ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
        return "\\\\?\\" + std::string(p);
    }
    // A relative path stays as it is, since the prefix works only on full paths.
    return std::string(p);
}

std::string VerbatimPath(std::string_view p) {
    using core::IsPathSeparator;
    const bool twoSeparators = p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]);
    // "\\?\", "\\.\" and their slashed spellings name devices already.
    if (twoSeparators && p.size() >= 4 && (p[2] == '?' || p[2] == '.') && IsPathSeparator(p[3])) {
        return std::string(p);
    }
    // Only an absolute path can take the prefix whatever its length, which is where this differs
    // from LongPath.
    if (!core::IsAbsPath(p)) return LongPath(p);
    // Windows leaves "." and ".." of a verbatim path to the file system.
    std::string clean = core::CleanPath(p);
    if (twoSeparators) return "\\\\?\\UNC\\" + clean.substr(2);
    return "\\\\?\\" + clean;
}

std::string longName(std::string_view p) {
    auto wp = u16(p);
    if (!wp) return "";
    std::wstring buf(32768, L'\0');
    DWORD n = GetLongPathNameW(wp->c_str(), buf.data(), 32768);
    // A count above the buffer size is the size needed, not a result. The call also fails when the
    // path does not exist, so "" covers both.
    if (n == 0 || n > 32768) return "";
    std::string out = FromWide(std::wstring_view(buf.data(), n));
    // Must be tested before the shorter prefix, which matches too and would leave "UNC\server\x"
    // instead of "\\server\x".
    if (out.starts_with("\\\\?\\UNC\\")) return "\\\\" + out.substr(8);
    if (out.starts_with("\\\\?\\")) return out.substr(4);
    return out;
}

// No name means the same as "lzx". An unknown name shares its 0 with "xpress4k", so callers must
// look at the second value to tell them apart.
CompressionAlgo AlgoByName(std::string_view name) {
    std::string n = core::ToLower(name);
    if (n.empty() || n == "lzx") return {1, true};
    if (n == "xpress4k") return {0, true};
    if (n == "xpress8k") return {2, true};
    if (n == "xpress16k") return {3, true};
    return {0, false};
}

}  // namespace platform
