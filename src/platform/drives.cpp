/*
 * Lists the drives by walking the bit mask of drive letters and asking for each one's kind, space,
 * label and file system. Local drives are asked directly on the calling thread. A network drive is
 * asked on a detached thread, and the caller waits for it only a bounded time. Those threads share
 * two tables under netMu: the roots being asked and the last good figures. The cloud test runs
 * last, since it needs the label and file system and replaces the kind found before.
 */
#include "platform/drives.h"

#include "platform/win.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/text.h"
#include "core/winpath.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// Bounds only the caller's wait; the query itself is not cancelled and runs on in its thread.
constexpr auto kNetWait = std::chrono::milliseconds(800);

uint32_t logicalDrives() {
    if (auto seam = ActiveSeam(); seam && seam->logical_drives) {
        if (auto mask = seam->logical_drives()) return *mask;
    }
    return GetLogicalDrives();
}

uint32_t driveType(std::string_view root) {
    if (auto seam = ActiveSeam(); seam && seam->drive_type) {
        if (auto type = seam->drive_type(root)) return *type;
    }
    auto wroot = u16(root);
    // A root without a wide form counts as unknown, which kindName turns into the empty text, so
    // Drives leaves it out.
    return wroot ? GetDriveTypeW(wroot->c_str()) : DRIVE_UNKNOWN;
}

// The kind's name, or the empty text for a drive that is not listed.
std::string kindName(uint32_t type) {
    switch (type) {
        case DRIVE_REMOVABLE:
            return "removable";
        case DRIVE_FIXED:
            return "fixed";
        case DRIVE_REMOTE:
            return "network";
        case DRIVE_RAMDISK:
            return "ramdisk";
        default:
            return "";
    }
}

DWORD attributesOf(std::string_view path) {
    auto wpath = u16(LongPath(path));
    return wpath ? GetFileAttributesW(wpath->c_str()) : INVALID_FILE_ATTRIBUTES;
}

