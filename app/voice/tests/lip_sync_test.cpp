/*
 * Checks how lip sync turns playback events into numbered script files for a game character's
 * face. A test builds a LipSync over a small clip list, asks it for the hooks of one line and
 * calls them as a player would: heard reports or word timings, then start, then end. Recorders in
 * place of the write and discard sinks keep the scripts, and captured standard error keeps the
 * reports. What arrives before start is held back until playback begins, and a line that sent a
 * script closes with a stop script.
 */
#include "app/voice/lip_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <thread>
#include <sstream>

#include "app/voice/tests/lip_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::heard_of;
using testing::kFacials;
using testing::TempDir;
using testing::write_file;



// Standard error captured for as long as the object lives.
class CapturedStderr {
public:
    // Members are built in the order they are declared, so text_ already exists when its buffer is
    // handed over. The swap changes the buffer alone: format flags and precision stay with
    // std::cerr, which lets a test check them while capturing. Text written past std::cerr,
    // straight to the descriptor, is not caught.
    CapturedStderr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// The two lip sinks as recorders of their calls, in order.
struct SinkCalls {
    // A discard adds to calls but not to texts, so the same index fits both lists only until the
    // first discard.
    std::vector<std::string> calls;  // "write NAME" or "discard NAME NAME ..."
    std::vector<std::string> texts;  // of the writes

