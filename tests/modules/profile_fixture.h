// A user profile and system drive made of fixture folders: every folder
// variable the platform layer reads points into one temporary folder, and
// the seam answers what Wine cannot (administrator rights, the Downloads
// known folder, the Recycle Bin's size, creation times).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/modules.h"
#include "platform/filetimes.h"
#include "platform/seam.h"
#include "testutil.h"

namespace junktest {

// Takes fractions: the period of 86400 seconds makes the unit one day, so 0.5 is twelve hours ago,
// and a negative number gives a time in the future. The cast cuts the result to whole ticks of
// core::Time.
inline core::Time daysAgo(double days) {
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<core::Time::duration>(
               std::chrono::duration<double, std::ratio<86400>>(days));
}

// Owns the folder tree, the environment overrides and the installed seam, so code under test has
// to run while the object lives. The seam is one for the whole process: a second FakeProfile
// replaces the first one's.
class FakeProfile {
  public:
    // Members are initialised in the order of their declaration, not of this list. The path
    // strings are declared last in the class because each of them calls dir_, which must exist by
    // then.
    FakeProfile()
        : home(dir_.MakeDir("Users\\jo")),
          local(dir_.MakeDir("Users\\jo\\AppData\\Local")),
          roaming(dir_.MakeDir("Users\\jo\\AppData\\Roaming")),
          programData(dir_.MakeDir("ProgramData")),
          win(dir_.MakeDir("Windows")),
          temp(dir_.MakeDir("Users\\jo\\AppData\\Local\\Temp")),
          downloads(dir_.MakeDir("Users\\jo\\Downloads")),
          drive(dir_.Path()) {
        setEnv("USERPROFILE", home);
        setEnv("LOCALAPPDATA", local);
        setEnv("APPDATA", roaming);
        setEnv("ProgramData", programData);
        setEnv("WINDIR", win);
        setEnv("SystemDrive", drive);
        setEnv("TEMP", temp);
        setEnv("TMP", temp);
        setEnv("ProgramFiles(x86)", std::nullopt);
        install();
    }
    // The seam goes first. The environment overrides follow as members, and the folder tree after
    // them, since dir_ is declared before envs_.
    ~FakeProfile() { platform::SetSeamForTests(nullptr); }

    // Writes a file below the fixture (folders made on the way).
    std::string write(const std::string& path, std::string_view data = "x") const {
        // Takes a full path below the fixture and cuts off the root and its backslash: with the
        // root "C:\t", "C:\t\a.txt" becomes "a.txt". The root itself or anything shorter makes
        // substr throw.
        std::string rel = path.substr(dir_.Path().size() + 1);
        return dir_.WriteFile(rel, data);
    }
    std::string writeAged(const std::string& path, double days, std::string_view data = "x") {
        std::string p = write(path, data);
        (void)platform::SetModTime(p, daysAgo(days));
        return p;
    }
    std::string mkdir(const std::string& path) const {
        return dir_.MakeDir(path.substr(dir_.Path().size() + 1));
    }
    // Each override is kept until the fixture ends; setting a name again adds another one on top.
    void setEnv(const std::string& name, std::optional<std::string> value) {
        envs_.emplace_back(std::make_unique<testutil::ScopedEnv>(name, std::move(value)));
    }

    // Seam facts; call install() after changing them.
    bool admin = false;
    platform::Seam::RecycleBinFact bin{};
    std::optional<core::Time> windowsOldCreated;
    // The key must be spelled as core::JoinPath(folder, "") returns it, or the entry is never
    // added. A folder can get one extra entry.
    std::map<std::string, platform::FileInfo> extraEntries;  // added to a folder's listing
    std::map<std::string, uint32_t> linkTags;         // full path: listed as a link of that tag
    std::map<std::string, std::string> knownFolders;  // beside Downloads

    // The lambdas copy the fields as they are now, which is why a later change has no effect until
    // this runs again.
    void install() {
        auto seam = std::make_shared<platform::Seam>();
        seam->is_admin = [a = admin] { return a; };
        seam->known_folder =
            [d = downloads, k = knownFolders](std::string_view name) -> std::optional<std::string> {
            if (name == "Downloads") return d;
            if (auto it = k.find(std::string(name)); it != k.end()) return it->second;
            return std::nullopt;
        };
        seam->recycle_bin_info = [b = bin] { return std::optional(b); };
        if (windowsOldCreated) {
            std::string old = core::JoinPath(drive, "Windows.old");
            platform::FileInfo info;
            info.Name = "Windows.old";
            info.HasAttrData = true;
            info.Attributes = platform::kAttrDirectory;
            // Turns nanoseconds since 1970 into the 100-nanosecond ticks of a Windows file time;
            // the constant is the distance from 1601 to 1970 in such ticks.
            info.CreationFiletime =
                core::UnixNanos(*windowsOldCreated) / 100 + 116444736000000000LL;
            info.ModTime = *windowsOldCreated;
            platform::SetLinkFlags(info);
            seam->lstat = [old, info](std::string_view p) -> std::optional<platform::FileInfo> {
                if (core::JoinPath(p, "") == old) return info;
                return std::nullopt;
            };
        }
        // Links are marked before the extra entries are appended, so linkTags never changes an
        // entry from extraEntries.
        seam->dir_entries = [extra = extraEntries, links = linkTags](
                                std::string_view dir, std::vector<platform::FileInfo>& entries) {
            for (auto& e : entries) {
                auto it = links.find(core::JoinPath(dir, e.Name));
                if (it == links.end()) continue;
                e.Attributes |= platform::kAttrReparsePoint;
                e.ReparseTag = it->second;
                platform::SetLinkFlags(e);
            }
            for (const auto& [folder, info] : extra) {
                if (core::JoinPath(dir, "") == folder) entries.push_back(info);
            }
        };
        platform::SetSeamForTests(seam);
    }

  private:
    testutil::TempDir dir_;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> envs_;

  public:
    const std::string home, local, roaming, programData, win, temp, downloads, drive;
};

// The holder owns the job. Calling this again with the same holder destroys the earlier job and
// leaves its reference dangling.
inline jobs::Job& newJob(std::unique_ptr<jobs::Job>& holder, const std::string& kind) {
    holder = std::make_unique<jobs::Job>("1", kind, "scan", core::SystemClock(), [] {});
    return *holder;
}

}  // namespace junktest
