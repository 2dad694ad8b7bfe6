// Classification: the model answers with one of the caller's choices, held
// to them by a grammar, within a few tokens and a minute.
#include "ai/ai.h"
#include "ai/endpoint.h"
#include "ai/pack.h"
#include "core/text.h"

namespace ai {

namespace {

constexpr size_t kErrorHead = 300;
constexpr size_t kMaxReply = 1 << 20;
// A word must be longer than this, so four bytes is the shortest that counts.
constexpr size_t kMinWord = 3;
constexpr std::string_view kTrimmed = "\"'. ";

// choice as a double-quoted string of the grammar.
void appendQuoted(std::string& out, std::string_view choice) {
    out += '"';
    // The unsigned type matters: as negative chars, the bytes of UTF-8 letters would fall under
    // the control character test below. This way they are copied unchanged.
    for (unsigned char c : choice) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Always two digits, so that the byte 7 becomes \x07 and a digit following it in the
            // choice is not drawn into the escape.
            out += core::Format("\\x%02X", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

core::Json classifyBody(std::string_view instruction, std::string_view description,
                        const std::vector<std::string>& choices) {
    // The choices are spelled out for the model as well as enforced by the grammar: "Games" and
    // "Tools" end the instruction with "Answer with exactly one of: Games; Tools."
    std::string system = std::string(instruction) +
                         "\nAnswer with exactly one of: " + core::Join(choices, "; ") + ".";
    core::Json messages = core::Json::array();
    messages.push_back(ToJson(Message{"system", system}));
    messages.push_back(ToJson(Message{"user", std::string(description)}));
    // Keys in alphabetical order, as the server's own clients send them.
    return {{"cache_prompt", true},
            {"chat_template_kwargs", {{"enable_thinking", false}}},
            {"grammar", choiceGrammar(choices)},
            {"max_tokens", 24},
            {"messages", std::move(messages)},
            {"temperature", 0}};
}

// Only the ends are cut; the same characters inside stay. Once one character to keep is found, the
// search from the back must succeed too, so e needs no test.
std::string trimChars(std::string_view s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return "";
    size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

// The content of the first choice's message; an error when there is none.
core::Result<std::string> answerOf(platform::HttpReply& reply) {
    // A body over 1 MiB is cut at the limit and then fails to parse as JSON.
    auto body = platform::HttpReadAll(reply, kMaxReply);
    if (!body) return core::Fail(body.error());
    auto parsed = core::ParseJson(*body);
    if (!parsed) return core::Fail(parsed.error());
    const core::Json* choices = core::Member(*parsed, "choices");
    if (!choices || !choices->is_array() || choices->empty()) {
        return core::Fail("the AI gave no answer");
    }
    // A message without readable content gives an empty answer rather than an error here;
    // matchChoice then refuses it unless one of the choices is empty.
    std::string content;
    if (const core::Json* message = core::Member((*choices)[0], "message")) {
        (void)core::ReadMember(*message, "content", content);
    }
    return content;
}

}  // namespace

// "Games" and "Tools" give: root ::= "Games" | "Tools". The quoting keeps a quote or backslash in
// a choice from ending its string early. An empty list would leave the rule without a body, which
// Classify rules out.
std::string choiceGrammar(const std::vector<std::string>& choices) {
    std::string out = "root ::= ";
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) out += " | ";
        appendQuoted(out, choices[i]);
    }
    return out;
}

core::Result<std::string> matchChoice(std::string_view answer,
                                      const std::vector<std::string>& choices) {
    std::string text = core::TrimSpace(answer);
    // Searching from the back skips all of the thinking even if it holds several closing tags; 8
    // is the tag's length. It comes before the trimming of quotes, which would otherwise stop at
    // the tag.
    if (size_t at = text.rfind("</think>"); at != std::string::npos) {
        text = core::TrimSpace(std::string_view(text).substr(at + 8));
    }
    text = trimChars(text, kTrimmed);
    for (const auto& c : choices) {
        // Returns the caller's own spelling, so the answer "games." yields "Games" and the result
        // can be compared directly with the list. Among choices that differ only in case, the
        // first wins.
        if (core::EqualFold(c, text)) return c;
    }
    return core::Fail("the AI answered " + core::Quote(text) + ", which is not one of the choices");
}

// Picks the first choice with a word found in the description. For "a small gaming tool" and the
// choices "Games", "Tools", "Other", "game" is not in the text but "tool" is, so the result is
// "Tools". With no match the last choice is the fallback.
std::string fakeClassify(std::string_view description, const std::vector<std::string>& choices) {
    const std::string text = core::ToLower(description);
    for (const auto& c : choices) {
        for (std::string word : core::Fields(core::ToLower(c))) {
            // One final "s" goes, so that a plural choice also matches a singular in the
            // description.
            if (word.ends_with('s')) word.pop_back();
            if (word.size() > kMinWord && text.find(word) != std::string::npos) return c;
        }
    }
    return choices.empty() ? "" : choices.back();
}

core::Result<std::string> Classify(const core::Context& ctx, std::string_view instruction,
                                   std::string_view description,
                                   const std::vector<std::string>& choices) {
    if (choices.empty()) return core::Fail("no choices");
    if (fakeAI()) return fakeClassify(description, choices);
    auto at = serverEndpoint(ctx);
    if (!at) return core::Fail(at.error());
    // The limit starts only once the server's endpoint is known, so the wait for the server does
    // not use up the time meant for the answer.
    auto [limited, cancel] = core::WithTimeout(ctx, activeTimings().Classify);
    auto reply = postJson(limited, *at, "/v1/chat/completions",
                          core::EncodeJson(classifyBody(instruction, description, choices)));
    // The lambda gathers the outcomes into one value, so that each of them reaches the cancel
    // below. The body is read inside it, while the limited context is still live.
    core::Result<std::string> out = [&]() -> core::Result<std::string> {
        if (!reply) return core::Fail(reply.error());
        if ((*reply)->Status() != 200) {
            std::string head = platform::HttpReadAll(**reply, kErrorHead).value_or("");
            return core::Fail(core::Format("the AI replied %d: %s", (*reply)->Status(),
                                           core::TrimSpace(head).c_str()));
        }
        auto answer = answerOf(**reply);
        if (!answer) return core::Fail(answer.error());
        return matchChoice(*answer, choices);
    }();
    cancel();
    return out;
}

}  // namespace ai