    // Both sinks hold a pointer to this object, so it has to outlive the LipSync that uses them.
    // They take no lock and rely on being called one at a time.
    LipSinks sinks() {
        LipSinks s;
        s.write = [this](const std::string& name, const std::string& text) {
            calls.push_back("write " + name);
            texts.push_back(text);
        };
        s.discard = [this](const std::vector<std::string>& names) {
            std::string call = "discard";
            for (const std::string& n : names) call += " " + n;
            calls.push_back(call);
        };
        return s;
    }
};

class LipSyncTest : public ::testing::Test {
protected:
    // Builds a LipSync wired to the recorders. The clip file stays in dir_, so a test can load the
    // same clips again and work out the expected plan itself. The lexicon is empty, which leaves
    // the phonemes of words to the letter rules.
    std::unique_ptr<LipSync> make(bool mouth_shapes, const std::string& clips_text = kFacials) {
        write_file(dir_ / "facials.txt", clips_text);
        FacialClips clips;
        load_facial_clips(clips, dir_ / "facials.txt");
        auto lips = std::make_unique<LipSync>(std::move(clips), Lexicon{}, mouth_shapes);
        lips->set_sinks(calls_.sinks());
        return lips;
    }
    TempDir dir_;
    SinkCalls calls_;
};

TEST(LipScripts, TextsHaveTheirLinesAndNumberFormats) {
    FacialPlan plan;
    plan.shut = "s_ap";
    // A step without a clip name is a rest and is written with its duration alone: 0.333 becomes
    // "rest 0.33".
    plan.steps = {{"a1", 1.25, 0.8}, {"", 1.0, 0.333}, {"a2", 0.6, 1.0}};
    EXPECT_EQ(lip_plan_script("npc", 42, plan),
              "lip npc 42\n"
              "shut s_ap\n"
              "play a1 1.25 0.80\n"
              "rest 0.33\n"
              "play a2 0.60 1.00\n");
    // The from line appears once the plan starts later than zero, and the shut line goes away with
    // an empty clip name.
    plan.from = 1.5;
    plan.shut.clear();
    plan.steps.resize(1);
    EXPECT_EQ(lip_plan_script("zezaz", 7, plan), "lip zezaz 7\nfrom 1.50\nplay a1 1.25 0.80\n");
    // Mouth times carry three decimals where plans carry two, so 0.1234 becomes 0.123.
    EXPECT_EQ(lip_mouth_script("npc", 42, {{0.0, "AA"}, {0.1234, "PBM"}}),
              "lip npc 42\nmouth 0.000 AA\nmouth 0.123 PBM\n");
    EXPECT_EQ(lip_stop_script("npc", 42), "lip npc 42\nstop\n");
}

TEST(LipScripts, LineKeysHashRoleAndWords) {
    // The key hashes the role, a space (32) and the words with multiplier 31: 97 * 31 + 32 = 3039,
    // and 3039 * 31 + 98 = 94307. Blanks around the words do not count.
    EXPECT_EQ(line_key("a", "b"), (97u * 31 + 32) * 31 + 98);
    EXPECT_EQ(line_key("a", " b \n"), line_key("a", "b"));
    EXPECT_NE(line_key("a", "b\vc"), line_key("a", "b c"));  // a vertical tab is part of a word
    EXPECT_NE(line_key("a", "b\fc"), line_key("a", "b c"));
    // However long the words, the key stays below 524287.
    EXPECT_LT(line_key("npc", std::string(10000, 'z')), 524287u);
}

TEST(LipScripts, MouthShapeSwitch) {
    EXPECT_FALSE(mouth_shapes_switch(nullptr));
    EXPECT_FALSE(mouth_shapes_switch(""));
    // Exactly "0" switches the shapes off, as do an empty and an unset value. Other text switches
    // them on, even "00" and "no".
    EXPECT_FALSE(mouth_shapes_switch("0"));
    EXPECT_TRUE(mouth_shapes_switch("00"));
    EXPECT_TRUE(mouth_shapes_switch("no"));
    EXPECT_TRUE(mouth_shapes_switch("1"));
    {
        testing::ScopedEnv off("OSTREVANE_MOUTH_SHAPES", "0");
        EXPECT_FALSE(mouth_shapes_from_environment());
    }
    {
        testing::ScopedEnv on("OSTREVANE_MOUTH_SHAPES", "yes");
        EXPECT_TRUE(mouth_shapes_from_environment());
    }
    testing::ScopedEnv unset("OSTREVANE_MOUTH_SHAPES", std::nullopt);
    EXPECT_FALSE(mouth_shapes_from_environment());
}

TEST_F(LipSyncTest, FeedIsEmptyWithoutRoleWriteSinkOrClips) {
    auto lips = make(false);
    // The shut clip is not counted, so four lines in the list give three clips.
    EXPECT_EQ(lips->facial_clip_count(), 3u);
    auto empty = [](const Hooks::Feed& f) { return !f.on_start && !f.on_end && !f.on_words && !f.on_heard; };
    EXPECT_TRUE(empty(lips->lip_hooks("", "ap1", 1)));
    Hooks::Feed feed = lips->lip_hooks("npc", "ap1", 1);
    // A feed follows either heard reports or word timings, never both: clips alone use on_heard,
    // mouth shapes use on_words.
    EXPECT_TRUE(feed.on_start && feed.on_end && feed.on_heard && !feed.on_words);

    // A discard sink alone is not enough, since without a write sink no script could go out.
    lips->set_sinks(LipSinks{{}, [](const std::vector<std::string>&) {}});
    EXPECT_TRUE(empty(lips->lip_hooks("npc", "ap1", 1)));

    LipSync no_clips(FacialClips{}, Lexicon{}, false);
    no_clips.set_sinks(calls_.sinks());
    EXPECT_TRUE(empty(no_clips.lip_hooks("npc", "ap1", 1)));

    // This LipSync is gone at the end of the statement, so the hooks are tested for presence and
    // not called.
    feed = make(true)->lip_hooks("npc", "ap1", 1);
    EXPECT_TRUE(feed.on_start && feed.on_end && feed.on_words && !feed.on_heard);
}

TEST_F(LipSyncTest, LineScriptsAreNumberedAndTheNextLineDiscardsThem) {
    auto lips = make(false);
    CapturedStderr err;
    Hooks::Feed first = lips->lip_hooks("npc", "ap1", 11);
    first.on_heard(heard_of({}, 0.5, false));  // before playback: no script
    EXPECT_TRUE(calls_.calls.empty());
    first.on_start(4.0);
    // Playback has begun, but this report holds no pause, so the first plan stands and no script
    // is written.
    first.on_heard(heard_of({}, 1.0, false));
    // A new pause makes a new plan that starts where the pause starts, here at 1.0 s. The same
    // holds for the pause at 2.6 s below.
    first.on_heard(heard_of({{1.0, 1.5}}, 2.0, false));
    first.on_heard(heard_of({{1.0, 1.5}}, 2.5, false));  // nothing new heard
    first.on_heard(heard_of({{1.0, 1.5}, {2.6, 3.0}}, 4.0, true));
    first.on_heard(heard_of({{1.0, 1.5}, {2.6, 3.0}, {3.2, 3.6}}, 4.0, true));  // after the final report
    first.on_end();
    EXPECT_EQ(calls_.calls, (std::vector<std::string>{"write lip_11_1.txt", "write lip_11_2.txt",
                                                      "write lip_11_3.txt", "write lip_11_4.txt"}));
    EXPECT_EQ(calls_.texts[0].substr(0, 11), "lip npc 11\n");
    EXPECT_EQ(calls_.texts[0].find("from"), std::string::npos);
    EXPECT_EQ(calls_.texts[1].substr(0, 21), "lip npc 11\nfrom 1.00\n");
    EXPECT_EQ(calls_.texts[2].substr(0, 21), "lip npc 11\nfrom 2.60\n");
    EXPECT_EQ(calls_.texts[3], "lip npc 11\nstop\n");

    // The scripts of key 11 stay in place after their stop. They are discarded together, before
    // the first script of the next line is written, and the numbering begins again at 1.
    Hooks::Feed second = lips->lip_hooks("zezaz", "ap1", 12);
    second.on_start(2.0);
    second.on_end();
    EXPECT_EQ(calls_.calls,
              (std::vector<std::string>{"write lip_11_1.txt", "write lip_11_2.txt", "write lip_11_3.txt",
                                        "write lip_11_4.txt",
                                        "discard lip_11_1.txt lip_11_2.txt lip_11_3.txt lip_11_4.txt",
                                        "write lip_12_1.txt", "write lip_12_2.txt"}));
}

TEST_F(LipSyncTest, LinesWithoutPlaybackOrPlanSendNothing) {
    auto lips = make(false);
    CapturedStderr err;
    // Stop is sent only to a face that was given something to play. The first line never starts,
    // and 0.2 s of speech in the second yields no plan, so on_end has nothing to stop.
    Hooks::Feed never_played = lips->lip_hooks("npc", "ap1", 1);
    never_played.on_heard(heard_of({}, 2.0, true));
    never_played.on_end();
    Hooks::Feed too_short = lips->lip_hooks("npc", "ap1", 2);
    too_short.on_start(0.2);
    too_short.on_end();
    EXPECT_TRUE(calls_.calls.empty());
    EXPECT_EQ(err.text(), "");
}

TEST_F(LipSyncTest, PlanReportKeepsTheStreamsFormat) {
    auto lips = make(false);
    const std::ios_base::fmtflags flags = std::cerr.flags();
    CapturedStderr err;
    const Silences::Heard heard = heard_of({{1.0, 2.0}}, 2.0, false, 1.0);
    Hooks::Feed feed = lips->lip_hooks("npc", "ap1", 21);
    // The report comes before start, so it is kept and shapes the plan made when playback begins.
    feed.on_heard(heard);
    feed.on_start(3.0);

    FacialClips clips;
    load_facial_clips(clips, dir_ / "facials.txt");
    // The same clips, report, length and key give the same plan, so the test can rebuild it and
    // compare the script word for word.
    const FacialPlan plan = plan_facial_line(clips, "ap1", heard, 0.0, 3.0, 21);
    ASSERT_EQ(calls_.texts.size(), 1u);
    EXPECT_EQ(calls_.texts[0], lip_plan_script("npc", 21, plan));
    const std::size_t clip_steps = plan.steps.size() - plan.rest_count();
    std::ostringstream expected;
    expected << std::fixed << std::setprecision(1) << "voice: mouth for npc in ap1's face: " << clip_steps << " clip"
             << (clip_steps == 1 ? "" : "s") << ", 1 rest over " << plan.total_seconds()
             << "s for 3.0s of speech, 2.0s heard\n";
    EXPECT_EQ(err.text(), expected.str());

    // A later report prints its seconds in the stream's default form.
    std::cerr << "voice: 1.25 and " << 2.0 << "s\n";
    EXPECT_EQ(err.text().substr(expected.str().size()), "voice: 1.25 and 2s\n");
    EXPECT_EQ(std::cerr.flags(), flags);
    EXPECT_EQ(std::cerr.precision(), 6);
}

TEST_F(LipSyncTest, LaterPlanReportsItsStart) {
    auto lips = make(false, "ap1 a1 1.0\nap1 a2 1.0\n");
    CapturedStderr err;
    Hooks::Feed feed = lips->lip_hooks("npc", "ap1", 5);
    feed.on_start(4.0);
    // The pause at 2.5 s falls after the start, so a second script replaces the plan from there on
    // and the report names that time.
    feed.on_heard(heard_of({{2.5, 2.8}}, 3.0, false));
    ASSERT_EQ(calls_.calls.size(), 2u);
    const std::string text = err.text();
    EXPECT_NE(text.find("voice: mouth for npc in ap1's face from 2.5s: "), std::string::npos) << text;
    EXPECT_EQ(calls_.texts[1].substr(0, 20), "lip npc 5\nfrom 2.50\n");
}

// With mouth shapes on but no word timings, start falls back on a single plan. There is no
// on_heard to refine it, so the next script is the stop.
TEST_F(LipSyncTest, MouthShapesWithoutWordsMakeOnePlanAndAStop) {
    auto lips = make(true);
    CapturedStderr err;
    Hooks::Feed feed = lips->lip_hooks("npc", "ap1", 3);
    ASSERT_FALSE(feed.on_heard);
    feed.on_start(2.5);
    feed.on_end();
    ASSERT_EQ(calls_.calls, (std::vector<std::string>{"write lip_3_1.txt", "write lip_3_2.txt"}));
    EXPECT_EQ(calls_.texts[1], "lip npc 3\nstop\n");
}

TEST_F(LipSyncTest, WordTimingsBecomeMouthScripts) {
    auto lips = make(true);
    CapturedStderr err;
    Hooks::Feed feed = lips->lip_hooks("npc", "ap1", 4);
    // Words timed before playback wait for it.
    feed.on_words({{"ma", 0.0, 0.5}}, false);
    EXPECT_TRUE(calls_.calls.empty());
    feed.on_start(2.0);
    ASSERT_EQ(calls_.texts.size(), 1u);
    // The m weighs 0.8 and the vowel 1.2, so the word's 0.5 s split into 0.2 and 0.3. The closing
    // SIL at 0.5 is held back because the list is not final and another word may follow closely.
    EXPECT_EQ(calls_.texts[0], "lip npc 4\nmouth 0.000 PBM\nmouth 0.200 AA\n");
    EXPECT_EQ(err.text(), "voice: mouth for npc: 2 shapes to 0.5s at the start of 2.0s of speech\n");

    // The final list sends only the shapes past those already sent.
    feed.on_words({{"ma", 0.0, 0.5}, {"fa", 0.7, 1.2}}, true);
    ASSERT_EQ(calls_.texts.size(), 2u);
    EXPECT_EQ(calls_.texts[1], "lip npc 4\nmouth 0.500 SIL\nmouth 0.700 FV\nmouth 0.900 AA\nmouth 1.200 SIL\n");
    EXPECT_NE(err.text().find("voice: words of npc: ma@0.00 fa@0.70 end 1.20, 6 shapes\n"), std::string::npos)
        << err.text();
    // Once the final list is in, later lists are ignored, whether empty or repeated.
    feed.on_words({}, true);
    feed.on_words({{"ma", 0.0, 0.5}, {"fa", 0.7, 1.2}}, true);
    EXPECT_EQ(calls_.texts.size(), 2u);
    feed.on_end();
    EXPECT_EQ(calls_.calls.back(), "write lip_4_3.txt");
    EXPECT_EQ(std::cerr.precision(), 6);
}

TEST_F(LipSyncTest, WorkerAndPlayerThreadsSendOneOrderOfScripts) {
    auto lips = make(false);
    CapturedStderr err;
    for (uint32_t key = 1; key <= 20; ++key) {
        // No thread of an earlier round is running here, so the recorder can be cleared without a
        // lock.
        calls_.calls.clear();
        calls_.texts.clear();
        Hooks::Feed feed = lips->lip_hooks("npc", "ap1", key);
        std::atomic<bool> started{false};
        // The worker hears the line grow, with a pause every second.
        std::thread worker([&] {
            std::vector<std::pair<double, double>> pauses;
            for (int i = 1; i <= 40; ++i) {
                if (i % 10 == 0) pauses.emplace_back(i * 0.1 - 0.5, i * 0.1 - 0.2);
                feed.on_heard(heard_of(pauses, i * 0.1, i == 40));
                // The first five reports race with on_start. The worker then waits for playback,
                // so the pauses, the first of which comes with report 10, arrive after the start.
                // If started is already true the wait returns at once.
                if (i == 5) started.wait(false);
            }
        });
        std::thread player([&] {
            feed.on_start(4.0);
            // Set after on_start has returned, so a worker released by it finds the line playing.
            started = true;
            started.notify_all();
        });
        player.join();
        worker.join();
        // Both threads have been joined, so no plan can follow the stop.
        feed.on_end();
        ASSERT_GE(calls_.calls.size(), 2u);
        std::size_t n = 1;
        for (const std::string& call : calls_.calls) {
            // The first script of a round discards those of the round before. Leaving these calls
            // out, the numbers must run from 1 without a gap or a repeat, whichever thread wrote
            // them.
            if (call.starts_with("discard")) continue;
            EXPECT_EQ(call, "write " + lip_file_name(key, static_cast<uint32_t>(n++)));
        }
        EXPECT_EQ(calls_.texts.back(), lip_stop_script("npc", key));
    }
}

}  // namespace
}  // namespace ostrevane
