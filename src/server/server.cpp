/*
 * Makes the server, binds it to loopback and keeps the state that requests and jobs share: the
 * last heartbeat, the commands for the window and the exclusive slot. Listen must run before URL
 * or OneTimeURL, since both read the Addr it sets. One mutex guards the command queue and another
 * the slot, while the heartbeat and the clock are atomics.
 */
#include "server/server.h"

#include "core/log.h"
#include "platform/crypto.h"

namespace server {

namespace {

constexpr core::FieldTable kUICommandFields(core::Field("room", &UICommand::room),
                                            core::Field("path", &UICommand::path,
                                                        core::WhenEmpty::Omit));

}  // namespace

core::Json ToJson(const UICommand& c) {
    return kUICommandFields.Write(c);
}

core::Status FromJson(const core::Json& j, UICommand& c) {
    return kUICommandFields.Read(j, c);
}

core::Result<std::unique_ptr<Server>> Server::New(WebFiles web) {
    auto token = platform::RandomHex(24);
    if (!token) return core::Fail(core::Error::Wrap("making the API token", token.error()));
    std::unique_ptr<Server> s(new Server());
    s->Token = std::move(*token);
    s->web_ = std::move(web);
    auto [quit, close] = core::WithCancel(core::Context::Background());
    s->Quit = quit;
    s->closeQuit_ = close;
    s->initJobs();
    s->initActivity();
    // Counts the start as a heartbeat, so UIAlive holds for the first seconds before a window has
    // reported.
    s->lastBeat_.store(s->nowUnix());
    return s;
}

core::Result<std::unique_ptr<Listener>> Server::Listen(int port) {
    auto ln = Listener::Bind("127.0.0.1", port);
    if (!ln) return core::Fail(ln.error());
    // The port is read back from the listener because port 0 lets the system choose one.
    Addr = "127.0.0.1:" + std::to_string((*ln)->Port());
    return ln;
}

void Server::SetClockForTests(const core::Clock* clock) {
    clock_.store(clock);
    // The last beat is taken again from the new clock; UIAlive would otherwise subtract times of
    // two different clocks.
    lastBeat_.store(nowUnix());
}

int64_t Server::nowUnix() const {
    const core::Clock* c = clock_.load();
    return core::UnixSeconds((c ? *c : core::SystemClock()).Now());
}

void Server::Shutdown() {
    std::call_once(quitOnce_, [this] { closeQuit_(); });
}

bool Server::UIAlive() const {
    // The limit itself is outside: a beat at second 100 counts at 111 but no longer at 112.
    return nowUnix() - lastBeat_.load() < kAliveSeconds;
}

std::string Server::URL() const {
    return "http://" + Addr + "/?t=" + Token;
}

std::string Server::OneTimeURL() {
    auto code = codes_.Issue(nowUnix());
    // Without a code the page only asks to be opened from the shortcut.
    return "http://" + Addr + (code ? "/?c=" + *code : "/");
}

void Server::Enqueue(UICommand cmd) {
    std::lock_guard lock(cmdMu_);
    // A full queue drops the new command and keeps the older ones.
    if (cmds_.size() >= kMaxCommands) return;
    cmds_.push_back(std::move(cmd));
}

std::vector<UICommand> Server::takeCommands() {
    std::lock_guard lock(cmdMu_);
    std::vector<UICommand> out;
    out.swap(cmds_);
    return out;
}

std::function<void()> Server::releaser() {
    // The flag is shared because copies of a std::function must count as one release.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [this, done] {
        if (done->exchange(true)) return;  // a second call must not free another's slot
        {
            std::lock_guard lock(opMu_);
            opHeld_ = false;
        }
        opCv_.notify_one();
    };
}

std::function<void()> Server::tryExclusive() {
    std::lock_guard lock(opMu_);
    if (opHeld_) return nullptr;
    opHeld_ = true;
    // releaser only builds the closure and takes no lock, so calling it with opMu_ held cannot
    // deadlock.
    return releaser();
}

core::Result<std::function<void()>> Server::acquireSlot(const core::Context& ctx,
                                                        const std::function<void()>& onWait) {
    if (auto release = tryExclusive()) return release;
    // Runs before the lock is taken, so a slow callback does not hold up a release.
    if (onWait) onWait();
    std::unique_lock lock(opMu_);
    // The context has no wake-up of its own, so the wait looks at it often.
    while (opHeld_) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        opCv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (auto err = ctx.Err()) {
        opCv_.notify_one();  // the slot is free: let another waiter have it
        return core::Fail(*err);
    }
    opHeld_ = true;
    lock.unlock();
    return releaser();
}

}  // namespace server
