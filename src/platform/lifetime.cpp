/*
 * Answers questions about the running process and writes files through Win32. Text is converted at
 * the border: wide strings from Windows come back as UTF-8, and paths become wide before a file is
 * opened. No state is shared, so the calls need no order among themselves. The owner-only write
 * takes the user's SID from the process token, builds an access list from it, applies that list,
 * and only then empties and fills the file.
 */
#include "platform/lifetime.h"

#include "platform/win.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <memory>

#include "core/text.h"
#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

std::vector<std::string> CommandLineArgs() {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!argv) return out;
    // Index 0 is the program's name, so the loop starts at 1. The strings share one block with the
    // array, which is why a single LocalFree is enough.
    for (int i = 1; i < n; ++i) out.push_back(utf16PtrToString(argv[i]));
    LocalFree(argv);
    return out;
}

std::string ExePath() {
    // Sized for the longest path Windows can return. The call gives the length without the
    // terminator, or 0 on failure, which leaves an empty string.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return FromWide(buf);
}

int64_t CurrentPid() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

std::FILE* OpenSharedAppend(std::string_view path) {
    auto wpath = u16(path);
    if (!wpath) return nullptr;
    // Append access alone makes each write go to the end of the file as one
    // step, so two copies writing the same log do not overwrite each other.
    HANDLE h = CreateFileW(wpath->c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Handle owner(h);
    if (!owner) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(owner.get()), _O_APPEND | _O_BINARY);
    if (fd < 0) return nullptr;
    // Until this point an early return closes the file through owner; keeping both owners would
    // close it twice.
    owner.release();  // the descriptor owns it now
    std::FILE* f = _fdopen(fd, "ab");
    if (!f) _close(fd);
    return f;
}

namespace {

// "D:P(A;;FA;;;<the user's SID>)": full access for this user, nothing
// inherited, nobody else.
core::Result<std::wstring> ownerOnlySddl() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return core::Fail(LastError());
    Handle token(raw);
    DWORD size = 0;
    // Called without a buffer just to learn the size; its failure is expected, and the second call
    // is the one checked.
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    if (!GetTokenInformation(raw, TokenUser, buf.data(), size, &size))
        return core::Fail(LastError());
    // The SID lies inside buf, so buf must outlive the conversion to text.
    auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &sid)) return core::Fail(LastError());
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    return sddl;
}

}  // namespace

core::Status WriteOwnerOnlyFile(std::string_view path, std::string_view data) {
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    auto sddl = ownerOnlySddl();
    if (!sddl) return core::Fail(core::Error::Wrap("reading the user's identity", sddl.error()));
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
        return core::Fail(LastError());
    }
    // dacl below points into this block, so it has to stay allocated until SetSecurityInfo
    // returns.
    std::unique_ptr<void, decltype(&LocalFree)> sdOwner(sd, &LocalFree);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    // A new file gets the access list at creation; an existing one keeps its
    // own until it is replaced below, before anything is written into it.
    Handle h(CreateFileW(wpath->c_str(), GENERIC_WRITE | WRITE_DAC, 0, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return core::Fail(LastError());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return core::Fail(LastError());
    DWORD rc = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) return core::Fail(WinError(rc));
    // OPEN_ALWAYS keeps old content; the file pointer is still at 0, so this cuts the file to
    // nothing.
    if (!SetEndOfFile(h.get())) return core::Fail(LastError());
    size_t done = 0;
    // Pieces of at most 1 MiB fit WriteFile's 32-bit count: 2,500,000 bytes go out as 1,048,576,
    // 1,048,576 and 402,848. Empty data leaves an empty file.
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
        DWORD wrote = 0;
        if (!WriteFile(h.get(), data.data() + done, chunk, &wrote, nullptr)) {
            return core::Fail(LastError());
        }
        done += wrote;
    }
    return core::Ok();
}

}  // namespace platform
