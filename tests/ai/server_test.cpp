// The model server and the calls on it, against the stand-in server of the
// test kit (tests/fakes/modelserver.cpp) installed as the pack's runtime:
// the command line, the start and its failures, the restart of a server
// that ended, the idle stop, the streamed chat and the classification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "ai/ai.h"
#include "ai/endpoint.h"
#include "ai/pack.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "testutil.h"

namespace ai {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using ms = std::chrono::milliseconds;

// Put there by the ctest fixture "fakes".
constexpr std::string_view kStandIn = "C:\\vq-fakes\\modelserver.exe";

// The stand-in installed as the pack, with its script.
class ModelServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Start limits the whole start, Probe spaces the health checks and ProbeLimit ends a
        // single one. Idle is a full minute, so a server does not stop in the middle of a test
        // unless that test shortens it.
        Timings t;
        t.Start = ms(20'000);
        t.Idle = ms(60'000);
        t.Probe = ms(50);
        t.ProbeLimit = ms(2'000);
        t.Classify = ms(10'000);
        SetTimingsForTests(t);
    }
    void TearDown() override {
        // Must happen while the temporary home still exists: the running server holds its
        // executable open, and the folder could not be removed.
        StopServer();
        SetTimingsForTests(std::nullopt);
    }

    // Puts the pack in place by hand, with no list, download or signature, because these tests
    // start where an install has ended. It may be called again within a test: the executable
    // stays, while the log and the script start anew.
    void install(const std::string& script) {
        const std::string runtime = core::JoinPath({Dir(), "pack", "runtime", "bin"});
        std::filesystem::create_directories(core::PathFromUtf8(runtime));
        server = core::JoinPath(runtime, "llama-server.exe");
        std::error_code ec;
        if (!std::filesystem::exists(core::PathFromUtf8(server), ec)) {
            std::filesystem::copy_file(core::PathFromUtf8(kStandIn), core::PathFromUtf8(server));
        }
        (void)std::filesystem::remove(core::PathFromUtf8(logPath()), ec);
        setScript(script);
        std::filesystem::create_directories(
            core::PathFromUtf8(core::JoinPath({Dir(), "pack", "models"})));
        model = core::JoinPath({Dir(), "pack", "models", "model.gguf"});
        ASSERT_TRUE(core::WriteFile(model, "weights"));
        // 7 is the length of "weights". The record is what makes the pack count as installed, so
        // it is written last, when the files it names exist.
        Installed rec{"1.0", server, model, 7, "2026-01-01T00:00:00Z"};
        ASSERT_TRUE(core::WriteFile(core::JoinPath(Dir(), "installed.json"),
                                    core::EncodeJsonIndent(ToJson(rec), 1)));
    }
    void setScript(const std::string& script) {
        ASSERT_TRUE(core::WriteFile(
            core::JoinPath({Dir(), "pack", "runtime", "bin", "llama-server.script"}), script));
    }
    // The stand-in's log: its command lines and the requests it saw.
    std::string logPath() {
        return core::JoinPath({Dir(), "pack", "runtime", "bin", "llama-server.log"});
    }
    // Reads the whole log again at each call, so it can be polled while the server runs. Counting
    // "cmd " lines counts the starts, since every process writes one.
    std::vector<std::string> logLines(std::string_view prefix) {
        std::vector<std::string> out;
        for (auto& l : core::Split(testutil::ReadAll(logPath()), "\n")) {
            if (l.starts_with(prefix)) out.push_back(l);
        }
        return out;
    }
    struct piece {
        std::string text;
        bool thinking;
        // Lets ElementsAre compare text and flag together.
        bool operator==(const piece&) const = default;
    };
    core::Status chat(std::vector<piece>& got, std::vector<Message> msgs = {{"user", "hi"}}) {
        // Adds to got without clearing it, so a test that chats twice has to empty it in between.
        return Chat(core::Context::Background(), msgs, true, [&](std::string_view t, bool th) {
            got.push_back({std::string(t), th});
        });
    }
    std::string answerOf(const std::vector<piece>& got) {
        std::string out;
        for (const auto& p : got) {
            if (!p.thinking) out += p.text;
        }
        return out;
    }

    testutil::TempHome home;
    std::string server, model;
};

TEST(Threads, HalfTheProcessorsFromTwoToEight) {
    // Half, rounded down and then held between 2 and 8: 5 gives 2, 1 gives 0 and is raised to 2,
    // and 32 gives 16 and is lowered to 8.
    const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {5, 2}, {12, 6}, {16, 8}, {32, 8}};
    for (auto [cpus, want] : cases) EXPECT_EQ(threadCount(cpus), want) << cpus;
}

TEST_F(ModelServer, StartsWithItsCommandLineAndAKeyOfItsOwn) {
    install("health503 2\n");
    auto base = ensureServer(core::Context::Background());
    ASSERT_TRUE(base) << base.error().Message();
    EXPECT_TRUE(base->starts_with("http://127.0.0.1:")) << *base;
    // The port differs from run to run, so it is taken from the returned address and then looked
    // for in the command line. That proves the caller is sent to the port the server was given.
    const std::string port = base->substr(std::string("http://127.0.0.1:").size());
    auto cmd = logLines("cmd ");
    ASSERT_EQ(cmd.size(), 1u);
    const int threads = threadCount(static_cast<int>(std::thread::hardware_concurrency()));
    // Matched as one string, so the order of the options counts as well as their values. The key
    // after --api-key is left open because it is made anew for the server.
    EXPECT_THAT(cmd[0], HasSubstr(" -m " + model + " --host 127.0.0.1 --port " + port +
                                  " -c 12288 -np 3 -t " + std::to_string(threads) + " --api-key "));
    EXPECT_THAT(cmd[0], HasSubstr(" --no-slots"));
    // Probed until healthy: two answers of 503, then 200, each with the key.
    EXPECT_THAT(logLines("req GET /health"),
                ElementsAre(HasSubstr("auth=ok"), HasSubstr("auth=ok"), HasSubstr("auth=ok")));
    // The server is shared: a second call starts nothing.
    auto again = ensureServer(core::Context::Background());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *base);
    EXPECT_EQ(logLines("cmd ").size(), 1u);
}

TEST_F(ModelServer, NoPackNoServer) {
    auto base = ensureServer(core::Context::Background());
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().Message(), "the AI pack is not installed");
}

