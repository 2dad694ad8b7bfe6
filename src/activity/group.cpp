/*
 * Turns one process snapshot into a sorted list of apps, and reads a project folder out of a
 * command line. groupWith first classifies the processes one by one, then lets a helper take over
 * the class of an ancestor, and last adds its numbers to the app that holds the resulting key. The
 * order matters, since a parent may stand later in the snapshot than its child. Group and
 * projectOf only supply the real system calls; the logic is in groupWith and projectOfWith, which
 * take those calls as parameters. The name tables hold lower-case text, so names are lowered
 * before a lookup.
 */
#include "activity/group.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace activity {

namespace {

using NameSet = std::set<std::string, std::less<>>;

// Serves two rules: classify counts a process without a path as Windows when its name is here, and
// groupWith marks an app protected when a member has such a name. An explorer.exe with a path thus
// stays an app of its own, yet a protected one.
const NameSet& protectedNames() {
    static const NameSet names = {
        "system",
        "registry",
        "memory compression",
        "smss.exe",
        "csrss.exe",
        "wininit.exe",
        "winlogon.exe",
        "services.exe",
        "lsass.exe",
        "lsaiso.exe",
        "svchost.exe",
        "dwm.exe",
        "fontdrvhost.exe",
        "explorer.exe",
        "sihost.exe",
        "ctfmon.exe",
        "spoolsv.exe",
        "msmpeng.exe",
        "securityhealthservice.exe",
        "audiodg.exe",
        "taskhostw.exe",
        "runtimebroker.exe",
        "startmenuexperiencehost.exe",
        "shellexperiencehost.exe",
        "searchhost.exe",
        "textinputhost.exe",
        "systemd",
        "init",
        "kthreadd",
    };
    return names;
}

const NameSet& helperNames() {
    static const NameSet names = {
        "msedgewebview2.exe",
        "conhost.exe",
        "crashpad_handler.exe",
        "cefsharp.browsersubprocess.exe",
        "werfault.exe",
        "openconsole.exe",
        "cmd.exe",
        "powershell.exe",
        "pwsh.exe",
    };
    return names;
}

// Some names stand here only with ".exe" and some only without; IsDevName tries both forms, so one
// entry is enough.
const NameSet& devNames() {
    static const NameSet names = {
        "node.exe",
        "node",
        "python.exe",
        "pythonw.exe",
        "python",
        "python3",
        "php.exe",
        "php-cgi.exe",
        "php",
        "ruby.exe",
        "ruby",
        "java.exe",
        "javaw.exe",
        "java",
        "dotnet.exe",
        "dotnet",
        "deno.exe",
        "deno",
        "bun.exe",
        "bun",
        "httpd.exe",
        "httpd",
        "nginx.exe",
        "nginx",
        "mysqld.exe",
        "mysqld",
        "mariadbd.exe",
        "mariadbd",
        "postgres.exe",
        "postgres",
        "redis-server.exe",
        "redis-server",
        "mongod.exe",
        "mongod",
        "caddy.exe",
        "caddy",
        "hugo.exe",
        "hugo",
        "go.exe",
        "air.exe",
        "uvicorn.exe",
        "gunicorn",
        "rails",
        "ng.exe",
        "vite.exe",
    };
    return names;
}

// The key decides which app a process joins; name and kind are taken from the process that creates
// the app.
struct classified {
    std::string key, name, kind;
};

// Cannot clash with a product called "System", whose key would be "a:system".
const classified kSystem{"system", "Windows (system)", "system"};

std::string trimSuffix(std::string s, std::string_view suffix) {
    if (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
    return s;
}

// Judges a process by itself, without its parent. winPrefix must be lower case and end in a
// backslash, or "c:\windowsapps\" would pass for "c:\windows\".
classified classify(const GroupEnv& env, const std::string& winPrefix,
                    const platform::ProcInfo& p) {
    std::string ln = core::ToLower(p.Name);
    std::string lp = core::ToLower(p.Path);
    bool windows = p.PID <= 4 || (p.Path.empty() && protectedNames().contains(ln)) ||
                   (lp.starts_with(winPrefix) && ln != "explorer.exe");
    if (windows) return kSystem;
    platform::VersionInfo v = env.version ? env.version(p.Path) : platform::VersionInfo{};
    // Product name first, then the description if the product is empty or generic, then the file
    // name: "Code.exe" without a version record becomes "Code".
    std::string name =
        !v.Product.empty() && !isGenericProduct(v.Product) ? v.Product : v.Description;
    if (name.empty()) name = trimSuffix(trimSuffix(p.Name, ".exe"), ".EXE");
    return {"a:" + core::ToLower(name), name, IsDevName(ln) ? "dev" : "app"};
}

// Runes of s under the simple case folding; '\n' stays itself.
std::u32string foldedRunes(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        // One rune is stored per decoded character, so isGenericProduct counts its gaps in
        // characters, not bytes: "®" is two bytes in UTF-8 but one place here.
        out.push_back(core::FoldRune(core::DecodeRune(s, i, len)));
        i += len;
    }
    return out;
}

// Whether lit (ASCII, lower case) stands at pos of runes.
bool litAt(const std::u32string& runes, size_t pos, std::string_view lit) {
    if (pos + lit.size() > runes.size()) return false;
    for (size_t i = 0; i < lit.size(); ++i) {
        if (runes[pos + i] != core::FoldRune(static_cast<unsigned char>(lit[i]))) return false;
    }
    return true;
}

// No newline among runes[from, from + n).
bool anyRunes(const std::u32string& runes, size_t from, size_t n) {
    // Does not check the bounds; the caller must know that from + n lies within runes.
    for (size_t i = from; i < from + n; ++i) {
        if (runes[i] == U'\n') return false;
    }
    return true;
}

// A drive-letter path: "C:\..." or "C:/...".
bool drivePath(std::string_view s) {
    // A share such as "\\server\x" fails at the first character, and "C:file", relative to the
    // drive's current folder, at the third.
    return s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
           s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}

// Where needle (ASCII, lower case) first stands in s, ASCII case ignored.
size_t findAsciiFold(std::string_view s, std::string_view needle) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // The sum is on the left because s.size() - needle.size() would wrap around when s is the
    // shorter one.
    for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower(s[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

bool isProtectedName(std::string_view lowerName) {
    return protectedNames().contains(lowerName);
}

bool isHelperName(std::string_view lowerName) {
    return helperNames().contains(lowerName);
}

// Tries the gap widths one by one. In "Microsoft® Windows® Operating System" gap1 is 2, so
// "windows" starts at 11 and ends at 18; gap2 is 2, so the last part starts at 20 and ends at 36,
// the full length.
bool isGenericProduct(std::string_view product) {
    std::u32string r = foldedRunes(product);
    if (!litAt(r, 0, "microsoft")) return false;
    const std::string_view windows = "windows", os = "operating system";
    for (size_t gap1 = 0; gap1 <= 4; ++gap1) {
        size_t w = 9 + gap1;
        // The size test must come before anyRunes, which would read past the end of a short name.
        if (w > r.size() || !anyRunes(r, 9, gap1) || !litAt(r, w, windows)) continue;
        for (size_t gap2 = 0; gap2 <= 4; ++gap2) {
            size_t o = w + windows.size() + gap2;
            // Ties the match to the end of the text: a product with more words after "Operating
            // System" is not generic.
            if (o + os.size() != r.size()) continue;
            if (anyRunes(r, w + windows.size(), gap2) && litAt(r, o, os)) return true;
        }
    }
    return false;
}

// Looks up the whole name before cutting anything. "python3.12.exe" then loses ".exe" and its
// trailing digits and dots and is found as "python"; "go1.22" becomes "go" and is found as
// "go.exe".
bool IsDevName(std::string_view name) {
    std::string n = core::ToLower(name);
    if (devNames().contains(n)) return true;
    n = trimSuffix(std::move(n), ".exe");
    while (!n.empty() && (std::isdigit(static_cast<unsigned char>(n.back())) || n.back() == '.')) {
        n.pop_back();
    }
    return devNames().contains(n) || devNames().contains(n + ".exe");
}

GroupEnv SystemGroupEnv() {
    return {platform::WinDir(), [](std::string_view path) { return platform::FileVersion(path); }};
}

std::vector<App> Group(const std::vector<platform::ProcInfo>& procs,
                       const std::unordered_map<uint32_t, double>& cpu, uint32_t self) {
    static const GroupEnv env = SystemGroupEnv();
    return groupWith(env, procs, cpu, self);
}

std::vector<App> groupWith(const GroupEnv& env, const std::vector<platform::ProcInfo>& procs,
                           const std::unordered_map<uint32_t, double>& cpu, uint32_t self) {
    const std::string winPrefix = core::ToLower(env.winDir) + "\\";
    // Holds pointers into procs, which must stay unchanged during the call.
    std::unordered_map<uint32_t, const platform::ProcInfo*> byPID;
    for (const auto& p : procs) byPID[p.PID] = &p;
    std::unordered_map<uint32_t, classified> cls;
    for (const auto& p : procs) {
        if (p.PID != 0) cls[p.PID] = classify(env, winPrefix, p);
    }

    std::vector<App> apps;
    std::unordered_map<std::string, size_t> index;
    for (const auto& p : procs) {
        if (p.PID == 0) continue;
        // A helper counts with its nearest ancestor that is no helper, never
        // with Windows or the shell.
        classified c = cls[p.PID];
        const platform::ProcInfo* cur = &p;
        // Six steps at most, which also ends a circle of parents made by reused process ids. For
        // conhost.exe under a cmd.exe of the Windows folder under Code.exe, the first step leaves
        // the class alone, as cmd.exe is system, and the second takes that of Code.exe.
        for (int step = 0; step < 6 && isHelperName(core::ToLower(cur->Name)); ++step) {
            auto it = byPID.find(cur->PPID);
            if (it == byPID.end()) break;
            const platform::ProcInfo* parent = it->second;
            // Breaking here keeps the class found so far, so a shell opened from the desktop does
            // not join explorer.exe.
            if (parent->PID == cur->PID || parent->PID == 0 ||
                core::EqualFold(parent->Name, "explorer.exe")) {
                break;
            }
            cur = parent;
            auto pc = cls.find(parent->PID);
            if (pc != cls.end() && pc->second.kind != "system") c = pc->second;
        }

        // The map stores positions, not pointers, because apps may move its elements as it grows.
        auto [slot, made] = index.try_emplace(c.key, apps.size());
        if (made) apps.push_back(App{c.key, c.name, p.Path, c.kind});
        App& a = apps[slot->second];
        auto share = cpu.find(p.PID);
        double pct = share == cpu.end() ? 0 : share->second;
        a.Members.push_back({p.PID, p.Name, p.Path, p.Started, pct, p.Private});
        a.CPU += pct;
        a.Mem += p.Private;
        a.Procs++;
        std::string ln = core::ToLower(p.Name);
        // An unset start time is skipped, or it would count as the earliest.
        if (p.Started != core::Time{}) {
            int64_t started = core::UnixSeconds(p.Started);
            if (a.Started == 0 || started < a.Started) {
                a.Started = started;
                // The path follows the earliest start, but not to a helper: if a member started at
                // 100 and then a helper at 90 is met, Started becomes 90 and Path stays.
                if (!isHelperName(ln) && !p.Path.empty()) a.Path = p.Path;
            }
        }
        if (p.PID == self) a.Self = true;
        // Never cleared again, so one protected member protects the whole app.
        if (isProtectedName(ln) || a.Self || a.Kind == "system") a.Protected = true;
    }

    for (auto& a : apps) {
        std::stable_sort(a.Members.begin(), a.Members.end(),
                         [](const Member& x, const Member& y) { return x.Mem > y.Mem; });
    }
    // Apps using a percent or more of the processor by their share; the
    // rest, and equal shares, by memory.
    auto busy = [](double c) { return c >= 1 ? c : 0.0; };
    // An app at 2% and 50 MB comes before one at 0.9% and 900 MB; at 0.4% and 0.9% both count as 0
    // and memory decides.
    std::stable_sort(apps.begin(), apps.end(), [&](const App& x, const App& y) {
        if (busy(x.CPU) != busy(y.CPU)) return busy(x.CPU) > busy(y.CPU);
        return x.Mem > y.Mem;
    });
    return apps;
}

// Quotes may open in the middle of an argument, and an unclosed one runs to the end of the text.
// Runs of spaces give no empty arguments.
std::vector<std::string> splitArgs(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A moved-from string has no specified content, so it is cleared before the next
            // argument.
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    if (out.empty()) out.emplace_back();
    return out;
}

std::string projectOf(std::string_view cmd) {
    return projectOfWith(cmd, [](std::string_view path) -> std::optional<bool> {
        auto st = platform::Stat(path);
        if (!st) return std::nullopt;
        return st->IsDir;
    });
}

// The first argument that gives a folder wins. "C:\work\shop\node_modules\vite\bin\vite.js" gives
// "C:\work\shop" from the text alone; "C:\work\api\server.js" gives "C:\work\api" if isDir finds
// the file.
std::string projectOfWith(std::string_view cmd, const dirTest& isDir) {
    auto args = splitArgs(cmd);
    // Argument 0 is the runtime itself, whose folder is not the project.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        while (!a.empty() && (a.front() == '"' || a.front() == '\'')) a.remove_prefix(1);
        while (!a.empty() && (a.back() == '"' || a.back() == '\'')) a.remove_suffix(1);
        if (a.size() < 3 || a.front() == '-') continue;
        // Must stay ahead of isDir, the first call that touches the disk.
        if (a.find_first_of("\\/") == std::string_view::npos || !drivePath(a)) continue;
        std::string slashed = core::ReplaceAll(a, "\\", "/");
        for (std::string_view marker : {"/node_modules/", "/vendor/"}) {
            size_t at = findAsciiFold(slashed, marker);
            if (at != std::string::npos && at > 0) {
                return core::ReplaceAll(std::string_view(slashed).substr(0, at), "/", "\\");
            }
        }
        auto dir = isDir(a);
        if (!dir) continue;
        return *dir ? std::string(a) : core::DirName(a);
    }
    return "";
}

}  // namespace activity
