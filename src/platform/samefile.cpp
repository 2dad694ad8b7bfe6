/*
 * Reads what a file carries besides its content into a KeptFacts and puts part of that onto
 * another open file. KeptThrough gathers attributes, times and access rules through the caller's
 * handle but lists the named streams by path, so the path must still name the file behind that
 * handle. KeepThrough writes the access rules first, then times and attributes in one call;
 * streams and encryption are recorded but not written here. Access rules travel between the two as
 * SDDL text, in which an empty string means there is nothing to set.
 */
#include "platform/samefile.h"

#include "platform/win.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// What LocalAlloc gave, freed with LocalFree.
struct localFree {
    // Taking void* lets one deleter serve both the security descriptors and the SDDL text.
    void operator()(void* p) const { LocalFree(p); }
};
template <class T>
using localPtr = std::unique_ptr<T, localFree>;

// The code is passed in because GetSecurityInfo and SetSecurityInfo return their error directly,
// while the other calls leave it in GetLastError.
core::Error opError(const std::string& what, std::string_view path, DWORD code) {
    return core::Error::Wrap(what + " " + std::string(path), WinError(code));
}

// "::$DATA" is the main stream; ":Zone.Identifier:$DATA" a named one.
std::string streamName(std::string_view listed) {
    constexpr std::string_view kType = ":$DATA";
    // ":Zone.Identifier:$DATA" loses its first colon, then the suffix, leaving "Zone.Identifier".
    // "::$DATA" becomes ":$DATA" and then nothing, the empty name that NamedStreams skips.
    if (listed.starts_with(':')) listed.remove_prefix(1);
    if (listed.ends_with(kType)) listed.remove_suffix(kType.size());
    return std::string(listed);
}

// A new access list of dacl's entries that are not inherited, in order.
core::Result<std::vector<char>> ownEntries(PACL dacl) {
    // These pointers reach into dacl, so it must stay alive until AddAce has copied the entries.
    std::vector<ACE_HEADER*> own;
    // The buffer must hold the list header plus each kept entry at its own AceSize, since entries
    // vary in length.
    DWORD size = sizeof(ACL);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return core::Fail(LastError());
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceFlags & INHERITED_ACE) continue;
        own.push_back(header);
        size += header->AceSize;
    }
    std::vector<char> acl(size);
    auto* list = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(list, size, dacl->AclRevision)) return core::Fail(LastError());
    for (auto* header : own) {
        // MAXDWORD appends at the end, which keeps the original order; order matters because
        // Windows evaluates entries in sequence.
        if (!AddAce(list, dacl->AclRevision, MAXDWORD, header, header->AceSize))
            return core::Fail(LastError());
    }
    return acl;
}

// The file's own access rules as SDDL: its entries that are not inherited
// and whether it blocks inheritance; empty when it only inherits. A null
// list (everyone may do anything) is a rule of its own.
core::Result<std::string> ownAccess(HANDLE h, std::string_view path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               &dacl, nullptr, &raw);
    if (rc != ERROR_SUCCESS) return core::Fail(opError("read the access rules of", path, rc));
    // dacl points into this descriptor, so sd must outlive every use of it below.
    localPtr<void> sd(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(sd.get(), &control, &revision)) {
        return core::Fail(opError("read the access rules of", path, GetLastError()));
    }
    const bool blocks = control & SE_DACL_PROTECTED;
    std::vector<char> own;
    // With a null list this block is skipped, and the null goes into the descriptor below instead
    // of being taken for an empty list.
    if (dacl) {
        auto entries = ownEntries(dacl);
        if (!entries)
            return core::Fail(core::Error::Wrap("read the access rules of " + std::string(path),
                                                entries.error()));
        own = std::move(*entries);
        // Only an unprotected list without entries counts as purely inheriting. A protected empty
        // list grants nobody access, so it still has to be written out.
        if (!blocks && reinterpret_cast<PACL>(own.data())->AceCount == 0) return std::string();
    }
    SECURITY_DESCRIPTOR mine;
    InitializeSecurityDescriptor(&mine, SECURITY_DESCRIPTOR_REVISION);
    // The descriptor refers to own's buffer without copying it, so own must live until the
    // conversion to text. TRUE with a null pointer means a list that allows everything, which
    // differs from having no list.
    SetSecurityDescriptorDacl(&mine, TRUE, dacl ? reinterpret_cast<PACL>(own.data()) : nullptr,
                              FALSE);
    // Carries the protected bit over, so that the text records the blocked inheritance and
    // setOwnAccess can read it back.
    SetSecurityDescriptorControl(&mine, SE_DACL_PROTECTED, blocks ? SE_DACL_PROTECTED : 0);
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            &mine, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return core::Fail(opError("read the access rules of", path, GetLastError()));
    }
    localPtr<wchar_t> owned(text);
    return FromWide(text);
}

