/*
 * Checks how a growing game log is followed and turned into events. KcdLog plays the game that
 * writes, LogFollower reads the same file, and the events are flattened to short strings so that
 * whole sequences can be compared. Most of the difficulty lies in telling an append from a restart
 * and in deciding when a line without a line feed is complete. Tests that depend on time hand the
 * follower a clock they move themselves. The last test covers scan_log, which reads the end of a
 * log once without following it.
 */
#include "app/game/log_follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include "tests/support/kcd_log.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::KcdLog;
using testing::TempDir;

// "kind:number:text" per event, short enough to compare whole sequences.
std::vector<std::string> summary(const std::vector<BridgeEvent>& events) {
    std::vector<std::string> out;
    // The kind appears as its enum value, so reordering the enum breaks the expected strings.
    // Among those used here, 1 is begin, 2 played, 4 said, 5 a restart, 13 hook and 20 skipped.
    for (const BridgeEvent& e : events)
        out.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.number) + ":" + e.text);
    return out;
}

using Lines = std::vector<std::string>;

class Follower : public ::testing::Test {
protected:
    TempDir game{"ostrevane-game"};
    KcdLog log{game / "kcd.log"};
    TimePoint now{};
    // Reads now through this, so time stands still for a follower until a test calls pass, and no
    // test has to sleep.
    Clock clock = [this] { return now; };
    Lines take(LogFollower& f) { return summary(f.take()); }
    void pass(int ms) { now += std::chrono::milliseconds(ms); }
    // Just over the 300 ms after which an unfinished line counts as complete.
    void wait_still() { pass(320); }
};

TEST_F(Follower, LateLogIsReadFromItsFirstLine) {
    // There is no log yet. One that appears later is read from the top, while one already there is
    // followed from its end.
    LogFollower follower(log.path(), clock);
    EXPECT_FALSE(follower.is_open());
    EXPECT_TRUE(take(follower).empty());
    log.said("first").played(2).look("smith", "hour=9").picked(2, "ask");
    // The look event shows neither number nor text because summary leaves out its other fields.
    EXPECT_EQ(take(follower), (Lines{"4:0:first", "2:2:", "11:0:", "10:2:"}));
    EXPECT_TRUE(follower.is_open());
}

TEST_F(Follower, StartsAtTheEndAndReadsWhatFollowsCrlfAlike) {
    log.bridge("said old words");
    LogFollower follower(log.path(), clock);
    EXPECT_TRUE(take(follower).empty());
    // A line without the keyword yields nothing, and the carriage return of a CRLF ending must not
    // end up in the text.
    log.line("noise without keyword").crlf_line("BRIDGE said over crlf").bridge("said over lf");
    EXPECT_EQ(take(follower), (Lines{"4:0:over crlf", "4:0:over lf"}));
    EXPECT_TRUE(take(follower).empty());
}

TEST_F(Follower, UnfinishedLineWaitsUntilEndedOrStill) {
    log.raw("");
    LogFollower follower(log.path(), clock);
    log.raw("BRIDGE said hel");
    EXPECT_TRUE(take(follower).empty());
    log.raw("lo\n");
    EXPECT_EQ(take(follower), (Lines{"4:0:hello"}));

    // Still for 300 ms: complete. What the game adds later is a line of its own.
    log.raw("BRIDGE hook 3");
    EXPECT_TRUE(take(follower).empty());
    wait_still();
    EXPECT_EQ(take(follower), (Lines{"13:3:"}));
    // The hook line was already handed out, so this rest is read as a separate line; it lacks the
    // keyword and gives no event.
    log.raw(" more\n").bridge("played turn=4");
    EXPECT_EQ(take(follower), (Lines{"2:4:"}));
}

TEST_F(Follower, UnfinishedLineIsCompleteOnceStillForThreeHundredMilliseconds) {
    log.raw("");
    LogFollower follower(log.path(), clock);
    log.raw("BRIDGE hook 3");
    const struct {
        int after_ms;  // since the line last changed
        bool read;
    } rows[] = {{0, false}, {299, false}, {1, true}};
    // The waits add up to 0, 299 and 300 ms, so the line is complete at exactly 300 and not a
    // millisecond earlier.
    for (const auto& row : rows) {
        pass(row.after_ms);
        EXPECT_EQ(take(follower), row.read ? Lines{"13:3:"} : Lines{}) << "after " << row.after_ms << " ms more";
    }
}

