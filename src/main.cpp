// Velmarind's entry: reads the command line, opens the log, runs a one-shot
// mode or hands over to a running copy, or starts the API server and keeps
// the program alive until its window, its heartbeats or the quit signal end it.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/sampler.h"
#include "admin/admin.h"
#include "ai/ai.h"
#include "core/log.h"
#include "core/text.h"
#include "install/install.h"
#include "jobs/jobs.h"
#include "platform/drives.h"
#include "platform/lifetime.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "server/app.h"
#include "server/background.h"
#include "server/embedded_web.h"
#include "server/search.h"
#include "server/server.h"
#include "server/start_steps.h"
#include "settings/settings.h"

namespace {

using server::kVersion;
using server::app::Options;

// Runs its operation when the scope is left, also while a failure unwinds it.
class Deferred {
  public:
    explicit Deferred(std::function<void()> fn) : fn_(std::move(fn)) {}
    // Destructors are noexcept by default, so an operation that throws here ends the process.
    // Several of these in one scope run in reverse order of declaration, which the shutdown below
    // relies on.
    ~Deferred() {
        if (fn_) fn_();
    }
    // A copy would run the operation a second time.
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

  private:
    std::function<void()> fn_;
};

// Ends the process at once: no shutdown step runs.
[[noreturn]] void exitNow(int code) {
    // _Exit need not flush open streams, so buffered output is written out here. It also skips
    // static destructors, so detached threads don't meet destroyed globals.
    std::fflush(nullptr);
    std::_Exit(code);
}

std::string quoteArgs(const std::vector<std::string>& args) {
    std::vector<std::string> q;
    for (const auto& a : args) q.push_back(core::Quote(a));
    std::string out = "[";
    out += core::Join(q, " ");
    out += "]";
    return out;
}

// In quiet mode nothing is asked or shown, and keep stays true: the settings and history survive.
void runUninstall(bool quiet) {
    auto st = install::Detect(kVersion);
    if (!st.installed) {
        if (!quiet) {
            platform::MessageBox("Velmarind", "Velmarind is not installed on this PC.",
                                 platform::kBoxInfo);
        }
        return;
    }
    if (st.installedScope == "machine" && !platform::IsAdmin()) {
        // Removing an all-users installation needs the elevated copy.
        auto err = platform::RunSelfElevated(quiet ? "--uninstall --quiet" : "--uninstall");
        // Despite its name, err is tested as a success value: false leads to the message that
        // permission is needed. This copy returns either way and leaves the removal to the
        // elevated one, which gets --quiet passed on.
        if (!err && !quiet) {
            platform::MessageBox("Velmarind",
                                 "Administrator permission is needed to remove Velmarind for all "
                                 "users.",
                                 platform::kBoxWarning);
        }
        return;
    }
    bool keep = true;
    if (!quiet) {
        if (platform::MessageBox("Uninstall Velmarind", "Remove Velmarind from this PC?",
                                 platform::kBoxYesNo) != platform::kIDYes) {
            return;
        }
        // Any answer but Yes removes the settings and history as well.
        keep = platform::MessageBox("Uninstall Velmarind",
                                    "Keep your Velmarind settings and cleanup history?\n\n(Choose "
                                    "No to remove them too.)",
                                    platform::kBoxYesNo) == platform::kIDYes;
    }
    auto done = install::Uninstall(keep);
    if (quiet) return;
    if (!done) {
        platform::MessageBox("Velmarind", "Uninstall failed:\n\n" + done.error().Message(),
                             platform::kBoxError);
    } else {
        platform::MessageBox("Velmarind", "Velmarind has been removed.", platform::kBoxInfo);
    }
}

void runInstall(const Options& o) {
    install::Options opts;
    // Any other value of o.install leaves allUsers false.
    opts.allUsers = o.install == "machine";
    opts.desktop = o.desktop;
    opts.startUp = o.startup;
    auto path = install::Install(kVersion, opts);
    if (!path) {
        platform::MessageBox("Velmarind Setup", "Installation failed:\n\n" + path.error().Message(),
                             platform::kBoxError);
        return;
    }
    (void)install::Launch(*path);
}

// The application window and the signal of its closing.
class Windows {
  public:
    explicit Windows(server::Server& s) : srv_(s) {}

