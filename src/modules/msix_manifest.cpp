// The package manifests and the naming rules of the install by extraction:
// pure text work, shared with the fuzz build.
#include <pugixml.hpp>

#include <algorithm>
#include <array>

#include "core/text.h"
#include "core/winpath.h"
#include "modules/msix.h"

namespace modules {
namespace {

// Turns the XML of package and bundle manifests into plain structs, and makes the names for
// folders, shortcuts and extracted files. Both parsers go through parseRoot and the lookups that
// ignore prefixes, where a missing element or attribute gives an empty string instead of an error.
// chooseInner and describePackage work on the parsed structs. The naming functions follow two
// policies: a title is repaired by blanking characters, while an entry path with an unsuitable
// element is refused as a whole.
constexpr size_t kMaxFolderChars = 80;

// c is unsigned because the bytes of a non-ASCII UTF-8 character could otherwise be negative and
// count as below 32.
bool unsafeChar(unsigned char c) {
    return c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
           c == '|' || c == '?' || c == '*';
}

// Every run of unsafe characters as one blank.
std::string blankUnsafe(std::string_view s) {
    // A blank already in the text is not part of a run: "A<>B" gets one blank, but "A: B" ends up
    // with two.
    std::string out;
    bool inRun = false;
    for (unsigned char c : s) {
        if (unsafeChar(c)) {
            if (!inRun) out.push_back(' ');
            inRun = true;
        } else {
            out.push_back(static_cast<char>(c));
            inRun = false;
        }
    }
    return out;
}

std::string trimEnds(std::string_view s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return "";
    size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

// The first max characters (code points) of s.
std::string firstChars(std::string_view s, size_t max) {
    // Steps by whole characters, so the cut does not split one; 80 characters of two bytes each
    // come back as 160 bytes.
    size_t i = 0;
    for (size_t n = 0; i < s.size() && n < max; ++n) {
        size_t len = 1;
        core::DecodeRune(s, i, len);
        i += len;
    }
    return std::string(s.substr(0, i));
}

// "uap:VisualElements" gives "VisualElements". The view points into the document and is valid only
// as long as that is.
std::string_view localName(const pugi::xml_node& n) {
    std::string_view name = n.name();
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives the first match or a null node. pugixml reads a null node as empty, so the parsers chain
// these calls without tests.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    for (auto c : parent.children()) {
        if (c.type() == pugi::node_element && localName(c) == name) return c;
    }
    return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (auto c : parent.children()) {
        if (c.type() == pugi::node_element && localName(c) == name) out.push_back(c);
    }
    return out;
}

std::string attr(const pugi::xml_node& n, std::string_view name) {
    for (auto a : n.attributes()) {
        std::string_view full = a.name();
        size_t colon = full.rfind(':');
        if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name)
            return a.value();
    }
    return "";
}

std::string text(const pugi::xml_node& n) {
    return core::TrimSpace(n.text().get());
}

// The root belongs to doc, which the caller must keep alive while using it. load_buffer keeps its
// own copy of the text.
core::Result<pugi::xml_node> parseRoot(pugi::xml_document& doc, std::string_view xml) {
    // A copy of its own: a UTF-16 text is read as 16-bit units, which must
    // be aligned.
    const std::string copy(xml);
    auto res = doc.load_buffer(copy.data(), copy.size(), pugi::parse_default, pugi::encoding_auto);
    if (!res) return core::Fail(res.description());
    auto root = doc.document_element();
    if (!root) return core::Fail("no root element");
    return root;
}

// An "ms-resource:" value refers to a string in the package's resources and isn't the title
// itself, so it counts as missing, like an empty one.
bool fromResource(std::string_view name) {
    return name.empty() || name.starts_with("ms-resource:");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "/"-separated path cleaned the way a URL path is: "." and empty
// elements dropped, ".." taking the element before it (none above the top).
std::vector<std::string> cleanElements(std::string_view path) {
    // "a/./b/../c" leaves a and c. "../../x" leaves x, as ".." on an empty list does nothing.
    std::vector<std::string> out;
    for (const auto& e : core::Split(path, "/")) {
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// e must not be empty, as back() needs a character; cleanElements has dropped empty elements.
// Windows removes trailing dots and blanks, so "a." would land on "a".
bool safeElement(std::string_view e) {
    if (std::any_of(e.begin(), e.end(),
                    [](char c) { return unsafeChar(static_cast<unsigned char>(c)); }))
        return false;
    if (e.back() == '.' || e.back() == ' ') return false;
    return !core::IsDeviceName(e);
}

}  // namespace

core::Result<appxManifest> parseAppxManifest(std::string_view xml) {
    pugi::xml_document doc;
    auto root = parseRoot(doc, xml);
    if (!root) return core::Fail(root.error());
    appxManifest m;
    auto identity = child(*root, "Identity");
    m.Name = attr(identity, "Name");
    m.Version = attr(identity, "Version");
    m.Arch = attr(identity, "ProcessorArchitecture");
    auto props = child(*root, "Properties");
    m.DisplayName = text(child(props, "DisplayName"));
    m.Publisher = text(child(props, "PublisherDisplayName"));
    for (const auto& a : children(child(*root, "Applications"), "Application")) {
        m.Apps.push_back(appxApplication{attr(a, "Id"), attr(a, "Executable"),
                                         attr(a, "EntryPoint"),
                                         attr(child(a, "VisualElements"), "DisplayName")});
    }
    m.RunFullTrust = xml.find("runFullTrust") != std::string_view::npos;
    return m;
}

core::Result<std::vector<bundlePackage>> parseBundleManifest(std::string_view xml) {
    pugi::xml_document doc;
    auto root = parseRoot(doc, xml);
    if (!root) return core::Fail(root.error());
    std::vector<bundlePackage> out;
    for (const auto& p : children(child(*root, "Packages"), "Package")) {
        out.push_back(bundlePackage{attr(p, "Type"), attr(p, "Architecture"), attr(p, "FileName")});
    }
    return out;
}

// Goes through the packages once per architecture, so preference beats manifest order: with x86
// listed before x64, the first pass picks x64. Options is filled in that pass, and the search
// keeps later ones from adding repeats. An arm64-only bundle still lists its package while
// FileName stays empty.
innerChoice chooseInner(const std::vector<bundlePackage>& packages) {
    innerChoice c;
    bool chosen = false;
    for (std::string_view arch : {"x64", "neutral", "x86"}) {
        for (const auto& p : packages) {
            if (core::EqualFold(p.Type, "resource")) continue;
            std::string option = p.FileName + " (" + p.Arch + ")";
            if (std::find(c.Options.begin(), c.Options.end(), option) == c.Options.end())
                c.Options.push_back(option);
            if (!chosen && core::EqualFold(p.Arch, arch)) {
                c.FileName = p.FileName;
                chosen = true;
            }
        }
    }
    return c;
}

void describePackage(const appxManifest& m, PackageInfo& info) {
    info.Name = m.Name;
    info.Version = m.Version;
    info.Arch = m.Arch;
    info.Publisher = m.Publisher;
    info.DisplayName = m.DisplayName;
    for (const auto& a : m.Apps) {
        // The manifest's display name comes first, then the first plain title of an application,
        // then the identity name: "ms-resource:AppName" with an application titled "Editor" gives
        // "Editor".
        if (fromResource(info.DisplayName) && !fromResource(a.VisualDisplayName))
            info.DisplayName = a.VisualDisplayName;
        if (!a.Executable.empty())
            info.Executables.push_back(core::ReplaceAll(a.Executable, "\\", "/"));
        if (core::EqualFold(a.EntryPoint, "Windows.FullTrustApplication") || m.RunFullTrust)
            info.FullTrust = true;
    }
    if (fromResource(info.DisplayName)) info.DisplayName = info.Name;
    if (info.Executables.empty())
        info.Warnings.push_back(
            "The manifest declares no executable \u2014 nothing to launch after extraction.");
    if (info.FullTrust) {
        info.Warnings.push_back(
            "Apps that rely on package identity (toasts, background tasks, file associations "
            "declared in the manifest) may lose those features when run from an extracted "
            "folder.");
    } else {
        info.Warnings.push_back(
            "This looks like a UWP (sandboxed) app. UWP apps need package identity and usually "
            "cannot run from an extracted folder; the fallback works best for Win32 (full-trust) "
            "desktop apps.");
    }
}

// A display name of "con" gives no folder name, so the identity name is tried, and "App" stands in
// when that fails too.
std::string installFolderName(const PackageInfo& info) {
    if (auto n = SafeFolderName(info.DisplayName); !n.empty()) return n;
    if (auto n = SafeFolderName(info.Name); !n.empty()) return n;
    return "App";
}

std::string SafeFolderName(std::string_view name) {
    std::string n = trimEnds(blankUnsafe(name), ". \t");
    // Trimmed again because the cut can end at a blank or a dot: 79 letters, a blank and more text
    // are cut to 80 characters and trimmed to 79.
    if (firstChars(n, kMaxFolderChars).size() < n.size())
        n = trimEnds(firstChars(n, kMaxFolderChars), ". ");
    if (n.find_first_not_of('.') == std::string::npos) return "";
    if (core::IsDeviceName(n)) return "";
    return n;
}

std::string shortcutFileName(std::string_view label) {
    return core::TrimSpace(blankUnsafe(label)) + ".lnk";
}

// Expects a decoded name with "/" separators. AppxManifest.xml is not in the list, so an install
// does write it.
bool isPackagingMeta(std::string_view name) {
    std::string lower = core::ToLower(name);
    return lower == "[content_types].xml" || lower == "appxblockmap.xml" ||
           lower == "appxsignature.p7x" || lower.starts_with("appxmetadata/");
}

std::string percentEncodeSegment(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            // A blank is 0x20, so the two halves 2 and 0 give "%20". A "%" is not in the plain set
            // and becomes "%25".
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string percentDecodeEntry(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            out.push_back(name[i]);
            continue;
        }
        // Both digits must lie within the name: in "a%2" the "%" is at 1, and 1 + 2 reaches the
        // size 3. Returning name drops what was decoded so far, so the result is never half
        // decoded.
        if (i + 2 >= name.size()) return std::string(name);
        int hi = hexValue(name[i + 1]);
        int lo = hexValue(name[i + 2]);
        if (hi < 0 || lo < 0) return std::string(name);
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Passes over the digits, so a decoded byte is not decoded again: "%2541" becomes "%41",
        // not "A".
        i += 2;
    }
    return out;
}

std::optional<std::string> entryRelPath(std::string_view name) {
    // Windows takes both slashes as separators, so they are made one kind before splitting:
    // "img\..\a.png" is cleaned to "a.png".
    auto elements = cleanElements(core::ReplaceAll(name, "\\", "/"));
    if (elements.empty()) return std::nullopt;
    for (const auto& e : elements) {
        // One refused element refuses the whole name: "C:/x" fails on "C:".
        if (!safeElement(e)) return std::nullopt;
    }
    return core::Join(elements, "\\");
}

}  // namespace modules
