/*
 * Checks how console text is kept whole: a log that stamps its lines, writers sharing a terminal,
 * the length limit of say, and UTF-16 input turned into UTF-8 lines. The tests for writers and for
 * input run from tables, each case feeding a fresh object step by step. Places are strings filled
 * by callbacks, so those tests need no real terminal.
 */
#include "app/common/console.h"
#include "app/common/console_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::TempDir;

// The sink starts with no file, so a test calls attach() before its first write. TearDown closes
// the log before the members are destroyed, so the folder goes only after the file in it is
// closed.
class LogSinkTest : public ::testing::Test {
protected:
    void SetUp() override { file_ = std::fopen((dir_ / "log.txt").string().c_str(), "wb"); }
    void TearDown() override { std::fclose(file_); }

    void write(const std::string& bytes) { sink_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }
    // The file with every stamp replaced by "@".
    std::string stamped() {
        // The file is read through a second handle, so bytes still in this one's buffer would be
        // missing without the flush.
        std::fflush(file_);
        static const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
        return std::regex_replace(testing::read_file(dir_ / "log.txt"), stamp, "@");
    }

    TempDir dir_;
    std::FILE* file_ = nullptr;
    LogSink sink_{nullptr};
    void attach() { sink_.file = file_; }
};

// "b" gets its stamp at once, and "c" goes on the same line without another. An empty write stamps
// nothing, each empty line gets its own stamp, and "\r" starts no new line.
TEST_F(LogSinkTest, StampsEachLineWhenItsFirstByteArrives) {
    attach();
    write("a\nb");
    EXPECT_EQ(stamped(), "@a\n@b");
    write("c\n");
    EXPECT_EQ(stamped(), "@a\n@bc\n");
    write("");
    EXPECT_EQ(stamped(), "@a\n@bc\n");
    write("\n\n");
    EXPECT_EQ(stamped(), "@a\n@bc\n@\n@\n");
    write("x\ry\n");
    EXPECT_EQ(stamped(), "@a\n@bc\n@\n@\n@x\ry\n");
}

