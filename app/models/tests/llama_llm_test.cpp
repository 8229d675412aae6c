#include "app/common/text.h"
#include "app/common/utf8.h"
#include "app/models/llama_llm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/process_threads.h"
#include "tests/support/scripted_load.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utf8_check.h"

namespace ostrevane {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / name;
}

Options small_context() {
    Options options;
    options.context_tokens = 1024;
    return options;
}

std::vector<Message> chat_of(const std::string& system, const std::string& user) {
    return {{"system", system}, {"user", user}};
}

std::string long_text(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += "river stone " + std::to_string(i) + " ";
    return text;
}

struct Reply {
    std::string text;
    std::vector<std::string> pieces;
    Timing timing;
};

Reply ask(LlamaLlm& llm, const std::vector<Message>& messages, int reply_tokens) {
    Options options = small_context();
    options.reply_tokens = reply_tokens;
    Reply reply;
    reply.timing = llm.chat(messages, options, [&](std::string_view piece) {
        reply.pieces.emplace_back(piece);
        reply.text += piece;
    });
    return reply;
}

class LlamaLlmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { llm_ = new LlamaLlm(fixture("tiny-chat.gguf"), small_context()); }
    static void TearDownTestSuite() {
        delete llm_;
        llm_ = nullptr;
    }
    static LlamaLlm* llm_;
};
LlamaLlm* LlamaLlmTest::llm_ = nullptr;

TEST(LlamaLlmThreads, HalfTheHardwareThreadsOrFourWhenUnknown) {
    const std::pair<unsigned, int32_t> cases[] = {{16, 8}, {7, 4}, {1, 1}, {2, 1}, {0, 4}};
    for (const auto& [hardware, threads] : cases) {
        EXPECT_EQ(thread_count_for(hardware), threads) << hardware;
    }
}

TEST(LlamaLlmThreads, TakeWhatOtherProgramsLeaveIdleUnlessTheCountIsFixed) {
    struct Case {
        double busy_share;
        int32_t fixed;
        int32_t threads;
    };
    const Case cases[] = {{0.0, 0, default_thread_count()}, {1.0, 0, 1}, {1.0, 3, 3}, {0.0, 3, 3}};
    for (const Case& c : cases) {
        testing::ScriptedMachine machine;
        machine.busy_share = c.busy_share;
        LlamaTuning tuning;
        tuning.threads = c.fixed;
        tuning.load_probe = machine.probe();
        LlamaLlm llm(fixture("tiny-chat.gguf"), small_context(), tuning);
        const Reply reply = ask(llm, chat_of("You are a miller.", "Good morrow."), 4);
        EXPECT_GT(reply.timing.output_tokens, 0);
        EXPECT_EQ(llm.threads(), c.threads) << c.busy_share << " " << c.fixed;
    }
}

TEST(LlamaLlmThreads, OneModelsCallsTakeMoreOrFewerOfItsWorkersAsTheLoadChanges) {
    // The workers are made once, for the most threads a call takes; calls on
    // fewer of them and then on all again answer as a model fixed at one.
    Options options = small_context();
    options.reply_tokens = 6;
    options.top_k = 1;
    const std::vector<Message> chat = chat_of("You are a miller.", "Good morrow.");
    const auto reply_of = [&](LlamaLlm& llm) {
        std::string text;
        llm.chat(chat, options, [&](std::string_view piece) { text += piece; });
        return text;
    };
    LlamaTuning one;
    one.threads = 1;
    LlamaLlm fixed(fixture("tiny-chat.gguf"), small_context(), one);
    const std::string expected = reply_of(fixed);
    ASSERT_FALSE(expected.empty());

    testing::ScriptedMachine machine;
    LlamaTuning tuning;
    tuning.load_probe = machine.probe();
    LlamaLlm llm(fixture("tiny-chat.gguf"), small_context(), tuning);
    const std::pair<double, int32_t> calls[] = {
        {0.0, default_thread_count()}, {1.0, 1}, {0.75, std::min(4, default_thread_count())},
        {0.0, default_thread_count()}};
    for (const auto& [busy, threads] : calls) {
        machine.busy_share = busy;
        machine.run_for(std::chrono::milliseconds(200));
        EXPECT_EQ(reply_of(llm), expected) << busy;
        EXPECT_EQ(llm.threads(), threads) << busy;
    }
}

