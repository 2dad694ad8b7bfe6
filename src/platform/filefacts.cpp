/*
 * Answers questions about single files and folders: whether an entry is a link or only in the
 * cloud, its size on disk, its identity, and the place a path or an open handle really leads to.
 * Path queries open the entry without access rights and ask the handle; where a seam supplies a
 * fact, it is used before Windows is asked. CheckRegularFile joins these parts: it reads the facts
 * from the handle, then compares the handle's final path with the place the path should name. A
 * few helpers change things: the hidden attribute and the location of a user folder.
 */
#include "platform/filefacts.h"

#include "platform/win.h"

#include <vector>

#include "core/text.h"
#include "core/winpath.h"
#include "platform/binding.h"
#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/remove.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr uint32_t kFinalPathBufUnits = 32768;
// Full sharing keeps a query from clashing with programs that have the file open for writing or
// deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path for no access at all (folders too), so that the final name or
// the identity can be asked.
HANDLE openForQuery(std::string_view path, uint32_t extra_flags, DWORD* err) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) {
        *err = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. extra_flags decides
    // whether a link at the path is opened itself or followed.
    HANDLE h = CreateFileW(wpath->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           extra_flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    *err = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
}

// An empty name must become no value here, because finalPath uses the empty text to say that
// nothing is there.
std::optional<std::string> longFormOrNothing(std::string_view path) {
    std::string name = longName(path);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

bool IsReparse(const FileInfo* info) {
    if (!info) return false;
    if (info->IsSymlink) return true;
    const uint32_t both = kAttrReparsePoint | kAttrDirectory;
    // A record with both the reparse and the directory attribute that is still not marked as a
    // folder counts as a link. Otherwise the tag decides, and tags that only mark how data is
    // stored do not count.
    if ((info->Attributes & both) == both && !info->IsDir) return true;
    return info->HasAttrData && (info->Attributes & kAttrReparsePoint) &&
           !IsDataReparseTag(info->ReparseTag);
}

// Wider than the tag test of IsReparse: data tags count too, but only when the record carries
// Windows attributes.
bool HasReparseAttr(const FileInfo* info) {
    return info && info->HasAttrData && (info->Attributes & kAttrReparsePoint);
}

bool IsCloudOnly(const FileInfo* info) {
    return info && info->HasAttrData && (info->Attributes & kCloudOnlyMask);
}

CloudBits CloudFlags(uint32_t attrs) {
    return {.local = (attrs & kCloudOnlyMask) == 0, .pinned = (attrs & kAttrPinned) != 0};
}

// No record gives the zero time; a record without Windows attributes gives its modification time
// instead.
core::Time CreationTime(const FileInfo* info) {
    if (!info) return core::Time{};
    if (!info->HasAttrData) return info->ModTime;
    return FiletimeToTime(info->CreationFiletime);
}

core::Result<int64_t> compressedSizeAnswer(uint32_t low, uint32_t high, uint32_t last_error) {
    // A low word of 0xFFFFFFFF is a failure only together with an error code. With code 0 and a
    // high word of 0 it is a real size of 4294967295 bytes; high 1 and low 0 give 4294967296.
    if (low == 0xFFFFFFFF && last_error != 0) return core::Fail(WinError(last_error));
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

core::Result<int64_t> SizeOnDisk(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->size_on_disk) {
        if (auto faked = seam->size_on_disk(path)) return *faked;
    }
    auto wpath = u16(LongPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    DWORD high = 0;
    // The call leaves the last error alone on success, and a low word of
    // 0xFFFFFFFF can be a real size: clear it first.
    SetLastError(0);
    DWORD low = GetCompressedFileSizeW(wpath->c_str(), &high);
    return compressedSizeAnswer(low, high, low == INVALID_FILE_SIZE ? GetLastError() : 0);
}

int64_t AllocSize(std::string_view folder, std::string_view name, const FileInfo* info) {
    if (!info) return 0;
    // Only files with one of the kAllocQueryMask attributes cost a query; for the others the
    // listed size is the answer.
    if (!info->HasAttrData || !(info->Attributes & kAllocQueryMask)) return info->Size;
    auto n = SizeOnDisk(core::JoinPath(folder, name));
    // An answer above the file's size is not used, so the result never exceeds info->Size; a
    // failed query falls back to it as well.
    if (n && *n >= 0 && *n <= info->Size) return *n;
    return info->Size;
}

std::optional<std::string> FileKey(std::string_view path) {
    DWORD err = 0;
    // Opens a link itself, so the key names the link and not its target.
    HANDLE h = openForQuery(path, kFlagOpenReparsePoint, &err);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    Handle closer(h);
    return HandleKey(h);
}

std::optional<std::string> HandleKey(void* handle) {
    auto h = static_cast<HANDLE>(handle);
    // Looked up at run time; when the function is missing or the query fails, the older 64-bit
    // index below is used.
    static Proc byHandleEx(Kernel32(), "GetFileInformationByHandleEx");
    using ExFn = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
    if (auto fn = byHandleEx.As<ExFn>()) {
        // Must match the system's layout byte for byte: 8 bytes of volume serial and 16 of file
        // id, 24 in all.
        struct {
            uint64_t volume;
            uint8_t id[16];
        } idInfo{};
        static_assert(sizeof(idInfo) == 24);
        constexpr int kFileIdInfo = 18;
        if (fn(h, kFileIdInfo, &idInfo, sizeof(idInfo))) {
            std::string key = core::Format("%llx:", static_cast<unsigned long long>(idInfo.volume));
            for (uint8_t b : idInfo.id) key += core::Format("%02x", b);
            return key;
        }
    }
    BY_HANDLE_FILE_INFORMATION bhfi;
    if (!GetFileInformationByHandle(h, &bhfi)) return std::nullopt;
    // This form has two colons and the one above has one, so keys of the two forms never compare
    // equal, even for the same file.
    return core::Format("%lx:%lx:%lx", static_cast<unsigned long>(bhfi.dwVolumeSerialNumber),
                        static_cast<unsigned long>(bhfi.nFileIndexHigh),
                        static_cast<unsigned long>(bhfi.nFileIndexLow));
}

std::string stripVerbatim(std::string_view s) {
    // Has to be tested before the shorter prefix, which matches too and would leave
    // "UNC\server\share". Here "\\?\UNC\server\share" becomes "\\server\share", and below
    // "\\?\C:\x" becomes "C:\x".
    if (s.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(s.substr(8));
    if (s.starts_with("\\\\?\\")) return std::string(s.substr(4));
    return std::string(s);
}

// Three outcomes to keep apart: a name, the empty text when nothing is at the path, and no value
// when the name cannot be found out.
std::optional<std::string> finalPath(std::string_view path, uint32_t extra_flags) {
    if (path.empty()) return std::string();
    if (auto seam = ActiveSeam(); seam && seam->final_path) {
        if (auto fact = seam->final_path(path, extra_flags)) {
            if (!fact->ok) return std::nullopt;
            return stripVerbatim(fact->path);
        }
    }
    DWORD err = 0;
    HANDLE h = openForQuery(path, extra_flags, &err);
    if (h == INVALID_HANDLE_VALUE) {
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::string();
        // The entry may exist but cannot be opened, for example when access is denied, so its long
        // name is the next best answer.
        return longFormOrNothing(path);
    }
    Handle closer(h);
    std::vector<wchar_t> buf(kFinalPathBufUnits);
    // The normalised name is asked for first; the name as it was opened is the second try for
    // volumes that cannot give the first.
    for (DWORD flags : {DWORD{0} /* normalised, DOS volume name */, DWORD{FILE_NAME_OPENED}}) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), kFinalPathBufUnits, flags);
        if (n == 0 || n > kFinalPathBufUnits) continue;
        return stripVerbatim(FromWide(std::wstring_view(buf.data(), n)));
    }
    return longFormOrNothing(path);
}

// Keeps a link at the end of the path as itself, while ResolvedPath follows it to its target.
std::optional<std::string> CanonicalPath(std::string_view path) {
    return finalPath(path, kFlagOpenReparsePoint);
}

std::optional<std::string> ResolvedPath(std::string_view path) {
    return finalPath(path, 0);
}

// All facts come from the handle, so they describe the opened object even if the path has since
// come to name another. The path gives only the name, the error text and the key for the seam.
core::Result<FileInfo> HandleFacts(void* handle, std::string_view path) {
    auto fail = [path](const char* op) {
        return core::Fail(
            core::Error::Wrap(std::string(op) + " " + std::string(path), LastError()));
    };
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return fail("query");
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return fail("query");
    }
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return fail("query");
    }
    FileInfo info = RecordOf(core::BaseName(path), tag.FileAttributes, tag.ReparseTag,
                             basic.CreationTime.QuadPart, standard.EndOfFile.QuadPart,
                             basic.LastWriteTime.QuadPart);
    if (auto seam = ActiveSeam(); seam && seam->handle_facts) seam->handle_facts(path, info);
    // Comes after the seam so that the link flags are set on the record as the seam left it.
    SetLinkFlags(info);
    return info;
}

