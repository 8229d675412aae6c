#include "app/common/console.h"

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

class LogSinkTest : public ::testing::Test {
protected:
    void SetUp() override { file_ = std::fopen((dir_ / "log.txt").string().c_str(), "wb"); }
    void TearDown() override { std::fclose(file_); }

    void write(const std::string& bytes) { sink_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }
    // The file with every stamp replaced by "@".
    std::string stamped() {
        std::fflush(file_);
        static const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
        return std::regex_replace(testing::read_file(dir_ / "log.txt"), stamp, "@");
    }

    TempDir dir_;
    std::FILE* file_ = nullptr;
    LogSink sink_{nullptr};
    void attach() { sink_.file = file_; }
};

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

TEST_F(LogSinkTest, TeeCopiesEveryByteToBothPlaces) {
    attach();
    std::stringbuf console;
    LogTee tee(&console, sink_);
    std::ostream out(&tee);
    out << "one " << 2 << '\n' << "three";
    out.flush();
    EXPECT_EQ(console.str(), "one 2\nthree");
    EXPECT_EQ(stamped(), "@one 2\n@three");
}

TEST(Say, CutsAt2047Bytes) {
    const std::string long_text(3000, 'x');
    ::testing::internal::CaptureStdout();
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
        EXPECT_EQ(lines.rest(), c.rest);
        EXPECT_TRUE(lines.ended());
        EXPECT_EQ(lines.next(), std::nullopt);
    }
}

}  // namespace
}  // namespace ostrevane
