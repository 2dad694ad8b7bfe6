/*
 * Reads the text of a picture and keeps the answers in memory under a key made from path, size and
 * modification time. ReadPictureText looks for a kept answer, waits for the single recognition
 * slot, looks again, and only then recognises and stores. The kept answers and the slot are
 * program-wide and have separate locks, so kept answers can be fetched while a recognition runs.
 */
#include "ocr/picture_text.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/text.h"
#include "platform/crypto.h"
#include "platform/powershell.h"

namespace ocr {

namespace {

// The answers and the order they were first stored in, under one lock that
// is never held while recognising.
struct answers {
    std::mutex mu;
    std::map<std::string, ocrResult, std::less<>> byKey;
    // Holds each key of byKey exactly once, oldest first; both must change together under mu.
    std::deque<std::string> order;
};
answers& ocrAnswers() {
    static answers a;
    return a;
}

// The one recognition slot of the program.
class slot {
  public:
    // Takes the slot, or gives the context's error when it ends first.
    core::Status take(const core::Context& ctx) {
        std::unique_lock lock(mu_);
        while (held_) {
            if (auto err = ctx.Err()) return core::Fail(*err);
            // The context has no signal to wait on here: look again shortly.
            cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
        // Checked again because a free slot skips the loop, and an ended context must not take it.
        if (auto err = ctx.Err()) return core::Fail(*err);
        held_ = true;
        return core::Ok();
    }
    void give() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        cv_.notify_one();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
};
slot& ocrSem() {
    static slot s;
    return s;
}

int64_t codePoints(std::string_view s) {
    // Counts decoded code points, not bytes: "é" in UTF-8 is two bytes and adds 1.
    int64_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        size_t len = 1;
        core::DecodeRune(s, i, len);
        i += len;
    }
    return n;
}

ocrResult resultOf(const platform::OCRResult& read) {
    ocrResult r{read.Text, read.Lang, codePoints(read.Text), 0};
    // "a\nb" counts as 2 lines; empty text keeps 0.
    if (!read.Text.empty()) r.Lines = static_cast<int64_t>(core::Split(read.Text, "\n").size());
    return r;
}

}  // namespace

core::Json ToJson(const ocrResult& r) {
    core::Json j = {{"text", r.Text}};
    if (!r.Lang.empty()) j["lang"] = r.Lang;
    j["chars"] = r.Chars;
    j["lines"] = r.Lines;
    return j;
}

// An edited picture gets a new key through its size or time, so its old answer is no longer found.
std::string ocrKey(std::string_view normPath, int64_t size, int64_t modNanos) {
    std::string text(normPath);
    text +=
        core::Format("|%lld|%lld", static_cast<long long>(size), static_cast<long long>(modNanos));
    return platform::HexLower(platform::Sha1(text));
}

std::optional<ocrResult> ocrCacheGet(const std::string& key) {
    auto& a = ocrAnswers();
    std::lock_guard lock(a.mu);
    auto it = a.byKey.find(key);
    if (it == a.byKey.end()) return std::nullopt;
    return it->second;
}

void ocrCachePut(const std::string& key, ocrResult result) {
    auto& a = ocrAnswers();
    std::lock_guard lock(a.mu);
    // Only a new key enters the order and can push out the oldest. Storing a known key again
    // replaces its answer without renewing its place.
    if (!a.byKey.contains(key)) {
        a.order.push_back(key);
        if (a.order.size() > kOCRKept) {
            a.byKey.erase(a.order.front());
            a.order.pop_front();
        }
    }
    a.byKey[key] = std::move(result);
}

core::Result<ocrResult> ReadPictureText(const core::Context& ctx, const std::string& key,
                                        std::string_view path) {
    if (auto kept = ocrCacheGet(key)) return *kept;
    if (auto st = ocrSem().take(ctx); !st) return core::Fail(st.error());
    // Declared after take succeeded, so the slot is given back on each return below and not when
    // it was never taken.
    struct giveBack {
        ~giveBack() { ocrSem().give(); }
    } release;
    // Another ask for the same picture may have held the slot meanwhile.
    if (auto kept = ocrCacheGet(key)) return *kept;
    auto read = platform::OCR(ctx, path, kOCRTimeout);
    if (!read) return core::Fail(read.error());
    ocrResult result = resultOf(*read);
    ocrCachePut(key, result);
    return result;
}

void ocrResetForTests() {
    auto& a = ocrAnswers();
    std::lock_guard lock(a.mu);
    a.byKey.clear();
    a.order.clear();
}

}  // namespace ocr
