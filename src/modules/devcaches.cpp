// The module "devcaches": tool cache targets measured in order, emulator
// user data listed as protected, and the artefact walk of the project roots.
#include "modules/devcaches.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/devservers.h"
#include "modules/registry.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace modules {

namespace {

constexpr std::string_view kDot = " \u00b7 ";
// Items from the project walk must be strictly larger than this: a build folder of exactly
// 1,048,576 bytes is left out, one byte more is listed. Tool caches have no such floor and need
// only be non-empty.
constexpr int64_t kArtifactFloor = 1024 * 1024;
// How much of a project file sdkStyleProject reads; an opening tag that starts or runs past this
// many bytes goes unseen.
constexpr size_t kProjectHeadBytes = 2048;
constexpr const char* kAVD = "Android emulator (AVD)";
constexpr const char* kGradle = "Gradle";
constexpr const char* kPackages = "Package managers";
constexpr const char* kBuildOutput = "Build output; rebuilt on next build";

// A candidate path, not yet known to exist: toolTargets fills these in blindly and measureTargets
// drops the absent ones. The brace initialisers rely on the field order, and one that stops early
// leaves the remaining flags false.
struct cacheTarget {
    std::string cat;
    std::string title;
    std::string path;
    std::string note;
    // Decides two things in the item: whether it starts ticked, and whether its risk is "safe" or
    // "review".
    bool selected = false;
    bool contentsOnly = false;
};

const std::array<const char*, 2> avdVolatileFiles{"cache.img", "cache.img.qcow2"};

// A build artefact rule: the folder names it applies to, what the parent
// must contain, and what the item says.
struct artifactRule {
    // Must be lower case, since matchArtifact compares them with the lowered folder name.
    std::vector<std::string> names;
    std::vector<std::string> parentHas;  // empty: an SDK-style project
    std::string cat;
    std::string note;
    bool selected = false;
};

// The order matters, as the first rule that holds wins. A "bin" beside an SDK-style .csproj takes
// the first bin/obj rule and is preselected; beside an older .csproj that rule fails and the next
// one lists it unticked with a warning. Swapped, the *.csproj pattern would catch both kinds and
// nothing would be preselected.
const std::vector<artifactRule>& artifactRules() {
    static const std::vector<artifactRule> rules{
        {{".vs"},
         {"*.sln", "*.slnx", "*.csproj", "*.vcxproj"},
         "Visual Studio .vs",
         "IntelliSense DB & per-user state; recreated by Visual Studio",
         true},
        {{"bin", "obj"}, {}, ".NET bin / obj", kBuildOutput, true},
        {{"bin", "obj"},
         {"*.csproj", "*.vbproj", "*.fsproj", "*.vcxproj"},
         ".NET bin / obj",
         "Older project format \u2014 this folder may hold files that aren't build output. "
         "Check before removing.",
         false},
        {{".gradle"},
         {"settings.gradle", "settings.gradle.kts", "build.gradle", "build.gradle.kts"},
         "Project .gradle",
         "Per-project Gradle state; recreated on build",
         true},
        {{"build"},
         {"build.gradle", "build.gradle.kts"},
         "Gradle / Android build",
         kBuildOutput,
         true},
        {{".next"}, {"package.json"}, "Next.js build cache", "Rebuilt on next build", true},
        {{"target"}, {"Cargo.toml", "pom.xml"}, "Rust / Maven target", kBuildOutput, false},
        {{"node_modules"},
         {"package.json"},
         "node_modules (dependency trees)",
         "Reinstall with npm/yarn/pnpm install",
         false},
    };
    // The list is built once and lives until exit, so the pointers matchArtifact hands out stay
    // valid.
    return rules;
}

// Finds the rule for a folder from its own name and what lies beside it; null when none holds. The
// name is tested first, so the parent is searched on disk only for the few names in the table.
const artifactRule* matchArtifact(const std::string& lowerName, const std::string& parent) {
    for (const auto& rule : artifactRules()) {
        if (std::find(rule.names.begin(), rule.names.end(), lowerName) == rule.names.end()) {
            continue;
        }
        // An empty parentHas is not "no condition": it asks for a project file in the SDK format.
        bool holds =
            rule.parentHas.empty() ? sdkStyleProject(parent) : hasAny(parent, rule.parentHas);
        if (holds) return &rule;
    }
    return nullptr;
}

std::vector<std::string> avdFolders() {
    return glob(core::JoinPath(avdHome(), "*.avd"));
}

// Cuts the last four characters unchecked, so the folder must come from avdFolders, whose pattern
// guarantees the ending: "Pixel.avd" gives "Pixel".
std::string avdName(const std::string& folder) {
    std::string base = core::BaseName(folder);
    return base.substr(0, base.size() - std::string_view(".avd").size());
}

// Lists candidates without looking whether the fixed ones exist. Order counts: when two entries
// lead to the same path, measureTargets keeps the earlier one with its title and its preselection.
std::vector<cacheTarget> toolTargets() {
    const std::string local = platform::LocalAppData();
    const std::string roaming = platform::RoamingAppData();
    const std::string home = platform::Home();
    const std::string android = androidHome();
    const std::string gradle = gradleHome();
    auto at = [](const std::string& base, const char* rel) { return core::JoinPath(base, rel); };

    std::vector<cacheTarget> targets;
    for (const auto& avd : avdFolders()) {
        const std::string name = avdName(avd);
        targets.push_back(
            {kAVD, name + " \u00b7 quickboot snapshots", at(avd, "snapshots"),
             "Quickboot snapshots; the emulator cold-boots once. userdata-qemu.img is preserved.",
             true});
        for (const char* f : avdVolatileFiles) {
            targets.push_back({kAVD, name + std::string(kDot) + f, at(avd, f),
                               "Volatile /cache partition, recreated on boot", true});
        }
    }
    std::vector<cacheTarget> fixed{
        {kAVD, "Android SDK cache", at(android, "cache"), "", true},
        {kGradle, "Gradle caches", at(gradle, "caches"), "Dependencies re-download on next build",
         true},
        {kGradle, "Gradle daemon logs & registry", at(gradle, "daemon"),
         "Running daemons keep their files locked; those are skipped", true},
        {kGradle, "Old Gradle distributions (wrapper)", at(gradle, "wrapper\\dists"),
         "Re-downloaded by gradlew when needed", false},
        {kPackages, "npm cache", at(local, "npm-cache"), "", true},
        {kPackages, "npm cache (legacy)", at(roaming, "npm-cache"), "", true},
        {kPackages, "Yarn cache", at(local, "Yarn\\Cache"), "", true},
        {kPackages, "Yarn Berry cache", at(local, "Yarn\\Berry\\cache"), "", true},
        {kPackages, "pip cache", at(local, "pip\\cache"), "", true},
        {kPackages, "NuGet HTTP cache", at(local, "NuGet\\v3-cache"), "", false},
        {kPackages, "NuGet plugins cache", at(local, "NuGet\\plugins-cache"), "", false},
        {kPackages, "Composer cache", at(local, "Composer"), "", false},
        {kPackages, "Go build cache", at(local, "go-build"), "", false},
        {kPackages, "Cargo registry cache", at(home, ".cargo\\registry\\cache"), "", false},
    };
    targets.insert(targets.end(), fixed.begin(), fixed.end());

    // Both patterns end in the caches folder itself, so the title is taken from the folder above:
    // JetBrains\Rider\caches becomes "Rider caches".
    std::vector<std::string> ides = glob(at(local, "Google\\AndroidStudio*\\caches"));
    for (auto& m : glob(at(local, "JetBrains\\*\\caches"))) ides.push_back(std::move(m));
    for (const auto& match : ides) {
        targets.push_back({"IDE caches", core::BaseName(core::DirName(match)) + " caches", match,
                           "IDE index caches; rebuilt on next launch (close the IDE first)",
                           false});
    }
    return targets;
}

// Fills the fields that all three passes share; risk, note, actions and size are left to the
// caller. The extra text goes into the ID along with the path, and each pass hands in its own:
// empty, "protected" or "artifact".
Item devItem(const std::string& cat, const std::string& title, const std::string& path,
             std::string_view extra) {
    Item it;
    it.ID = ItemID(kDevCachesModule, path, extra);
    it.Module = kDevCachesModule;
    it.Category = cat;
    it.Title = title;
    it.Path = path;
    return it;
}

// Fails only on cancellation. A target that is missing, empty or cannot be sized is passed over
// silently.
core::Status measureTargets(const core::Context& ctx, jobs::Job& job, Report& report) {
    std::set<std::string> seen;
    for (const auto& t : toolTargets()) {
        if (auto err = ctx.Err()) return std::unexpected(*err);
        // Compared in normalised form, so that two settings naming one folder don't list and count
        // it twice.
        std::string key = fsx::Norm(t.path);
        if (seen.contains(key) || !platform::Lstat(t.path)) continue;
        seen.insert(key);
        // A second barrier behind the target list: emulator user data is not offered even if a
        // path to it gets in.
        if (IsAVDProtected(core::BaseName(t.path))) continue;
        Item it = devItem(t.cat, t.title, t.path, "");
        it.Note = t.note;
        it.Risk = t.selected ? kRiskSafe : kRiskReview;
        it.Selected = t.selected;
        it.ContentsOnly = t.contentsOnly;
        it.Actions = {"delete"};
        job.Prog.SetCurrent(t.path);
        // sizeItem refuses links, so a cache folder that is itself a junction is not listed.
        if (sizeItem(ctx, &job, it) && it.Size > 0) report.Items.push_back(std::move(it));
    }
    return core::Ok();
}

// Shows the user what stays. These items go to the report's protected list and carry no action.
void listPreserved(const core::Context& ctx, Report& report) {
    for (const auto& avd : avdFolders()) {
        auto entries = platform::ReadDir(avd);
        if (!entries) continue;
        std::sort(entries->begin(), entries->end(),
                  [](const auto& a, const auto& b) { return a.Name < b.Name; });
        for (const auto& e : *entries) {
            // Plain files only, in any letter case: userdata-qemu.img matches, a folder of that
            // name does not.
            if (e.IsDir || !core::ToLower(e.Name).starts_with("userdata")) continue;
            std::string path = core::JoinPath(avd, e.Name);
            Item it = devItem("Preserved", core::BaseName(avd) + std::string(kDot) + e.Name, path,
                              "protected");
            it.Risk = kRiskProtected;
            it.Note = "Emulator apps & data \u2014 never deleted";
            (void)sizeItem(ctx, nullptr, it);
            // Listed even when sizing failed, since its presence matters more here than its size.
            report.Protected.push_back(std::move(it));
        }
    }
}

// Unlike the cache pass, this one stops at the first root whose walk fails and passes the error
// up.
core::Status scanProjects(const core::Context& ctx, jobs::Job& job, const Env& env,
                          Report& report) {
    fsx::WalkOptions opts;
    opts.MaxDepth = 8;
    opts.SkipNames = {".git", "$recycle.bin"};
    opts.Progress = &job.Prog;
    auto visit = [&](const fsx::Entry& e) {
        if (!e.IsDir) return false;
        // The guard is optional; without one, no folder is left out here for being protected.
        if (env.Guard && env.Guard->IsProtectedTree(e.Path).overlaps) return true;
        const std::string parent = core::DirName(e.Path);
        const artifactRule* rule = matchArtifact(core::ToLower(e.Name), parent);
        if (!rule) return false;
        Item it = devItem(rule->cat, core::BaseName(parent) + "\\" + e.Name, e.Path, "artifact");
        it.Note = rule->note;
        it.Risk = rule->selected ? kRiskSafe : kRiskReview;
        it.Selected = rule->selected;
        it.Actions = {"delete"};
        job.Prog.SetCurrent(e.Path);
        // Sized without the job, so these files don't add to its progress counts.
        if (sizeItem(ctx, nullptr, it) && it.Size > kArtifactFloor) {
            report.Items.push_back(std::move(it));
        }
        // Also the answer for a match that was too small or couldn't be sized: the folder is dealt
        // with, though not listed.
        return true;
    };
    static const std::vector<std::string> none;
    // Roots not set at all count as an empty list.
    auto kept = dedupeRoots(ctx, env.Settings.ProjectRoots.value_or(none));
    if (!kept) return core::Fail(kept.error());
    for (const auto& root : *kept) {
        if (auto st = fsx::Walk(ctx, root, opts, visit); !st) return st;
    }
    return core::Ok();
}

// Only informs: no item is dropped or unticked because of a running program. Each row adds its
// text at most once, however many of its processes are found.
void processWarnings(const Env& env, Report& report) {
    struct warning {
        std::vector<std::string> names;
        const char* text;
    };
    static const std::vector<warning> table{
        {{"studio64.exe", "qemu-system-x86_64.exe", "emulator.exe", "qemu-system-aarch64.exe"},
         "Android Studio or an emulator is running \u2014 close it first for a complete cleanup "
         "(locked files are skipped)."},
        {{"devenv.exe", "rider64.exe"},
         "Visual Studio / Rider is running \u2014 .vs and bin/obj of open solutions may be "
         "locked."},
        {{"java.exe", "javaw.exe"},
         "Java processes are running (possibly Gradle daemons). Their files are skipped; run "
         "`gradlew --stop` for a full cleanup."},
    };
    for (const auto& w : table) {
        if (!platform::ProcessRunning(env.Procs, w.names).empty()) {
            report.Warnings.push_back(w.text);
        }
    }
}

}  // namespace

