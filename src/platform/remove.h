// The Windows side of permanent removal and of the undo hold. Every entry is
// opened by its verbatim path without following a link at it, checked to be
// still the kind of entry its listing showed and to lie where its folder
// does, and removed through that same handle, so a link swapped in after the
// check is removed itself and never followed (where the system follows it
// anyway, as Wine does with Unix links, the entry is refused). A folder
// whose contents are being removed stays open without delete sharing, so
// nobody can rename it or put a link in its place meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/handle.h"

namespace platform {

// The entry at a path is no longer the kind of entry that was listed there.
const core::Error& ErrEntryChanged();

enum class EntryKind { File, Dir, Link };
// A link, junction or any reparse point that is not a data-only kind
// (IsReparse) is a Link, whatever else it is.
EntryKind KindOf(const FileInfo& info);

// A folder held open while its contents are removed.
class RemovalDir {
  public:
    // Opens path, which was listed as the folder listed, for removal; in is
    // the open folder it was listed in, if any.
    static core::Result<RemovalDir> Open(std::string_view path, const FileInfo& listed,
                                         const RemovalDir* in = nullptr);
    RemovalDir(RemovalDir&& other) noexcept = default;
    RemovalDir& operator=(RemovalDir&& other) noexcept = default;

    // The folder's entries, links not followed.
    core::Result<std::vector<FileInfo>> List() const;
    // Removes the folder, which must be empty by now, and closes it.
    core::Status Remove();
    // Where the folder really lies; nothing when the system cannot tell.
    const std::optional<std::string>& Final() const { return final_; }

  private:
    RemovalDir(std::string path, std::optional<std::string> final, Handle handle)
        : path_(std::move(path)), final_(std::move(final)), handle_(std::move(handle)) {}
    std::string path_;
    std::optional<std::string> final_;
    Handle handle_;
};

// A handle held on an entry, a link at it not followed, while the entry is
// removed or moved. As long as it is open no folder above the entry can be
// renamed, so nobody can swap a junction in on the way to it; Final tells
// where the entry really lies, to be judged once more.
class EntryPin {
  public:
    // With fixed, the entry itself cannot be renamed or removed either while
    // the pin is open (a folder that something is about to be moved into).
    static core::Result<EntryPin> Open(std::string_view path, bool fixed = false);
    EntryPin(EntryPin&& other) noexcept = default;
    EntryPin& operator=(EntryPin&& other) noexcept = default;

    // The entry's full path, with every link on the way resolved.
    const std::string& Final() const { return final_; }

  private:
    EntryPin(std::string final, Handle handle)
        : final_(std::move(final)), handle_(std::move(handle)) {}
    std::string final_;
    Handle handle_;
};

// Removes one file, or one link or junction itself (never what it points
// to); in is the open folder it was listed in, if any. A read-only file has
// its read-only attribute cleared and is tried once more.
core::Status RemoveEntry(std::string_view path, const FileInfo& listed,
                         const RemovalDir* in = nullptr);

// A file is no longer what was listed: another length or modification time.
const core::Error& ErrFileChanged();
// Removes one file as RemoveEntry does, only while it still has listed's
// length and modification time, read through the very handle that removes
// it (ErrFileChanged otherwise): no newer file can take its place between
// the look and the removal.
core::Status RemoveUnchangedFile(std::string_view path, const FileInfo& listed);

// Cuts the file at path to length zero in place and returns its former
// length; a folder or link is refused with ErrInvalidArgument.
core::Result<int64_t> TruncateFile(std::string_view path);

// Renames from to to on the same volume; fails when anything exists at to
// (IsAlreadyExists tells that failure apart).
core::Status RenameNoReplace(std::string_view from, std::string_view to);
bool IsAlreadyExists(const core::Error& err);

// The root of the volume that holds path, with a trailing backslash: "D:\"
// or "\\server\share\". Empty when the path names no volume.
std::string VolumeRoot(std::string_view path);

}  // namespace platform
