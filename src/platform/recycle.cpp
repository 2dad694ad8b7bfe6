/*
 * Moves a path to the Recycle Bin through the shell, tells beforehand whether a bin would take it,
 * and sizes or empties the bins. RecycleBinStatus narrows step by step: it finds the root of the
 * volume, then checks the drive type, the policy and the settings of that volume, and the first
 * obstacle becomes the reason. RecycleDelete does not call it, so a caller who wants that answer
 * must ask first. Where the active seam supplies a hook, its answer stands in for Windows; the
 * shell functions are looked up at run time.
 */
#include "platform/recycle.h"

#include "platform/win.h"

#include <shellapi.h>

#include <optional>
#include <vector>

#include "core/winpath.h"
#include "platform/binding.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr UINT kFoDelete = 3;
// FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI | FOF_WANTNUKEWARNING
constexpr WORD kRecycleFlags = 0x4454;
// SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND
constexpr DWORD kEmptyFlags = 7;
// SHEmptyRecycleBinW returns this code when there is nothing to empty, so EmptyRecycleBin counts
// it as success.
constexpr HRESULT kEUnexpected = static_cast<HRESULT>(0x8000FFFF);

constexpr std::string_view kPolicyKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr std::string_view kBitBucketKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\";

// A seam hook has the last word here: even its empty answer is returned as "no such value". In
// driveTypeOf and volumeGUIDName an empty answer falls through to Windows instead.
std::optional<uint32_t> binDWORD(std::string_view hiveName, std::string_view key,
                                 std::string_view name) {
    if (auto seam = ActiveSeam(); seam && seam->recycle_dword) {
        return seam->recycle_dword(hiveName, key, name);
    }
    return RegDWORDView(hiveName, key, name, kView64);
}

uint32_t driveTypeOf(std::string_view root) {
    if (auto seam = ActiveSeam(); seam && seam->drive_type) {
        if (auto type = seam->drive_type(root)) return *type;
    }
    auto wroot = u16(root);
    // A root that cannot be converted counts as DRIVE_UNKNOWN, which RecycleBinStatus refuses in
    // its default case.
    return wroot ? GetDriveTypeW(wroot->c_str()) : DRIVE_UNKNOWN;
}

// The "\\?\Volume{...}\" name of a mounted root, or nothing.
std::optional<std::string> volumeGUIDName(std::string_view root) {
    if (auto seam = ActiveSeam(); seam && seam->recycle_volume_guid) {
        if (auto guid = seam->recycle_volume_guid(root)) return guid;
    }
    auto wroot = u16(root);
    if (!wroot) return std::nullopt;
    // A volume GUID name needs 50 units with its NUL, so 64 are enough.
    wchar_t buf[64] = {};
    if (!GetVolumeNameForVolumeMountPointW(wroot->c_str(), buf, 64)) return std::nullopt;
    return FromWide(buf);
}

// The braces and what lies between them, or the empty text.
std::string braced(std::string_view name) {
    size_t open = name.find('{');
    if (open == std::string_view::npos) return "";
    size_t close = name.find('}', open + 1);
    if (close == std::string_view::npos) return "";
    return std::string(name.substr(open, close - open + 1));
}

// The root of the volume path lies on: a drive root, or a mount folder.
std::optional<std::string> volumeRoot(std::string_view path) {
    // Three answers in rising priority: the volume written in the path, the volume of its
    // canonical form, and the mount folder Windows reports. A later lookup that fails leaves the
    // earlier answer standing.
    std::string volume = core::VolumeName(path);
    if (volume.empty()) return std::nullopt;
    std::string root = volume + "\\";
    if (auto canon = CanonicalPath(path); canon && !canon->empty()) {
        std::string real = core::VolumeName(*canon);
        if (!real.empty()) root = real + "\\";
    }
    if (auto wpath = u16(path)) {
        std::vector<wchar_t> buf(1024);
        if (GetVolumePathNameW(wpath->c_str(), buf.data(), static_cast<DWORD>(buf.size()))) {
            std::string mount = FromWide(buf.data());
            // More than three characters means more than a plain "C:\", so a mount folder such as
            // "C:\Data\" wins, while "C:\" leaves the root found above.
            if (mount.size() > 3) root = mount;
        }
    }
    return root;
}

RecycleStatus refused(std::string reason) {
    return RecycleStatus{false, 0, std::move(reason)};
}

}  // namespace