TEST(LlamaLlmThreads, TheWorkersOfOneCallAreTheWorkersOfTheNext) {
    // The threads the model made, seen inside its steps (where the stand-aside
    // check runs) and between them (where the reply's pieces arrive): the same
    // ones throughout two replies, none started for one step. Where OpenMP
    // drives them its own pool may have been made by an earlier test, and
    // none are new.
    const std::set<std::uint64_t> before = testing::process_threads();
    const auto made = [&] {
        std::set<std::uint64_t> ids;
        for (const std::uint64_t id : testing::process_threads())
            if (!before.contains(id)) ids.insert(id);
        return ids;
    };
    LlamaTuning three;
    three.threads = 3;
    LlamaLlm llm(fixture("tiny-chat.gguf"), small_context(), three);
    std::vector<std::set<std::uint64_t>> inside, between;
    llm.set_stand_aside([&] {
        inside.push_back(made());
        return false;
    });
    Options options = small_context();
    options.reply_tokens = 4;
    for (const char* line : {"Good morrow.", "What news of the mill?"})
        llm.chat(chat_of("You are a miller.", line), options, [&](std::string_view) { between.push_back(made()); });
    ASSERT_GE(inside.size(), 2u);
    ASSERT_GE(between.size(), 4u);
    for (const auto& ids : inside) EXPECT_EQ(ids, inside.front());
    for (const auto& ids : between) EXPECT_EQ(ids, inside.front());
#ifdef _WIN32
    EXPECT_EQ(inside.front().size(), 2u);
#endif
}

TEST(LlamaLlmThreads, TheProgramSetsTheOpenMpSpinCountOnlyWhenTheEnvironmentSaysNothingOfWaiting) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    const std::pair<Env, bool> cases[] = {
        {{}, true},
        {{{"OMP_NUM_THREADS", "4"}, {"OMP_DISPLAY_ENV", "true"}}, true},
        {{{"OMP_WAIT_POLICY", "active"}}, false},
        {{{"OMP_WAIT_POLICY", ""}}, false},
        {{{"GOMP_SPINCOUNT", "0"}}, false},
    };
    for (const auto& [env, set] : cases) {
        const auto value = openmp_spin_count_for([&](const char* name) -> std::optional<std::string> {
            for (const auto& [n, v] : env)
                if (n == name) return v;
            return std::nullopt;
        });
        EXPECT_EQ(value.has_value(), set) << env.size();
        if (value) {
            EXPECT_GT(std::stoll(*value), 0);
        }
    }
}

TEST(LlamaLlmTurnTemplate, WritesTurnsTrimmedAndOpensTheModelsTurn) {
    const std::string text = render_turn_template(
        {{"system", "\t be brief \r\n"}, {"user", "  \n"}, {"assistant", "Aye."}});
    EXPECT_EQ(text,
              "<|turn>system\nbe brief<turn|>\n"
              "<|turn>user\n<turn|>\n"
              "<|turn>model\nAye.<turn|>\n"
              "<|turn>model\n<|channel>thought\n<channel|>");
    EXPECT_EQ(render_turn_template({}), "<|turn>model\n<|channel>thought\n<channel|>");
}

TEST(LlamaLlmLoad, ErrorsNameThePath) {
    testing::TempDir dir;
    EXPECT_THROW(
        {
            try {
                LlamaLlm llm(dir / "missing.gguf", Options{});
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "no model file at " + (dir / "missing.gguf").string());
                throw;
            }
        },
        std::runtime_error);

    testing::write_file(dir / "junk.gguf", "this is not a model");
    try {
        LlamaLlm llm(dir / "junk.gguf", Options{});
        FAIL() << "a junk file loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "llama.cpp could not load " + (dir / "junk.gguf").string());
    }
}

TEST(LlamaLlmLoad, RefusesAContextOfNoTokens) {
    for (int32_t context_tokens : {0, -1}) {
        Options options;
        options.context_tokens = context_tokens;
        try {
            LlamaLlm llm(fixture("tiny-chat.gguf"), options);
            FAIL() << "a context of " << context_tokens << " tokens was made";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "the context must hold at least 1 token, not " + std::to_string(context_tokens));
        }
    }
}

