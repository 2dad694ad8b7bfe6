#include "platform/remove.h"

#include "platform/win.h"

#include <vector>

#include "core/winpath.h"

#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

// Never follow a link at the path itself; folders need backup semantics.
constexpr DWORD kOpenEntryFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

core::Error pathError(const char* op, std::string_view path, DWORD code) {
    return core::Error::Wrap(std::string(op) + " " + std::string(path), WinError(code));
}

// Every path is opened in its verbatim form, so that an entry named CON,
// AUX.js or "name." inside a folder is that entry and nothing else.
core::Result<HANDLE> openEntry(std::string_view path, DWORD access, DWORD share) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    HANDLE h = CreateFileW(wpath->c_str(), access, share, nullptr, OPEN_EXISTING, kOpenEntryFlags,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(pathError("open", path, GetLastError()));
    return h;
}

core::Error changed(std::string_view path) {
    return core::Error::Wrap(std::string(path), ErrEntryChanged());
}

// What the removal of an entry compares with its listing: the kind always,
// the length and time only for a file that must be unchanged.
enum class Compare { Kind, Content };

// The opened entry must be the kind of entry that was listed, and lie where
// it was expected (when both places can be told): a handle that reached
// somewhere else went through a link.
core::Status checkEntry(HANDLE h, std::string_view path, const FileInfo& listed,
                        const std::optional<std::string>& expected,
                        Compare compare = Compare::Kind) {
    auto facts = HandleFacts(h, path);
    if (!facts) return core::Fail(facts.error());
    if (KindOf(*facts) != KindOf(listed)) return core::Fail(changed(path));
    if (compare == Compare::Content &&
        (facts->Size != listed.Size || facts->ModTime != listed.ModTime)) {
        return core::Fail(core::Error::Wrap(std::string(path), ErrFileChanged()));
    }
    if (!expected) return core::Ok();
    auto actual = HandleFinalPath(h, path);
    if (actual && !SamePlace(*actual, *expected)) return core::Fail(changed(path));
    return core::Ok();
}

// Where an entry of dir (or, without one, the entry at path) must lie.
std::optional<std::string> placeIn(const RemovalDir* dir, std::string_view path) {
    if (!dir) return PlaceOf(path);
    if (!dir->Final()) return std::nullopt;
    return core::JoinPath(*dir->Final(), core::BaseName(path));
}

bool markForDeletion(HANDLE h) {
    // FILE_DISPOSITION_INFO is one BOOLEAN; its member's name collides with
    // the DeleteFile macro.
    BOOLEAN deleteFile = TRUE;
    static_assert(sizeof(FILE_DISPOSITION_INFO) == sizeof(BOOLEAN));
    return SetFileInformationByHandle(h, FileDispositionInfo, &deleteFile, sizeof deleteFile);
}

// Clears the read-only attribute through the handle.
bool clearReadOnly(HANDLE h) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) return false;
    basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Leave the times as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

const core::Error& ErrEntryChanged() {
    static const core::Error e = core::Error::New("the entry changed while it was being removed");
    return e;
}

EntryKind KindOf(const FileInfo& info) {
    if (IsReparse(&info)) return EntryKind::Link;
    return info.IsDir ? EntryKind::Dir : EntryKind::File;
}

core::Result<RemovalDir> RemovalDir::Open(std::string_view path, const FileInfo& listed,
                                          const RemovalDir* in) {
    if (KindOf(listed) != EntryKind::Dir) {
        return core::Fail(core::Error::Wrap(std::string(path), ErrInvalidArgument()));
    }
    // No delete sharing: while the folder is open nobody can rename it away
    // and leave a link under its name. The pin asks for no delete access
    // itself, so listing the folder by its path still works.
    auto h = openEntry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!h) return core::Fail(h.error());
    Handle owned(*h);
    if (auto st = checkEntry(owned.get(), path, listed, placeIn(in, path)); !st) {
        return core::Fail(st.error());
    }
    auto final = HandleFinalPath(owned.get(), path);
    return RemovalDir(std::string(path), std::move(final), std::move(owned));
}

core::Result<std::vector<FileInfo>> RemovalDir::List() const {
    if (auto seam = ActiveSeam(); seam && seam->removal_list_error) {
        if (auto err = seam->removal_list_error(path_)) return core::Fail(*err);
    }
    return ReadDir(path_);
}

core::Status RemovalDir::Remove() {
    if (!handle_) return core::Fail(ErrInvalidArgument());
    // The pin must go before the folder can be opened for deletion; what is
    // opened then is checked again, and removing through that handle never
    // follows a link.
    handle_.reset();
    auto h = openEntry(path_, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!h) return core::Fail(h.error());
    Handle owned(*h);
    FileInfo dir;
    dir.IsDir = true;
    if (auto st = checkEntry(owned.get(), path_, dir, final_); !st) return st;
    if (!markForDeletion(owned.get()))
        return core::Fail(pathError("remove", path_, GetLastError()));
    return core::Ok();  // the folder goes when the handle closes
}