core::Status CheckRegularFile(void* handle, std::string_view path) {
    auto facts = HandleFacts(handle, path);
    if (!facts) return core::Fail(facts.error());
    auto refused = [path] {
        return core::Fail(core::Error::Wrap(std::string(path), ErrInvalidArgument()));
    };
    // Folders, links and files whose content is only in the cloud are refused before any paths are
    // compared.
    if (KindOf(*facts) != EntryKind::File || IsCloudOnly(&*facts)) return refused();
    // The two names are compared when both can be had. They differ when the handle reached its
    // file through a link at the path itself, since PlaceOf does not follow that last element.
    auto actual = HandleFinalPath(handle, path);
    auto expected = PlaceOf(path);
    if (actual && expected && !SamePlace(*actual, *expected)) return refused();
    return core::Ok();
}

std::optional<std::string> HandleFinalPath(void* handle, std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->final_path) {
        if (auto fact = seam->final_path(path, kFlagOpenReparsePoint)) {
            if (!fact->ok) return std::nullopt;
            return stripVerbatim(fact->path);
        }
    }
    std::vector<wchar_t> buf(kFinalPathBufUnits);
    for (DWORD flags : {DWORD{0}, DWORD{FILE_NAME_OPENED}}) {
        DWORD n = GetFinalPathNameByHandleW(handle, buf.data(), kFinalPathBufUnits, flags);
        if (n == 0 || n >= kFinalPathBufUnits) continue;
        return stripVerbatim(FromWide(std::wstring_view(buf.data(), n)));
    }
    // Unlike finalPath, there is no fallback to the long name: it would come from the path and say
    // nothing about the handle.
    return std::nullopt;
}