TEST(LlamaLlmLoad, DescribesByNameOrArchitectureAndSize) {
    const std::pair<const char*, const char*> cases[] = {
        {"tiny-chat.gguf", "llama.cpp in this process, tiny-chat on the CPU"},
        {"tiny-chat-notemplate.gguf", "llama.cpp in this process, llama tiny on the CPU"},
        {"tiny-chat-turn.gguf", "llama.cpp in this process, llama on the CPU"},
    };
    for (const auto& [file, line] : cases) {
        LlamaLlm llm(fixture(file), small_context());
        EXPECT_EQ(llm.describe(), line);
    }
}

TEST(LlamaLlmRender, FollowsTheModelsTemplateOrItsFallbacks) {
    const auto messages = chat_of("You are a miller.", "Good morrow.");
    {
        LlamaLlm known(fixture("tiny-chat.gguf"), small_context());
        const std::string text = known.render_prompt(messages);
        EXPECT_NE(text.find("<|user|>"), std::string::npos) << text;
        EXPECT_NE(text.find("Good morrow."), std::string::npos);
    }
    {
        LlamaLlm none(fixture("tiny-chat-notemplate.gguf"), small_context());
        EXPECT_NE(none.render_prompt(messages).find("<|im_start|>user"), std::string::npos);
    }
    {
        LlamaLlm turn(fixture("tiny-chat-turn.gguf"), small_context());
        EXPECT_EQ(turn.render_prompt(messages), render_turn_template(messages));
        const Reply reply = ask(turn, messages, 3);
        EXPECT_GT(reply.timing.prompt_tokens, 0);
    }
    {
        LlamaLlm unknown(fixture("tiny-chat-unknown.gguf"), small_context());
        try {
            unknown.render_prompt(messages);
            FAIL() << "an unknown template rendered";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("does not recognise this model's chat template"),
                      std::string::npos);
        }
        EXPECT_THROW(ask(unknown, messages, 4), std::runtime_error);
    }
}

TEST_F(LlamaLlmTest, AnswersAndCountsWhatItDid) {
    const Reply reply = ask(*llm_, chat_of("You are a miller.", "What news from Rattay?"), 12);
    const Timing& t = reply.timing;
    EXPECT_GT(t.prompt_tokens, 5);
    EXPECT_GE(t.cached_tokens, 0);
    EXPECT_GT(t.output_tokens, 0);
    EXPECT_LE(t.output_tokens, 12);
    EXPECT_GE(t.prompt_seconds, 0.0);
    EXPECT_GE(t.output_seconds, 0.0);
    EXPECT_EQ(t.stood_aside_seconds, 0.0);
    EXPECT_FALSE(t.guessed);
    EXPECT_EQ(llm_->cached_prefix_tokens(),
              static_cast<std::size_t>(t.prompt_tokens + t.output_tokens));
}

TEST_F(LlamaLlmTest, SameChatTwiceEvaluatesOneToken) {
    const auto messages = chat_of("You are a smith.", "Can you mend this blade?");
    const Reply first = ask(*llm_, messages, 4);
    const Reply second = ask(*llm_, messages, 4);
    EXPECT_EQ(second.timing.prompt_tokens, first.timing.prompt_tokens);
    EXPECT_EQ(second.timing.cached_tokens, second.timing.prompt_tokens - 1);
}

TEST_F(LlamaLlmTest, NextTurnReusesThePromptAndTheReply) {
    auto messages = chat_of("You are a smith. " + long_text(30), "Can you mend this blade?");
    const Reply first = ask(*llm_, messages, 8);
    messages.push_back({"assistant", first.text});
    messages.push_back({"user", "How much?"});
    const Reply second = ask(*llm_, messages, 4);
    // The first prompt is the second's beginning; a token or two at the seam may tokenise apart.
    EXPECT_GE(second.timing.cached_tokens, first.timing.prompt_tokens - 2);
    EXPECT_LT(second.timing.cached_tokens, second.timing.prompt_tokens);
}