core::Status RecycleDelete(std::string_view path) {
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    if (wpath->size() > kMaxRecyclePathUnits) return core::Fail(ErrPathTooLong());

    // A missing path never reaches the shell: its error dialog would wait for
    // a click that nobody can give (FOF_NOERRORUI does not stop it on every
    // system).
    if (auto entry = Lstat(path); !entry) return core::Fail(entry.error());

    // A list of one path, ended by two NUL units; never the long-path form,
    // which the shell's file operation refuses.
    std::wstring from = *wpath;
    // The shell reads pFrom as a list and stops only at an empty entry; without the second NUL it
    // would read on past the path.
    from.push_back(L'\0');
    from.push_back(L'\0');

    static Proc fileOperation(Shell32(), "SHFileOperationW");
    auto op = fileOperation.As<int(WINAPI*)(SHFILEOPSTRUCTW*)>();
    if (!op) return core::Fail(ErrUnsupported());

    SHFILEOPSTRUCTW fo{};
    fo.hwnd = nullptr;  // the shell shows nothing: no owner window is needed
    fo.wFunc = kFoDelete;
    fo.pFrom = from.c_str();
    fo.pTo = nullptr;
    fo.fFlags = kRecycleFlags;
    int rc = op(&fo);
    // SHFileOperationW has result codes of its own that are not all Win32 errors, so the number is
    // shown as it is and not turned into a system message.
    if (rc != 0) {
        return core::Fail(
            core::Format("recycle bin operation failed (code 0x%X)", static_cast<unsigned>(rc)));
    }
    // An aborted operation can still return 0, so this flag is checked separately.
    if (fo.fAnyOperationsAborted) return core::Fail("recycle operation aborted");
    // Only a "not found" answer proves the move. A path that is still there, or a lookup that
    // fails in another way, ends as ErrInUse.
    auto still = Lstat(path);
    if (!still && IsNotExist(still.error())) return core::Ok();
    // The shell skips what another process holds and still reports success.
    return core::Fail(ErrInUse());
}

RecycleStatus RecycleBinStatus(std::string_view path) {
    // Decided from the text alone, before any lookup that might have to wait for a server.
    if (path.size() >= 2 && core::IsPathSeparator(path[0]) && core::IsPathSeparator(path[1])) {
        return refused("network locations have no Recycle Bin");
    }
    auto root = volumeRoot(path);
    if (!root) return refused("unknown drive");

    switch (driveTypeOf(*root)) {
        case DRIVE_REMOVABLE:
            return refused("removable drives (USB sticks, SD cards) have no Recycle Bin");
        case DRIVE_REMOTE:
            return refused("network drives have no Recycle Bin");
        case DRIVE_FIXED:
            break;
        // Optical drives, RAM disks and roots Windows does not know end here; only fixed drives go
        // on.
        default:
            return refused("this drive has no Recycle Bin");
    }

    for (std::string_view hiveName : {"HKCU", "HKLM"}) {
        // An absent value never equals 1, so a missing policy leaves the bin on; a 1 in either
        // hive turns it off.
        if (binDWORD(hiveName, kPolicyKey, "NoRecycleFiles") == 1u) {
            return refused("the Recycle Bin is turned off by policy");
        }
    }

    // Stays 0 when neither the disk size nor a configured limit can be read; the status is still
    // ok, so 0 then means an unknown capacity.
    int64_t capacity = 0;
    if (auto space = diskSpace(*root); space.ok) {
        // The estimate used without a configured limit is 4% of the volume: 500 GB gives about 20
        // GB.
        capacity = static_cast<int64_t>(static_cast<double>(space.total) * 0.04);
    }
    // Without a volume name that holds a GUID in braces, the settings of the volume are skipped
    // and the estimate stands.
    if (auto name = volumeGUIDName(*root)) {
        if (std::string guid = braced(*name); !guid.empty()) {
            std::string key = std::string(kBitBucketKey) + guid;
            if (binDWORD("HKCU", key, "NukeOnDelete") == 1u) {
                return refused("the Recycle Bin is turned off for this drive");
            }
            // The limit is stored in megabytes: 1024 becomes 1,073,741,824 bytes. It is widened
            // before the multiplication because 4096 MB would already overflow 32 bits. A 0 keeps
            // the estimate.
            if (auto mb = binDWORD("HKCU", key, "MaxCapacity"); mb && *mb != 0) {
                capacity = static_cast<int64_t>(*mb) * 1048576;
            }
        }
    }
    return RecycleStatus{true, capacity, ""};
}

RecycleBinSize RecycleBinInfo() {
    if (auto seam = ActiveSeam(); seam && seam->recycle_bin_info) {
        if (auto faked = seam->recycle_bin_info()) return {faked->Bytes, faked->Items};
    }
    static Proc query(Shell32(), "SHQueryRecycleBinW");
    auto fn = query.As<HRESULT(WINAPI*)(LPCWSTR, SHQUERYRBINFO*)>();
    if (!fn) return {};
    SHQUERYRBINFO info{};
    // The size of the 64-bit layout: a 4-byte size field, 4 bytes of padding and two 8-byte
    // counts.
    info.cbSize = 24;
    if (fn(nullptr, &info) != 0) return {};
    return {info.i64Size, info.i64NumItems};
}

core::Status EmptyRecycleBin() {
    // A faked result takes the place of the shell call only; it passes through the same success
    // test below as a real one.
    std::optional<HRESULT> faked;
    if (auto seam = ActiveSeam(); seam && seam->recycle_empty_result) {
        faked = seam->recycle_empty_result();
    }
    HRESULT hr = 0;
    if (faked) {
        hr = *faked;
    } else {
        static Proc empty(Shell32(), "SHEmptyRecycleBinW");
        auto fn = empty.As<HRESULT(WINAPI*)(HWND, LPCWSTR, DWORD)>();
        if (!fn) return core::Fail(ErrUnsupported());
        hr = fn(nullptr, nullptr, kEmptyFlags);
    }
    if (hr == 0 || hr == kEUnexpected) return core::Ok();
    return core::Fail(core::Format("SHEmptyRecycleBin failed (0x%X)", static_cast<unsigned>(hr)));
}

}  // namespace platform