    // Opens the window on a room, or turns the open one there.
    void open(const std::string& room) {
        // Each call asks the server for a new address, also when the window is already open and is
        // merely sent to another room.
        std::string address = srv_.OneTimeURL();
        if (!room.empty()) address += "#" + room;
        std::shared_ptr<platform::Window> w;
        {
            std::lock_guard lock(winMu_);
            // If the held window can't be navigated, or isn't native, the code falls through and
            // asks for a new one.
            if (win_ && win_->Native() && win_->Navigate(address)) {
                win_->Focus();
                return;
            }
        }
        // winMu_ is not held while the window is made, so closing or turning another window isn't
        // blocked meanwhile. That is why win_ is compared again afterwards.
        auto made = platform::AppWindow(address);
        if (!made) {
            core::Logf("could not open a window: %s", made.error().Message().c_str());
            return;
        }
        // The default browser took the address: there is no window to hold.
        if (!*made) return;
        w = *made;
        {
            std::lock_guard lock(winMu_);
            // This native window is the one already held and has its waiting thread; a second
            // would report its closing twice.
            if (w == win_ && w->Native()) return;
            win_ = w;
        }
        // The detached thread uses this object without owning it, so a Windows must live until the
        // process ends; windowMode allocates it and does not delete it. The thread's own copy of w
        // keeps the window object alive.
        std::thread([this, w] { waitWindow(w); }).detach();
    }

    // Takes the pending close signal, if any.
    bool takeClosed() {
        // Reads and clears in one step. Two closings before the main loop looks count as one.
        std::lock_guard lock(sigMu_);
        return std::exchange(closed_, false);
    }

    // Public because the main loop in windowMode waits on the pair directly.
    std::mutex sigMu_;
    std::condition_variable sigCv_;

  private:
    void waitWindow(std::shared_ptr<platform::Window> w) {
        auto start = std::chrono::steady_clock::now();
        (void)w->Wait();
        {
            std::lock_guard lock(winMu_);
            // Forgets the window only if it is still the current one, since open may have put
            // another in its place.
            if (win_ == w) win_.reset();
        }
        // A browser app window whose process ended within 5 s handed over to
        // a browser that was already open: that is no close.
        if (w->Native() || std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
            {
                std::lock_guard lock(sigMu_);
                closed_ = true;
            }
            // The main loop waits without a condition, so a wake-up that comes while it is busy is
            // lost; the flag stays set and is found on a later pass, after at most a 200 ms wait.
            sigCv_.notify_all();
        }
    }

    server::Server& srv_;
    std::mutex winMu_;
    std::shared_ptr<platform::Window> win_;
    bool closed_ = false;
};

// The notification icon and the quick-monitor window.
class TrayHost {
  public:
    TrayHost(server::Server& s, Windows& w, std::function<bool()> wanted)
        : srv_(s), windows_(w), wanted_(std::move(wanted)) {}

    void startTray() {
        std::lock_guard lock(trayMu_);
        // Does nothing when the icon is already up or not wanted, so tray_ can stay empty. Callers
        // of getTray must expect null.
        if (tray_ || !wanted_()) return;
        std::vector<platform::TrayItem> items = {
            {"Open Velmarind", [this] { windows_.open(""); }},
            {"Clean up junk…", [this] { windows_.open("junk"); }},
            {"Map disk space…", [this] { windows_.open("space"); }},
            {"Live monitor", [this] { windows_.open("monitor"); }},
            {"Quick monitor", [this] { toggleMini(); }},
            {"", nullptr},
            {"Quit Velmarind", [this] { srv_.Shutdown(); }},
        };
        // The second callback asks for the room when it is called, so a click leads to the room of
        // the latest balloon and not one fixed at start.
        auto t = platform::RunTray(
            "Velmarind", [this] { windows_.open(""); }, [this] { windows_.open(balloonRoom()); },
            std::move(items));
        if (!t) {
            core::Logf("tray unavailable: %s", t.error().Message().c_str());
            return;
        }
        (*t)->SetOnClick([this] { toggleMini(); });
        tray_ = *t;
        srv_.SetTrayActive();
        // The monitor's alerts while the icon is up; a click opens the Monitor.
        srv_.SetAlertNotify([this, tray = *t](const activity::Alert& a) {
            // The room is set before the balloon is shown, or a quick click would open the room of
            // the one before.
            setBalloonRoom("monitor");
            tray->Notify(a.Name + " needs attention", a.Message + ". Click to see it in Velmarind.",
                         true);
        });
        std::thread([this, t = *t] { trayLoop(t); }).detach();
    }

