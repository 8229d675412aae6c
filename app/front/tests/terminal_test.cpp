#include "app/front/terminal.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/front/tests/run_app.h"

namespace ostrevane {
namespace {

using testing::run_app;
using testing::TempDir;
using testing::write_file;

const char* const kTurn1 =
    "Cross-eyed Adam> This is canned turn 1, standing in for something a model would have said.\n"
    "Cross-eyed Adam> If you can read this, the mod found the file and said the words.\n";

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir_ / "setting.txt", "Bohemia, 1403.\r\n\r\n"); }

    // Replaces the measured numbers, which vary from run to run.
    static std::string steady(const std::string& text) {
        static const std::regex seconds("[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?s\\b");
        return std::regex_replace(text, seconds, "Ts");
    }

    TempDir dir_;
};

TEST_F(TerminalTest, HoldsACannedConversationThroughAPipe) {
    const auto run = run_app({"--canned", "--world", (dir_ / "setting.txt").string()}, "hello\n\nhow are you\n/quit\nnot read\n");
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
    write_file(dir_ / "sheet.txt", "You are a miller.\n");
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
    auto run = run_app({"--canned", "--world", (dir_ / "none.txt").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ostrevane_app: cannot read " + (dir_ / "none.txt").string() + "\n");

    run = run_app({"--canned", "--world", (dir_ / "setting.txt").string(), "--sheet", (dir_ / "none.txt").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ostrevane_app: cannot read " + (dir_ / "none.txt").string() + "\n");
}

TEST_F(TerminalTest, LogKeepsEveryByteOfBothStreamsStamped) {
    const std::string log = (dir_ / "run.log").string();
    const auto run = run_app({"--canned", "--world", (dir_ / "setting.txt").string(), "--log", log}, "hello\n");
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "log:        " + log + "\n");

    const std::string logged = testing::read_file(log);
    static const std::regex stamp("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
    EXPECT_EQ(std::regex_replace(logged, stamp, "$1"), run.err + run.out);
    // The last line ends without a line end, after the prompt; every line has its stamp.
    std::size_t lines = 0;
    for (std::size_t at = 0; at != std::string::npos; at = logged.find('\n', at + 1)) ++lines;
    EXPECT_EQ(std::distance(std::sregex_iterator(logged.begin(), logged.end(), stamp), std::sregex_iterator()),
              static_cast<long>(lines));

    const auto missing = run_app({"--canned", "--log", (dir_ / "no" / "such" / "x.log").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "ostrevane_app: cannot write " + (dir_ / "no" / "such" / "x.log").string() + "\n");

    const auto help = run_app({"--log", (dir_ / "no" / "such" / "x.log").string(), "-h"});
    EXPECT_EQ(help.exit_code, 0);
}

TEST(TimingLine, ReportsCacheRateAndStandingAside) {
    Timing t;
    t.prompt_tokens = 900;
    t.prompt_seconds = 1.234;
    t.output_tokens = 30;
    t.output_seconds = 0.0;
    EXPECT_EQ(timing_line(-1.0, 2.5, t),
              "    [first audio -1.00s, whole reply 2.50s, prefill 900 tok in 1.23s, 30 tok out at 0 tok/s]\n");

    t.cached_tokens = 850;
    t.output_seconds = 1.5;
    t.stood_aside_seconds = 12.5;
    EXPECT_EQ(timing_line(0.4, 2.5, t),
              "    [first audio 0.40s, whole reply 2.50s, prefill 900 tok in 1.23s, 850 of them cached, "
              "30 tok out at 20 tok/s, stood aside 12.5s while the voice spoke]\n");

    t.stood_aside_seconds = 0.25;
    EXPECT_NE(timing_line(0.4, 2.5, t).find(", stood aside 0.25s while"), std::string::npos);
    t.stood_aside_seconds = 0.05;
    EXPECT_EQ(timing_line(0.4, 2.5, t).find("stood aside"), std::string::npos);
}

TEST(BuiltinSheet, IsAdamInFiveHundredBytes) {
    EXPECT_EQ(builtin_sheet().size(), 499u);
    EXPECT_EQ(builtin_sheet().rfind("You are Cross-eyed Adam, a beggar in Kuttenberg.\n\n", 0), 0u);
}

}  // namespace
}  // namespace ostrevane
