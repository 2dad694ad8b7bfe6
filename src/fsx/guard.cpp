#include "fsx/guard.h"

#include <mutex>

#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "platform/filefacts.h"
#include "platform/paths.h"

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
    if (key == "\\") return true;
    const std::string vol = core::VolumeName(key);
    if (key == Norm(vol + "\\")) return true;
    // A share root written without its trailing separator is a root as well.
    std::string_view trimmed = key;
    while (!trimmed.empty() && trimmed.back() == '\\') trimmed.remove_suffix(1);
    return vol.size() > 2 && trimmed == vol;
}

core::Error refuse(std::string text) {
    return core::Error::New(std::move(text));
}

}  // namespace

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
        if (std::string moved = platform::KnownFolder(name); !moved.empty())
            critical.push_back(moved);
    }
    for (auto& root : platform::OneDriveRoots()) critical.push_back(std::move(root));
    for (auto& profile : platform::UserProfiles()) critical.push_back(std::move(profile));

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
    return std::shared_ptr<Guard>(
        new Guard(withTargets(critical), withTargets(sealed), std::move(allowed)));
}

core::Status Guard::check(std::string_view path) const {
    const std::string given(path);
    // A prefix such as "\\?\" in front of a drive-relative or device text
    // ("\\?\C:", "\\?\GLOBALROOT\...") leaves nothing that the key could
    // place: it would be resolved against the current folder.
    if (path.empty() || !isAbsolute(path) || path.find('\0') != std::string_view::npos ||
        !isAbsolute(winFixups(path))) {
        return core::Fail(refuse("refusing relative path " + core::Quote(path)));
    }
    const std::string key = Norm(path);
    if (isDriveRoot(key)) return core::Fail(refuse("refusing to remove a drive root: " + given));
    {
        std::shared_lock lock(mu_);
        for (const auto& entry : critical_) {
            const std::string entry_key = Norm(entry);
            if (entry_key == key) {
                return core::Fail(refuse("refusing to remove a system/user root folder: " + given));
            }
            if (keyWithin(entry_key, key)) {
                return core::Fail(
                    refuse("refusing: " + given + " contains the protected folder " + entry));
            }
        }
        for (const auto& entry : sealed_) {
            const std::string entry_key = Norm(entry);
            if (!keyWithin(key, entry_key) && !keyWithin(entry_key, key)) continue;
            bool excepted = false;
            for (const auto& allowed : allowed_) {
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
    if (auto overlap = IsProtectedTree(key); overlap.overlaps) {
        return core::Fail(refuse("refusing: " + given + " overlaps a protected location (" +
                                 overlap.reason + ")"));
    }
    return core::Ok();
}

core::Status Guard::Check(std::string_view path) const {
    if (auto st = check(path); !st) return st;
    // Judge the path where it really lies: links on the way followed, a link
    // at the path itself judged where it stands.
    auto final = platform::CanonicalPath(path);
    if (!final) {
        return core::Fail(
            refuse("refusing: couldn't confirm where " + std::string(path) + " really is on disk"));
    }
    if (final->empty() || Norm(*final) == Norm(path)) return core::Ok();
    return check(*final);
}

void Guard::Protect(std::string_view path, std::string_view reason) {
    std::unique_lock lock(mu_);
    for (const auto& p : withTargets({std::string(path)}))
        protected_[Norm(p)] = std::string(reason);
}

void Guard::AddCritical(std::string_view path) {
    if (path.empty() || !isAbsolute(path)) return;
    std::unique_lock lock(mu_);
    for (auto& p : withTargets({std::string(path)})) critical_.push_back(std::move(p));
}

ProtectedOverlap Guard::IsProtectedTree(std::string_view path) const {
    const std::string key = Norm(path);
    std::shared_lock lock(mu_);
    for (const auto& [protected_key, reason] : protected_) {
        if (keyWithin(protected_key, key) || keyWithin(key, protected_key)) return {true, reason};
    }
    return {};
}

std::map<std::string, std::string> Guard::Protected() const {
    std::shared_lock lock(mu_);
    return protected_;
}

}  // namespace fsx