    // Hands out a shared copy, so the caller can use the icon without holding trayMu_.
    std::shared_ptr<platform::Tray> getTray() {
        std::lock_guard lock(trayMu_);
        return tray_;
    }

    // miniMu_ stays held while the window is made, so two quick clicks open it and close it again
    // instead of opening two.
    void toggleMini() {
        std::lock_guard lock(miniMu_);
        if (mini_) {
            mini_->Close();
            mini_.reset();
            return;
        }
        auto made = platform::MiniWindow(srv_.OneTimeURL() + "#mini");
        if (!made) {
            core::Logf("could not open the quick monitor: %s", made.error().Message().c_str());
            return;
        }
        mini_ = *made;
        std::thread([this, w = *made] {
            (void)w->Wait();
            std::lock_guard lock(miniMu_);
            // The user may have closed this window and opened another before the lock was free;
            // the comparison leaves the new one in place.
            if (mini_ == w) mini_.reset();
        }).detach();
    }

    void closeMini() {
        std::lock_guard lock(miniMu_);
        if (mini_) {
            mini_->Close();
            mini_.reset();
        }
    }

    void setBalloonRoom(std::string room) {
        std::lock_guard lock(roomMu_);
        room_ = std::move(room);
    }
    std::string balloonRoom() {
        std::lock_guard lock(roomMu_);
        return room_;
    }

  private:
    server::Server& srv_;
    // At once and then every 5 minutes until the quit signal: the tooltip,
    // the free-space record, the automatic clean-up and low-space balloons.
    void trayLoop(std::shared_ptr<platform::Tray> tray) {
        // Belongs to the loop's thread alone and needs no lock. It is not saved, so after a
        // restart a low drive is reported again at once.
        std::map<std::string, core::Time> lastAlert;
        do {
            trayPass(*tray, lastAlert);
        } while (srv_.Quit.SleepFor(std::chrono::minutes(5)));
    }

    void trayPass(platform::Tray& tray, std::map<std::string, core::Time>& lastAlert) {
        auto drives = platform::Drives();
        auto bare = [](std::string root) {
            // Turns "C:\" into "C:" for display.
            if (root.ends_with("\\")) root.pop_back();
            return root;
        };
        std::string tip = "Velmarind";
        for (const auto& d : drives) {
            if (d.Type != "fixed") continue;
            tip += '\n';
            tip += bare(d.Root);
            tip += ' ';
            tip += core::Human(static_cast<int64_t>(d.Free));
            tip += " free";
        }
        // Windows gives a tray tooltip 128 characters including the terminator. The cut counts
        // bytes and can drop the end of the drive list.
        if (tip.size() > 120) tip.resize(120);
        tray.SetTooltip(tip);
        settings::RecordFreeSpace(drives);
        auto [freed, ran] = server::AutoCleanIfDue(srv_, core::Context::Background());
        if (ran && freed > 0) {
            setBalloonRoom("activity");
            tray.Notify("Automatic clean-up done",
                        "Freed " + core::Human(freed) + " of caches and temporary files.", false);
        }
        // Settings are read afresh on each pass, so a changed limit takes effect within about five
        // minutes. Zero or less turns off the low-space balloons, but the steps above have already
        // run.
        int64_t alertGB = settings::Load().LowSpaceAlertGB;
        if (alertGB <= 0) return;
        core::Time now = core::SystemClock().Now();
        for (const auto& d : drives) {
            // Fixed volumes smaller than 8 GiB are left out, as a limit in whole gigabytes would
            // fit them badly.
            if (d.Type != "fixed" || d.Total < (uint64_t{8} << 30)) continue;
            // The shift turns gigabytes into bytes: a limit of 10 means 10 * 1073741824 =
            // 10737418240. Free space exactly at the limit raises no alert.
            if (d.Free >= static_cast<uint64_t>(alertGB) << 30) continue;
            auto last = lastAlert.find(d.Root);
            // One balloon per drive in 24 hours. Freeing space doesn't clear the entry, so a drive
            // that recovers and fills up again within the day stays silent.
            if (last != lastAlert.end() && now - last->second <= std::chrono::hours(24)) continue;
            lastAlert[d.Root] = now;
            setBalloonRoom("junk");
            tray.Notify("Low disk space on " + bare(d.Root),
                        "Only " + core::Human(static_cast<int64_t>(d.Free)) +
                            " free. Click to see what you can safely clean.",
                        true);
        }
    }