// Every failure to read the attributes counts as absent, a refused access too.
bool exists(std::string_view path) {
    return attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(std::string_view path) {
    DWORD attrs = attributesOf(path);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string trimSlashes(std::string_view s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
    return std::string(s);
}

// The network-drive cache: roots whose query still runs, and the last good
// figures of each root. The lock is never held while Windows is asked.
std::mutex netMu;
// A root is in here from before its thread starts until its query has returned, so one hanging
// share ties up one thread however often the list is made.
std::set<std::string, std::less<>> netPending;
std::map<std::string, diskSpaceResult, std::less<>> netCache;

// One answer handed from the query's task to whoever still waits for it.
struct netAnswer {
    // Held through a shared_ptr by both sides, so it outlives a waiter that gave up before the
    // thread stored its value.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<diskSpaceResult> value;
};

}  // namespace

core::Json ToJson(const Drive& d) {
    core::Json j = core::Json::object();
    j["root"] = d.Root;
    j["label"] = d.Label;
    j["fs"] = d.FS;
    j["type"] = d.Type;
    j["total"] = d.Total;
    j["free"] = d.Free;
    j["used"] = d.Used;
    j["system"] = d.System;
    return j;
}

diskSpaceResult diskSpace(std::string_view root) {
    if (auto seam = ActiveSeam(); seam && seam->disk_space) {
        if (auto fact = seam->disk_space(root)) return {fact->Total, fact->Free, fact->Ok};
    }
    auto wroot = u16(root);
    if (!wroot) return {};
    // avail is what this user may still use, which a quota can make smaller than free; it is not
    // returned.
    ULARGE_INTEGER avail, total, free;
    if (!GetDiskFreeSpaceExW(wroot->c_str(), &avail, &total, &free)) return {};
    return {total.QuadPart, free.QuadPart, true};
}

volumeInfoResult volumeInfo(std::string_view root) {
    auto wroot = u16(root);
    if (!wroot) return {};
    // 261 is MAX_PATH + 1, the largest size these two buffers need.
    wchar_t label[261] = {};
    wchar_t fs[261] = {};
    if (!GetVolumeInformationW(wroot->c_str(), label, 261, nullptr, nullptr, nullptr, fs, 261)) {
        return {};
    }
    return {FromWide(label), FromWide(fs)};
}

bool isCloudDrive(std::string_view root, std::string_view label, std::string_view fs,
                  bool probeFolders) {
    std::string lowLabel = core::ToLower(core::TrimSpace(label));
    if (lowLabel.find("google drive") != std::string::npos ||
        lowLabel.find("drivefs") != std::string::npos) {
        return true;
    }
    if (core::EqualFold(fs, "DriveFS") || core::EqualFold(fs, "CBFS")) return true;
    // A "My Drive" folder alone is not enough: one of the three other entries must stand beside
    // it.
    if (probeFolders && isFolder(core::JoinPath(root, "My Drive")) &&
        (exists(core::JoinPath(root, ".shortcut-targets-by-id")) ||
         isFolder(core::JoinPath(root, "Shared drives")) ||
         isFolder(core::JoinPath(root, "Other computers")))) {
        return true;
    }
    // Trailing slashes are cut on both sides and case is ignored, so the entries "g:", "G:\" and
    // "G:/" all match the root "G:\".
    std::string bareRoot = trimSlashes(root);
    for (const auto& entry : core::Split(envOr("VELMARIND_CLOUD_DRIVES", ""), ";")) {
        if (entry.empty()) continue;
        if (core::EqualFold(trimSlashes(entry), bareRoot)) return true;
    }
    return false;
}

diskSpaceResult netDriveSpace(std::string_view root) {
    {
        std::lock_guard lock(netMu);
        // A query of this root is still running, so nothing is started or waited for. Without
        // earlier figures ok is false, and Drives leaves the drive out this time.
        if (netPending.contains(root)) {
            auto it = netCache.find(root);
            if (it == netCache.end()) return {};
            return it->second;
        }
        netPending.emplace(root);
    }
    auto answer = std::make_shared<netAnswer>();
    // The thread may outlive this call, so it owns a copy of the root and a share of the answer
    // instead of referring to the caller's data.
    std::thread([answer, key = std::string(root)] {
        diskSpaceResult got = diskSpace(key);
        {
            // The tables are updated before the answer is handed over, so a caller that got its
            // answer finds the root free for a new query. A failed query also drops the old
            // figures, so a lost share does not keep showing them.
            std::lock_guard lock(netMu);
            netPending.erase(key);
            if (got.ok) {
                netCache[key] = got;
            } else {
                netCache.erase(key);
            }
        }
        std::lock_guard lock(answer->mu);
        answer->value = got;
        answer->cv.notify_all();
    }).detach();
    std::unique_lock lock(answer->mu);
    // The predicate covers an answer stored before the wait began as well as spurious wake-ups.
    // After a timeout ok is false, but the thread still fills netCache for later calls.
    if (!answer->cv.wait_for(lock, kNetWait, [&] { return answer->value.has_value(); })) return {};
    return *answer->value;
}

std::vector<Drive> Drives() {
    uint32_t mask = logicalDrives();
    std::string systemDrive = core::ToLower(SystemDrive());
    std::vector<Drive> drives;
    for (int bit = 0; bit < 26; ++bit) {
        // Bit 0 stands for A:, so a mask of 0x0C, bits 2 and 3, gives "C:\" and "D:\".
        if (!(mask & (1u << bit))) continue;
        Drive d;
        d.Root = std::string(1, static_cast<char>('A' + bit)) + ":\\";
        d.Type = kindName(driveType(d.Root));
        if (d.Type.empty()) continue;
        // Kept apart from d.Type, which may become "cloud" further down.
        const bool network = d.Type == "network";
        diskSpaceResult space = network ? netDriveSpace(d.Root) : diskSpace(d.Root);
        if (!space.ok) continue;
        if (!network) {
            auto vol = volumeInfo(d.Root);
            d.Label = std::move(vol.label);
            d.FS = std::move(vol.fs);
        }
        // A network drive's folders are not probed: a hanging share would
        // hold the whole list up past the drive's 800 ms bound.
        if (isCloudDrive(d.Root, d.Label, d.FS, !network)) d.Type = "cloud";
        // Compares the whole root with its backslash, such as "c:\", in lower case on both sides.
        d.System = core::ToLower(d.Root) == systemDrive;
        d.Total = space.total;
        d.Free = space.free;
        d.Used = space.total - space.free;
        drives.push_back(std::move(d));
    }
    return drives;
}

std::string FSType(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->fs_type) {
        if (auto faked = seam->fs_type(path)) return *faked;
    }
    auto wpath = u16(path);
    if (!wpath) return "";
    wchar_t volume[1024] = {};
    // The volume is asked for by its mount point, so a path below a volume mounted in a folder
    // gets that volume's file system, not the one of the drive letter. Should that fail, the root
    // of the path's own volume name is used: "D:\" for "D:\x".
    if (GetVolumePathNameW(wpath->c_str(), volume, 1024)) return volumeInfo(FromWide(volume)).fs;
    return volumeInfo(core::VolumeName(path) + "\\").fs;
}

}  // namespace platform
