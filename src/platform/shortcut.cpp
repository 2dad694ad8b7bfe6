#include "platform/shortcut.h"

#include <thread>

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

}  // namespace

LnkTarget lnkTarget(std::string_view lnk) {
    auto path = u16(lnk);
    if (!path) return {};
    LnkTarget out;
    // A thread of its own: the caller's thread may have another apartment.
    std::thread([&] { out = readLink(*path); }).join();
    return out;
}

}  // namespace platform
