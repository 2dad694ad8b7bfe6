// The deletion guard: the one gate before anything is removed, truncated,
// moved, compressed or uninstalled. It refuses drive roots, the user's and
// the system's root folders and everything that contains them (the critical
// list), whatever reaches into Windows' own locations (the sealed list, with
// the few cleanable places of the allowed list as exceptions), and the paths
// that modules protect for the run, each with a reason. The undo hold folder
// of every volume and the program's data folder are critical too, and what
// the hold keeps (held items and their records, InHold) is sealed: only the
// hold's own restore and purge get past that, through CheckHeld. A path
// that names a data stream ("C:\Windows::$INDEX_ALLOCATION") is refused
// before any rule, and a path on a share of this computer (localhost, its
// own names, "C$" and the like) is judged as the local path it stands for.
// A path is judged as written and again where it really lies on disk. A
// refusal is an error whose text the interface shows unchanged.
//
// One guard is made per run (NewGuard) and shared by every job and handler;
// all methods may be called from many threads at once.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace fsx {

class HoldPass;

struct ProtectedOverlap {
    bool overlaps = false;
    std::string reason;  // the reason of the overlapping protection
};

class Guard {
  public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Nothing when path may be touched, else the refusal.
    core::Status Check(std::string_view path) const;
    // Check for the undo hold's restore and purge, which alone may move or
    // remove what the hold keeps: every rule but the hold's seal.
    core::Status CheckHeld(std::string_view path, const HoldPass&) const;
    // Protects path and the target of a link at it for the rest of the run;
    // refusals then name the reason.
    void Protect(std::string_view path, std::string_view reason);
    // Guards a folder (and a link's target) like the user's own folders;
    // ignored unless path is absolute.
    void AddCritical(std::string_view path);
    // Whether a protected path lies within path or path within it.
    ProtectedOverlap IsProtectedTree(std::string_view path) const;
    // A copy of the protections: path key to reason.
    std::map<std::string, std::string> Protected() const;

  private:
    friend std::shared_ptr<Guard> NewGuard();
    Guard(std::vector<std::string> critical, std::vector<std::string> sealed,
          std::vector<std::string> allowed);

    // The rules on one path, as written; sealHold refuses what the hold keeps.
    core::Status check(std::string_view path, bool sealHold) const;
    // check on where path really lies; refusals that cannot place it name given.
    core::Status checkFinal(std::string_view path, std::string_view given, bool sealHold) const;
    core::Status checkAll(std::string_view path, bool sealHold) const;

    mutable std::shared_mutex mu_;
    std::map<std::string, std::string> protected_;
    std::vector<std::string> critical_;
    std::vector<std::string> sealed_;
    std::vector<std::string> allowed_;
};

// Whether path lies in the undo hold: at or inside a "Velmarind Undo"
// folder, or in the data folder's "undo" records or its "hold" folder.
// Without the records and the held items a batch can be neither put back
// nor purged, so the guard refuses these places to everyone but the hold's
// own restore and purge, and the finders never list them.
bool InHold(std::string_view path);

// Builds the guard's lists from the platform's folders as they are now.
std::shared_ptr<Guard> NewGuard();

// The list followed by the link target of each entry whose target differs
// from it (every link on the way followed).
std::vector<std::string> withTargets(const std::vector<std::string>& list);

}  // namespace fsx
