#include "platform/shortcut.h"

#include <thread>

#include "platform/errors.h"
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
        if (p) p->Release();
    }
};

LnkTarget readLink(const std::wstring& path) {
    LnkTarget out;
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        comPtr<IShellLinkW> link;
        comPtr<IPersistFile> file;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkW, reinterpret_cast<void**>(&link.p))) &&
            link.p &&
            SUCCEEDED(
                link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) &&
            file.p && SUCCEEDED(file.p->Load(path.c_str(), STGM_READ))) {
            wchar_t target[1024] = {};
            wchar_t args[2048] = {};
            if (SUCCEEDED(link.p->GetPath(target, 1024, nullptr, 0))) out.Target = FromWide(target);
            if (SUCCEEDED(link.p->GetArguments(args, 2048))) out.Args = FromWide(args);
        }
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return out;
}

core::Error comError(const char* what, HRESULT hr) {
    return core::Error::Wrap(what, WinError(static_cast<uint32_t>(hr)));
}

core::Status writeLink(const std::wstring& lnk, const std::wstring& target, const std::wstring& dir,
                       const std::wstring& description) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    core::Status st = core::Ok();
    {
        comPtr<IShellLinkW> link;
        comPtr<IPersistFile> file;
        HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, reinterpret_cast<void**>(&link.p));
        if (SUCCEEDED(hr)) hr = link.p->SetPath(target.c_str());
        if (SUCCEEDED(hr)) hr = link.p->SetWorkingDirectory(dir.c_str());
        if (SUCCEEDED(hr)) hr = link.p->SetDescription(description.c_str());
        if (SUCCEEDED(hr))
            hr = link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
        if (SUCCEEDED(hr)) hr = file.p->Save(lnk.c_str(), TRUE);
        if (FAILED(hr)) st = core::Fail(comError("cannot write the shortcut", hr));
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return st;
}

}  // namespace

core::Status CreateShortcut(std::string_view lnk, std::string_view target, std::string_view workDir,
                            std::string_view description) {
    auto l = u16(lnk), t = u16(target), d = u16(workDir), desc = u16(description);
    if (!l || !t || !d || !desc) return core::Fail(ErrInvalidText());
    core::Status st = core::Ok();
    std::thread([&] { st = writeLink(*l, *t, *d, *desc); }).join();
    return st;
}

LnkTarget lnkTarget(std::string_view lnk) {
    auto path = u16(lnk);
    if (!path) return {};
    LnkTarget out;
    // A thread of its own: the caller's thread may have another apartment.
    std::thread([&] { out = readLink(*path); }).join();
    return out;
}

}  // namespace platform
