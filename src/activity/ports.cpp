// The listening ports with the processes and apps behind them, and the
// actions on the apps and processes of the last sample.
#include <algorithm>
#include <unordered_map>

#include "activity/group.h"
#include "activity/sampler.h"
#include "core/text.h"
#include "core/winpath.h"

namespace activity {

namespace {

using namespace std::chrono_literals;

// The idle test uses this span twice: for the time since the process was last busy and for the
// time since it started.
constexpr auto kIdleAfter = 900s;
// The cache is emptied whole on the first insert that finds more than this many entries, so it can
// hold 501 before it starts over.
constexpr size_t kMaxCommandLines = 500;

bool loopback(std::string_view addr) {
    return addr.starts_with("127.") || addr == "::1";
}

const core::Error& errAppGone() {
    static const core::Error e = core::Error::New("that app is no longer running");
    return e;
}

const core::Error& errProcessGone() {
    static const core::Error e = core::Error::New("that process is no longer running");
    return e;
}

const core::Error& errRestarted() {
    static const core::Error e =
        core::Error::New("that process restarted since the list was made — refresh and try again");
    return e;
}

// The verb completes "can't be", so callers pass "quit" or "ended". Lengths are passed with the
// text because a string_view need not end in a null.
core::Error partOfWindows(std::string_view name, std::string_view verb) {
    return core::Error::New(core::Format("%.*s is part of Windows and can't be %.*s from Velmarind",
                                         int(name.size()), name.data(), int(verb.size()),
                                         verb.data()));
}

const core::Error& errItself() {
    static const core::Error e = core::Error::New(
        "this is Velmarind itself \u2014 to close it, use Quit at the bottom of the sidebar");
    return e;
}

// Why a protected app is not quit or ended: it is this program, or part of
// Windows.
core::Error refusal(const App& a, std::string_view name, std::string_view verb) {
    return a.Self ? errItself() : partOfWindows(name, verb);
}

}  // namespace

// An empty project or command is left out. The other fields are written even when Ports found no
// process and left them unset.
core::Json ToJson(const Port& p) {
    core::Json j = {{"port", p.Number},   {"addrs", p.Addrs},     {"local", p.Local},
                    {"pid", p.PID},       {"process", p.Process}, {"app", p.App},
                    {"appKey", p.AppKey}, {"dev", p.Dev}};
    if (!p.Project.empty()) j["project"] = p.Project;
    if (!p.Command.empty()) j["command"] = p.Command;
    j["started"] = p.Started;
    j["cpu"] = p.CPU;
    j["mem"] = p.Mem;
    j["idle"] = p.Idle;
    j["canStop"] = p.Stop;
    return j;
}

// The start time is part of the key, so a process that reuses an id does not get its predecessor's
// command line. The mutex is released while the line is read, so two callers may both read it; the
// later one then stores over the earlier. An empty result is cached like any other.
std::string Sampler::commandLine(uint32_t pid, core::Time started) {
    std::string key =
        core::Format("%u|%lld", pid, static_cast<long long>(core::UnixNanos(started)));
    {
        std::lock_guard lock(cmdMu_);
        if (auto it = cmdCache_.find(key); it != cmdCache_.end()) return it->second;
    }
    std::string line = readCommandLine ? readCommandLine(pid) : "";
    std::lock_guard lock(cmdMu_);
    if (cmdCache_.size() > kMaxCommandLines) cmdCache_.clear();
    cmdCache_[key] = line;
    return line;
}

// Joins the sockets open now with the processes and apps of the last sample. A process that
// started after that sample still gets an entry, but without a name or app, and it cannot be
// stopped from the list.
std::vector<Port> Sampler::Ports() {
    auto sockets = listeners ? listeners() : std::vector<platform::Listener>{};
    auto [apps, sampled] = Apps(true);
    // These pointers lead into the local apps list, which must not change while they are in use.
    std::unordered_map<uint32_t, const activity::App*> appOf;
    for (const auto& a : apps) {
        for (const auto& m : a.Members) appOf[m.PID] = &a;
    }
    core::Time t = now();

    std::vector<Port> out;
    // Each entry's addresses, compared whole: "0.0.0.0" is not part of
    // "10.0.0.0", nor "::" of "::1".
    std::vector<std::vector<std::string>> addrs;
    // Holds positions rather than pointers, because out may move its entries as it grows.
    std::unordered_map<uint64_t, size_t> index;
    for (const auto& s : sockets) {
        // One entry per process and port, with the id in the upper half: process 4 on port 80
        // gives 4 * 2^32 + 80 = 17179869264.
        uint64_t key = (uint64_t(s.PID) << 32) | uint32_t(s.Port);
        auto [slot, made] = index.try_emplace(key, out.size());
        if (made) {
            Port p;
            p.Number = s.Port;
            p.PID = s.PID;
            p.Local = loopback(s.Addr);
            auto hit = procByPID(s.PID);
            if (hit) {
                p.Process = hit->Proc.Name;
                p.CPU = hit->CPU;
                p.Mem = hit->Proc.Private;
                if (hit->Proc.Started != core::Time{}) {
                    p.Started = core::UnixSeconds(hit->Proc.Started);
                }
                p.Dev = IsDevName(hit->Proc.Name);
                if (p.Dev) {
                    p.Command = commandLine(s.PID, hit->Proc.Started);
                    p.Project = projectOf(p.Command);
                    // The start time is checked as well because Sample carries LastBusy over by id
                    // alone: a new process on a reused id would otherwise look idle at once. An
                    // unknown start time counts as long ago.
                    bool startedLongAgo =
                        hit->Proc.Started == core::Time{} || t - hit->Proc.Started > kIdleAfter;
                    p.Idle = hit->LastBusy != core::Time{} && t - hit->LastBusy > kIdleAfter &&
                             startedLongAgo;
                }
            }
            if (auto a = appOf.find(s.PID); a != appOf.end()) {
                p.App = a->second->Name;
                p.AppKey = a->second->Key;
                // Stopping needs the process itself from the sample, since StopProcess looks it up
                // by id again.
                p.Stop = !a->second->Protected && hit.has_value();
            }
            out.push_back(std::move(p));
            addrs.emplace_back();
        } else if (!loopback(s.Addr)) {
            out[slot->second].Local = false;
        }
        auto& seen = addrs[slot->second];
        if (std::find(seen.begin(), seen.end(), s.Addr) == seen.end()) {
            seen.push_back(s.Addr);
            Port& p = out[slot->second];
            if (!p.Addrs.empty()) p.Addrs += ", ";
            p.Addrs += s.Addr;
        }
    }
    // Development processes come first, then lower port numbers; entries equal in both keep the
    // order of the sockets.
    std::stable_sort(out.begin(), out.end(), [](const Port& x, const Port& y) {
        if (x.Dev != y.Dev) return x.Dev;
        return x.Number < y.Number;
    });
    return out;
}

// Asks the app's windows to close and returns the count that CloseProcessWindows reports. It works
// on a copy of the app from the last sample, so the processes may have changed since.
core::Result<int> Sampler::Quit(std::string_view key) {
    auto a = App(key);
    if (!a) return core::Fail(errAppGone());
    if (a->Protected) return core::Fail(refusal(*a, a->Name, "quit"));
    // Only processes known by path and start time are asked, and only while
    // their ids still name them: an id reused since the sample belongs to
    // another program, whose windows must stay.
    std::vector<platform::ListedProcess> listed;
    for (const auto& m : a->Members) {
        if (!m.Path.empty() && m.Started != core::Time{})
            listed.push_back({m.PID, m.Path, m.Started});
    }
    // Empty here means that no member had both a path and a start time; empty after the next
    // filter means that those which had them are gone. The two cases get different messages.
    if (listed.empty()) {
        return core::Fail(
            core::Format("%s can't be identified — nothing was closed", a->Name.c_str()));
    }
    std::erase_if(listed, [](const auto& p) { return !platform::StillListed(p); });
    if (listed.empty()) return core::Fail(errAppGone());
    int asked = platform::CloseProcessWindows(listed);
    if (asked == 0) {
        return core::Fail(core::Format("%s has no open window to close. Use Force quit to end it",
                                       a->Name.c_str()));
    }
    return asked;
}

// Tries all members even after one fails, and hands each the path and start time from the sample
// so that TerminateChecked can compare them.
core::Result<ForceQuitResult> Sampler::ForceQuit(std::string_view key) {
    auto a = App(key);
    if (!a) return core::Fail(errAppGone());
    if (a->Protected) return core::Fail(refusal(*a, a->Name, "ended"));
    ForceQuitResult r;
    for (const auto& m : a->Members) {
        auto st = platform::TerminateChecked(m.PID, m.Path, m.Started);
        if (st) {
            r.Ended++;
        } else {
            r.Failed.push_back(st.error().Message());
        }
    }
    // A partial success is still a result: one ended and two failed returns Ended 1 with two
    // messages. With none ended, the first failure becomes the error.
    if (r.Ended == 0 && !r.Failed.empty()) return core::Fail(r.Failed.front());
    return r;
}

// The start time is in whole seconds, as Ports reports it, and 0 skips the comparison. A mismatch
// means that the id now belongs to another process than the one the caller saw.
core::Status Sampler::StopProcess(uint32_t pid, int64_t started) {
    auto hit = procByPID(pid);
    if (!hit) return core::Fail(errProcessGone());
    if (started != 0 && core::UnixSeconds(hit->Proc.Started) != started) {
        return core::Fail(errRestarted());
    }
    auto [apps, sampled] = Apps(true);
    for (const auto& a : apps) {
        // Protection is a property of the app, so the process is refused when it is a member of a
        // protected one.
        if (!a.Protected) continue;
        for (const auto& m : a.Members) {
            if (m.PID == pid)
                return core::Fail(refusal(a, core::BaseName(hit->Proc.Name), "ended"));
        }
    }
    return platform::TerminateChecked(pid, hit->Proc.Path, hit->Proc.Started);
}

}  // namespace activity