    Windows& windows_;
    std::function<bool()> wanted_;
    std::mutex trayMu_;
    std::shared_ptr<platform::Tray> tray_;
    std::mutex miniMu_;
    std::shared_ptr<platform::Window> mini_;
    std::mutex roomMu_;
    // Used when the callback comes before any balloon has set a room.
    std::string room_ = "junk";
};

int windowMode(server::Server& srv, const Options& o, bool trayMode) {
    auto how = install::Detect(kVersion);
    // The installation mode is captured once, while the TrayEnabled setting is loaded at each
    // call. A copy in setup or update mode gets no icon.
    auto wantTray = [mode = how.mode] {
        return settings::Load().TrayEnabled && mode != "setup" && mode != "update";
    };

    // Requests and window tasks may still reach these while the process
    // ends, so they live until it does.
    Windows& windows = *new Windows(srv);
    srv.OpenWindow = [&windows](const std::string& room) { windows.open(room); };
    srv.FocusWindow = [] { return platform::FocusAppWindow(); };
    server::UICommand mapCmd = server::app::mapCommand(o.map);
    // Queued before any window is opened, so the command is already waiting when the page first
    // asks.
    if (!mapCmd.path.empty()) srv.Enqueue(mapCmd);

    TrayHost& tray = *new TrayHost(srv, windows, wantTray);
    // Shared with the sampler thread, which may still be running when the wait below gives up and
    // this function returns; the promise must exist until that thread sets it.
    auto samplerDone = std::make_shared<std::promise<void>>();
    std::future<void> samplerEnded = samplerDone->get_future();
    // Captures locals by reference, so it must be declared after tray and samplerEnded: it then
    // runs before they go out of scope.
    Deferred closeDown([&] {
        tray.closeMini();
        platform::CloseWindows();
        ai::StopServer();
        if (auto t = tray.getTray()) t->Close();
        // The quit signal stops the background loops; the sampler then writes
        // the monitor's open bucket, which would be lost if the process ended
        // first.
        srv.Shutdown();
        // Waits at most two seconds, so a stuck sampler can't hold up the exit.
        samplerEnded.wait_for(std::chrono::seconds(2));
    });

    std::thread([&srv, samplerDone] {
        server::RunSampler(srv, srv.Quit);
        samplerDone->set_value();
    }).detach();
    // The hook is in place before the care loop can notify.
    server::SetAutoNotify([&tray](const std::string& title, const std::string& text) {
        // Without an icon there is nowhere to show the text, and the notification is dropped.
        if (auto t = tray.getTray()) {
            tray.setBalloonRoom("checkup");
            t->Notify(title, text, true);
        }
    });
    std::thread([&srv] { server::RunAutopilot(srv, core::Context::Background()); }).detach();
    std::thread([&srv] {
        // SleepFor gives false when the quit signal comes first, so nothing is resumed during the
        // first minute if the program is already ending.
        if (srv.Quit.SleepFor(std::chrono::seconds(60))) server::ResumeAIPack(srv);
    }).detach();
    tray.startTray();
    // Must follow startTray: a tray start opens no window only if the icon really came up.
    // Otherwise the user would have no way to reach the program.
    if (!(trayMode && tray.getTray())) windows.open(mapCmd.room);
    std::thread([&srv] {
        do {
            server::CheckUpdates(srv, core::Context::Background(), false);
            server::UsagePing(srv, core::Context::Background());
        } while (srv.Quit.SleepFor(std::chrono::hours(6)));
    }).detach();

    // Declared after closeDown and therefore run before it: the server's work is stopped first,
    // then the windows and the icon are closed.
    Deferred stopJobs([&srv] { srv.Stop(); });

    namespace app = server::app;
    app::MainLoop loop(core::SystemClock().Now());
    // A function and not a value, because the icon, the busy state and the last heartbeat must be
    // current at each decision.
    auto facts = [&] {
        return app::MainLoop::Facts{tray.getTray() != nullptr, srv.Busy(), srv.LastHeartbeat()};
    };
    auto nextTick = std::chrono::steady_clock::now() + app::kTickEvery;
    while (true) {
        {
            // Wakes at once for a closed window, otherwise after 200 ms; that also bounds how late
            // the quit signal is noticed.
            std::unique_lock lock(windows.sigMu_);
            windows.sigCv_.wait_for(lock, std::chrono::milliseconds(200));
        }
        if (srv.Quit.Done()) break;
        if (windows.takeClosed()) {
            bool balloon = false;
            std::string note;
            // Gives a reason when the program should end, or nothing to go on. It also fills in
            // balloon and note, which are acted on in both cases.
            auto leave = loop.WindowClosed(facts(), balloon, note);
            if (balloon) {
                if (auto t = tray.getTray()) {
                    t->Notify("Velmarind is still watching your disk",
                              "It will warn you when space runs low. Right-click the icon to quit.",
                              false);
                }
            }
            if (!note.empty()) core::LogLine(note);
            if (leave) {
                core::LogLine(*leave);
                break;
            }
        }
        if (std::chrono::steady_clock::now() >= nextTick) {
            // Adds to the planned time instead of the current one, so ticks don't drift. After a
            // long stall the missed ticks are made up, one on each pass.
            nextTick += app::kTickEvery;
            if (auto leave = loop.Tick(core::SystemClock().Now(), facts())) {
                core::LogLine(*leave);
                break;
            }
        }
    }
    return 0;
}

int run(const Options& o, bool trayMode) {
    namespace app = server::app;
    // The one-shot modes come before the check for a running copy, so they work beside one. An
    // admin task's result becomes the exit status directly, without going back through main.
    if (!o.adminTask.empty()) exitNow(admin::Run(o.adminTask, o.adminArg));
    if (o.uninstall) {
        runUninstall(o.quiet);
        return 0;
    }
    if (!o.install.empty()) {
        runInstall(o);
        return 0;
    }
    if (o.after > 0) {
        // Comes before the search for a running copy, or the one that is just closing could be
        // taken for it. After 15 seconds the start goes on regardless.
        if (!platform::WaitProcessExit(o.after, std::chrono::seconds(15))) {
            core::Logf("previous copy (pid %lld) is still running after 15s",
                       static_cast<long long>(o.after));
        }
        app::removeStaleInstance(o.after);
    }
    // Without a window the check is skipped, so such a server can run beside a normal copy.
    if (!o.noWindow) {
        if (auto running = app::existingInstance()) {
            core::LogLine("already running; showing window");
            // A tray start leaves the other copy's window alone; a normal start asks it to show
            // itself.
            if (!trayMode) app::showExisting(*running, app::mapCommand(o.map));
            return 0;
        }
    }

    auto made = server::Server::New(server::EmbeddedWeb());
    // Thrown so that main logs the message and shows it to the user. A failure to listen, below,
    // is only logged and ends the process with status 1.
    if (!made) throw std::runtime_error(made.error().Message());
    // The server and its listener serve until the process ends; nothing
    // takes them down before that.
    server::Server& srv = *made->release();
    auto ln = srv.Listen(o.port);
    if (!ln) {
        core::Logf("listen: %s", ln.error().Message().c_str());
        exitNow(1);
    }
    // However the program ends, the monitor's open bucket is written first:
    // the process ends without waiting for the sampling loop, which writes
    // it only when the quit signal stops it.
    Deferred flushMonitor([&srv] { server::FlushMonitor(srv); });
    (void)app::WriteInstance({srv.URL(), srv.Addr, srv.Token, platform::CurrentPid()});
    // On the way out the live changes are saved first, then this record is removed, then the
    // monitor is flushed. The closing steps of windowMode have run by then.
    Deferred removeInstance([] { app::removeInstanceIfOurs(); });

    std::thread([listener = ln->release(), handler = srv.Handler()] {
        auto st = listener->Serve(handler);
        if (!st) core::Logf("serve: %s", st.error().Message().c_str());
    }).detach();
    core::Logf("Velmarind %s listening on %s; window host: %s", kVersion.data(), srv.Addr.c_str(),
               platform::WindowHost().c_str());
    server::RunStartSteps(srv);
    std::thread([] { settings::RecordFreeSpace(platform::Drives()); }).detach();
    std::thread([&srv] { server::RunLiveIndex(srv, core::Context::Background()); }).detach();
    std::thread([&srv] { server::releaseSearchLoop(srv.Quit); }).detach();
    // Live changes applied but not yet saved are written before the process
    // ends (which does not wait for the live task's own end).
    Deferred saveLiveChanges([] { server::searchStore().Flush(); });

    if (o.noWindow) {
        // Flushed at once because standard output is buffered when it goes to a pipe, and a
        // program waiting for the address would otherwise not see it.
        std::printf("%s\n", srv.URL().c_str());
        std::fflush(stdout);
        srv.Quit.Wait();
        return 0;
    }
    return windowMode(srv, o, trayMode);
}

}  // namespace