std::string androidHome() {
    return platform::envOr("ANDROID_USER_HOME", core::JoinPath(platform::Home(), ".android"));
}

// Falls back in two steps: without ANDROID_AVD_HOME the folder sits under androidHome, so
// ANDROID_USER_HOME set to D:\android gives D:\android\avd.
std::string avdHome() {
    return platform::envOr("ANDROID_AVD_HOME", core::JoinPath(androidHome(), "avd"));
}

std::string gradleHome() {
    return platform::envOr("GRADLE_USER_HOME", core::JoinPath(platform::Home(), ".gradle"));
}

// One matching project file is enough, even beside older ones. The text must match exactly, case
// and spacing included; a project that writes its tag otherwise counts as older and its output is
// listed unticked.
bool sdkStyleProject(std::string_view folder) {
    for (const char* pattern : {"*.csproj", "*.fsproj", "*.vbproj"}) {
        for (const auto& file : glob(core::JoinPath(folder, pattern))) {
            std::ifstream in(core::PathFromUtf8(file), std::ios::binary);
            // An unreadable project file is no evidence either way, so the next one is tried.
            if (!in) continue;
            std::string head(kProjectHeadBytes, '\0');
            in.read(head.data(), static_cast<std::streamsize>(head.size()));
            // A file shorter than the buffer ends the read early; trimming to the bytes received
            // keeps the zero padding out of the search.
            head.resize(static_cast<size_t>(in.gcount()));
            if (head.find("<Project Sdk=") != std::string::npos) return true;
        }
    }
    return false;
}

