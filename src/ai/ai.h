// The local model server of the AI pack and the two calls on it. The server
// is started on demand as a hidden child listening on 127.0.0.1 with a key
// only this process knows, probed until healthy, shared by every caller,
// started again when it has ended, and stopped after 8 idle minutes and at
// exit. `Chat` streams an answer and its thinking to a callback; `Classify`
// makes the model pick one of a list of choices.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace ai {

// One chat message: role "system", "user" or "assistant".
struct Message {
    std::string Role;
    std::string Content;
};
core::Status FromJson(const core::Json& j, Message& m);
core::Json ToJson(const Message& m);

// The model server's times; tests shorten them.
struct Timings {
    std::chrono::milliseconds Start{120'000};     // start to healthy
    std::chrono::milliseconds Idle{8 * 60'000};   // unused, then stopped
    std::chrono::milliseconds Probe{400};         // between health probes
    std::chrono::milliseconds ProbeLimit{2'000};  // one health probe
    std::chrono::milliseconds Classify{60'000};   // one classification
};
// For tests: other times (nothing: the standard ones).
void SetTimingsForTests(std::optional<Timings> t);

// The model server's thread count for this many logical processors: half of
// them, at least 2 and at most 8.
int threadCount(int cpus);

// The running server's base address ("http://127.0.0.1:<port>"), started
// when none runs (or the one there has ended).
core::Result<std::string> ensureServer(const core::Context& ctx);
// Stops the server if one runs; a start in progress gives up first.
void StopServer();
// Starts the server in the background when the pack is installed (not under
// the test switch); returns at once.
void Warm();

// Called in order on the caller's thread with each piece of the answer, or
// of the model's thinking.
using OnText = std::function<void(std::string_view text, bool thinking)>;
// Streams one answer to the conversation.
core::Status Chat(const core::Context& ctx, const std::vector<Message>& messages, bool think,
                  const OnText& onText);
// One of choices, exactly as written there, for the description.
core::Result<std::string> Classify(const core::Context& ctx, std::string_view instruction,
                                   std::string_view description,
                                   const std::vector<std::string>& choices);
// The test switch's classification: the first choice one of whose words
// (lower case, one trailing "s" dropped, longer than 3 bytes) occurs in the
// description; else the last choice.
std::string fakeClassify(std::string_view description, const std::vector<std::string>& choices);

// ---- the pieces of the two calls, for their tests ----

// The reader of a chat reply's server-sent events, fed the body in pieces of
// any size: "data:" lines give their delta's thinking and answer text, think
// tags in the answer are split off (a tag may close in a later line, not be
// cut by one), "[DONE]" ends the answer.
class ChatStream {
  public:
    explicit ChatStream(OnText onText) : onText_(std::move(onText)) {}
    // The next bytes of the body; an error for a line over kMaxLine.
    core::Status Feed(std::string_view bytes);
    // "[DONE]" was read: nothing after it counts.
    bool Done() const { return done_; }

    static constexpr size_t kMaxLine = 1 << 20;

  private:
    void line(std::string_view text);
    void content(std::string_view text);

    OnText onText_;
    std::string pending_;
    bool inThink_ = false;
    bool done_ = false;
};

// The llama.cpp grammar that allows exactly one of choices.
std::string choiceGrammar(const std::vector<std::string>& choices);
// The choice a model's answer names: a think block and surrounding quotes,
// full stops and blanks dropped, matched without regard to case; the error
// names the answer when it is none of them.
core::Result<std::string> matchChoice(std::string_view answer,
                                      const std::vector<std::string>& choices);

}  // namespace ai