TEST_F(ModelServer, AServerThatExitsWhileLoadingIsReportedAtOnce) {
    // The server never becomes healthy and soon exits by itself. The start has to watch the
    // process as well as the probes, or it would go on asking until its limit.
    install("health503 100000\nexitafter 300\n");
    auto started = std::chrono::steady_clock::now();
    auto base = ensureServer(core::Context::Background());
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().Message(),
              "the AI stopped while starting (this PC may not have enough free memory)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, ms(10'000))
        << "well before the 20 s start limit";
}

TEST_F(ModelServer, AHungHealthProbeFailsWithinItsLimit) {
    install("healthhang\n");
    // Begins from the fixture's timings, so only the two limits below change.
    Timings t = activeTimings();
    t.Start = ms(1'000);
    // Shorter than the start limit, so a probe left without an answer is given up after half a
    // second and the start can still end near its own limit of one second.
    t.ProbeLimit = ms(500);
    SetTimingsForTests(t);
    auto started = std::chrono::steady_clock::now();
    auto base = ensureServer(core::Context::Background());
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().Message(), "the AI took too long to start");
    EXPECT_LT(std::chrono::steady_clock::now() - started, ms(6'000));
}

TEST_F(ModelServer, ACancelledStartEndsTheProcessAndTheNextCallStartsAgain) {
    install("health503 100000\n");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelled once the server is seen loading.
    std::thread canceller([&, cancel = cancel] {
        while (logLines("req GET /health").empty()) std::this_thread::sleep_for(ms(20));
        cancel();
    });
    auto base = ensureServer(ctx);
    // Joined before the first ASSERT, because a return with the thread still joinable would end
    // the whole test program.
    canceller.join();
    ASSERT_FALSE(base);
    // Replaces the script of endless 503 answers, so that the second start can succeed.
    setScript("");
    ASSERT_TRUE(ensureServer(core::Context::Background()));
    // Two command lines: the process of the cancelled start was not kept for the next caller.
    EXPECT_EQ(logLines("cmd ").size(), 2u);
}

TEST_F(ModelServer, StreamsAnswerAndThinkingAndSplitsThinkTags) {
    // The tags are split over three pieces, so the state must last from one to the next. The bad
    // line is skipped, and the delta after [DONE] must not reach the caller.
    install(
        "sse event: ping\n"
        "sse data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"plan\"}}]}\n"
        "sse data: {\"choices\":[{\"delta\":{\"content\":\"a<think>\"}}]}\n"
        "sse data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"
        "sse data: {\"choices\":[{\"delta\":{\"content\":\"</think>b\"}}]}\n"
        "sse data: not json\n"
        "sse data:    [DONE]   \n"
        "sse data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n");
    std::vector<piece> got;
    ASSERT_TRUE(chat(got));
    // The close tag at the start of a piece gives an empty piece of thinking.
    EXPECT_THAT(got, ElementsAre(piece{"plan", true}, piece{"a", false}, piece{"x", true},
                                 piece{"", true}, piece{"b", false}));
    auto body = logLines("body ");
    ASSERT_EQ(body.size(), 1u);
    // Compared as text, so the order of the keys matters too. enable_thinking follows the flag
    // that chat() passes as true.
    EXPECT_THAT(body[0], HasSubstr("\"cache_prompt\":true,\"chat_template_kwargs\":{\"enable_"
                                   "thinking\":true},\"max_tokens\":1500,\"messages\":[{\"role\":"
                                   "\"user\",\"content\":\"hi\"}],\"repeat_penalty\":1.1,"
                                   "\"stream\":true,\"temperature\":0.3,\"top_k\":50"));
}

TEST_F(ModelServer, ACrashedServerIsStartedAgainOnTheNextChat) {
    // The second process reads the same script, which is why the same answer is expected again.
    install(
        "dieafterchat\n"
        "sse data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n"
        "sse data: [DONE]\n");
    std::vector<piece> got;
    ASSERT_TRUE(chat(got));
    EXPECT_EQ(answerOf(got), "one");
    // The stand-in ends 100 ms after its answer; the watcher forgets it.
    std::this_thread::sleep_for(ms(1'000));
    got.clear();
    auto st = chat(got);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(answerOf(got), "one");
    // The second chat succeeded through a new process and not through one that had survived.
    EXPECT_EQ(logLines("cmd ").size(), 2u);
}

TEST_F(ModelServer, AnIdleServerIsStoppedAndStartedAgainWhenAskedFor) {
    install("");
    Timings t = activeTimings();
    // Set before the server starts. The sleep of 1500 ms is five times this, which leaves room for
    // a slow machine.
    t.Idle = ms(300);
    SetTimingsForTests(t);
    ASSERT_TRUE(ensureServer(core::Context::Background()));
    std::this_thread::sleep_for(ms(1'500));
    ASSERT_TRUE(ensureServer(core::Context::Background()));
    EXPECT_EQ(logLines("cmd ").size(), 2u);
}

TEST_F(ModelServer, ChatErrorsFromTheServer) {
    struct Case {
        std::string script;
        std::string want;
    };
    // A 400 that speaks of the context size gets advice the user can act on. Other failures show
    // the status and the server's own text, trimmed.
    const Case cases[] = {
        {"chatstatus 400 {\"error\":\"the request exceeds the available context size\"}\n",
         "the conversation is too long for the local AI; start a new chat"},
        {"chatstatus 500   model failed  \n", "the AI replied 500: model failed"},
    };
    for (const auto& c : cases) {
        // Ends the server of the previous case, so the chat starts a new one that takes up the new
        // script.
        StopServer();
        install(c.script);
        std::vector<piece> got;
        auto st = chat(got);
        ASSERT_FALSE(st) << c.script;
        EXPECT_EQ(st.error().Message(), c.want);
    }
    std::vector<piece> got;
    EXPECT_EQ(Chat(core::Context::Background(), {}, false, [&](std::string_view, bool) {})
                  .error()
                  .Message(),
              "nothing to answer");
}

TEST_F(ModelServer, ClassifiesWithAGrammarAndMatchesTheAnswer) {
    // The lines answer the calls in turn: the first Classify gets the first line and the second
    // gets "Holiday".
    install("classify bank and finance.\nclassify Holiday\n");
    const std::vector<std::string> choices = {"Invoices and bills", "Bank and finance"};
    auto got = Classify(core::Context::Background(), "Sort the file.", "statement", choices);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, "Bank and finance");
    auto body = logLines("body ");
    ASSERT_EQ(body.size(), 1u);
    // The grammar is a JSON string inside the body, so its quotes appear escaped.
    EXPECT_THAT(body[0], HasSubstr("\"grammar\":\"root ::= \\\"Invoices and bills\\\" | \\\"Bank "
                                   "and finance\\\"\",\"max_tokens\":24"));
    // The choices are also spelled out after the instruction, so the model is told of them in
    // words and held to them by the grammar.
    EXPECT_THAT(body[0], HasSubstr("Sort the file.\\nAnswer with exactly one of: Invoices and "
                                   "bills; Bank and finance."));
    // The brace shows that this is the last key. Temperature 0 makes the model take its likeliest
    // answer, so the same file tends to be sorted the same way.
    EXPECT_THAT(body[0], HasSubstr("\"temperature\":0}"));
    EXPECT_THAT(body[0], Not(HasSubstr("\"stream\"")));
    auto other = Classify(core::Context::Background(), "Sort.", "x", choices);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Message(),
              "the AI answered \"Holiday\", which is not one of the choices");
    EXPECT_EQ(Classify(core::Context::Background(), "Sort.", "x", {}).error().Message(),
              "no choices");
}

TEST_F(ModelServer, ParallelCallsShareOneStart) {
    // Three answers of 503 draw the start out, so the other calls arrive while it is still going
    // on.
    install("health503 3\nclassify Bank and finance\n");
    std::vector<std::future<core::Result<std::string>>> calls;
    for (int i = 0; i < 3; ++i) {
        // Each call needs a thread of its own; run one after another, they would not meet during
        // the start.
        calls.push_back(std::async(std::launch::async, [] {
            return Classify(core::Context::Background(), "Sort.", "x",
                            {"Invoices", "Bank and finance"});
        }));
    }
    for (auto& c : calls) {
        auto got = c.get();
        ASSERT_TRUE(got) << got.error().Message();
    }
    // One process for three requests: the callers that came later waited for the running start and
    // then used its server.
    EXPECT_EQ(logLines("cmd ").size(), 1u);
    EXPECT_EQ(logLines("req POST").size(), 3u);
}

}  // namespace
}  // namespace ai
