// Windows path texts. The input is two paths split at the first zero byte:
// cleaning is stable and keeps a path's kind, and joining never turns a
// relative path into a drive or device path.
#include <string>
#include <string_view>

#include "core/winpath.h"
#include "targets/targets.h"

namespace {

bool devicePath(std::string_view p) {
    return p.size() >= 4 && core::IsPathSeparator(p[0]) && p[1] == '?' && p[2] == '?' &&
           core::IsPathSeparator(p[3]);
}

bool partialUnc(std::string_view p) {
    return p.size() >= 2 && core::IsPathSeparator(p[0]) && core::IsPathSeparator(p[1]);
}

bool checkClean(std::string_view p) {
    const std::string once = core::CleanPath(p);
    bool ok = fuzz::Check(core::CleanPath(once) == once, "cleaning a clean path changes nothing");
    ok &= fuzz::Check((core::VolumeNameLen(once) > 0) == (core::VolumeNameLen(p) > 0),
                      "cleaning keeps whether a path has a volume");
    ok &= fuzz::Check(core::IsAbsPath(once) == core::IsAbsPath(p), "cleaning keeps absoluteness");
    ok &= fuzz::Check(devicePath(p) || !devicePath(once), "cleaning makes no device path");
    (void)core::DirName(p);
    (void)core::BaseName(p);
    (void)core::ExtName(p);
    (void)core::VolumeName(p);
    return ok;
}

}  // namespace

namespace fuzz {

bool Path(Input in) {
    std::string_view all(reinterpret_cast<const char*>(in.data()), in.size());
    size_t cut = all.find('\0');
    std::string_view a = all.substr(0, cut);
    std::string_view b = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    bool ok = checkClean(a);
    ok &= checkClean(b);
    const std::string joined = core::JoinPath(a, b);
    ok &= Check(joined.empty() || core::CleanPath(joined) == joined, "a joined path is clean");
    if (!a.empty() && core::VolumeNameLen(a) == 0 && !partialUnc(a)) {
        ok &=
            Check(core::VolumeNameLen(joined) == 0, "joining onto a relative path gives no volume");
    }
    return ok;
}

}  // namespace fuzz
