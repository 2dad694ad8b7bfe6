// The pieces of the two calls on the model server without a server: the
// reader of the streamed reply, the choice grammar, the answer matched to a
// choice, and the test switch's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/ai.h"
#include "testutil.h"

namespace ai {
namespace {

using ::testing::HasSubstr;

// What a stream gave, pieces of thinking in brackets.
std::string read(const std::vector<std::string>& feeds) {
    std::string out;
    ChatStream s([&](std::string_view t, bool thinking) {
        // The brackets go round each callback call, not round a whole run of thinking, so the
        // wanted strings also show where pieces break: calls with "x" and "y" read "[x][y]", and
        // an empty piece of thinking reads "[]". An empty piece of the answer leaves no trace
        // here.
        out += thinking ? "[" + std::string(t) + "]" : std::string(t);
    });
    for (const auto& f : feeds) EXPECT_TRUE(s.Feed(f));
    return out;
}

// The content goes into the JSON unescaped, so it must hold no quote, backslash or line break. The
// newline at the end completes the line for the reader.
std::string delta(std::string_view content) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(content) + "\"}}]}\n";
}

TEST(Stream, ThinkTagsWholeOrSplitAcrossPieces) {
    struct Case {
        const char* what;
        std::vector<std::string> feeds;
        std::string want;
    };
    // Being inside thinking carries over from one feed to the next: "a<think>" gives "a", "x" is
    // then thinking, and "</think>b" closes with an empty piece before "b", hence "a[x][]b". A
    // line without its newline waits for the rest, and a delta after [DONE] is dropped while Feed
    // still succeeds.
    const Case cases[] = {
        {"whole", {delta("a<think>x</think>b")}, "a[x]b"},
        {"split between the tags", {delta("a<think>"), delta("x"), delta("</think>b")}, "a[x][]b"},
        {"thinking over several pieces",
         {delta("<think>x"), delta("y</think>"), delta("b")},
         "[x][y]b"},
        {"a close tag first while inside", {delta("<think>"), delta("</think>b")}, "[]b"},
        {"a line cut across network reads",
         {"data: {\"choices\":[{\"delta\":{\"con", "tent\":\"a<think>x</think>b\"}}]}\n"},
         "a[x]b"},
        {"reasoning content",
         {"data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"r\",\"content\":\"a\"}}]}\r\n"},
         "[r]a"},
        {"other fields, bad lines and the end",
         {"event: x\n", ": comment\n", "data: {}\n", "data: nope\n", delta("a"),
          "data:   [DONE]  \n", delta("late")},
         "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.feeds), c.want) << c.what;
}

TEST(Stream, ALineOverOneMiBIsAnError) {
    ChatStream s([](std::string_view, bool) {});
    // Six bytes over kMaxLine and without a newline, so the error has to come while the line is
    // still unfinished.
    EXPECT_FALSE(s.Feed("data: " + std::string(ChatStream::kMaxLine, 'x')));
}

TEST(Choices, TheGrammarQuotesEachChoice) {
    EXPECT_EQ(choiceGrammar({"A \"b\"", "c\\d", "é\n"}),
              "root ::= \"A \\\"b\\\"\" | \"c\\\\d\" | \"é\\n\"");
}

// The result is the choice as the list spells it, not as the answer did. The thinking goes first,
// since it may name another choice, as "Invoices and bills" does here. "ÉTE" needs case folding
// beyond ASCII.
TEST(Choices, AnswersMatchInAnyCaseAndTrimmed) {
    const std::vector<std::string> choices = {"Invoices and bills", "Bank and finance", "Éte"};
    struct Case {
        std::string answer;
        std::string want;
    };
    const Case cases[] = {
        {"bank and finance.", "Bank and finance"},
        {"  \"Bank and Finance\" ", "Bank and finance"},
        {"'invoices and bills'", "Invoices and bills"},
        {"<think>hmm. Invoices and bills</think> Bank and finance.", "Bank and finance"},
        {"ÉTE", "Éte"},
    };
    for (const auto& c : cases) {
        auto got = matchChoice(c.answer, choices);
        ASSERT_TRUE(got) << c.answer;
        EXPECT_EQ(*got, c.want) << c.answer;
    }
    auto none = matchChoice(" Holidays. ", choices);
    ASSERT_FALSE(none);
    // The message quotes the answer after trimming, so the spaces and the full stop are gone.
    EXPECT_EQ(none.error().Message(),
              "the AI answered \"Holidays\", which is not one of the choices");
}

TEST(FakeSwitch, ClassifiesByWordsAndChatsWithoutAServer) {
    const std::vector<std::string> choices = {"Invoices and bills", "Bank and finance", "Other"};
    EXPECT_EQ(fakeClassify("Monthly BANK statement", choices), "Bank and finance");
    EXPECT_EQ(fakeClassify("Two invoice copies", choices), "Invoices and bills");
    EXPECT_EQ(fakeClassify("a holiday photo", choices), "Other");
    // The calls above pass the text straight to the fake; from here the public functions must take
    // the same path, as no server is installed.
    testutil::ScopedEnv fake("VELMARIND_FAKE_AI", "1");
    auto got = Classify(core::Context::Background(), "Sort.", "bank statement", choices);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "Bank and finance");
    std::vector<std::string> pieces;
    ASSERT_TRUE(Chat(core::Context::Background(), {{"user", "clean up"}}, false,
                     [&](std::string_view t, bool thinking) {
                         EXPECT_FALSE(thinking);
                         pieces.emplace_back(t);
                     }));
    std::string all;
    for (const auto& p : pieces) {
        all += p;
        // Comparing addresses finds the last piece even if an earlier one has the same text. The
        // others end in a space, so the reply is cut between words.
        if (&p != &pieces.back()) EXPECT_TRUE(p.ends_with(' ')) << p;
    }
    EXPECT_THAT(all, HasSubstr("**clean up**"));
    EXPECT_THAT(all, HasSubstr("[[open:junk]]"));
    EXPECT_TRUE(all.ends_with("Done."));
}

}  // namespace
}  // namespace ai
