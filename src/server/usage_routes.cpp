// The usage count: once per local day the update server hears that one copy
// of this version is in use (with whether it is the first time, a new week
// or a new month), and nothing else: no identifier, no names. The switch in
// Settings turns it off and on.
#include <chrono>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "server/background.h"
#include "server/selfupdate.h"
#include "server/server.h"
#include "settings/settings.h"
#include "update/update.h"

namespace server {

namespace {

constexpr std::string_view kManifestTail = "/update/latest.json";
constexpr std::string_view kPingTail = "/api/ping.php";
constexpr auto kPingLimit = std::chrono::seconds(20);

// Held from reading "usage.json" until it is written, so two pings at once cannot both count the
// same day.
std::mutex& usageMu() {
    static std::mutex mu;
    return mu;
}

std::string usagePath() {
    return core::JoinPath(platform::AppDir(), "usage.json");
}

// A missing, unparsable or wrongly typed file gives an empty state, so the next ping counts as the
// first one and as a new week and month. The failed read returns a new UsageState because s may be
// partly filled.
UsageState readUsage() {
    UsageState s;
    auto text = core::ReadFile(usagePath());
    if (!text) return s;
    auto j = core::ParseJson(*text);
    if (!j || !FromJson(*j, s)) return UsageState{};
    return s;
}

// A query value as a URL query encoder writes it.
std::string queryEscape(std::string_view v) {
    std::string out;
    for (char c : v) {
        // Without this cast a byte above 0x7F could be negative and print as eight hex digits;
        // with it, 0xC3 becomes "%C3".
        auto u = static_cast<unsigned char>(c);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += core::Format("%%%02X", u);
        }
    }
    return out;
}

// Optional, so that a request without a value can be told from one that turns the count off.
struct OnBody {
    std::optional<bool> On;
};
core::Status FromJson(const core::Json& j, OnBody& b) {
    return core::ReadMember(j, "on", b.On);
}

// A request that leaves On unset changes nothing and just gets the current state. The reply is
// loaded from the file again, so it shows what was stored, with an unset switch reported as on.
core::Result<core::Json> hUsageSettings(const Request& r) {
    OnBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (b.On) {
        auto st = settings::Update([&](settings::Settings& s) {
            s.UsageCount = *b.On;
            return core::Ok();
        });
        if (!st) return core::Fail(st.error());
    }
    return core::Json{{"on", settings::Load().UsageCountOn()}};
}

const bool registered = RegisterRoutes({
    {"/api/usage/settings", Methods::PostOnly,
     [](Server&, const Request& r) { return hUsageSettings(r); }},
});

}  // namespace

namespace {

constexpr core::FieldTable kUsageStateFields(core::Field("day", &UsageState::Day),
                                             core::Field("week", &UsageState::Week),
                                             core::Field("month", &UsageState::Month),
                                             core::Field("first", &UsageState::First));

}  // namespace

core::Json ToJson(const UsageState& s) {
    return kUsageStateFields.Write(s);
}

core::Status FromJson(const core::Json& j, UsageState& s) {
    return kUsageStateFields.Read(j, s);
}

// The override wins. Otherwise the ping address is the manifest's with its tail exchanged:
// "<base>/update/latest.json" gives "<base>/api/ping.php". An empty result, for an update source
// that is not configured, not https or has another tail, makes UsagePing do nothing.
std::string usageURL() {
    if (std::string own = update::UsageURLOverride(); !own.empty()) return own;
    if (!update::Configured()) return "";
    std::string manifest = update::ManifestURL();
    if (!core::HasPrefixFold(manifest, "https://") || !manifest.ends_with(kManifestTail)) {
        return "";
    }
    return manifest.substr(0, manifest.size() - kManifestTail.size()) + std::string(kPingTail);
}

// An ISO week belongs to the year that holds its Thursday, so both year and number are taken from
// that day. 2021-01-01 is a Friday (5), its Thursday is 2020-12-31, 365 days after January 1, and
// 365 / 7 + 1 gives "2020-W53". 2024-12-30 gives "2025-W01" in the same way.
std::string isoWeek(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    unsigned wd = weekday{date}.iso_encoding();  // Monday 1 .. Sunday 7
    sys_days thursday = date + days{4 - static_cast<int>(wd)};
    year_month_day t{thursday};
    sys_days jan1{t.year() / January / 1};
    int week = static_cast<int>((thursday - jan1).count()) / 7 + 1;
    return core::Format("%d-W%02d", static_cast<int>(t.year()), week);
}

// Works out what to send and the state to store once it has been sent, without touching the file
// or the network. An empty state gives "m=1&n=1&v=...&w=1"; the next day in the same week and
// month gives only the "v" part.
UsageQuery usageQuery(const UsageState& state, core::Time now) {
    using namespace std::chrono;
    // Adding the offset before the cut to whole days gives the local date: 23:30 UTC at +7200
    // seconds falls on the next day.
    auto local = now + seconds(core::LocalOffsetSeconds(now));
    year_month_day ymd{floor<days>(local)};
    int y = static_cast<int>(ymd.year());
    unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    UsageQuery q;
    q.Next.Day = core::Format("%04d-%02u-%02u", y, m, d);
    q.Next.Week = isoWeek(y, m, d);
    q.Next.Month = core::Format("%04d-%02u", y, m);
    // First means that a first ping has already been counted, so "n=1" is sent only while the
    // stored value is false.
    q.Next.First = true;
    // Days are compared for equality, not order, so a clock set back to another date also counts
    // as a new day.
    if (q.Next.Day == state.Day) return q;
    q.Send = true;
    // Keys in alphabetical order, as a standard query encoder writes them.
    std::vector<std::string> parts;
    if (state.Month != q.Next.Month) parts.push_back("m=1");
    if (!state.First) parts.push_back("n=1");
    parts.push_back("v=" + queryEscape(kVersion));
    if (state.Week != q.Next.Week) parts.push_back("w=1");
    q.Query = core::Join(parts, "&");
    return q;
}

// The new state is stored only after a 2xx reply. After a failed request the file is unchanged, so
// a later call the same day tries again with the same flags.
void UsagePing(Server&, const core::Context& ctx) {
    std::string url = usageURL();
    if (url.empty() || !settings::Load().UsageCountOn()) return;
    std::lock_guard lock(usageMu());
    UsageQuery q = usageQuery(readUsage(), core::SystemClock().Now());
    if (!q.Send) return;
    platform::HttpRequest req;
    req.URL = url + "?" + q.Query;
    req.Headers = {{"User-Agent", update::UserAgent()}};
    // The lock stays held during the request, so this limit also bounds how long another ping may
    // wait for it.
    req.Timeout = kPingLimit;
    auto reply = platform::HttpSend(ctx, req);
    if (!reply) return;
    // The status is copied out first, because the reset below gives up the reply.
    int status = (*reply)->Status();
    reply->reset();
    if (status < 200 || status > 299) return;
    (void)core::WriteFileAtomic(usagePath(), core::EncodeJson(ToJson(q.Next)));
}

}  // namespace server
