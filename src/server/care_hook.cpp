// What background care shares: the conditions of the moment, the one
// notification hook, the seams and the times of its state files.
#include <mutex>
#include <thread>

#include "platform/metrics.h"
#include "server/care.h"
#include "server/server.h"

namespace server {
namespace {

// Gathers the conditions background care acts on and lets tests replace their sources. Idle time,
// battery, clock and waiting each go through a copy of the test seams first and fall back to the
// real one where a seam is unset. The notification hook is kept apart under its own mutex. Times
// go to JSON and back, with this text standing for the zero time.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

std::mutex seamsMu;
std::optional<careSeams> testSeams;

// Returns a copy, so callers run the seam functions after seamsMu is released.
careSeams seams() {
    std::lock_guard lock(seamsMu);
    return testSeams ? *testSeams : careSeams{};
}

bool defaultWait(const core::Context& stop, std::chrono::nanoseconds d) {
    return stop.SleepFor(d);
}

std::mutex apMu;
NotifyHook apNotifyHook;

}  // namespace

std::mutex& apMutex() {
    return apMu;
}

void SetCareSeamsForTests(std::optional<careSeams> s) {
    std::lock_guard lock(seamsMu);
    testSeams = std::move(s);
}

careSeams careSeamsNow() {
    return seams();
}

apInputs apInputsOf(Server& s) {
    const careSeams sm = seams();
    apInputs in;
    in.idle = sm.idle ? sm.idle() : platform::IdleSeconds();
    if (in.idle < 0) in.idle = 0;
    in.battery = sm.battery ? sm.battery() : platform::OnBattery();
    in.busy = s.Busy();
    in.uiOpen = s.UIAlive();
    return in;
}

// Copies the hook and leaves it set, so the caller can invoke it without holding apMu.
NotifyHook takeNotifyHook() {
    std::lock_guard lock(apMu);
    return apNotifyHook;
}

void SetAutoNotify(NotifyHook fn) {
    std::lock_guard lock(apMu);
    apNotifyHook = std::move(fn);
}

core::Time careNow() {
    const careSeams sm = seams();
    return sm.clock ? sm.clock->Now() : core::SystemClock().Now();
}

bool careWait(const core::Context& stop, std::chrono::nanoseconds d) {
    const careSeams sm = seams();
    return sm.wait ? sm.wait(stop, d) : defaultWait(stop, d);
}

core::Json careTimeJson(core::Time t) {
    if (t == core::Time{}) return std::string(kZeroTime);
    return core::RFC3339Nano(t);
}

// A null pointer, a value that is no string and text that does not parse all give the zero time,
// like an entry never set.
core::Time careTimeOf(const core::Json* j) {
    if (!j || !j->is_string()) return core::Time{};
    const std::string text = j->get<std::string>();
    if (text.empty() || text == kZeroTime) return core::Time{};
    auto t = core::ParseRFC3339(text);
    return t ? *t : core::Time{};
}

}  // namespace server
