// The streamed chat with the model server, the reader of its server-sent
// events, and the test switch's fixed reply.
#include <thread>

#include "ai/ai.h"
#include "ai/endpoint.h"
#include "ai/pack.h"
#include "core/text.h"

namespace ai {

namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";
constexpr size_t kErrorHead = 400;
constexpr size_t kFirstBuffer = 64 * 1024;
constexpr auto kFakePause = std::chrono::milliseconds(5);

// "stream" makes the server answer in the events that ChatStream reads; think is handed to the
// model's chat template.
core::Json chatBody(const std::vector<Message>& messages, bool think) {
    core::Json list = core::Json::array();
    for (const auto& m : messages) list.push_back(ToJson(m));
    // Keys in alphabetical order, as the server's own clients send them.
    return {{"cache_prompt", true},  {"chat_template_kwargs", {{"enable_thinking", think}}},
            {"max_tokens", 1500},    {"messages", std::move(list)},
            {"repeat_penalty", 1.1}, {"stream", true},
            {"temperature", 0.3},    {"top_k", 50}};
}

// The error of a reply other than 200, from the start of its body.
core::Error replyError(platform::HttpReply& reply) {
    // A body that cannot be read counts as empty, so the status still reaches the user. The limit
    // keeps a long error page out of the message.
    std::string head = platform::HttpReadAll(reply, kErrorHead).value_or("");
    if (head.find("context") != std::string::npos) {
        return core::Error::New("the conversation is too long for the local AI; start a new chat");
    }
    return core::Error::New(
        core::Format("the AI replied %d: %s", reply.Status(), core::TrimSpace(head).c_str()));
}

// Reading stops at "[DONE]", at the end of the body or at the first error. One buffer serves all
// reads, because Feed copies what it must keep into pending_.
core::Status readStream(platform::HttpReply& reply, const OnText& onText) {
    ChatStream stream(onText);
    std::string buf(kFirstBuffer, '\0');
    while (!stream.Done()) {
        auto n = reply.Read(buf.data(), buf.size());
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        if (auto st = stream.Feed(std::string_view(buf.data(), *n)); !st) return st;
    }
    return core::Ok();
}

// The test switch's answer, piece by piece as a model would send it.
core::Status fakeChat(const std::vector<Message>& messages, const OnText& onText) {
    // back() needs at least one message; Chat turns an empty list away before it comes here.
    std::string reply = "This is the local AI's test reply to **" + messages.back().Content +
                        "**.\n\n1. First step.\n2. Second step.\n\n```\necho test\n```\n\n"
                        "[[open:junk]]\n\nDone.";
    size_t from = 0;
    while (from < reply.size()) {
        size_t space = reply.find(' ', from);
        // The space stays with the word before it, so the pieces joined together give the reply
        // exactly: "This is the" goes out as "This ", "is ", "the ".
        size_t end = space == std::string::npos ? reply.size() : space + 1;
        onText(std::string_view(reply).substr(from, end - from), false);
        std::this_thread::sleep_for(kFakePause);
        from = end;
    }
    return core::Ok();
}

}  // namespace

core::Status FromJson(const core::Json& j, Message& m) {
    if (!j.is_object()) return core::Fail("expected an object");
    if (auto st = core::ReadMember(j, "role", m.Role); !st) return st;
    return core::ReadMember(j, "content", m.Content);
}

core::Json ToJson(const Message& m) {
    return {{"role", m.Role}, {"content", m.Content}};
}

// Network reads can end anywhere in a line, so the unfinished part waits in pending_. Given "data:
// [DO" and then "NE]\n", the first call only stores its bytes and the second completes the line
// and sets done_. Bytes after that line are ignored.
core::Status ChatStream::Feed(std::string_view bytes) {
    while (!bytes.empty() && !done_) {
        size_t nl = bytes.find('\n');
        size_t take = nl == std::string_view::npos ? bytes.size() : nl;
        // Tested before the append, so pending_ stays within kMaxLine even when a line grows over
        // many calls without a newline.
        if (pending_.size() + take > kMaxLine) {
            return core::Fail("a line of the AI's reply is longer than 1 MiB");
        }
        pending_.append(bytes.substr(0, take));
        if (nl == std::string_view::npos) break;
        bytes.remove_prefix(nl + 1);
        // A moved-from string has an unspecified value, so the clear below is what makes pending_
        // empty for the next line.
        std::string text = std::move(pending_);
        pending_.clear();
        // Event streams may end their lines with CR LF; only the LF was cut off above.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        line(text);
    }
    return core::Ok();
}

// Blank separators, comments and other event fields are passed over, and so is data that does not
// parse or has no choices: one odd event does not end the chat.
void ChatStream::line(std::string_view text) {
    if (!text.starts_with("data:")) return;
    std::string data = core::TrimSpace(text.substr(5));
    if (data == "[DONE]") {
        done_ = true;
        return;
    }
    auto parsed = core::ParseJson(data);
    if (!parsed) return;
    const core::Json* choices = core::Member(*parsed, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return;
    const core::Json* delta = core::Member((*choices)[0], "delta");
    if (!delta) return;
    // A delta may carry reasoning, answer text, both or neither. What cannot be read leaves its
    // string empty, and an empty string causes no callback.
    std::string reasoning, answer;
    (void)core::ReadMember(*delta, "reasoning_content", reasoning);
    (void)core::ReadMember(*delta, "content", answer);
    if (!reasoning.empty()) onText_(reasoning, true);
    content(answer);
}

// Splits answer text on think tags; inThink_ carries over between lines.
void ChatStream::content(std::string_view text) {
    // "<think>a</think>b" gives "a" flagged as thinking and then "b" as answer. Each turn removes
    // the text it handled along with the tag, so the loop ends.
    while (!text.empty()) {
        if (inThink_) {
            size_t close = text.find(kThinkClose);
            if (close == std::string_view::npos) {
                onText_(text, true);
                return;
            }
            // Unlike answer text before an opening tag, an empty thought is passed on too, so the
            // callback must accept empty text.
            onText_(text.substr(0, close), true);
            text.remove_prefix(close + kThinkClose.size());
            inThink_ = false;
            continue;
        }
        size_t open = text.find(kThinkOpen);
        if (open == std::string_view::npos) {
            onText_(text, false);
            return;
        }
        if (open > 0) onText_(text.substr(0, open), false);
        text.remove_prefix(open + kThinkOpen.size());
        inThink_ = true;
    }
}

core::Status Chat(const core::Context& ctx, const std::vector<Message>& messages, bool think,
                  const OnText& onText) {
    // Comes before the test switch because the fixed reply quotes the last message.
    if (messages.empty()) return core::Fail("nothing to answer");
    if (fakeAI()) return fakeChat(messages, onText);
    auto at = serverEndpoint(ctx);
    if (!at) return core::Fail(at.error());
    auto reply =
        postJson(ctx, *at, "/v1/chat/completions", core::EncodeJson(chatBody(messages, think)));
    if (!reply) return core::Fail(reply.error());
    // An error body is no event stream: fed to ChatStream it would be skipped line by line and the
    // failure would pass for an empty answer.
    if ((*reply)->Status() != 200) return core::Fail(replyError(**reply));
    return readStream(**reply, onText);
}

}  // namespace ai
