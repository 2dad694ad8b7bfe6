// The PC's drives with their size, free space, label, file system and kind,
// and two small volume queries. The list is made afresh on every call; only
// network drives, whose queries can hang, answer through a small cache so a
// slow share never holds a caller up for long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace platform {

struct Drive {
    std::string Root;   // "D:\"
    std::string Label;  // empty for network drives and when Windows gives none
    std::string FS;     // "NTFS", "FAT32", ...; empty for network drives
    std::string Type;   // "fixed", "removable", "network", "ramdisk" or "cloud"
    uint64_t Total = 0;
    uint64_t Free = 0;  // all free bytes, not only those this user may use
    uint64_t Used = 0;  // Total - Free
    bool System = false;
};

// {"root","label","fs","type","total","free","used","system"}.
core::Json ToJson(const Drive& d);

// The present drives A: to Z: in letter order; drives of other kinds (CD and
// DVD drives, unknown types) and drives whose space cannot be read are left
// out. Never fails. Each network drive adds at most 800 ms.
std::vector<Drive> Drives();

// The file-system name of the volume that holds path ("NTFS"), or the empty
// text when Windows cannot name it.
std::string FSType(std::string_view path);

struct diskSpaceResult {
    uint64_t total = 0;
    uint64_t free = 0;
    bool ok = false;
};

// GetDiskFreeSpaceExW of a root: total bytes and all free bytes.
diskSpaceResult diskSpace(std::string_view root);

struct volumeInfoResult {
    std::string label;
    std::string fs;
};

// GetVolumeInformationW of a root; both empty when the call fails.
volumeInfoResult volumeInfo(std::string_view root);

// Whether a drive is a cloud-storage drive: by label, by file system, by the
// folders a synced drive shows at its root, or by VELMARIND_CLOUD_DRIVES.
// probeFolders false leaves the folder test out (network drives: looking at
// a hanging share would hold up the caller without limit).
bool isCloudDrive(std::string_view root, std::string_view label, std::string_view fs,
                  bool probeFolders = true);

// The space of a network drive without waiting more than 800 ms; while an
// earlier query of the root still runs, its last good figures at once.
diskSpaceResult netDriveSpace(std::string_view root);

}  // namespace platform
