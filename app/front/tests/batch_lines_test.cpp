/*
 * Checks how a batch file is cut into numbered rows, and how a row becomes a render job or a bake
 * job or is refused with a reason. Text first goes through next_batch_line, which settles line
 * ends, comments, empty lines and the byte order mark; the two parsers then take single rows. The
 * refusal table feeds each row to both parsers, because the same tabs mean different fields to
 * each.
 */
#include "app/front/batch_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/voice/speaker.h"
#include "tests/support/error_of.h"

namespace ostrevane {
namespace {

using testing::error_of;
using namespace std::string_literals;

// The rows a batch file yields, each with its line number.
std::vector<std::pair<std::size_t, std::string>> rows_of(const std::string& file) {
    std::istringstream in(file);
    std::vector<std::pair<std::size_t, std::string>> rows;
    std::string line;
    // The loop has no step of its own: next_batch_line advances the number, which has to start at
    // 0 for the first line to be 1.
    for (std::size_t number = 0; next_batch_line(in, line, number);) rows.emplace_back(number, line);
    return rows;
}

// The mark is dropped only where an editor puts it, at the file's start; one
// further along stays in its row, which then names no voice.
TEST(BatchLines, AByteOrderMarkIsDroppedAtTheFileStartOnly) {
    using Rows = std::vector<std::pair<std::size_t, std::string>>;
    EXPECT_EQ(rows_of("\xEF\xBB\xBFtarvo\ta.wav\tAye.\r\n\xEF\xBB\xBFmirel\tb.wav\tNay.\n"),
              (Rows{{1, "tarvo\ta.wav\tAye."}, {2, "\xEF\xBB\xBFmirel\tb.wav\tNay."}}));
    EXPECT_EQ(rows_of("\xEF\xBB\xBF# voice, wav, text\r\n\xEF\xBB\xBF\n\ntarvo\ta.wav\tAye."),
              (Rows{{2, "\xEF\xBB\xBF"}, {4, "tarvo\ta.wav\tAye."}}));
    EXPECT_EQ(rows_of("\xEF\xBB\xBF\r\n"), Rows{});
    // Two of the mark's three bytes are no mark and stay in the row.
    EXPECT_EQ(rows_of("\xEF\xBB" "tarvo\ta.wav\tAye."), (Rows{{1, "\xEF\xBBtarvo\ta.wav\tAye."}}));
}

TEST(BatchLines, RowsAreRefusedWithWhatTheyLack) {
    const std::string render = " (--render lines are voice, tab, wav path, tab, text)";
    const std::string bake = " (--bake-phrases lines are actor, tab, text)";
    const std::string at_limit(kMaxWholeLineBytes, 'a');
    auto past = [](std::size_t bytes) {
        return "its text has " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(kMaxWholeLineBytes) + " a line may have";
    };
    // Baking splits at the first tab only, so "z2.wav" and its tab count as text: 7 bytes over
    // when the rest is at the limit. The s suffix keeps literals from ending at their NUL.
    const struct {
        std::string line;
        std::string render_error;  // "no error" when the row is taken
        std::string bake_error;
    } cases[] = {
        {"tarvo", "it has one field" + render, "it has one field" + bake},
        {"tarvo\tz2.wav", "it has only two fields" + render, "no error"},
        {"tarvo\tz2.wav\t", "its text is empty" + render, "no error"},
        {"tarvo\t", "it has only two fields" + render, "its text is empty" + bake},
        {"tarvo\tz2.wav\tFare\twell.", "no error", "no error"},
        {"tarvo\tz2\0.wav\tFarewell."s, "it holds a NUL byte", "it holds a NUL byte"},
        {"tarvo\tz2.wav\tGood\0 day."s, "it holds a NUL byte", "it holds a NUL byte"},
        {"tar\0vo\tGood day."s, "it holds a NUL byte", "it holds a NUL byte"},
        {"tarvo\0"s, "it holds a NUL byte", "it holds a NUL byte"},
        {"tarvo\tz2.wav\t" + at_limit, "no error", past(kMaxWholeLineBytes + 7)},
        {"tarvo\tz2.wav\t" + at_limit + "a", past(kMaxWholeLineBytes + 1), past(kMaxWholeLineBytes + 8)},
        {"tarvo\t" + at_limit, "it has only two fields" + render, "no error"},
        {"tarvo\t" + at_limit + "a", "it has only two fields" + render, past(kMaxWholeLineBytes + 1)},
    };
    for (const auto& c : cases) {
        // Cut short, as some rows are longer than the limit itself.
        SCOPED_TRACE(c.line.substr(0, 40));
        EXPECT_EQ(error_of([&] { parse_render_line(c.line); }), c.render_error);
        EXPECT_EQ(error_of([&] { parse_bake_line(c.line); }), c.bake_error);
    }

    const RenderJob job = parse_render_line("tarvo\tout/z2.wav\tFare\twell.");
    EXPECT_EQ(job.voice, "tarvo");
    // Compared as paths, so the platform's separator makes no difference.
    EXPECT_EQ(job.wav, std::filesystem::path("out") / "z2.wav");
    EXPECT_EQ(job.text, "Fare\twell.");
    const BakeJob baked = parse_bake_line("tarvo\tz2.wav\tFare\twell.");
    EXPECT_EQ(baked.actor, "tarvo");
    EXPECT_EQ(baked.text, "z2.wav\tFare\twell.");
}

}  // namespace
}  // namespace ostrevane
