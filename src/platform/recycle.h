// Giving space back without a plain delete: the Recycle Bin (its status for
// a path, moving one path into it, its size, emptying it), and the fixed
// errors that these operations and the file compression share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// "file is in use by another process"
const core::Error& ErrInUse();
// "access denied"
const core::Error& ErrAccessDenied();
// "compression not beneficial"
const core::Error& ErrNotBeneficial();
// "file is not WOF-compressed"
const core::Error& ErrNotCompressed();
// "path too long for the Recycle Bin"
const core::Error& ErrPathTooLong();
// "not supported on this platform"
const core::Error& ErrUnsupported();
// "the file was replaced by a link or moved; it was left as it is"
const core::Error& ErrNotListedFile();

// The longest path (in UTF-16 units) the shell's file operation accepts.
constexpr size_t kMaxRecyclePathUnits = 258;

// Moves one file or folder to the Recycle Bin without any dialog. Success
// means the path is gone from its place.
core::Status RecycleDelete(std::string_view path);

struct RecycleStatus {
    bool ok = false;
    int64_t capacity = 0;  // bytes, only with ok
    std::string reason;    // user-facing, only without ok
};

// Whether a delete of path can go to a Recycle Bin, and how much that bin
// holds. Never fails: every problem is a reason.
RecycleStatus RecycleBinStatus(std::string_view path);

struct RecycleBinSize {
    int64_t bytes = 0;
    int64_t items = 0;
};

// The size of the Recycle Bins of all drives; (0, 0) when Windows refuses.
RecycleBinSize RecycleBinInfo();

// Empties the Recycle Bins of all drives silently; an empty bin is success.
core::Status EmptyRecycleBin();

}  // namespace platform