TEST_F(LlamaLlmTest, SharedPrefixIsHeldForTheNextPrompt) {
    const std::string world = "Bohemia, the year 1403. " + long_text(40);
    const Timing prefill = llm_->prefill_prefix(world);
    ASSERT_GT(prefill.prompt_tokens, 40);
    EXPECT_EQ(llm_->cached_prefix_tokens(), static_cast<std::size_t>(prefill.prompt_tokens));
    EXPECT_EQ(prefill.output_tokens, 0);

    const Reply reply = ask(*llm_, chat_of(world + "\n\nYou are Hana, a bathmaid.", "Hello."), 2);
    EXPECT_EQ(reply.timing.cached_tokens, prefill.prompt_tokens);

    // Warming the same prefix again evaluates nothing: its snapshot is loaded.
    const Timing again = llm_->prefill_prefix(world);
    EXPECT_EQ(again.prompt_tokens, prefill.prompt_tokens);
    EXPECT_EQ(again.cached_tokens, prefill.prompt_tokens);
    EXPECT_EQ(llm_->cached_prefix_tokens(), static_cast<std::size_t>(prefill.prompt_tokens));
}

TEST(LlamaLlmBatches, GiveTheCallerAnEmptyPieceBeforeEachLaterPromptCall) {
    // The recurrent model cannot stop inside a call, so it takes at most 64 tokens a call.
    for (const auto& [model, batch, per_call] : {std::tuple{"tiny-chat.gguf", 64, 64}, std::tuple{"tiny-chat.gguf", 100, 100},
                                                 std::tuple{"tiny-chat-recurrent.gguf", 512, 64}}) {
        LlamaTuning tuning;
        tuning.prompt_batch = batch;
        LlamaLlm llm(fixture(model), small_context(), tuning);
        std::vector<std::string> pieces;
        Options options = small_context();
        options.reply_tokens = 3;
        const Timing t = llm.chat(chat_of(long_text(60), "And then?"), options,
                                  [&](std::string_view piece) { pieces.emplace_back(piece); });
        const int evaluated = t.prompt_tokens - t.cached_tokens;
        ASSERT_GT(evaluated, 2 * per_call) << model;
        std::size_t empties = 0;
        while (empties < pieces.size() && pieces[empties].empty()) ++empties;
        EXPECT_EQ(empties, static_cast<std::size_t>((evaluated + per_call - 1) / per_call - 1)) << model << " " << batch;
    }
}

TEST(LlamaLlmBatches, AfterAKeptPrefixTheCallsEndWhereTheyWouldFromEmpty) {
    // llama.cpp splits a call into micro-batches of 512 tokens from its first
    // token. A call that starts after a kept prefix ends at the next multiple
    // of 512, so that the later ones end on their boundaries as from an empty
    // memory, and what was kept is still counted as such.
    LlamaLlm llm(fixture("tiny-chat.gguf"), small_context());
    Options options = small_context();
    options.reply_tokens = 2;
    const std::string world = long_text(40);
    llm.chat(chat_of(world, "Hello."), options, [](std::string_view) {});
    // The empty piece before each later call comes when the one before it
    // has ended: the tokens held then are where it ended.
    std::vector<std::size_t> ends;
    bool replying = false;
    const Timing t = llm.chat(chat_of(world + long_text(80), "And then?"), options, [&](std::string_view piece) {
        replying = replying || !piece.empty();
        if (!replying) ends.push_back(llm.cached_prefix_tokens());
    });
    ASSERT_GT(t.cached_tokens, 100);
    ASSERT_LT(t.cached_tokens, 512);
    ASSERT_GT(t.prompt_tokens, 512);
    ASSERT_LT(t.prompt_tokens - t.cached_tokens, 512) << "one call of 512 would have taken it all";
    EXPECT_EQ(ends, std::vector<std::size_t>{512}) << "two calls, the first ending at token 512";
    EXPECT_EQ(llm.cached_prefix_tokens(), static_cast<std::size_t>(t.prompt_tokens + t.output_tokens));
}