core::Status setOwnAccess(HANDLE h, std::string_view path, const std::string& sddl) {
    auto wide = u16(sddl);
    if (!wide) return core::Fail(ErrInvalidText());
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &raw,
                                                              nullptr)) {
        return core::Fail(opError("keep the access rules of", path, GetLastError()));
    }
    // The list fetched below lies inside this descriptor, which therefore has to stay alive until
    // SetSecurityInfo returns.
    localPtr<void> sd(raw);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorControl(sd.get(), &control, &revision)) {
        return core::Fail(opError("keep the access rules of", path, GetLastError()));
    }
    // Unprotected, the list is joined by what the new folder passes on.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    DWORD rc = SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) return core::Fail(opError("keep the access rules of", path, rc));
    return core::Ok();
}

}  // namespace

core::Result<std::vector<NamedStream>> NamedStreams(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->named_streams) {
        if (auto faked = seam->named_streams(path)) return *faked;
    }
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    std::vector<NamedStream> out;
    WIN32_FIND_STREAM_DATA data;
    HANDLE h = FindFirstStreamW(wpath->c_str(), FindStreamInfoStandard, &data, 0);
    if (h == INVALID_HANDLE_VALUE) {
        // No stream at all to list (a folder without any, or a file system
        // that keeps none).
        if (GetLastError() == ERROR_HANDLE_EOF) return out;
        return core::Fail(opError("list the streams of", path, GetLastError()));
    }
    do {
        std::string name = streamName(FromWide(data.cStreamName));
        // The main stream has an empty name here and is left out, so a file with nothing but
        // content yields an empty list.
        if (!name.empty()) out.push_back(NamedStream{std::move(name), data.StreamSize.QuadPart});
    } while (FindNextStreamW(h, &data));
    // Saved before FindClose, which may overwrite the thread's last error.
    DWORD last = GetLastError();
    FindClose(h);
    // The loop also ends on a real failure; only end-of-file proves the list complete, so a
    // partial one is never returned.
    if (last != ERROR_HANDLE_EOF) return core::Fail(opError("list the streams of", path, last));
    // Makes the result independent of the order in which the file system reports streams.
    std::sort(out.begin(), out.end(),
              [](const NamedStream& a, const NamedStream& b) { return a.Name < b.Name; });
    return out;
}

const core::Error& ErrNotEncrypted() {
    static const core::Error e = core::Error::New("the drive cannot keep the file encrypted");
    return e;
}

core::Result<KeptFacts> KeptThrough(void* handle, std::string_view path) {
    auto facts = HandleFacts(handle, path);
    if (!facts) return core::Fail(facts.error());
    KeptFacts kept;
    // Attributes 0x4021 masked with 0x2027 keep 0x21, read-only and archive; the encrypted bit
    // 0x4000 is dropped here and reported in Encrypted instead.
    kept.Attributes = facts->Attributes & kKeptAttributes;
    kept.Created = facts->CreationFiletime;
    kept.Modified = facts->ModTime;
    kept.Encrypted = facts->Attributes & kAttrEncrypted;
    auto streams = NamedStreams(path);
    if (!streams) return core::Fail(streams.error());
    kept.Streams = std::move(*streams);
    auto access = ownAccess(static_cast<HANDLE>(handle), path);
    if (!access) return core::Fail(access.error());
    kept.OwnAccess = std::move(*access);
    return kept;
}

core::Status KeepThrough(void* handle, std::string_view path, const KeptFacts& kept) {
    auto h = static_cast<HANDLE>(handle);
    // Without rules of its own to apply, the file keeps the access list it already has.
    if (!kept.OwnAccess.empty()) {
        if (auto st = setOwnAccess(h, path, kept.OwnAccess); !st) return st;
    }
    FILE_BASIC_INFO basic{};
    // Windows takes a zero time as "leave unchanged", so a Created of 0 does not alter the
    // creation time.
    basic.CreationTime.QuadPart = kept.Created;
    basic.LastWriteTime.QuadPart = TimeToFiletime(kept.Modified);
    // KeptFacts holds no access time, so the modification time stands in for it.
    basic.LastAccessTime = basic.LastWriteTime;
    // Zero leaves the change time to the system; NORMAL stands for no
    // attribute at all, since zero would leave them as they are.
    basic.FileAttributes = kept.Attributes ? kept.Attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
        return core::Fail(opError("set the times and attributes of", path, GetLastError()));
    }
    return core::Ok();
}

}  // namespace platform
