/*
 * Runs winget and turns its text and errors into the listing and the outcome that the JSON writers
 * pack. List parses the raw output first and then weighs the error against the rows and the
 * wording; Run works through ids one by one and collects successes and failures. Run checks no id
 * itself, so CleanIDs has to come before it. Both take their error sentence from winget's last
 * line of text.
 */
#include "updates/updates.h"

#include "core/text.h"
#include "platform/winget.h"

namespace updates {

namespace {

// No error worth showing: winget's way of saying there is nothing to update.
bool nothingToUpdate(std::string_view output) {
    std::string l = core::ToLower(output);
    return l.find("no installed package found") != std::string::npos ||
           l.find("no applicable update") != std::string::npos;
}

// Falls back to the error's own message when the output holds no text at all.
std::string lastLineOr(std::string_view output, const core::Error& err) {
    std::string last = LastLine(output);
    return last.empty() ? err.Message() : last;
}

}  // namespace

core::Json ToJson(const Package& p) {
    core::Json j = core::Json::object();
    j["name"] = p.Name;
    j["id"] = p.ID;
    j["version"] = p.Version;
    j["available"] = p.Available;
    j["source"] = p.Source;
    j["pinned"] = p.Pinned;
    return j;
}

core::Json ToJson(const Listing& l) {
    core::Json pkgs = core::Json::array();
    for (const auto& p : l.Packages) pkgs.push_back(ToJson(p));
    core::Json j = core::Json::object();
    j["available"] = l.Available;
    j["message"] = l.Message;
    j["packages"] = std::move(pkgs);
    return j;
}

core::Json ToJson(const Result& r) {
    core::Json done = core::Json::array();
    for (const auto& id : r.Done) done.push_back(id);
    core::Json failed = core::Json::array();
    for (const auto& f : r.Failed) failed.push_back(core::Json{{"id", f.ID}, {"error", f.Error}});
    core::Json j = core::Json::object();
    j["done"] = std::move(done);
    j["failed"] = std::move(failed);
    return j;
}

Listing List(const core::Context& ctx) {
    if (!platform::WingetPath()) return Listing{false, std::string(kNoWinget), {}};
    platform::WingetResult run = platform::WingetList(ctx);
    std::vector<Package> pkgs = ParseUpgradeTable(run.Out);
    // An error alone is not a failed check: parsed rows are still returned, and the
    // nothing-to-update wording gives an empty, successful listing.
    if (run.Error && pkgs.empty() && !nothingToUpdate(run.Out)) {
        return Listing{true, "Couldn't check for updates: " + lastLineOr(run.Out, *run.Error), {}};
    }
    return Listing{true, "", std::move(pkgs)};
}

Result Run(const core::Context& ctx, const std::vector<std::string>& ids,
           const std::function<void(size_t, const std::string&)>& before) {
    Result r;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A failed app does not stop the run; the end of ctx does.
        if (ctx.Done()) break;
        if (before) before(i, ids[i]);
        platform::WingetResult run = platform::WingetUpgrade(ctx, ids[i]);
        if (!run.Error) {
            r.Done.push_back(ids[i]);
            continue;
        }
        // Asked again because cancelling can itself make the upgrade fail, which should not be
        // reported as the app's failure. An upgrade that succeeded is already in Done by now.
        if (ctx.Done()) break;
        r.Failed.push_back({ids[i], lastLineOr(run.Out, *run.Error)});
    }
    return r;
}

}  // namespace updates