int main() {
    namespace app = server::app;
    std::vector<std::string> args = platform::CommandLineArgs();
    app::ParseOutcome parsed = app::ParseArgs(args);
    if (!parsed.options) {
        std::fputs(parsed.message.c_str(), stderr);
        std::fflush(stderr);
        // Happens before the log is opened, so a bad command line is reported on standard error
        // only.
        return parsed.exitCode;
    }
    const Options& o = *parsed.options;
    bool trayMode = app::TrayMode(o, platform::ExePath());

    std::string logPath = app::LogPath();
    // If the log can't be opened, the program goes on without setting one.
    if (std::FILE* f = app::OpenLog(logPath)) core::SetLogFile(f);
    // Set before run, so it is in place before any job can start and fail.
    jobs::SetLogWriter([](const std::string& line) { core::LogLine(line); });
    core::Logf("Velmarind %s starting (%s) args=%s", kVersion.data(), platform::OSVersion().c_str(),
               quoteArgs(args).c_str());

    int code = 0;
    // Covers this thread alone; an exception that leaves one of the detached threads ends the
    // process without getting here.
    try {
        code = run(o, trayMode);
    } catch (...) {
        std::string what = "unknown failure";
        try {
            // Rethrows the exception being handled to read its text. The Deferred steps of run
            // have already been carried out, so the message box below doesn't hold up the saving.
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        core::Logf("FATAL: %s\n%s", what.c_str(), "(no stack trace)");
        platform::MessageBox("Velmarind",
                             "Velmarind hit an unexpected problem and has to close.\n\n" + what +
                                 "\n\nDetails were saved to " + logPath,
                             platform::kBoxError);
        // A failure is not a success: the caller sees a non-zero status.
        code = 1;
    }
    core::SetLogFile(nullptr);
    // Background tasks and requests still in flight end with the process.
    exitNow(code);
}