std::optional<std::string> PlaceOf(std::string_view path) {
    // Only the folder is resolved. If "D:\a" is a link to "E:\b", then "D:\a\f.txt" gives
    // "E:\b\f.txt", whatever f.txt itself is.
    auto folder = ResolvedPath(core::DirName(path));
    if (!folder || folder->empty()) return std::nullopt;
    return core::JoinPath(*folder, core::BaseName(path));
}

namespace {

// The path cleaned, with the trailing dots and spaces of every element cut:
// Wine's final names drop them even for entries that have them.
std::string placeKey(std::string_view path) {
    std::string out;
    // A flag is needed because the first elements can be empty: "\\srv\x" splits into two empty
    // ones before "srv", and testing out for emptiness would lose a leading backslash.
    bool first = true;
    for (const auto& element : core::Split(core::CleanPath(stripVerbatim(path)), "\\")) {
        std::string_view e = element;
        while (!e.empty() && (e.back() == '.' || e.back() == ' ')) e.remove_suffix(1);
        if (!first) out += '\\';
        out += e;
        first = false;
    }
    return out;
}

}  // namespace

// Case and trailing dots or spaces make no difference, so "C:\Dir.\f" and "c:\dir\f" are the same
// place.
bool SamePlace(std::string_view a, std::string_view b) {
    return core::EqualFold(placeKey(a), placeKey(b));
}