core::Result<EntryPin> EntryPin::Open(std::string_view path, bool fixed) {
    // Every kind of sharing, so the removal's own handles and the move of the
    // entry itself still work; only the folders above it are held in place.
    // A fixed pin leaves out delete sharing, which holds the entry as well.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (fixed ? 0 : FILE_SHARE_DELETE);
    auto h = openEntry(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, share);
    if (!h) return core::Fail(h.error());
    Handle owned(*h);
    if (auto final = HandleFinalPath(owned.get(), path)) {
        return EntryPin(std::move(*final), std::move(owned));
    }
    // A file system that cannot name an open entry is judged by its path's
    // long form, as the guard judges it.
    std::string name = longName(path);
    if (name.empty()) return core::Fail(pathError("locate", path, GetLastError()));
    return EntryPin(std::move(name), std::move(owned));
}

const core::Error& ErrFileChanged() {
    static const core::Error e = core::Error::New("the file changed since it was listed");
    return e;
}

namespace {

core::Status removeThrough(std::string_view path, const FileInfo& listed, const RemovalDir* in,
                           Compare compare) {
    if (auto seam = ActiveSeam(); seam && seam->remove_entry) {
        if (auto st = seam->remove_entry(path, listed)) return *st;
    }
    if (KindOf(listed) == EntryKind::Dir) {
        return core::Fail(core::Error::Wrap(std::string(path), ErrInvalidArgument()));
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    auto h =
        openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, share);
    if (!h && h.error().SysCode() == ERROR_ACCESS_DENIED) {
        // Deleting may be allowed where changing attributes is not.
        h = openEntry(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share);
    }
    if (!h) return core::Fail(h.error());
    Handle owned(*h);
    if (auto st = checkEntry(owned.get(), path, listed, placeIn(in, path), compare); !st) {
        return st;
    }
    if (markForDeletion(owned.get())) return core::Ok();
    DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED && clearReadOnly(owned.get()) && markForDeletion(owned.get())) {
        return core::Ok();
    }
    return core::Fail(pathError("remove", path, code));
}

}  // namespace

core::Status RemoveEntry(std::string_view path, const FileInfo& listed, const RemovalDir* in) {
    return removeThrough(path, listed, in, Compare::Kind);
}

core::Status RemoveUnchangedFile(std::string_view path, const FileInfo& listed) {
    return removeThrough(path, listed, nullptr, Compare::Content);
}

core::Result<int64_t> TruncateFile(std::string_view path) {
    auto h = openEntry(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!h) return core::Fail(h.error());
    Handle owned(*h);
    auto facts = HandleFacts(owned.get(), path);
    if (!facts) return core::Fail(facts.error());
    if (KindOf(*facts) != EntryKind::File) return core::Fail(ErrInvalidArgument());
    auto actual = HandleFinalPath(owned.get(), path);
    auto expected = PlaceOf(path);
    if (actual && expected && !SamePlace(*actual, *expected)) return core::Fail(changed(path));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(owned.get(), &size)) {
        return core::Fail(pathError("truncate", path, GetLastError()));
    }
    FILE_END_OF_FILE_INFO eof{};
    if (!SetFileInformationByHandle(owned.get(), FileEndOfFileInfo, &eof, sizeof eof)) {
        return core::Fail(pathError("truncate", path, GetLastError()));
    }
    return int64_t(size.QuadPart);
}

core::Status RenameNoReplace(std::string_view from, std::string_view to) {
    auto wfrom = u16(VerbatimPath(from));
    auto wto = u16(VerbatimPath(to));
    if (!wfrom || !wto) return core::Fail(ErrInvalidText());
    // No MOVEFILE_REPLACE_EXISTING and no copying: a rename within the volume
    // that never overwrites.
    if (!MoveFileExW(wfrom->c_str(), wto->c_str(), 0)) {
        return core::Fail(core::Error::Wrap("rename " + std::string(from) + " " + std::string(to),
                                            WinError(GetLastError())));
    }
    return core::Ok();
}

bool IsAlreadyExists(const core::Error& err) {
    return err.SysCode() == ERROR_ALREADY_EXISTS || err.SysCode() == ERROR_FILE_EXISTS;
}

std::string VolumeRoot(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->volume_root) {
        if (auto root = seam->volume_root(path)) return *root;
    }
    std::string vol = core::VolumeName(path);
    if (vol.empty()) return vol;
    return vol + "\\";
}

}  // namespace platform
