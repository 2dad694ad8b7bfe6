/*
 * Takes Windows paths apart and puts them together purely as text, keeping no state between calls.
 * VolumeNameLen measures the drive or UNC prefix, and the functions that must not touch that
 * prefix set it aside first and work on the rest. CleanPath rebuilds the rest element by element;
 * JoinPath and DirName hand their text to it instead of resolving ".." themselves.
 */
#include "core/winpath.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.h"

namespace core {

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

// Returns 2 for a drive, 5 or more for a UNC volume and 0 for neither; callers tell the two kinds
// apart by comparing with 2. For "\\srv\pub\x" the separator after the server is at 5, the share
// starts at 6 and the scan stops at 9, the length returned.
size_t VolumeNameLen(std::string_view path) {
    const size_t l = path.size();
    if (l < 2) return 0;
    char c = path[0];
    if (path[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 2;
    // "\\server\share": two separators, a server name, one separator, a share.
    if (l >= 5 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) &&
        !IsPathSeparator(path[2]) && path[2] != '.') {
        // Stopping before the last character leaves at least one for the share, so path[n] is
        // still in range after the step past the separator.
        for (size_t n = 3; n < l - 1; ++n) {
            if (IsPathSeparator(path[n])) {
                ++n;
                if (!IsPathSeparator(path[n])) {
                    if (path[n] == '.') break;
                    for (; n < l; ++n) {
                        if (IsPathSeparator(path[n])) break;
                    }
                    return n;
                }
                break;
            }
        }
    }
    return 0;
}

std::string VolumeName(std::string_view path) {
    std::string v(path.substr(0, VolumeNameLen(path)));
    for (char& c : v) {
        if (c == '/') c = '\\';
    }
    return v;
}

namespace {
std::string FromSlash(std::string s) {
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}
bool StartsWithDevicePrefix(std::string_view p) {
    return p.size() >= 4 && IsPathSeparator(p[0]) && p[1] == '?' && p[2] == '?' &&
           IsPathSeparator(p[3]);
}

// Resolving ".." can bring an element to the front that changes what kind of
// path this is: "x\..\c:\Windows" would become the drive path "c:\Windows",
// and "\a\..\??\c:\x" the device path "\??\c:\x". A ".\" (or "\.") in
// front keeps the cleaned path what the original was, and stays there when it
// is cleaned again.
void KeepRelative(std::string_view original, std::string& cleaned) {
    // The cleaned text has single separators, so a volume found here can only be a drive that the
    // original did not start with.
    if (VolumeNameLen(cleaned) > 0) {
        cleaned.insert(0, ".\\");
    } else if (StartsWithDevicePrefix(cleaned) && !StartsWithDevicePrefix(original)) {
        cleaned.insert(0, "\\.");
    }
}

}  // namespace

// The output is written to out without the volume, which goes back in front at the end. With
// "a\..\..\b", "a" is written and removed, the second ".." finds nothing to remove and is kept,
// and the result is "..\b".
std::string CleanPath(std::string_view original) {
    const size_t vol_len = VolumeNameLen(original);
    std::string_view path = original.substr(vol_len);
    if (path.empty()) {
        // A bare UNC volume is a root by itself and gets no "."; a bare "C:" becomes "C:.", the
        // current folder of that drive.
        if (vol_len > 1 && IsPathSeparator(original[0]) && IsPathSeparator(original[1])) {
            return FromSlash(std::string(original));
        }
        return std::string(original) + ".";
    }
    const bool rooted = IsPathSeparator(path[0]);
    const size_t n = path.size();
    std::string out;
    out.reserve(n);
    // dotdot is the length of out that a later ".." may not cut into: the root separator, or the
    // ".." elements already kept at the front.
    size_t r = 0, dotdot = 0;
    if (rooted) {
        out += '\\';
        r = dotdot = 1;
    }
    while (r < n) {
        if (IsPathSeparator(path[r])) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || IsPathSeparator(path[r + 1]))) {
            ++r;
        } else if (path[r] == '.' && r + 1 < n && path[r + 1] == '.' &&
                   (r + 2 == n || IsPathSeparator(path[r + 2]))) {
            r += 2;
            if (out.size() > dotdot) {
                size_t w = out.size() - 1;
                while (w > dotdot && !IsPathSeparator(out[w])) --w;
                // Cuts the last element together with the separator before it, but never below
                // dotdot: "\a\b" becomes "\a", and "\a" becomes "\".
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out += '\\';
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
            for (; r < n && !IsPathSeparator(path[r]); ++r) out += path[r];
        }
    }
    if (out.empty()) out = ".";
    if (vol_len == 0) KeepRelative(original, out);
    // Only the volume can still hold "/" here, as out is written with "\" alone.
    return FromSlash(std::string(original.substr(0, vol_len)) + out);
}

// last mirrors the final character of b. A part that follows a separator loses its own leading
// ones, so "\" and "\host" give "\host" and not the start of a UNC name. After a ":" nothing is
// inserted, which keeps "C:" and "x" as "C:x".
std::string JoinPath(std::initializer_list<std::string_view> parts) {
    std::string b;
    char last = 0;
    for (std::string_view e : parts) {
        if (b.empty()) {
        } else if (IsPathSeparator(last)) {
            while (!e.empty() && IsPathSeparator(e[0])) e.remove_prefix(1);
        } else if (last == ':') {
        } else {
            b += '\\';
            last = '\\';
        }
        if (!e.empty()) {
            b.append(e);
            last = e.back();
        }
    }
    if (b.empty()) return "";
    return CleanPath(b);
}

bool IsAbsPath(std::string_view path) {
    size_t l = VolumeNameLen(path);
    // "\x" ends here as not absolute, since it depends on the current drive.
    if (l == 0) return false;
    if (l > 2) return true;  // UNC
    return path.size() > l && IsPathSeparator(path[l]);
}

std::string DirName(std::string_view path) {
    size_t vol = VolumeNameLen(path);
    size_t i = path.size();
    while (i > vol && !IsPathSeparator(path[i - 1])) --i;
    // The slice runs up to and including the last separator: "C:\a\b" gives "\a\", cleaned to
    // "\a". With no separator it is empty and cleans to ".", so "C:x" gives "C:.".
    std::string dir = CleanPath(path.substr(vol, i - vol));
    if (dir == "." && vol > 2) return std::string(path.substr(0, vol));  // UNC root
    return std::string(path.substr(0, vol)) + dir;
}

std::string BaseName(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
    // Trailing separators are gone by now, so "C:\" has shrunk to "C:" and nothing is left after
    // the volume; that is how a root comes to return "\".
    path = path.substr(VolumeNameLen(path));
    size_t i = path.size();
    while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
    path = path.substr(i);
    if (path.empty()) return "\\";
    return std::string(path);
}

// Searches backwards and stops at a separator, so a dot in a folder name does not count.
// "a.tar.gz" gives ".gz", and ".profile" is returned whole.
std::string ExtName(std::string_view path) {
    for (size_t i = path.size(); i > 0 && !IsPathSeparator(path[i - 1]); --i) {
        if (path[i - 1] == '.') return std::string(path.substr(i - 1));
    }
    return "";
}

namespace {

const std::array<std::string_view, 22> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

}  // namespace

// Expects a single element, not a path: "dir\nul" is not recognised. The name is cut at its first
// dot, so "aux.tar.gz" is compared as "aux".
bool IsDeviceName(std::string_view name) {
    std::string stem = ToLower(name.substr(0, name.find('.')));
    // Windows drops trailing blanks of the stem: "nul .txt" is the device too.
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    return std::find(kDeviceNames.begin(), kDeviceNames.end(), stem) != kDeviceNames.end();
}

}  // namespace core
