// Readers of Steam's own files, pure text work with no Windows call (the
// fuzz targets build them natively): the library list libraryfolders.vdf and
// a game's appmanifest_<id>.acf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modules {

// The texts and size a game's manifest gives.
struct steamManifest {
    std::string AppID;
    std::string Name;
    std::string InstallDir;
    int64_t Size = 0;  // SizeOnDisk; 0 when missing
};

// Every value of a "path" key in a libraryfolders.vdf text, as written,
// matching what the expression "path"\s+"([^"]+)" captures.
std::vector<std::string> steamLibraryPaths(std::string_view vdf);

// The keys "appid", "name", "installdir" and "SizeOnDisk" of a manifest
// text, matching "(appid|name|installdir|SizeOnDisk)"\s+"([^"]*)": a later
// match of a key wins; a size that does not start with digits is ignored.
steamManifest steamReadManifest(std::string_view acf);

// Whether an installdir value names one folder directly inside
// steamapps\common: not empty, not "." or "..", no separator or drive
// colon, and not a name Windows would trim to nothing.
bool steamInstallDirOK(std::string_view dir);

}  // namespace modules
