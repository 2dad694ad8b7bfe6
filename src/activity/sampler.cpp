/*
 * Turns successive process snapshots into processor and memory use per app, and raises alerts on
 * apps that stay busy or keep growing. Sample does the work: it compares processor times with the
 * previous snapshot, groups the processes, extends the two histories of each app and runs check on
 * them. The results replace the previous ones under one mutex, and the other methods hand out
 * copies of them. History and the alert callback are served after the mutex is released. Processor
 * use needs two samples, so the first one yields none.
 */
#include "activity/sampler.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "activity/group.h"
#include "activity/history.h"
#include "core/text.h"
#include "platform/lifetime.h"

namespace activity {

namespace {

using namespace std::chrono_literals;

// Both windows must stay longer than the spans check asks for, 180 and 600 seconds, or the alerts
// could not arise.
constexpr auto kCPUWindow = 240s;
constexpr auto kMemWindow = 1200s;
constexpr auto kRenotifyAfter = 6h;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// An unset time is written as the first day of year 1, whatever date the clock's own zero stands
// for.
std::string timeText(core::Time t) {
    return t == core::Time{} ? "0001-01-01T00:00:00Z" : core::RFC3339(t);
}

double seconds(core::Time::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Cuts off rather than rounds: 239 seconds are 3 minutes.
int wholeMinutes(core::Time::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(d).count());
}

// Drops the points from before the cut-off, and those dated after now: taken
// before the clock was set back, they would never leave the window.
template <class Points>
void trim(Points& w, core::Time cutoff, core::Time now) {
    std::erase_if(w, [&](const auto& p) { return p.t < cutoff || p.t > now; });
}

}  // namespace

// Units are powers of 1024. Kilobytes are cut to whole numbers and megabytes rounded, so 2047
// bytes give "1 KB" and one byte under a gigabyte gives "1024 MB".
std::string human(uint64_t bytes) {
    if (bytes >= kGiB) return core::Format("%.1f GB", double(bytes) / double(kGiB));
    if (bytes < (uint64_t{1} << 20)) {
        return core::Format("%llu KB", static_cast<unsigned long long>(bytes / 1024));
    }
    return core::Format("%.0f MB", double(bytes) / double(uint64_t{1} << 20));
}

core::Json ToJson(const Member& m) {
    core::Json j = {{"pid", m.PID}, {"name", m.Name}};
    if (!m.Path.empty()) j["path"] = m.Path;
    j["started"] = timeText(m.Started);
    j["cpu"] = m.CPU;
    j["mem"] = m.Mem;
    return j;
}

// Empty texts, false flags and an empty member list are left out, so a reader must take a missing
// field as empty or false.
core::Json ToJson(const App& a) {
    core::Json j = {{"key", a.Key}, {"name", a.Name}};
    if (!a.Path.empty()) j["path"] = a.Path;
    j["kind"] = a.Kind;
    j["cpu"] = a.CPU;
    j["mem"] = a.Mem;
    j["procs"] = a.Procs;
    j["started"] = a.Started;
    if (a.Protected) j["protected"] = true;
    if (a.Self) j["self"] = true;
    if (!a.Alert.empty()) j["alert"] = a.Alert;
    core::PutList(j, "members", a.Members, core::EmptyAs::Omit);
    return j;
}

core::Json ToJson(const Alert& a) {
    return core::Json{{"key", a.Key},
                      {"name", a.Name},
                      {"kind", a.Kind},
                      {"message", a.Message},
                      {"since", timeText(a.Since)}};
}

// The clock and the system queries are held as functions, so they can be replaced.
// hardware_concurrency may return 0, and numCPU is a divisor, hence the minimum of 1.
Sampler::Sampler(std::shared_ptr<History> history)
    : now([] { return core::SystemClock().Now(); }),
      snapshot([] { return platform::ProcessSnapshot(); }),
      listeners([] { return platform::ListeningPorts(); }),
      readCommandLine([](uint32_t pid) { return platform::ProcessCommandLine(pid); }),
      numCPU(std::max(1, static_cast<int>(std::thread::hardware_concurrency()))),
      self(static_cast<uint32_t>(platform::CurrentPid())),
      history_(std::move(history)) {}

void Sampler::SetOnAlert(std::function<void(const activity::Alert&)> fn) {
    std::lock_guard lock(mu_);
    onAlert_ = std::move(fn);
}

// Runs under mu_, after Sample has added the current point to both histories. Since is left unset
// for Sample to fill in.
std::vector<activity::Alert> Sampler::check(const activity::App& a, core::Time now) const {
    std::vector<activity::Alert> out;
    // The front is the oldest point, as points are appended in time order and trim removes those
    // dated later than now.
    if (auto w = cpuHist_.find(a.Key);
        w != cpuHist_.end() && w->second.size() > 2 && now - w->second.front().t >= 180s) {
        double sum = 0;
        for (const auto& p : w->second) sum += p.v;
        double mean = sum / double(w->second.size());
        // A plain mean over the points: 20, 30 and 46 give 32, which is enough although one point
        // lies below 30.
        if (mean >= 30) {
            out.push_back({a.Key, a.Name, "cpu",
                           core::Format("Has kept %.0f%% of your processor busy for %d minutes",
                                        mean, wholeMinutes(now - w->second.front().t))});
        }
    }
    if (a.Kind == "system") return out;
    auto m = memHist_.find(a.Key);
    if (m == memHist_.end() || m->second.size() <= 2 || now - m->second.front().t < 600s)
        return out;
    // The lowest point, the earliest of equal ones.
    const point* low = &m->second.front();
    for (const auto& p : m->second) {
        if (p.v < low->v) low = &p;
    }
    double cur = double(a.Mem);
    // All four conditions must hold. From 1 GB to 2 GB passes; from 4 GB to 5 GB fails, being
    // under 1.5 times the low; from 0.2 GB to 1.3 GB fails, being under 1.5 GB in total. The last
    // condition holds back a jump that is under a minute old.
    if (cur - low->v >= double(kGiB) && cur >= 1.5 * double(kGiB) && cur >= 1.5 * low->v &&
        now - low->t > 60s) {
        out.push_back({a.Key, a.Name, "memory",
                       core::Format("Memory grew from %s to %s in %d minutes",
                                    human(static_cast<uint64_t>(low->v)).c_str(),
                                    human(a.Mem).c_str(), wholeMinutes(now - low->t))});
    }
    return out;
}

void Sampler::Sample(const platform::Metrics& sys) {
    std::vector<platform::ProcInfo> procs = snapshot();
    core::Time t = now();
    std::vector<activity::Alert> toNotify;
    std::shared_ptr<History> history;
    std::function<void(const activity::Alert&)> onAlert;
    std::vector<activity::App> apps;
    {
        std::lock_guard lock(mu_);
        std::unordered_map<uint32_t, procPrev> next;
        std::unordered_map<uint32_t, double> cpu;
        next.reserve(procs.size());
        for (const auto& p : procs) {
            // A process seen for the first time counts as busy now, so its idle time runs from
            // when it was first observed.
            procPrev e{p.CPUTime, t, p.Started, t};
            auto pp = prev_.find(p.PID);
            if (pp != prev_.end()) {
                if (pp->second.lastBusy != core::Time{}) e.lastBusy = pp->second.lastBusy;
                // Measured only when the id still names the same process, the
                // clock moved on and the processor time did not go back.
                if (pp->second.started == p.Started && t > pp->second.at &&
                    p.CPUTime >= pp->second.cpu) {
                    // The share of all processors together: 2 seconds of processor time within 5
                    // seconds on 8 processors is 2 / 5 / 8 * 100 = 5 percent.
                    double pct = seconds(p.CPUTime - pp->second.cpu) / seconds(t - pp->second.at) /
                                 numCPU * 100;
                    // The counters and the clock are not read at the same instant, so the quotient
                    // can come out slightly above 100.
                    pct = std::min(pct, 100.0);
                    cpu[p.PID] = pct;
                    if (pct > 0.5) e.lastBusy = t;
                }
            }
            next[p.PID] = e;
        }
        // Replacing the whole map drops the processes that have exited.
        prev_ = std::move(next);

        apps = Group(procs, cpu, self);
        std::unordered_set<std::string> seen;
        for (auto& a : apps) {
            seen.insert(a.Key);
            auto& cw = cpuHist_[a.Key];
            cw.push_back({t, a.CPU});
            // The point just added lies inside the window, so the history is not empty when check
            // reads its front.
            trim(cw, t - kCPUWindow, t);
            auto& mw = memHist_[a.Key];
            mw.push_back({t, double(a.Mem)});
            trim(mw, t - kMemWindow, t);

            auto found = check(a, t);
            // An alert that stops holding ends its run at once.
            for (std::string_view kind : {"cpu", "memory"}) {
                bool holds = std::any_of(found.begin(), found.end(),
                                         [&](const auto& al) { return al.Kind == kind; });
                // Erasing loses Since, so an alert that returns starts a new run. The entry in
                // notified_ stays, which keeps an alert that comes and goes from notifying each
                // time.
                if (!holds) alerts_.erase(a.Key + "|" + std::string(kind));
            }
            for (auto& al : found) {
                std::string k = a.Key + "|" + al.Kind;
                if (auto held = alerts_.find(k); held != alerts_.end()) {
                    al.Since = held->second.Since;
                } else {
                    al.Since = t;
                    auto last = notified_.find(k);
                    // Reached only when a run begins; a continuing one does not notify again.
                    // After a notice at 10:00, a new run at 12:00 is shown silently and one at
                    // 16:30 notifies. A last notice dated after t means the clock was set back,
                    // and would otherwise silence the alert until the clock caught up.
                    if (last == notified_.end() || last->second > t ||
                        t - last->second > kRenotifyAfter) {
                        notified_[k] = t;
                        toNotify.push_back(al);
                    }
                }
                // Must come before the move below. When both kinds hold, the memory message stays,
                // as check lists it last.
                a.Alert = al.Message;
                alerts_[k] = std::move(al);
            }
        }
        // An app missing from this sample loses its history and must build up a full span again
        // when it returns.
        std::erase_if(cpuHist_, [&](const auto& e) { return !seen.contains(e.first); });
        std::erase_if(memHist_, [&](const auto& e) { return !seen.contains(e.first); });
        // The app's key is what stands before the kind; a name may hold "|".
        std::erase_if(alerts_, [&](const auto& e) {
            return !seen.contains(e.first.substr(0, e.first.rfind('|')));
        });

        apps_ = apps;
        procs_ = std::move(procs);
        cpu_ = std::move(cpu);
        last_ = t;
        history = history_;
        onAlert = onAlert_;
    }
    // From here on mu_ is free, so the callback may itself call methods such as Apps or Alerts,
    // which lock it.
    if (history) history->Add(t, &sys, apps);
    if (onAlert) {
        for (const auto& al : toNotify) onAlert(al);
    }
}

// The time is taken under the same lock as the list, so the two belong to one sample.
std::pair<std::vector<activity::App>, core::Time> Sampler::Apps(bool members) const {
    std::lock_guard lock(mu_);
    std::vector<activity::App> out;
    out.reserve(apps_.size());
    for (const auto& a : apps_) {
        if (members) {
            out.push_back(a);
            continue;
        }
        // Copied field by field to spare the member lists; a field added to App must be added here
        // too.
        activity::App copy;
        copy.Key = a.Key;
        copy.Name = a.Name;
        copy.Path = a.Path;
        copy.Kind = a.Kind;
        copy.CPU = a.CPU;
        copy.Mem = a.Mem;
        copy.Procs = a.Procs;
        copy.Started = a.Started;
        copy.Protected = a.Protected;
        copy.Self = a.Self;
        copy.Alert = a.Alert;
        out.push_back(std::move(copy));
    }
    return {std::move(out), last_};
}

std::optional<activity::App> Sampler::App(std::string_view key) const {
    std::lock_guard lock(mu_);
    for (const auto& a : apps_) {
        if (a.Key == key) return a;
    }
    return std::nullopt;
}

std::vector<activity::Alert> Sampler::Alerts() const {
    std::vector<activity::Alert> out;
    {
        std::lock_guard lock(mu_);
        for (const auto& [k, al] : alerts_) out.push_back(al);
    }
    // Oldest run first.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return x.Since < y.Since; });
    return out;
}

core::Time Sampler::LastSample() const {
    std::lock_guard lock(mu_);
    return last_;
}

// procs_, cpu_ and prev_ are replaced together under mu_, so the parts of a hit come from one
// sample. CPU keeps its default when the process could not be measured.
std::optional<Sampler::ProcHit> Sampler::procByPID(uint32_t pid) const {
    std::lock_guard lock(mu_);
    for (const auto& p : procs_) {
        if (p.PID != pid) continue;
        ProcHit hit{p};
        if (auto c = cpu_.find(pid); c != cpu_.end()) hit.CPU = c->second;
        if (auto e = prev_.find(pid); e != prev_.end()) hit.LastBusy = e->second.lastBusy;
        return hit;
    }
    return std::nullopt;
}

}  // namespace activity
