// The reply of GET /api/report. A kept report's reply is written once for
// each state of the report, in one pass into one buffer, and kept beside
// it: every later read sends those bytes with the totals and the read time,
// so readers neither copy the report nor hold the lock while it is written.
// The writing takes the lock a chunk of items at a time, starts again when
// the report changed meanwhile, and stops when the client has gone; at most
// kReplySlots replies are written at once (the reply gate).
#include "core/text.h"
#include "http/content.h"
#include "server/server.h"

namespace server {
namespace {

// Items written per hold of the lock.
constexpr size_t kChunkItems = 256;
// A report that changed under this many writings is written in one hold.
constexpr int kRestartsBeforeHold = 2;

void appendItems(std::string& out, const std::vector<modules::Item>& items, size_t from,
                 size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (i) out += ',';
        modules::AppendJson(out, items[i]);
    }
}

// After the items: the protected items, info and warnings up to "total":.
void appendRest(std::string& out, const modules::Report& rep) {
    out += "],\"protected\":[";
    appendItems(out, rep.Protected, 0, rep.Protected.size());
    out += "],\"info\":";
    if (rep.Info.empty()) {
        out += "null";
    } else {
        out += '[';
        for (size_t i = 0; i < rep.Info.size(); ++i) {
            if (i) out += ',';
            out += core::EncodeJson(modules::ToJson(rep.Info[i]));
        }
        out += ']';
    }
    out += ",\"warnings\":";
    if (rep.Warnings.empty()) {
        out += "null";
    } else {
        out += '[';
        for (size_t i = 0; i < rep.Warnings.size(); ++i) {
            if (i) out += ',';
            core::AppendJsonString(out, rep.Warnings[i]);
        }
        out += ']';
    }
    out += ",\"total\":";
}

std::string tailOf(const modules::Report& rep) {
    std::string tail;
    if (!rep.Extra.is_null()) tail = ",\"extra\":" + core::EncodeJson(rep.Extra);
    return tail + "}\n";
}

}  // namespace

ReplyGate::Entry ReplyGate::Enter(const Request& r) {
    std::unique_lock lock(mu_);
    if (building_ < slots_) {
        ++building_;
        return Entry::Entered;
    }
    if (waiting_ >= waiters_) return Entry::Busy;
    ++waiting_;
    // A wait has no wake-up for a client that leaves, so it looks often.
    while (building_ >= slots_) {
        if (r.ClientGone()) {
            --waiting_;
            return Entry::Gone;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    --waiting_;
    ++building_;
    return Entry::Entered;
}

void ReplyGate::Leave() {
    {
        std::lock_guard lock(mu_);
        --building_;
    }
    cv_.notify_one();
}

int ReplyGate::Waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

int ReplyGate::Building() const {
    std::lock_guard lock(mu_);
    return building_;
}

core::Time Server::now() const {
    const core::Clock* c = clock_.load();
    return (c ? *c : core::SystemClock()).Now();
}

Server::Built Server::buildReportBytes(std::string_view module, const Request& r,
                                       std::shared_ptr<const ReportBytes>& out) {
    size_t guess = 0;
    for (int attempt = 0;; ++attempt) {
        const bool oneHold = attempt >= kRestartsBeforeHold;
        auto bytes = std::make_shared<ReportBytes>();
        std::string& s = bytes->head;
        std::unique_lock lock(reports_.mu_);
        auto rep = reports_.reports_.find(module);
        if (rep == reports_.reports_.end()) return Built::Missing;
        auto& kept = reports_.kept_[std::string(module)];
        if (kept.bytes) {  // written by another reader meanwhile
            out = kept.bytes;
            return Built::Ready;
        }
        bytes->gen = kept.gen;
        s.reserve(guess);
        s += "{\"module\":";
        core::AppendJsonString(s, rep->second.Module);
        s += ",\"items\":[";
        bool changed = false;
        for (size_t i = 0;;) {
            const auto& items = rep->second.Items;
            const size_t to = std::min(items.size(), i + kChunkItems);
            appendItems(s, items, i, to);
            for (; i < to; ++i) {
                bytes->total += items[i].Size;
                if (items[i].Selected) bytes->selected += items[i].Size;
            }
            if (i == items.size()) break;
            if (i == to && to == kChunkItems && guess == 0) {
                // One buffer for the whole reply, sized from the first chunk.
                guess = s.size() / kChunkItems * items.size() * 17 / 16;
                s.reserve(guess);
            }
            if (oneHold) continue;
            lock.unlock();
            if (chunkHook_) chunkHook_();
            if (r.ClientGone()) {
                abandoned_.fetch_add(1);
                return Built::Abandoned;
            }
            lock.lock();
            rep = reports_.reports_.find(module);
            if (rep == reports_.reports_.end()) return Built::Missing;
            if (auto k = reports_.kept_.find(module);
                k == reports_.kept_.end() || k->second.gen != bytes->gen) {
                changed = true;
                guess = s.capacity();
                break;
            }
        }
        if (changed) continue;
        appendRest(s, rep->second);
        bytes->tail = tailOf(rep->second);
        auto& now = reports_.kept_[std::string(module)];
        now.bytes = bytes;
        out = std::move(bytes);
        return Built::Ready;
    }
}

core::Result<core::Json> Server::hReport(Response& w, const Request& r) {
    const std::string module = r.QueryValue("module");
    std::shared_ptr<const ReportBytes> bytes;
    auto empty = [&] { return core::Json{{"module", module}, {"empty", true}}; };
    {
        std::lock_guard lock(reports_.mu_);
        if (!reports_.reports_.contains(module)) return empty();
        if (auto it = reports_.kept_.find(module); it != reports_.kept_.end()) {
            bytes = it->second.bytes;
        }
    }
    if (!bytes) {
        switch (replyGate_.Enter(r)) {
            case ReplyGate::Entry::Busy:
                w.Set("Retry-After", "1");
                writeAPIError(w, core::Error::New(std::string(kRepliesBusy)));
                w.status = 503;
                return core::Json(core::Json::value_t::discarded);
            case ReplyGate::Entry::Gone:
                abandoned_.fetch_add(1);
                return core::Fail("the client has gone");
            case ReplyGate::Entry::Entered:
                break;
        }
        Built built = buildReportBytes(module, r, bytes);
        replyGate_.Leave();
        if (built == Built::Missing) return empty();
        if (built == Built::Abandoned) return core::Fail("the client has gone");
    }
    // Each read finishes the kept report as a scan does: its totals, and
    // the read time as its scan time.
    const core::Time read = now();
    {
        std::lock_guard lock(reports_.mu_);
        auto rep = reports_.reports_.find(module);
        auto kept = reports_.kept_.find(module);
        if (rep != reports_.reports_.end() && kept != reports_.kept_.end() &&
            kept->second.gen == bytes->gen) {
            rep->second.Total = bytes->total;
            rep->second.Selected = bytes->selected;
            rep->second.Scanned = read;
        }
    }
    auto middle = std::make_shared<std::string>();
    core::AppendJsonInt(*middle, bytes->total);
    *middle += ",\"selected\":";
    core::AppendJsonInt(*middle, bytes->selected);
    *middle += ",\"scanned\":";
    core::AppendJsonString(*middle, core::RFC3339Nano(read));
    writeJSONHead(w);
    http::SetBodyParts(w,
                       {std::shared_ptr<const std::string>(bytes, &bytes->head), std::move(middle),
                        std::shared_ptr<const std::string>(bytes, &bytes->tail)});
    return core::Json(core::Json::value_t::discarded);
}

}  // namespace server
