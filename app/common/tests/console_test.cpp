#include "app/common/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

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

}  // namespace
}  // namespace ostrevane
