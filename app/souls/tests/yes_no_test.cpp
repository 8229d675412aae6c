/*
 * Checks the two ends of a yes-or-no question put to a model: adding the question to a chat, and
 * reading a verdict from the free text that comes back. Replies that cannot be settled become
 * unclear rather than a guess.
 */
#include <gtest/gtest.h>

#include "app/souls/yes_no.h"

namespace ostrevane {
namespace {

TEST(YesNo, QuestionJoinsThePlayersLastLine) {
    const auto chat = ask_yes_no({{"system", "s"}, {"user", "I will do it."}}, "Did he agree?");
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat[1].content,
              "I will do it.\n\n(Answer this one question with a single word, YES or NO, and nothing else: Did he "
              "agree?)");
}

TEST(YesNo, QuestionGetsItsOwnMessageOtherwise) {
    const std::string expected = "(Answer this one question with a single word, YES or NO, and nothing else: Q)";
    // An empty chat, a last line by the assistant and a role spelt "User" each get a new message,
    // since the role must match exactly.
    for (const auto& chat : {std::vector<Message>{}, std::vector<Message>{{"assistant", "a"}},
                             std::vector<Message>{{"User", "u"}}}) {
        const auto out = ask_yes_no(chat, "Q");
        ASSERT_EQ(out.size(), chat.size() + 1);
        EXPECT_EQ(out.back().role, "user");
        EXPECT_EQ(out.back().content, expected);
    }
}

TEST(YesNo, ReadsReplies) {
    // The opening word decides alone, so "Yes and no" is a yes. Further in, only a whole "yes" or
    // "no" counts, and both together are unclear; "nope" works only as the opening word.
    const std::pair<std::string_view, Verdict> cases[] = {
        {"Yes.", Verdict::yes},           {"YES", Verdict::yes},        {"No, never.", Verdict::no},
        {"Aye, that I will", Verdict::yes}, {"Nope", Verdict::no},      {"Ay", Verdict::yes},
        {"Yes and no", Verdict::yes},     {"Well, yes", Verdict::yes},  {"Well, no", Verdict::no},
        {"Well, yes and no", Verdict::unclear}, {"Well, yeah", Verdict::unclear},
        {"I would say nope", Verdict::unclear}, {"Not really", Verdict::unclear}, {"Maybe", Verdict::unclear},
        {"Yesterday", Verdict::unclear},  {"", Verdict::unclear},       {"?!...", Verdict::unclear},
        {"...yes", Verdict::yes},         {"I know nobody", Verdict::unclear},
    };
    for (const auto& [reply, verdict] : cases) EXPECT_EQ(read_yes_no(reply), verdict) << reply;
}

TEST(YesNo, JudgeOptionsKeepTheRest) {
    const Options o = judge_options(Options{});
    EXPECT_EQ(o.model, "gemma4:12b");
    EXPECT_EQ(o.context_tokens, 4096);
    // Four tokens leave room for a single word, and a top_k of 1 leaves the model one candidate at
    // each step.
    EXPECT_EQ(o.reply_tokens, 4);
    EXPECT_EQ(o.temperature, 0.0);
    EXPECT_EQ(o.top_p, 0.95);
    EXPECT_EQ(o.top_k, 1);
}

}  // namespace
}  // namespace ostrevane