// An error from either measuring pass discards the whole report, including what was already found.
// Finish comes last, once the items, protected entries and warnings are all in.
core::Result<Report> ScanDevCaches(const core::Context& ctx, jobs::Job& job, const Env& env) {
    Report report;
    report.Module = kDevCachesModule;

    job.SetPhase("Measuring tool caches");
    if (auto st = measureTargets(ctx, job, report); !st) return std::unexpected(st.error());
    listPreserved(ctx, report);

    job.SetPhase("Scanning projects for build artifacts");
    if (auto st = scanProjects(ctx, job, env, report); !st) return std::unexpected(st.error());

    processWarnings(env, report);
    report.Finish();
    return report;
}

namespace {

// Registration happens as a side effect of initialising this constant at program start; nothing
// else reads it.
const bool registered = RegisterModule({
    .ID = std::string(kDevCachesModule),
    .Title = "Build & emulator caches",
    .Scan = ScanDevCaches,
    .Check = [](const Item& item) -> core::Status {
        // Goes by the last part of the path alone, the same test measureTargets applies, so it
        // holds for whatever item is handed in and not just for those this scan listed.
        if (IsAVDProtected(core::BaseName(item.Path))) {
            return core::Fail("refusing: emulator user data is always preserved");
        }
        return core::Ok();
    },
});

}  // namespace

}  // namespace modules