TEST(LlamaLlmBatches, StandsAsideInsideAPromptCallAndGoesOnWhereItStopped) {
    // One call for the whole prompt; the voice starts as it begins and speaks 300 ms.
    LlamaLlm llm(fixture("tiny-chat.gguf"), small_context());
    Options options = small_context();
    options.reply_tokens = 8;
    options.top_k = 1;
    const auto messages = chat_of(long_text(60), "And then?");
    auto reply_of = [&] {
        llm.prefill_prefix("unrelated");
        Reply reply;
        reply.timing = llm.chat(messages, options, [&](std::string_view piece) {
            reply.pieces.emplace_back(piece);
            reply.text += piece;
        });
        return reply;
    };
    const Reply alone = reply_of();

    int asked = 0;
    Clock::time_point until;
    llm.set_stand_aside([&] {
        if (asked++ == 0) until = Clock::now() + std::chrono::milliseconds(300);
        return Clock::now() < until;
    });
    const Reply beside = reply_of();
    llm.set_stand_aside({});

    ASSERT_GT(alone.timing.prompt_tokens - alone.timing.cached_tokens, 128);
    EXPECT_GE(beside.timing.stood_aside_seconds, 0.29);
    // It stopped inside the one call: the caller heard of it before any reply piece.
    ASSERT_FALSE(beside.pieces.empty());
    EXPECT_TRUE(beside.pieces.front().empty());
    // Nothing was lost or evaluated twice: the same greedy reply, and all of it held.
    EXPECT_EQ(beside.text, alone.text);
    EXPECT_EQ(beside.timing.cached_tokens, alone.timing.cached_tokens);
    EXPECT_EQ(llm.cached_prefix_tokens(),
              static_cast<std::size_t>(beside.timing.prompt_tokens + beside.timing.output_tokens));
}

TEST(LlamaLlmBatches, WhatTheStandAsideCheckThrowsLeavesChatAndTheModelUsable) {
    LlamaLlm llm(fixture("tiny-chat.gguf"), small_context());
    Options options = small_context();
    options.reply_tokens = 2;
    llm.set_stand_aside([]() -> bool { throw std::runtime_error("the voice broke"); });
    try {
        llm.chat(chat_of(long_text(60), "And then?"), options, [](std::string_view) {});
        ADD_FAILURE() << "chat did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the voice broke");
    }
    llm.set_stand_aside({});
    const Timing t = llm.chat(chat_of(long_text(60), "And then?"), options, [](std::string_view) {});
    EXPECT_GT(t.output_tokens, 0);
    EXPECT_EQ(llm.cached_prefix_tokens(), static_cast<std::size_t>(t.prompt_tokens + t.output_tokens));
}

TEST(LlamaLlmTokens, ATextLongerThanTheContextIsTokenisedWhole) {
    // Room for the context's worth of tokens is made first; a text that
    // takes more is tokenised again into as many as it needs.
    const std::string text = long_text(600);
    Options wide = small_context();
    wide.context_tokens = 8192;
    const std::vector<int32_t> whole = LlamaLlm(fixture("tiny-chat.gguf"), wide).tokenize(text);
    LlamaLlm small(fixture("tiny-chat.gguf"), small_context());
    ASSERT_GT(whole.size(), static_cast<std::size_t>(small.context_size()) + 16);
    EXPECT_EQ(small.tokenize(text), whole);
}

TEST_F(LlamaLlmTest, RefusesRepliesThatCannotFitOrAreNotAllowedAnyToken) {
    const auto messages = chat_of("You are a miller.", "Hi.");
    const int32_t prompt = static_cast<int32_t>(llm_->tokenize(llm_->render_prompt(messages)).size());
    const int32_t n_ctx = llm_->context_size();

    // Accepted: the reply begins. Giving up at its first piece spares generating it all.
    struct Begun {};
    Options options = small_context();
    options.reply_tokens = n_ctx - prompt;
    EXPECT_THROW(llm_->chat(messages, options,
                            [](std::string_view piece) {
                                if (!piece.empty()) throw Begun{};
                            }),
                 Begun);

    options.reply_tokens = n_ctx - prompt + 1;
    try {
        llm_->chat(messages, options, [](std::string_view) {});
        FAIL() << "a reply too long for the context was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the prompt is " + std::to_string(prompt) +
                                             " tokens and the reply wants " +
                                             std::to_string(options.reply_tokens) +
                                             ", which is more than the " + std::to_string(n_ctx) +
                                             " this context holds");
    }

    // A sum that would wrap in 32 bits must still be refused.
    options.reply_tokens = INT32_MAX;
    EXPECT_THROW(llm_->chat(messages, options, [](std::string_view) {}), std::runtime_error);

    for (int32_t reply_tokens : {0, -1}) {
        options.reply_tokens = reply_tokens;
        EXPECT_THROW(llm_->chat(messages, options, [](std::string_view) { FAIL(); }),
                     std::runtime_error)
            << reply_tokens;
    }
}

TEST_F(LlamaLlmTest, OneReplyTokenGivesAtMostOneTokensText) {
    const Reply reply = ask(*llm_, chat_of("You are a miller.", "Hi."), 1);
    EXPECT_LE(reply.timing.output_tokens, 1);
}