core::Status NoLinkAbove(std::string_view path) {
    const std::string volume = core::VolumeName(path);
    // Without a volume the walk upwards would have no root to stop at.
    if (volume.empty())
        return core::Fail(core::Error::Wrap(std::string(path), ErrInvalidArgument()));
    // Stops at the root, which is one character longer than the volume: "C:\" against "C:". For
    // "C:\a\b\f.txt" it checks "C:\a\b" and "C:\a", but not the file itself. A folder that cannot
    // be read ends the walk with its error.
    for (std::string dir = core::DirName(path); dir.size() > volume.size() + 1;
         dir = core::DirName(dir)) {
        auto facts = Lstat(dir);
        if (!facts) return core::Fail(facts.error());
        if (IsReparse(&*facts) || !facts->IsDir) {
            return core::Fail(core::Error::Wrap(dir, ErrInvalidArgument()));
        }
    }
    return core::Ok();
}

core::Result<std::string> FullPath(std::string_view path) {
    // The empty path stands for the current folder.
    auto wpath = u16(path.empty() ? std::string_view(".") : path);
    if (!wpath) return core::Fail(ErrInvalidText());
    std::vector<wchar_t> buf(MAX_PATH + 1);
    for (;;) {
        DWORD n =
            GetFullPathNameW(wpath->c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return core::Fail(LastError());
        // On success n leaves out the closing NUL, so it is below the buffer size; otherwise it is
        // the size needed. The loop asks again because the current folder can change between two
        // calls.
        if (n < buf.size()) return FromWide(std::wstring_view(buf.data(), n));
        buf.resize(n + 1);
    }
}

core::Status SetHidden(std::string_view path) {
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    DWORD attrs = GetFileAttributesW(wpath->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return core::Fail(LastError());
    // The call replaces the whole set of attributes, so the present ones are read first and passed
    // back along with the new one.
    if (!SetFileAttributesW(wpath->c_str(), attrs | FILE_ATTRIBUTE_HIDDEN))
        return core::Fail(LastError());
    return core::Ok();
}

core::Status SetKnownFolder(std::string_view name, std::string_view path) {
    // Names that knownFolderID does not know are refused here, before the seam or Windows is
    // called.
    const void* id = knownFolderID(name);
    if (!id) return core::Fail(core::Quote(name) + " is not a user folder Velmarind moves");
    static Proc setPath(Shell32(), "SHSetKnownFolderPath");
    using Fn = HRESULT(WINAPI*)(const GUID*, DWORD, HANDLE, const wchar_t*);
    auto seam = ActiveSeam();
    const bool faked = seam && seam->set_known_folder;
    auto fn = setPath.As<Fn>();
    // A missing system function matters only when the seam does not take the call.
    if (!fn && !faked) return core::Fail("SHSetKnownFolderPath is not available");
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    HRESULT hr = faked ? static_cast<HRESULT>(seam->set_known_folder(id, path))
                       : fn(static_cast<const GUID*>(id), 0, nullptr, wpath->c_str());
    // A negative HRESULT is a failure; it is shown as unsigned so that the code prints in its
    // usual eight hexadecimal digits.
    if (hr < 0) {
        return core::Fail(core::Format("Windows refused the new folder location (0x%08X)",
                                       static_cast<unsigned>(hr)));
    }
    return core::Ok();
}

}  // namespace platform
