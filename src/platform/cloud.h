// The user's OneDrive folders, the cloud state of a synced file, and asking
// the sync client to drop a file's local copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fileinfo.h"

namespace platform {

struct CloudRoot {
    std::string Name;  // the label shown to the user
    std::string Path;  // the folder as configured, trimmed of white space
};

// The OneDrive folders of the current user, each once, in the order found:
// the registered accounts first, then the OneDrive environment variables.
std::vector<CloudRoot> CloudRoots();
// The comparison key of a folder: trimmed, trailing separators dropped,
// lower case.
std::string cloudRootKey(std::string_view p);

struct CloudState {
    bool local = true;    // the data is on the disk
    bool pinned = false;  // set to stay on the device
};

// The cloud state of a file from its record; a missing record, or one
// without attribute data, reads as local and not pinned.
CloudState CloudFileState(std::string_view path, const FileInfo* info);

// Marks a file unpinned so that the sync client makes it online-only in its
// own time; does not wait for that.
core::Status FreeUpSpace(std::string_view path);

}  // namespace platform