TEST_F(LlamaLlmTest, CallerGivingUpLeavesTheBackEndUsable) {
    struct GiveUp {};
    const auto messages = chat_of("You are a guard.", "Let me pass.");
    Options options = small_context();
    options.reply_tokens = 20;
    EXPECT_THROW(llm_->chat(messages, options,
                            [](std::string_view piece) {
                                if (!piece.empty()) throw GiveUp{};
                            }),
                 GiveUp);
    const Reply reply = ask(*llm_, messages, 4);
    EXPECT_GT(reply.timing.cached_tokens, 0);
    EXPECT_GT(reply.timing.output_tokens, 0);
}

TEST_F(LlamaLlmTest, StandsAsideWhileThePredicateHoldsAndCountsTheWait) {
    bool started = false;
    Clock::time_point until;
    llm_->set_stand_aside([&] {
        if (!started) {
            started = true;
            until = Clock::now() + std::chrono::milliseconds(300);
        }
        return Clock::now() < until;
    });
    const auto start = Clock::now();
    const Reply reply = ask(*llm_, chat_of("You are a guard.", "Open the gate."), 6);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    llm_->set_stand_aside({});

    ASSERT_TRUE(started);
    const Timing& t = reply.timing;
    EXPECT_GE(t.stood_aside_seconds, 0.29);
    EXPECT_GE(t.output_seconds, 0.0);
    // Had the wait been counted as output time too, the parts would add up to more than the call took.
    EXPECT_LE(t.prompt_seconds + t.output_seconds + t.stood_aside_seconds, wall + 0.005);

    const Reply after = ask(*llm_, chat_of("You are a guard.", "Open the gate."), 2);
    EXPECT_EQ(after.timing.stood_aside_seconds, 0.0);
}

TEST(LlamaLlmRecurrent, FallsBackToTheSnapshotWhenTheMemoryCannotBeCut) {
    // A recurrent model keeps no per-token state, so cutting its sequence midway is refused.
    LlamaLlm llm(fixture("tiny-chat-recurrent.gguf"), small_context());
    const std::string world = "Bohemia, the year 1403. " + long_text(20);
    const Timing prefill = llm.prefill_prefix(world);
    ASSERT_GT(prefill.prompt_tokens, 20);

    const Reply first = ask(llm, chat_of(world + "\n\nYou are Hana.", "Hello."), 4);
    EXPECT_EQ(first.timing.cached_tokens, prefill.prompt_tokens);
    EXPECT_GT(first.timing.output_tokens, 0);

    // The context now holds Hana's chat; the next soul shares only the world.
    const Reply second = ask(llm, chat_of(world + "\n\nYou are Radzig.", "Hello."), 4);
    EXPECT_EQ(second.timing.cached_tokens, prefill.prompt_tokens);
    EXPECT_EQ(llm.cached_prefix_tokens(),
              static_cast<std::size_t>(second.timing.prompt_tokens + second.timing.output_tokens));

    // A prompt that does not begin with the snapshot starts from nothing.
    const Reply other = ask(llm, chat_of("Another land.", "Hello."), 2);
    EXPECT_EQ(other.timing.cached_tokens, 0);
}

TEST(LlamaLlmRecurrent, EachSheetIsKeptBesideTheWorld) {
    LlamaLlm llm(fixture("tiny-chat-recurrent.gguf"), small_context());
    const std::string world = "Bohemia, the year 1403. " + long_text(20);
    const std::string hana = world + "\n\nYou are Hana. " + long_text(8);
    const std::string radzig = world + "\n\nYou are Radzig. " + long_text(8);
    const Timing world_prefill = llm.prefill_prefix(world);

    // Warming a soul goes on from the world and keeps the world and the sheet.
    const Timing hana_prefill = llm.prefill_prefix(hana);
    EXPECT_EQ(hana_prefill.cached_tokens, world_prefill.prompt_tokens);
    ASSERT_GT(hana_prefill.prompt_tokens, world_prefill.prompt_tokens);

    // Her turns start from her sheet, not from the world alone.
    ask(llm, chat_of(hana, "Hello."), 3);
    const Reply turn = ask(llm, chat_of(hana, "Where is the mill?"), 3);
    EXPECT_EQ(turn.timing.cached_tokens, hana_prefill.prompt_tokens);

    // Another soul's sheet starts from the world's snapshot, not from nothing,
    // and the first soul's is given up for it.
    const Timing radzig_prefill = llm.prefill_prefix(radzig);
    EXPECT_EQ(radzig_prefill.cached_tokens, world_prefill.prompt_tokens);
    EXPECT_EQ(ask(llm, chat_of(radzig, "Hello."), 2).timing.cached_tokens, radzig_prefill.prompt_tokens);
    EXPECT_EQ(ask(llm, chat_of(hana, "Hello."), 2).timing.cached_tokens, world_prefill.prompt_tokens);

    // Warming the world again keeps the sheet that goes on from it.
    EXPECT_EQ(llm.prefill_prefix(world).cached_tokens, world_prefill.prompt_tokens);
    EXPECT_EQ(llm.prefill_prefix(radzig).cached_tokens, radzig_prefill.prompt_tokens);
}

