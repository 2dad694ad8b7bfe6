// The Library: every file of the file index as a catalogue of kinds and
// sub-types with counts kept per index record, the listing behind
// "/api/library", and the test every Library route asks before it serves,
// opens or removes a path. The file routes (thumbnails, streams, text heads,
// open and delete) live in library_files.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/timeutil.h"
#include "platform/bigfile.h"
#include "search/index.h"

namespace http {
struct Request;
}  // namespace http

namespace server {

class Server;
using http::Request;

// The categories in their fixed order; a file's number is its place.
inline constexpr std::array<std::string_view, 8> kLibKindNames = {
    "other", "image", "video", "audio", "doc", "archive", "app", "code"};
// Files of this size or more count under the preset "large".
inline constexpr int64_t kLibLargeBytes = 100 * 1048576LL;
// The listing's page size.
inline constexpr int kLibPageSize = 120;
// The largest "days" and "minMB" a listing takes; larger ones are read as
// these. 100,000 days reach back before any file's time and stay within
// the range of the clock's arithmetic; kLibMaxMB mebibytes are the most
// bytes a signed 64-bit size holds, so no file reaches that minimum.
inline constexpr int64_t kLibMaxDays = 100000;
inline constexpr int64_t kLibMaxMB = INT64_MAX / 1048576;

// One sub-type row: its extensions with their dots, separated by blanks.
struct libSubType {
    std::string_view ID;
    std::string_view Label;
    std::string_view Exts;
};
// Category name to its rows in order; only six categories have rows.
const std::map<std::string, std::vector<libSubType>, std::less<>>& libSubTypes();
// The number (from 1) of the row of category that holds the name's
// extension; 0 when none does.
int libSubOf(std::string_view category, std::string_view name);
// The category number of a name (0 for "other").
int libKindOf(std::string_view name);

struct libCount {
    int64_t Count = 0;
    int64_t Size = 0;
};
core::Json ToJson(const libCount& c);

// The counts of one index record.
struct libInfo {
    std::vector<uint8_t> kinds;  // one category number per entry
    std::vector<uint8_t> subs;   // one row number per entry
    std::map<std::string, std::vector<libCount>, std::less<>> subSum;
    std::map<std::string, libCount, std::less<>> summary;
    std::map<std::string, libCount, std::less<>> presets;
};

struct libQuery {
    std::string cat;
    std::string sub;
    std::string dir;
    std::vector<std::string> words;
    std::string sort;
    int page = 0;
    int days = 0;
    bool older = false;
    int64_t minMB = 0;
};
libQuery parseLibQuery(const Request& r);

struct libFile {
    std::string Path;
    std::string Name;
    int64_t Size = 0;
    int64_t Mod = 0;
    std::string Kind;
    std::string Ext;
    bool Open = false;
};
core::Json ToJson(const libFile& f);

// The counts of x, from the one cached pair or counted afresh (and cached).
std::shared_ptr<const libInfo> libIndexInfo(const search::IndexPtr& x);

struct libListing {
    std::vector<libFile> items;
    int total = 0;
    int page = 0;
};
// The files of x that pass the query, sorted, one page of them.
libListing libraryIndex(const search::IndexPtr& x, const libQuery& q,
                        const core::Clock& clock = core::SystemClock());

// The sub-type rows of a category with files, or null for a category
// without rows (and for any name that is not a category).
core::Json libSubViews(const libInfo& info, std::string_view category);

// Whether the program may act on path as a Library file: the index holds
// it (not removed), or a kept module report lists it.
bool libraryKnows(Server& s, std::string_view path);

// Opens a Library file as the index saw it, for reading: a link at the
// path or at any folder above it (swapped in since the walk, which never
// went through one), a folder and an online-only file (reading would
// download it) are refused; reads go through the handle that was checked.
core::Result<platform::BigFile> openLibraryFile(std::string_view path);

// The lower-case extension of a path with its dot: from the last "." after
// the last separator; "" when none.
std::string libExt(std::string_view path);
// The extensions whose first lines the Library shows as text.
bool libIsTextExt(std::string_view ext);
// Whether the Library opens a file of this name with the user's default app.
bool LibraryCanOpen(std::string_view name);

}  // namespace server
