/*
 * Checks the terminal conversation at two levels. Some tests start the whole program with
 * arguments and piped input, then compare exit code, standard output and standard error. Another
 * calls run_terminal in this process with a scripted model in place of a real one, so that it can
 * choose the timings and read back the messages the model was sent. The remaining tests pin the
 * text of the timing line and the built-in character sheet.
 */
#include "app/front/terminal.h"

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/souls/prompt.h"
#include "tests/support/app_process.h"
#include "tests/support/scripted_llm.h"

namespace ostrevane {
namespace {

using testing::run_app;
using testing::TempDir;
using testing::write_file;

// Each sentence of a reply stands on its own line under the speaker's name, so a canned turn of
// two sentences makes two lines.
const char* const kTurn1 =
    "Cross-eyed Adam> This is canned turn 1, standing in for something a model would have said.\n"
    "Cross-eyed Adam> If you can read this, the mod found the file and said the words.\n";

class TerminalTest : public ::testing::Test {
protected:
    // The text before the line ends is 14 characters long, and the program reports 14, so the
    // trailing line ends are not counted.
    void SetUp() override { write_file(dir_ / "setting.txt", "Bohemia, 1403.\r\n\r\n"); }

    // Replaces the measured numbers, which vary from run to run.
    static std::string steady(const std::string& text) {
        // Matches forms such as 3s, 0.12s and 1e-05s. A rate such as 0 tok/s stays as it is,
        // because no digit touches its s, so the tests still check it.
        static const std::regex seconds("[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?s\\b");
        return std::regex_replace(text, seconds, "Ts");
    }