TEST_F(Follower, GrowingLineIsHeldBack) {
    log.raw("");
    LogFollower follower(log.path(), clock);
    log.raw("BRIDGE said a");
    // The three waits make 360 ms together, more than the limit, but each added letter starts the
    // wait anew, so the line is never still for longer than 120 ms.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(take(follower).empty());
        pass(120);
        log.raw("b");
    }
    EXPECT_TRUE(take(follower).empty());
    log.raw("\n");
    EXPECT_EQ(take(follower), (Lines{"4:0:abbb"}));
}

TEST_F(Follower, ShorterLogIsARestart) {
    log.bridge("said one of many words").bridge("said two of many words");
    LogFollower follower(log.path(), clock);
    // The file is now shorter than the place already read. The follower reports the restart first
    // and then reads from the top.
    log.restart("BRIDGE played turn=1\n");
    EXPECT_EQ(take(follower), (Lines{"5:0:", "2:1:"}));
    log.bridge("said again");
    EXPECT_EQ(take(follower), (Lines{"4:0:again"}));
}

TEST_F(Follower, NewFileAtThePathIsARestartEvenWhenLonger) {
#ifdef _WIN32
    GTEST_SKIP() << "renames a new log over the one the follower holds open, which Windows refuses";
#endif
    log.bridge("said x");
    LogFollower follower(log.path(), clock);
    // The new file is longer than the old, so size alone would make it look like an append; the
    // restart has to be seen from the file being another one. The text before the keyword is
    // passed over.
    log.replace("<t> BRIDGE played turn=1\n<t> BRIDGE said the first words of a long new log\n");
    EXPECT_EQ(take(follower), (Lines{"5:0:", "2:1:", "4:0:the first words of a long new log"}));
    log.bridge("said next");
    EXPECT_EQ(take(follower), (Lines{"4:0:next"}));
}

// The game deletes its log while it is followed and starts a new one at the
// path: the follower holds the log without keeping the game from either.
TEST_F(Follower, LogDeletedWhileFollowedAndMadeAnewIsARestart) {
    log.bridge("said x");
    LogFollower follower(log.path(), clock);
    ASSERT_TRUE(follower.is_open());
    std::error_code error;
    ASSERT_TRUE(std::filesystem::remove(log.path(), error)) << error.message();
    // A missing log is no event by itself. The restart is reported once a new file stands at the
    // path.
    EXPECT_TRUE(take(follower).empty());
#ifdef _WIN32
    // Wine keeps a deleted file at its path until its last handle closes,
    // as Windows did before deletion took the name away at once, and does
    // not say that it is to be deleted: a new log cannot be made there yet.
    return;
#endif
    log.bridge("played turn=1").bridge("said the first words of the new log");
    EXPECT_EQ(take(follower), (Lines{"5:0:", "2:1:", "4:0:the first words of the new log"}));
    log.bridge("said next");
    EXPECT_EQ(take(follower), (Lines{"4:0:next"}));
}

TEST_F(Follower, LogCutInPlaceAndRegrownPastTheOffsetIsARestart) {
    struct Case {
        const char* name;
        std::string old_session;
        std::string new_session;  // longer than the old one
    };
    // In the first case 22 bytes were read and the first line differs. In the second, 28 were read
    // and the first 12 are the same, so comparing first lines is not enough.
    const Case cases[] = {
        {"another first line", "BRIDGE said old words\n",
         "BRIDGE begin npc=smith hour=9\nBRIDGE said the new session's first words, and more of them\n"},
        {"the same first line, other bytes before the offset", "BRIDGE left\nBRIDGE said one\n",
         "BRIDGE left\nBRIDGE begin npc=smith hour=9\nBRIDGE said new words\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.restart(c.old_session);
        // The default clock will do, since each line here ends with a line feed and none has to
        // wait.
        LogFollower follower(log.path());
        EXPECT_TRUE(take(follower).empty());
        log.restart(c.new_session);  // same file, cut, then more than had been read
        const Lines got = take(follower);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), "5:0:");
        // The begin line starts before the old offset, at byte 0 or 12. Had the follower gone on
        // from byte 22 or 28, it would have met only the tail of that line.
        EXPECT_NE(std::find(got.begin(), got.end(), "1:0:"), got.end());  // BRIDGE begin is not lost
        log.bridge("said later");
        EXPECT_EQ(take(follower), (Lines{"4:0:later"}));
    }
}