// The lines of two writers, A (a prompt, a reply written piece by piece)
// and B (another thread's status lines), each case's steps in the order
// they come, and what each place shows then.
TEST(ConsoleLines, NoWritersLineIsCutByAnothers) {
    enum { a = 1, b = 2 };
    enum Step { write_out, write_err, typed, gone };
    struct Do {
        Step step;
        int who;
        std::string bytes;
    };
    struct Case {
        const char* name;
        bool shared;  // both streams on one terminal
        std::vector<Do> steps;
        std::string out, err;
        // "as out" stands for the same text as out; the cases where the two differ spell the log's
        // text in full.
        std::string log = "as out";  // the copy of both streams, which shows no typing
    };
    const Case cases[] = {
        {"a status line while the prompt waits shows the prompt again after it",
         true,
         {{write_out, a, "you> "}, {write_err, b, "voice: x\n"}, {write_out, a, "Adam> Hi.\n"}},
         "you> \nvoice: x\nyou> Adam> Hi.\n"},
        {"a line written piece by piece goes on after another's line",
         true,
         {{write_out, a, "Adam> Good "},
          {write_err, b, "voice: x\n"},
          {write_out, a, "day.\n"},
          {write_err, b, "voice: y\n"}},
         "Adam> Good \nvoice: x\nAdam> Good day.\nvoice: y\n"},
        {"another's unended line is ended and comes back after the first ends",
         true,
         {{write_out, a, "loading ..."}, {write_err, b, "llm: "}, {write_out, a, " done\n"}, {write_err, b, "ok\n"}},
         "loading ...\nllm: \nloading ... done\nllm: ok\n"},
        {"the same writer's own streams are two writers",
         true,
         {{write_out, a, "loading ..."}, {write_err, a, "llm: w\n"}, {write_out, a, " done\n"}},
         "loading ...\nllm: w\nloading ... done\n"},
        {"a typed line's end on the terminal ends the prompt",
         true,
         {{write_out, a, "you> "}, {typed, a, ""}, {write_err, b, "voice: x\n"}, {write_out, a, "Adam> Hi.\n"}},
         "you> voice: x\nAdam> Hi.\n",
         "",
         "you> \nvoice: x\nyou> Adam> Hi.\n"},
        {"streams shown apart do not break each other's lines",
         false,
         {{write_out, a, "you> "}, {write_err, b, "voice: x\n"}, {write_out, a, "Adam> Hi.\n"}},
         "you> Adam> Hi.\n",
         "voice: x\n",
         "you> \nvoice: x\nyou> Adam> Hi.\n"},
        {"a writer that goes ends its line where it stands",
         true,
         {{write_out, a, "you> "}, {gone, a, ""}, {write_err, b, "voice: x\n"}},
         "you> \nvoice: x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, err, log;
        // The flags after the callback say whether the place takes out, takes err, and shows
        // typing. A shared terminal is one place for both streams; otherwise a second place takes
        // err.
        std::vector<ConsoleLines::Place> places{{[&](std::string_view s) { out += s; }, true, c.shared, true}};
        if (!c.shared) places.push_back({[&](std::string_view s) { err += s; }, false, true, true});
        ConsoleLines lines(std::move(places));
        lines.add_place({[&](std::string_view s) { log += s; }, true, true, false});
        for (const Do& d : c.steps) {
            if (d.step == write_out) lines.write(d.who, ConsoleLines::out, d.bytes);
            if (d.step == write_err) lines.write(d.who, ConsoleLines::err, d.bytes);
            // The terminal echoes the typed line end itself, so it needs no "\n" after "you> ";
            // the log never shows that line end and gets one added.
            if (d.step == typed) lines.typed_line_ended(d.who);
            if (d.step == gone) lines.forget(d.who);
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(log, c.log == "as out" ? c.out : c.log);
    }
}

TEST(ConsoleLines, ALongUnendedLineComesBackAsItsLastPartOnly) {
    // 100,002 bytes of three-byte characters, cut inside one: what comes back
    // after another's line is its last 64 KB, from a whole character.
    const std::string mark = "\xE2\x96\x81";
    std::string line;
    for (int i = 0; i < 33'334; ++i) line += mark;
    std::string out;
    ConsoleLines lines({{[&](std::string_view s) { out += s; }, true, true, true}});
    lines.write(1, ConsoleLines::out, "Adam> ");
    lines.write(1, ConsoleLines::out, line);
    lines.write(2, ConsoleLines::err, "voice: x\n");
    lines.write(1, ConsoleLines::out, ".\n");
    const std::string before = "Adam> " + line + "\nvoice: x\n";
    ASSERT_EQ(out.substr(0, before.size()), before);
    // 65,536 is 3 times 21,845 plus 1, so the cut lands on the last byte of a character. That byte
    // is skipped, and 21,845 whole characters come back, without the "Adam> " that began the line.
    EXPECT_EQ(out.substr(before.size()), line.substr(line.size() - 64 * 1024 + 1) + ".\n");
}

TEST(Say, CutsAt2047Bytes) {
    const std::string long_text(3000, 'x');
    ::testing::internal::CaptureStdout();
    // The last 953 of the 3000 bytes are dropped, and the next call's text follows directly.
    // "100%\n" has no arguments and comes out as it stands.
    say("%s", long_text.c_str());
    say("100%\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(2047, 'x') + "100%\n");
}

// Each case: the pieces as the console hands them over, then every line
// they make and what is left once input ends.
TEST(Utf16Lines, PiecesBecomeUtf8LinesWhereverTheyAreCut) {
    struct Case {
        const char* name;
        std::vector<std::u16string> pieces;
        std::vector<std::string> lines;
        std::optional<std::string> rest;
    };
    // The halves D83D and DE00 must make one four-byte character even when they come in separate
    // pieces, while a half without its partner becomes EF BF BD, the replacement character.
    // Likewise a "\r" at the end of one piece joins the "\n" that opens the next.
    const Case cases[] = {
        {"a letter outside ASCII, cut inside the line end", {u"Kde je ml\u00FDn?\r", u"\n"}, {"Kde je ml\u00FDn?"}, {}},
        {"a surrogate pair cut in two", {u"\xD83D", u"\xDE00 \u0416\r\n"}, {"\xF0\x9F\x98\x80 \xD0\x96"}, {}},
        {"lone halves of a pair", {u"\xDE00" u"a\xD83D\n"}, {"\xEF\xBF\xBD" "a\xEF\xBF\xBD"}, {}},
        {"several lines in a piece, empty ones too", {u"one\r\n\ntwo\nthr", u"ee"}, {"one", "", "two"}, "three"},
        {"Ctrl+Z at a line's start ends the input", {u"said\r\n\x1A\r\nnever\r\n"}, {"said"}, {}},
        {"Ctrl+Z inside a line is a character", {u"a\x1A\n"}, {"a\x1A"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Utf16Lines lines;
        std::vector<std::string> got;
        for (const std::u16string& piece : c.pieces) {
            lines.add(piece.data(), piece.size());
            while (std::optional<std::string> line = lines.next()) got.push_back(*line);
        }
        EXPECT_EQ(got, c.lines);
        // The rest is text after the last line end, such as "three"; it is nullopt when input
        // stopped at a line end or at Ctrl+Z.
        EXPECT_EQ(lines.rest(), c.rest);
        EXPECT_TRUE(lines.ended());
        EXPECT_EQ(lines.next(), std::nullopt);
    }
}

}  // namespace
}  // namespace ostrevane
