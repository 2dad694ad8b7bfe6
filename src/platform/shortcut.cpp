/*
 * Writes shortcuts by two routes and reads them by one. CreateShortcut tries the ShellLink object,
 * checks that a file is there, and otherwise runs a PowerShell script; CreateNewShortcut wraps it
 * in a random temporary name and a rename that does not replace. Direct COM work runs on a
 * short-lived worker thread with its own apartment, and the caller blocks until it ends, so only
 * plain results cross back.
 */
#include "platform/shortcut.h"

#include <filesystem>
#include <optional>
#include <thread>

#include "core/files.h"
#include "core/winpath.h"
#include "platform/bigfile.h"
#include "platform/crypto.h"
#include "platform/powershell.h"
#include "platform/remove.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "platform/win.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace platform {

namespace {

// Owns one COM interface pointer.
template <class T>
struct comPtr {
    T* p = nullptr;
    ~comPtr() {
        // After a failed call p is still null, and there is no reference to give back.
        if (p) p->Release();
    }
};

// COM for the life of one worker thread, in a single-threaded apartment.
struct apartment {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~apartment() {
        if (SUCCEEDED(init)) CoUninitialize();
    }
};

// Runs fn on a thread of its own and hands back its one result: the caller's
// thread may belong to another apartment, and no COM object outlives the call.
template <class T, class Fn>
T onWorker(Fn fn) {
    // Inside the thread, com is declared first and destroyed last, so fn has released its
    // interfaces before CoUninitialize runs. The join ensures that out is filled before it is
    // read, and lets fn capture the caller's locals by reference.
    std::optional<T> out;
    std::thread([&] {
        apartment com;
        out.emplace(fn());
    }).join();
    return std::move(*out);
}

core::Status writeLink(const std::wstring& lnk, const std::wstring& target,
                       const std::wstring& workDir, const std::wstring& desc) {
    // The interfaces are declared before the result is handed back, and
    // released in reverse order: the file first, then the link.
    comPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p))) ||
        !link.p) {
        return core::Fail("ShellLink COM object unavailable");
    }
    link.p->SetPath(target.c_str());
    link.p->SetWorkingDirectory(workDir.c_str());
    link.p->SetDescription(desc.c_str());
    link.p->SetIconLocation(target.c_str(), 0);
    comPtr<IPersistFile> file;
    if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
        !file.p) {
        return core::Fail("IPersistFile unavailable");
    }
    if (FAILED(file.p->Save(lnk.c_str(), TRUE))) return core::Fail("saving the shortcut failed");
    return core::Ok();
}

LnkTarget readLink(const std::wstring& path) {
    LnkTarget out;
    comPtr<IShellLinkW> link;
    comPtr<IPersistFile> file;
    // Both interfaces belong to one object: Load through IPersistFile fills what GetPath and
    // GetArguments then read through IShellLinkW. Any failed step here returns both texts empty.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p))) ||
        !link.p ||
        FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
        !file.p || FAILED(file.p->Load(path.c_str(), STGM_READ))) {
        return out;
    }
    // A call that fails leaves its zeroed buffer empty.
    wchar_t target[1024] = {};
    wchar_t args[2048] = {};
    link.p->GetPath(target, 1024, nullptr, 0);
    link.p->GetArguments(args, 2048);
    out.Target = FromWide(target);
    out.Args = FromWide(args);
    return out;
}

bool fileExists(std::string_view path) {
    std::error_code ec;
    // With ec this query does not throw: a path that cannot be examined counts as absent, and so
    // does a folder.
    return std::filesystem::is_regular_file(core::PathFromUtf8(path), ec);
}

}  // namespace

core::Status createShortcutCOM(std::string_view lnk, std::string_view target,
                               std::string_view workDir, std::string_view desc) {
    if (auto seam = ActiveSeam(); seam && seam->shortcut_com) {
        if (auto fake = seam->shortcut_com(lnk)) return *fake;
    }
    auto wlnk = u16(lnk), wtarget = u16(target), wdir = u16(workDir), wdesc = u16(desc);
    if (!wlnk || !wtarget || !wdir || !wdesc) return core::Fail("saving the shortcut failed");
    return onWorker<core::Status>([&] { return writeLink(*wlnk, *wtarget, *wdir, *wdesc); });
}

core::Status createShortcutPS(std::string_view lnk, std::string_view target,
                              std::string_view workDir, std::string_view desc) {
    // Each value enters the script through psQuote. The icon takes path and index in one string:
    // C:\App\a.exe becomes C:\App\a.exe,0.
    std::string script =
        "$s = (New-Object -ComObject WScript.Shell).CreateShortcut(" + psQuote(lnk) +
        ")\n$s.TargetPath = " + psQuote(target) + "\n$s.WorkingDirectory = " + psQuote(workDir) +
        "\n$s.Description = " + psQuote(desc) +
        "\n$s.IconLocation = " + psQuote(std::string(target) + ",0") + "\n$s.Save()";
    PSResult r = PowerShell(script);
    if (r.Error) return core::Fail(*r.Error);
    if (!fileExists(lnk)) return core::Fail("shortcut was not created");
    return core::Ok();
}

core::Status CreateShortcut(std::string_view lnk, std::string_view target, std::string_view workDir,
                            std::string_view desc) {
    std::error_code ec;
    // An error here is not reported; if the folder is still missing, the write below fails
    // instead.
    std::filesystem::create_directories(core::PathFromUtf8(core::DirName(lnk)), ec);
    // Success needs both an Ok and a file on disk, so a seam that answers Ok but writes nothing
    // still leads to PowerShell, unless lnk existed already.
    if (createShortcutCOM(lnk, target, workDir, desc) && fileExists(lnk)) return core::Ok();
    return createShortcutPS(lnk, target, workDir, desc);
}

core::Status CreateNewShortcut(std::string_view lnk, std::string_view target,
                               std::string_view workDir, std::string_view desc) {
    auto tag = RandomHex(8);
    if (!tag) return core::Fail(tag.error());
    // The shell writes shortcuts only under names that end in ".lnk".
    const std::string temp = core::JoinPath(core::DirName(lnk), "~velmarind-" + *tag + ".lnk");
    // A failed attempt may leave a file behind, so temp is removed and the original error
    // returned.
    if (auto st = CreateShortcut(temp, target, workDir, desc); !st) {
        (void)RemoveFile(temp);
        return st;
    }
    // The rename itself decides whether lnk is free, so something that appears there meanwhile is
    // kept. After success temp no longer exists and needs no removal.
    auto st = RenameNoReplace(temp, lnk);
    if (!st) (void)RemoveFile(temp);
    return st;
}

LnkTarget lnkTarget(std::string_view lnk) {
    auto path = u16(lnk);
    // Text that cannot be converted looks the same to the caller as an unreadable shortcut.
    if (!path) return {};
    return onWorker<LnkTarget>([&] { return readLink(*path); });
}

}  // namespace platform
