/*
 * Decides whether a path may be removed and returns a refusal with its reason when it may not.
 * Check and CheckHeld both lead to checkAll, which judges the path as given, then the place it
 * resolves to, then the resolved place of a local share's folder, with the same check each time.
 * That check compares normalised keys with the critical, sealed and protected folders and the undo
 * hold. Protect and AddCritical extend the lists later, so mu_ is held shared for reading and
 * exclusively for changes.
 */
#include "fsx/guard.h"

#include <mutex>
#include <optional>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/undo.h"
#include "platform/filefacts.h"
#include "platform/paths.h"
#include "platform/remove.h"

namespace fsx {

namespace {

bool isDriveLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A drive letter, a colon and a separator, or two leading separators.
bool isAbsolute(std::string_view p) {
    if (p.size() >= 3 && isDriveLetter(p[0]) && p[1] == ':' && core::IsPathSeparator(p[2]))
        return true;
    return p.size() >= 2 && core::IsPathSeparator(p[0]) && core::IsPathSeparator(p[1]);
}

bool isDriveRoot(const std::string& key) {
    // A lone separator stands for the root of the current drive.
    if (key == "\\") return true;
    const std::string vol = core::VolumeName(key);
    if (key == Norm(vol + "\\")) return true;
    // A share root written without its trailing separator is a root as well.
    std::string_view trimmed = key;
    while (!trimmed.empty() && trimmed.back() == '\\') trimmed.remove_suffix(1);
    // The length keeps this to share names, as a drive's volume name such as "C:" has just two
    // characters.
    return vol.size() > 2 && trimmed == vol;
}

core::Error refuse(std::string text) {
    return core::Error::New(std::move(text));
}

// A ':' after the drive designator, or after the server's name of a share
// path, names a data stream of a file or folder (the index of C:\Windows is
// "C:\Windows::$INDEX_ALLOCATION").
bool hasStreamPart(std::string_view fixed) {
    // Starts behind the drive's own colon: "C:\a" has no other, while "C:\a:b" has one at index 4.
    // For a share the search starts after the server, whose name may itself be an IPv6 address
    // with colons.
    size_t from = 2;
    if (fixed.starts_with("\\\\")) {
        from = fixed.find('\\', 2);
        if (from == std::string_view::npos) return false;
    }
    return fixed.find(':', from) != std::string_view::npos;
}

// Takes the whole 127 block, since all of it loops back. A host name that merely begins that way
// fails on its letters.
bool isLoopbackV4(std::string_view host) {
    if (!host.starts_with("127.")) return false;
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Whether a share's server is this computer, in any of its spellings.
bool isThisComputer(std::string_view host) {
    const std::string h = core::ToLower(host);
    for (const char* name : {"localhost", "::1", "0:0:0:0:0:0:0:1", "[::1]", "--1.ipv6-literal.net",
                             "0--1.ipv6-literal.net"}) {
        if (h == name) return true;
    }
    if (isLoopbackV4(h)) return true;
    for (const auto& name : platform::ComputerNames()) {
        std::string_view own = name;
        while (own.ends_with('.')) own.remove_suffix(1);
        // An empty name is skipped, so it can't match a share path with an empty server part.
        if (!own.empty() && core::EqualFold(own, h)) return true;
    }
    return false;
}

// The local path that a path on a share of this computer stands for
// (\\localhost\C$\Windows is C:\Windows), the fixed-up path itself for
// any other path, or nothing when the share's folder cannot be told.
std::optional<std::string> localForm(const std::string& fixed) {
    if (!fixed.starts_with("\\\\")) return fixed;
    size_t hostEnd = fixed.find('\\', 2);
    if (hostEnd == std::string::npos) return fixed;
    if (!isThisComputer(std::string_view(fixed).substr(2, hostEnd - 2))) return fixed;
    size_t shareEnd = fixed.find('\\', hostEnd + 1);
    // For \\localhost\C$\Windows\Temp the share is "C$" and the rest "Windows\Temp"; the folder
    // becomes "C:\" and the result C:\Windows\Temp.
    std::string share = fixed.substr(
        hostEnd + 1, shareEnd == std::string::npos ? std::string::npos : shareEnd - hostEnd - 1);
    std::string rest = shareEnd == std::string::npos ? "" : fixed.substr(shareEnd + 1);
    if (share.empty()) return fixed;
    std::string folder;
    if (share.size() == 2 && isDriveLetter(share[0]) && share[1] == '$') {
        folder = share.substr(0, 1) + ":\\";
    } else if (core::EqualFold(share, "ADMIN$")) {
        folder = platform::WinDir();
    } else {
        folder = platform::LocalSharePath(share);
    }
    // No answer differs from the unchanged path returned above: check refuses on it, whereas a
    // path on another computer goes on to be judged as it stands.
    if (folder.empty() || !isAbsolute(folder)) return std::nullopt;
    return rest.empty() ? folder : core::JoinPath(folder, rest);
}

// Whether key is the undo hold folder at the root of its volume.
bool isHoldFolder(const std::string& judged, const std::string& key) {
    const std::string root = platform::VolumeRoot(judged);
    if (root.empty()) return false;
    return key == Norm(core::JoinPath(root, kHoldFolderName));
}

}  // namespace

bool InHold(std::string_view path) {
    if (IsHoldPath(path)) return true;
    const std::string key = Norm(path);
    if (IsHoldPath(key)) return true;
    const std::string data = platform::AppDirPath();
    // Without a data folder the joined paths would no longer name places inside it, so there is
    // nothing to compare with.
    if (data.empty()) return false;
    return keyWithin(key, Norm(core::JoinPath(data, "undo"))) ||
           keyWithin(key, Norm(core::JoinPath(data, "hold")));
}

// Adds to each entry the place it resolves to when that has another key, and keeps the entry
// itself, so a folder is covered under both its link and its real path. An entry that can't be
// resolved stays alone.
std::vector<std::string> withTargets(const std::vector<std::string>& list) {
    std::vector<std::string> out = list;
    for (const auto& entry : list) {
        auto target = platform::ResolvedPath(entry);
        if (target && !target->empty() && Norm(*target) != Norm(entry)) out.push_back(*target);
    }
    return out;
}

Guard::Guard(std::vector<std::string> critical, std::vector<std::string> sealed,
             std::vector<std::string> allowed)
    : critical_(std::move(critical)), sealed_(std::move(sealed)), allowed_(std::move(allowed)) {}

std::shared_ptr<Guard> NewGuard() {
    using core::JoinPath;
    const std::string home = platform::Home();
    const std::string local = platform::LocalAppData();
    const std::string roaming = platform::RoamingAppData();
    const std::string data = platform::ProgramData();
    const std::string sys = platform::SystemDrive();
    const std::string win = platform::WinDir();

    // Critical folders are refused themselves, as is any folder that contains one, but what lies
    // inside them may pass. That is why subfolders such as "Microsoft" need entries of their own.
    std::vector<std::string> critical = {
        home,
        local,
        roaming,
        data,
        JoinPath(home, "OneDrive"),
        JoinPath(home, ".android"),
        JoinPath(home, ".gradle"),
        JoinPath(sys, "Users"),
        JoinPath(sys, "Program Files"),
        JoinPath(sys, "Program Files (x86)"),
        JoinPath(local, "Microsoft"),
        JoinPath(roaming, "Microsoft"),
        JoinPath(data, "Microsoft"),
        JoinPath(local, "Packages"),
        JoinPath(local, "Programs"),
        JoinPath({sys, "Program Files", "Common Files"}),
        JoinPath({sys, "Program Files (x86)", "Common Files"}),
        JoinPath({sys, "Program Files", "Microsoft Office"}),
        JoinPath({sys, "Program Files (x86)", "Microsoft Office"}),
        JoinPath({sys, "Program Files", "WindowsApps"}),
    };
    for (const char* name : {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"}) {
        critical.push_back(JoinPath(home, name));
        // A user can move these folders elsewhere. Both the usual place and the reported one are
        // listed.
        if (std::string moved = platform::KnownFolder(name); !moved.empty())
            critical.push_back(moved);
    }
    for (auto& root : platform::OneDriveRoots()) critical.push_back(std::move(root));
    // The data folder keeps the undo records: without them nothing held can
    // be put back.
    const std::string appData = platform::AppDirPath();
    critical.push_back(appData);
    critical.push_back(JoinPath(appData, "undo"));
    for (auto& profile : platform::UserProfiles()) critical.push_back(std::move(profile));

    // Sealed folders are stricter than critical ones: everything inside them is refused too,
    // unless it falls under one of the exceptions below.
    std::vector<std::string> sealed = {
        win,
        JoinPath(sys, "System Volume Information"),
        JoinPath(sys, "$Recycle.Bin"),
        JoinPath(sys, "Recovery"),
        JoinPath(sys, "Boot"),
    };
    std::vector<std::string> allowed = {
        JoinPath(win, "Temp"),
        JoinPath({win, "SoftwareDistribution", "Download"}),
        JoinPath({win, "ServiceProfiles", "NetworkService", "AppData", "Local", "Microsoft",
                  "Windows", "DeliveryOptimization", "Cache"}),
        JoinPath({win, "Logs", "CBS"}),
        JoinPath(win, "MEMORY.DMP"),
        JoinPath(win, "Minidump"),
    };
    // The exceptions go in without their link targets, so a link standing in place of one doesn't
    // extend the exception to the folder it points to.
    return std::shared_ptr<Guard>(
        new Guard(withTargets(critical), withTargets(sealed), std::move(allowed)));
}

// The tests on the text come before Norm, because a relative path would otherwise be placed
// against the current folder and judged as something else. The first test that fails gives the
// message. sealHold is false only for CheckHeld.
core::Status Guard::check(std::string_view path, bool sealHold) const {
    const std::string given(path);
    const std::string fixed = winFixups(path);
    // A prefix such as "\\?\" in front of a drive-relative or device text
    // ("\\?\C:", "\\?\GLOBALROOT\...") leaves nothing that the key could
    // place: it would be resolved against the current folder.
    if (path.empty() || !isAbsolute(path) || path.find('\0') != std::string_view::npos ||
        !isAbsolute(fixed)) {
        return core::Fail(refuse("refusing relative path " + core::Quote(path)));
    }
    if (hasStreamPart(fixed)) {
        return core::Fail(refuse("refusing: " + given + " names a data stream"));
    }
    // A share of this computer is judged as the local path it stands for.
    const auto local = localForm(fixed);
    if (!local) {
        return core::Fail(
            refuse("refusing: couldn't confirm where " + given + " really is on disk"));
    }
    const std::string key = Norm(*local);
    if (isDriveRoot(key)) return core::Fail(refuse("refusing to remove a drive root: " + given));
    // Applies whatever sealHold says, so even a caller with a hold pass can remove only what is in
    // the hold folder, not the folder itself.
    if (isHoldFolder(*local, key)) {
        return core::Fail(refuse("refusing to remove a system/user root folder: " + given));
    }
    {
        // The block ends the shared lock before IsProtectedTree takes it again; a thread must not
        // lock a shared mutex it already holds.
        std::shared_lock lock(mu_);
        for (const auto& entry : critical_) {
            const std::string entry_key = Norm(entry);
            if (entry_key == key) {
                return core::Fail(refuse("refusing to remove a system/user root folder: " + given));
            }
            // Removing a parent would take the critical folder with it. Equality is tested first,
            // so the folder itself gets the plainer message.
            if (keyWithin(entry_key, key)) {
                return core::Fail(
                    refuse("refusing: " + given + " contains the protected folder " + entry));
            }
        }
        for (const auto& entry : sealed_) {
            const std::string entry_key = Norm(entry);
            // Overlap counts in both directions: a path inside a sealed folder, or one that holds
            // a sealed folder.
            if (!keyWithin(key, entry_key) && !keyWithin(entry_key, key)) continue;
            bool excepted = false;
            for (const auto& allowed : allowed_) {
                // The path must lie within the exception; containing it is not enough. Something
                // in Windows\Logs\CBS passes, but Windows\Logs is refused although CBS lies in it.
                if (keyWithin(key, Norm(allowed))) {
                    excepted = true;
                    break;
                }
            }
            if (!excepted) {
                return core::Fail(
                    refuse("refusing: " + given + " is inside a Windows system location"));
            }
        }
    }
    if (sealHold && InHold(key)) {
        return core::Fail(refuse("refusing: " + given + " belongs to the undo hold"));
    }
    if (auto overlap = IsProtectedTree(key); overlap.overlaps) {
        return core::Fail(refuse("refusing: " + given + " overlaps a protected location (" +
                                 overlap.reason + ")"));
    }
    return core::Ok();
}

core::Status Guard::checkFinal(std::string_view path, std::string_view given, bool sealHold) const {
    // Judge the path where it really lies: links on the way followed, a link
    // at the path itself judged where it stands.
    auto final = platform::CanonicalPath(path);
    // A path whose real place can't be told is refused rather than judged by its text alone.
    if (!final) {
        return core::Fail(refuse("refusing: couldn't confirm where " + std::string(given) +
                                 " really is on disk"));
    }
    if (final->empty() || Norm(*final) == Norm(path)) return core::Ok();
    // A second full check of the resolved path, so its refusal names that path and not the one the
    // caller gave.
    return check(*final, sealHold);
}

core::Status Guard::checkAll(std::string_view path, bool sealHold) const {
    // Runs first because the later steps rely on an absolute path that names no stream.
    if (auto st = check(path, sealHold); !st) return st;
    if (auto st = checkFinal(path, path, sealHold); !st) return st;
    // A share of this computer may resolve to a share path again; where its
    // local path really lies is judged as well.
    auto local = localForm(winFixups(path));
    // With the same key, the rounds above have already covered the local form.
    if (!local || Norm(*local) == Norm(path)) return core::Ok();
    return checkFinal(*local, path, sealHold);
}

core::Status Guard::Check(std::string_view path) const {
    return checkAll(path, true);
}

// The pass is never read; requiring one limits this call to code that can supply it. It lifts just
// the seal on the hold's contents, and all other tests of check still run.
core::Status Guard::CheckHeld(std::string_view path, const HoldPass&) const {
    return checkAll(path, false);
}

void Guard::Protect(std::string_view path, std::string_view reason) {
    std::unique_lock lock(mu_);
    // The folder and its link target are both entered. Protecting the same key again replaces its
    // reason.
    for (const auto& p : withTargets({std::string(path)}))
        protected_[Norm(p)] = std::string(reason);
}

void Guard::AddCritical(std::string_view path) {
    // A relative entry is ignored, as its key would depend on the current folder.
    if (path.empty() || !isAbsolute(path)) return;
    std::unique_lock lock(mu_);
    for (auto& p : withTargets({std::string(path)})) critical_.push_back(std::move(p));
}

ProtectedOverlap Guard::IsProtectedTree(std::string_view path) const {
    const std::string key = Norm(path);
    std::shared_lock lock(mu_);
    for (const auto& [protected_key, reason] : protected_) {
        // Protection works both ways, for paths inside the tree and for parents that contain it.
        // With several matches the first in key order gives the reason.
        if (keyWithin(protected_key, key) || keyWithin(key, protected_key)) return {true, reason};
    }
    return {};
}

// Returns a copy, so the caller can go through it without holding the lock and doesn't see later
// changes.
std::map<std::string, std::string> Guard::Protected() const {
    std::shared_lock lock(mu_);
    return protected_;
}

}  // namespace fsx