    TempDir dir_;
};

TEST_F(TerminalTest, HoldsACannedConversationThroughAPipe) {
    // The blank line gets a new prompt but no reply, hence the two prompts in a row below, and it
    // uses up no turn number: the next line gets turn 2. The text after /quit must leave no trace
    // in the output.
    const auto run = run_app({"--canned", "--no-voice", "--world", (dir_ / "setting.txt").string()}, "hello\n\nhow are you\n/quit\nnot read\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::string timing = "    [first audio Ts, whole reply Ts, prefill 0 tok in Ts, 0 tok out at 0 tok/s]\n";
    std::string turn2 = kTurn1;
    turn2.replace(turn2.find("turn 1"), 6, "turn 2");
    EXPECT_EQ(steady(run.out),
              "canned replies, no model\n"
              "world 14 chars\n"
              "sheet 499 chars\n"
              "prefilled the world in Ts (0 tokens)\n"
              "prefilled Cross-eyed Adam in Ts (0 tokens)\n\n"
              "you> " + std::string(kTurn1) + timing + "you> you> " + turn2 + timing + "you> ");
}

TEST_F(TerminalTest, TakesTheSheetFromAFileAndEndsWithItsInput) {
    // The sheet is reported as 17 characters although the file holds 18 bytes, since the final
    // line end is dropped.
    write_file(dir_ / "sheet.txt", "You are a miller.\n");
    // The minimum of 500 is longer than the whole reply. The input has neither a line end nor
    // /quit, so the last line must still be answered and the end of input must close the program
    // with code 0.
    const auto run = run_app({"--canned", "--world", (dir_ / "setting.txt").string(), "--sheet",
                              (dir_ / "sheet.txt").string(), "--buffer", "500"},
                             "hello");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("sheet 17 chars\n"), std::string::npos);
    // Nothing reaches the minimum, so the whole reply comes from the flush.
    EXPECT_NE(run.out.find("Cross-eyed Adam> This is canned turn 1, standing in for something a model would have "
                           "said. If you can read this, the mod found the file and said the words.\n    [first audio"),
              std::string::npos);
}

TEST_F(TerminalTest, MissingFilesEndTheProgram) {
    // Only a missing world adds this hint. The sheet's error further down ends after the path.
    const std::string world = ", the world text every soul shares; name the file that holds it with --world FILE\n";
    auto run = run_app({"--canned", "--world", (dir_ / "none.txt").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ostrevane_app: cannot read " + (dir_ / "none.txt").string() + world);
    // Started in a folder without one, as a new player starts it.
    TempDir empty;
    // With no --world the program looks for setting.txt in its working folder, which is passed
    // here as the third argument.
    run = run_app({"--canned"}, "", empty.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ostrevane_app: cannot read setting.txt" + world);

    // The world is readable this time, so the failure can come only from the sheet.
    run = run_app({"--canned", "--world", (dir_ / "setting.txt").string(), "--sheet", (dir_ / "none.txt").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ostrevane_app: cannot read " + (dir_ / "none.txt").string() + "\n");
}

TEST_F(TerminalTest, LogKeepsEveryByteOfBothStreamsStamped) {
    const std::string log = (dir_ / "run.log").string();
    const auto run = run_app({"--canned", "--no-voice", "--world", (dir_ / "setting.txt").string(), "--log", log}, "hello\n");
    ASSERT_EQ(run.exit_code, 0);
    // The program names its log on standard error, so that stream is not empty even in a good run.
    EXPECT_EQ(run.err, "log:        " + log + "\n");

    const std::string logged = testing::read_file(log);
    static const std::regex stamp("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
    // Putting back $1 keeps the line end that the pattern swallowed before each stamp. What
    // remains must equal standard error followed by standard output, so this also pins the order
    // in which the two reach the log.
    EXPECT_EQ(std::regex_replace(logged, stamp, "$1"), run.err + run.out);
    // The last line ends without a line end, after the prompt; every line has its stamp.
    std::size_t lines = 0;
    // Counts the first line at position 0 and one more for each line end found, so a text with two
    // line ends gives 3. That includes the unfinished prompt line at the end.
    for (std::size_t at = 0; at != std::string::npos; at = logged.find('\n', at + 1)) ++lines;
    EXPECT_EQ(std::distance(std::sregex_iterator(logged.begin(), logged.end(), stamp), std::sregex_iterator()),
              static_cast<long>(lines));

    const auto missing = run_app({"--canned", "--log", (dir_ / "no" / "such" / "x.log").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "ostrevane_app: cannot write " + (dir_ / "no" / "such" / "x.log").string() + "\n");

    // Asking for help wins over a log that cannot be opened, even when --log comes first.
    const auto help = run_app({"--log", (dir_ / "no" / "such" / "x.log").string(), "-h"});
    EXPECT_EQ(help.exit_code, 0);
}

using testing::ScriptedLlm;

// A reply's timing: 100 prompt tokens in the seconds given.
Timing prefilled_in(double seconds) {
    Timing t;
    // The count is the same for each reply, so only the seconds differ between them.
    t.prompt_tokens = 100;
    t.prompt_seconds = seconds;
    return t;
}

TEST(RunTerminal, WarnsOfSlowPrefillAndKeepsTheWholeReplyInTheHistory) {
    ScriptedLlm llm;
    // The checks below need llm.calls to hold the typed turns alone, because calls[2] is read as
    // the third turn.
    llm.warmups_apart = true;
    // The first reply has a leading space and a trailing line end, to show that the screen trims
    // them while the history keeps them. Of the three prefills, 3.0 s and 2.5 s must each bring a
    // warning and 2.0 s must not.
    llm.replies = {{{" Good day. ", "Go away\n"}, prefilled_in(3.0)},
                   {{"No."}, prefilled_in(2.0)},
                   {{"Enough."}, prefilled_in(2.5)}};
    Args args;
    // With no minimum length, a finished sentence goes out by itself instead of being joined to
    // the next one.
    args.buffer = 0;
    Persona persona = terminal_persona(args, "You are Adam.");

    std::istringstream input("first\n\nsecond\nthird\n/quit\nnever sent\n");
    // run_terminal reads std::cin, so its buffer is swapped for the scripted text. The old buffer
    // has to go back before input is destroyed, or std::cin would keep a pointer to a dead object.
    std::streambuf* const keyboard = std::cin.rdbuf(input.rdbuf());
    ::testing::internal::CaptureStdout();
    run_terminal(args, llm, "World.", persona, nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::cin.rdbuf(keyboard);

    // Six lines were typed, but the blank one, /quit and the line after it never reach the model.
    // This is an ASSERT because calls[2] is indexed below.
    ASSERT_EQ(llm.calls.size(), 3u);
    const std::string prewarm =
        "    [the pre-warm was not reused, so this model pays for the character sheet on the opening line]\n";
    const std::string reuse = "    [warning: prefix reuse has stopped; every line is now paying for the whole prompt]\n";
    // Sentences are trimmed on the screen; the rest comes from the flush.
    const std::size_t first = out.find("Cross-eyed Adam> Good day.\nCross-eyed Adam> Go away\n    [first audio");
    ASSERT_NE(first, std::string::npos) << out;
    // The first closing bracket after the reply ends its timing line, and adding 2 steps over the
    // bracket and the line end. The warning must therefore start right after that line.
    EXPECT_EQ(out.find(prewarm), out.find("]\n", first) + 2) << out;
    EXPECT_EQ(out.find(prewarm, first + 1), out.find(prewarm));  // only once
    const std::size_t third = out.find("Cross-eyed Adam> Enough.\n");
    ASSERT_NE(third, std::string::npos);
    EXPECT_EQ(out.find(reuse), out.find("]\n", third) + 2) << out;
    EXPECT_EQ(out.find(reuse), out.rfind(reuse));  // the 2.0 s turn is not slow

    // The history holds each typed line and the whole reply as it arrived.
    const std::vector<Message>& last = llm.calls[2];
    // One system message, two finished exchanges of two messages each and the third typed line
    // make 6. The system message comes first, which is why the loop compares with last[i + 1].
    ASSERT_EQ(last.size(), 6u);
    EXPECT_EQ(last[0].content, system_prompt("World.", persona));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"user", "first"}, {"assistant", " Good day. Go away\n"}, {"user", "second"}, {"assistant", "No."},
        {"user", "third"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(last[i + 1].role, expected[i].first);
        EXPECT_EQ(last[i + 1].content, expected[i].second);
    }
}

TEST(TimingLine, ReportsCacheRateAndStandingAside) {
    Timing t;
    t.prompt_tokens = 900;
    t.prompt_seconds = 1.234;
    t.output_tokens = 30;
    // Zero output seconds must print a rate of 0 rather than divide by zero.
    t.output_seconds = 0.0;
    EXPECT_EQ(timing_line(-1.0, 2.5, t),
              "    [first audio -1.00s, whole reply 2.50s, prefill 900 tok in 1.23s, 30 tok out at 0 tok/s]\n");

    t.cached_tokens = 850;
    // 30 tokens in 1.5 s gives the 20 tok/s expected below.
    t.output_seconds = 1.5;
    t.stood_aside_seconds = 12.5;
    EXPECT_EQ(timing_line(0.4, 2.5, t),
              "    [first audio 0.40s, whole reply 2.50s, prefill 900 tok in 1.23s, 850 of them cached, "
              "30 tok out at 20 tok/s, stood aside 12.5s while the voice spoke]\n");

    // A wait of 0.25 s is still shown, while one of 0.05 s is too short to mention and drops the
    // whole clause.
    t.stood_aside_seconds = 0.25;
    EXPECT_NE(timing_line(0.4, 2.5, t).find(", stood aside 0.25s while"), std::string::npos);
    t.stood_aside_seconds = 0.05;
    EXPECT_EQ(timing_line(0.4, 2.5, t).find("stood aside"), std::string::npos);
}

TEST(BuiltinSheet, IsAdamInFiveHundredBytes) {
    // The pipe test expects the same number in its "sheet 499 chars" line, so a change to the
    // sheet's length has to be made in both places.
    EXPECT_EQ(builtin_sheet().size(), 499u);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the opening words.
    EXPECT_EQ(builtin_sheet().rfind("You are Cross-eyed Adam, a beggar in Kuttenberg.\n\n", 0), 0u);
}

}  // namespace
}  // namespace ostrevane
