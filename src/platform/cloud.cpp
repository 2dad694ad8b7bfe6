/*
 * Builds the list of OneDrive folders and reads or changes the cloud attributes of single files.
 * Folder candidates from the registry and then from environment variables pass through one
 * collector, which drops blanks, repeats and paths that are not existing folders. The first source
 * to name a folder therefore decides its label. File state comes from a record already read, while
 * freeing space rewrites the attributes on disk.
 */
#include "platform/cloud.h"

#include "platform/win.h"

#include <set>

#include "core/text.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kAccountsKey = "Software\\Microsoft\\OneDrive\\Accounts";
constexpr DWORD kAttrUnpinned = 0x100000;

bool isFolder(std::string_view path) {
    auto wpath = u16(path);
    if (!wpath) return false;
    DWORD attrs = GetFileAttributesW(wpath->c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

class rootList {
  public:
    void add(std::string label, std::string_view folder) {
        std::string path = core::TrimSpace(folder);
        if (path.empty()) return;
        // Compared by key but stored as configured, so "C:\Data\" and "c:\data" make one entry
        // with the first spelling.
        std::string key = cloudRootKey(path);
        if (seen_.contains(key) || !isFolder(path)) return;
        seen_.insert(std::move(key));
        roots_.push_back(CloudRoot{std::move(label), std::move(path)});
    }
    // Moves the list out, so call it once, after the last add.
    std::vector<CloudRoot> take() { return std::move(roots_); }

  private:
    std::set<std::string> seen_;
    std::vector<CloudRoot> roots_;
};

}  // namespace

std::string cloudRootKey(std::string_view p) {
    std::string s = core::TrimSpace(p);
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    // The key is for comparison only: "C:\" becomes "c:", which no longer names the root folder.
    return core::ToLower(s);
}

std::vector<CloudRoot> CloudRoots() {
    rootList list;
    if (auto accounts = RegSubKeys("HKCU", kAccountsKey, kViewDefault)) {
        for (const auto& name : *accounts) {
            std::string key = std::string(kAccountsKey) + "\\" + name;
            auto folder = RegString("HKCU", key, "UserFolder", kViewDefault);
            if (!folder) continue;
            std::string label;
            if (core::EqualFold(name, "Personal")) {
                label = "OneDrive \u2013 Personal";
            } else {
                auto display = RegString("HKCU", key, "DisplayName", kViewDefault);
                // A missing or empty DisplayName falls back to "Work".
                label = "OneDrive \u2013 " + (display && !display->empty() ? *display : "Work");
            }
            list.add(std::move(label), *folder);
        }
    }
    // An unset variable arrives as empty text, which add ignores.
    list.add("OneDrive \u2013 Work", envOr("OneDriveCommercial", ""));
    list.add("OneDrive \u2013 Personal", envOr("OneDriveConsumer", ""));
    list.add("OneDrive \u2013 Personal", envOr("OneDrive", ""));
    return list.take();
}

CloudState CloudFileState(std::string_view, const FileInfo* info) {
    if (!info || !info->HasAttrData) return {};
    auto [local, pinned] = CloudFlags(info->Attributes);
    return CloudState{local, pinned};
}

core::Status FreeUpSpace(std::string_view path) {
    if (auto seam = ActiveSeam(); seam && seam->free_up_space) {
        // An empty answer from the seam falls through to the real call.
        if (auto st = seam->free_up_space(path)) return *st;
    }
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    DWORD attrs = GetFileAttributesW(wpath->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        return core::Fail(core::Error::Wrap("could not read the file", LastError()));
    }
    // Pinned is cleared as unpinned is set, since the two contradict each other; the other bits
    // stay, so 0x20 becomes 0x100020.
    DWORD updated = (attrs & ~static_cast<DWORD>(kAttrPinned)) | kAttrUnpinned;
    if (!SetFileAttributesW(wpath->c_str(), updated)) {
        return core::Fail(core::Error::Wrap("Windows would not free this file", LastError()));
    }
    return core::Ok();
}

}  // namespace platform