TEST_F(Follower, GrowingFirstLineAndAppendsAreNoRestart) {
    // The follower starts in the middle of this line. Its rest, st, has no keyword and gives no
    // event, and the first line growing longer must not be taken for a changed log.
    log.raw("BRIDGE said fir");
    LogFollower follower(log.path());
    log.raw("st\n").bridge("said second");
    EXPECT_EQ(take(follower), (Lines{"4:0:second"}));
    log.bridge("said third");
    EXPECT_EQ(take(follower), (Lines{"4:0:third"}));
}

TEST_F(Follower, BigLogIsReadInBoundedPiecesEveryLineWhole) {
    log.raw("");
    LogFollower follower(log.path());
    // About two and a half reads' worth of lines, then one line longer than
    // a whole read, which is passed over.
    const std::string filler(200, 'x');
    std::string bytes;
    int written = 0;
    while (bytes.size() < kLogReadLimit * 5 / 2) {
        bytes += "BRIDGE said " + std::to_string(written++) + " " + filler + "\n";
    }
    // The prefix "BRIDGE said " has 12 bytes, so the line is kLogReadLimit + 22 long without its
    // line feed, the number the message must name.
    bytes += "BRIDGE said " + std::string(kLogReadLimit + 10, 'y') + "\n";
    bytes += "BRIDGE said last\n";
    log.raw(bytes);

    std::vector<std::string> texts;
    int passes = 0;  // that handed out events
    std::ostringstream said;
    std::streambuf* old = std::cout.rdbuf(said.rdbuf());
    // The log holds about three and a half limits of bytes, so eight passes leave room to spare.
    for (int pass = 0; pass < 8; ++pass) {
        const std::vector<BridgeEvent> got = follower.take();
        for (const BridgeEvent& e : got) texts.push_back(e.text);
        if (!got.empty()) ++passes;
        // The first pass must not return everything, or the bound on one read would not hold.
        if (pass == 0) {
            EXPECT_LT(texts.size(), static_cast<size_t>(written));
        }
    }
    std::cout.rdbuf(old);
    EXPECT_EQ(said.str(), "-- a line of " + std::to_string(kLogReadLimit + 22) + " bytes in " +
                              testing::quoted_path(log.path()) +
                              " was skipped as too long (more than " + std::to_string(kLogReadLimit) + " bytes)\n");
    // Two and a half limits of ordinary lines cannot fit into two passes.
    EXPECT_GE(passes, 3);
    // The extra text is the last line, which shows that reading recovers after the skipped one.
    ASSERT_EQ(texts.size(), static_cast<size_t>(written) + 1);
    for (int i = 0; i < written; ++i) ASSERT_EQ(texts[i], std::to_string(i) + " " + filler);
    EXPECT_EQ(texts.back(), "last");
}

TEST_F(Follower, PollKeepsEventsForTake) {
    log.raw("");
    LogFollower follower(log.path(), clock);
    log.bridge("skipped turn=3");
    // The event is stored in pending and not lost. The later take reads on by itself and returns
    // old and new together, in order, leaving pending empty.
    EXPECT_TRUE(follower.poll());
    ASSERT_EQ(follower.pending.size(), 1u);
    EXPECT_EQ(follower.pending[0].kind, BridgeEvent::Kind::skipped);
    log.bridge("said after");
    EXPECT_EQ(take(follower), (Lines{"20:3:", "4:0:after"}));
    EXPECT_TRUE(follower.pending.empty());
}

TEST(ScanLog, CountsOnlySinceTheLastQuit) {
    TempDir game("ostrevane-game");
    KcdLog log(game / "kcd.log");
    log.bridge("played turn=3").bridge("played turn=5").bridge("hook 4 x").quit().bridge("played turn=1");
    // Turn 5 and hook 4 stand before the quit and do not count; with no hook after it, the second
    // number is 0.
    EXPECT_EQ(scan_log(log.path(), 64 << 20), std::make_pair(1, 0));

    // The unended line is exactly 20 bytes long, so the window of 20 further down holds it alone
    // and hook 9 falls outside.
    log.bridge("hook 9").raw("BRIDGE played turn=6");  // the last line needs no line feed
    EXPECT_EQ(scan_log(log.path(), 64 << 20), std::make_pair(6, 9));
    // Only the window's tail is read.
    EXPECT_EQ(scan_log(log.path(), 20), std::make_pair(6, 0));
    // A log that is not there gives zeros, the same as one without turns or hooks.
    EXPECT_EQ(scan_log(game / "absent.log", 100), std::make_pair(0, 0));
}

}  // namespace
}  // namespace ostrevane