TEST(LlamaLlmStreaming, PiecesEndOnWholeCharacters) {
    // This model favours byte tokens, so characters often arrive over several
    // tokens. Short replies, a few of them, until that has been seen at work.
    LlamaLlm llm(fixture("tiny-chat-bytes.gguf"), small_context());
    int multibyte = 0;
    int held_back = 0;  // tokens whose text waited for the rest of its character
    for (int round = 0; round < 6 && (multibyte < 3 || held_back == 0); ++round) {
        const Reply reply = ask(llm, chat_of("Speak.", "Say something " + std::to_string(round)), 24);
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
            const std::string& piece = reply.pieces[i];
            EXPECT_FALSE(piece.empty());
            // No character runs on into the next piece: a tail that could
            // begin one (a byte the model made that is no UTF-8 may look so)
            // is not finished by what follows.
            const std::size_t tail = cut_utf8_tail(piece);
            if (tail > 0 && i + 1 < reply.pieces.size()) {
                const std::string joined = piece.substr(piece.size() - tail) + reply.pieces[i + 1];
                EXPECT_FALSE(decode_utf8(joined).valid) << ::testing::PrintToString(joined);
            }
            for (unsigned char c : piece) multibyte += c >= 0xC0 && c <= 0xF7;
        }
        held_back += reply.timing.output_tokens - static_cast<int>(reply.pieces.size());
    }
    EXPECT_GE(multibyte, 3) << "the byte-heavy model produced few multi-byte characters";
    EXPECT_GT(held_back, 0) << "no character came over more than one token";
}

TEST(LlamaLlmStreaming, PiecesAreWholeCharactersAndWhatCanNeverBeOneIsReplaced) {
    // The model says E2 82 AC A7 C3 D0 BD F0 9F, a byte a token, and ends: a
    // euro sign, a stray continuation byte, a lead byte cut by another, a
    // two-byte letter and half a four-byte one. The reply's length cuts it
    // where the case says; the longest ends where the model does.
    LlamaLlm llm(fixture("tiny-chat-cut.gguf"), small_context());
    const std::string euro = "\xE2\x82\xAC", bad = "\xEF\xBF\xBD", en = "\xD0\xBD";
    const struct {
        int allowed;
        int said;
        std::string text;
    } cases[] = {
        {1, 1, bad},                                   // the first byte, then the end
        {2, 2, bad},
        {3, 3, euro},
        {4, 4, euro + bad},
        {5, 5, euro + bad + bad},                      // ends on a lead byte
        {6, 6, euro + bad + bad + bad},                // a lead byte cut by one that the end cuts
        {7, 7, euro + bad + bad + en},
        {20, 9, euro + bad + bad + en + bad},          // the model's own end cuts the last one
    };
    for (const auto& c : cases) {
        const Reply reply = ask(llm, chat_of("Speak.", "Say it " + std::to_string(c.allowed)), c.allowed);
        EXPECT_EQ(reply.timing.output_tokens, c.said);
        EXPECT_EQ(reply.text, c.text) << c.allowed << " tokens: " << ::testing::PrintToString(reply.text);
        for (const std::string& piece : reply.pieces)
            EXPECT_TRUE(piece.empty() || testing::is_utf8(piece)) << c.allowed << ": " << ::testing::PrintToString(piece);
    }
}

}  // namespace
}  // namespace ostrevane
