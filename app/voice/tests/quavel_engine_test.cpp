/*
 * Checks the Quavel speech engine against model folders built in a temporary directory. An engine
 * validates its folder when constructed, keeps the reason in error() and also prints it, and a
 * refused engine answers speak with empty audio. On a good folder the tests cover the choice of
 * voice, delivery in chunks, early stops and how many voices stay loaded. That number comes from
 * OSTREVANE_QUAVEL_VOICES, so the variable is set before an engine is made. Standard error is
 * captured around the calls because the warnings are part of what is checked.
 */
#include "app/voice/quavel_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voice_files.h"

namespace ostrevane {
namespace {

using testing::make_quavel_folder;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(QuavelEngine, RefusesFoldersWithTheirReasons) {
    TempDir tmp;
    // Differs from the required name by its capital alone, so the name check has to be
    // case-sensitive.
    const fs::path other = tmp.path() / "Quavel";
    fs::create_directories(other);
    const fs::path bare = tmp.path() / "bare" / "quavel";
    fs::create_directories(bare);
    const fs::path voiceless = make_quavel_folder(tmp.path() / "voiceless", {});
    const fs::path unlisted = make_quavel_folder(tmp.path() / "unlisted", {});
    // std::filesystem::remove deletes a folder only when it is empty, which works because this one
    // was made without voices. The plain file put in its place makes listing fail with
    // not_a_directory.
    fs::remove(unlisted / "voices");
    std::ofstream(unlisted / "voices") << "not a folder";
    struct Case {
        fs::path folder;
        std::string error;
    };
    // The folders get further through the checks from case to case: no path, wrong name, missing
    // model files, no voices, and a voices entry that cannot be listed.
    const std::vector<Case> cases = {
        {"", "no quavel model (models/quavel, or QUAVEL_MODEL_DIR; scripts/fetch_models.sh --only quavel)"},
        {other, "the quavel model folder must be named quavel (Ostrevane Voice reads <root>/quavel/...), and " +
                    other.string() + " is not"},
        {bare, bare.string() + " has no backbone.ort, model.json and tokenizer.bin (scripts/fetch_models.sh --only quavel)"},
        {voiceless, voiceless.string() + "/voices holds no .safetensors voice"},
        {unlisted, "cannot list " + unlisted.string() + "/voices: " + std::make_error_code(std::errc::not_a_directory).message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        ::testing::internal::CaptureStderr();
        // Capturing starts before construction because the reason is printed there; speak is
        // called after the capture has ended.
        QuavelEngine engine(c.folder, "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "voice: " + c.error + "\n");
        EXPECT_EQ(engine.error(), c.error);
        EXPECT_FALSE(engine.ready());
        EXPECT_EQ(engine.speak("tarvo", "Hello there.").samples.size(), 0u);
    }
}

TEST(QuavelEngine, DefaultVoiceAndNormalisedFolder) {
    TempDir tmp;
    struct Case {
        std::vector<std::string> voices;
        std::string default_voice;
    };
    // tarvo is preferred, then mirel, then the first name in sorted order: mirel wins over a in
    // the first case, and a over b in the last, although b is listed first.
    const std::vector<Case> cases = {{{"b", "a", "mirel"}, "mirel"}, {{"mirel", "tarvo"}, "tarvo"}, {{"b", "a"}, "a"}};
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = make_quavel_folder(tmp.path() / std::to_string(n++), c.voices);
        // Not voices: the extension in capitals, or a further one after it.
        std::ofstream(folder / "voices" / "loud.SAFETENSORS") << "x";
        std::ofstream(folder / "voices" / "old.safetensors.bak") << "x";
        // The path has a "." inside and a trailing separator, so its last component is empty. The
        // check for the name quavel passes only if the path is normalised first.
        QuavelEngine engine(folder.parent_path() / "." / "quavel" / "", "");
        EXPECT_EQ(engine.error(), "");
        EXPECT_EQ(engine.default_voice(), c.default_voice);
        // The two decoy files must not be counted as voices.
        EXPECT_EQ(engine.voices().size(), c.voices.size());
        EXPECT_TRUE(engine.ready());
    }
}

TEST(QuavelEngine, SpeaksLinesInChunksAndStopsClean) {
    TempDir tmp;
    QuavelEngine engine(make_quavel_folder(tmp.path()), "");
    ASSERT_EQ(engine.error(), "");
    const QuavelEngine::Audio whole = engine.speak("tarvo", "Good day to you.");
    ASSERT_GT(whole.samples.size(), 0u);
    EXPECT_EQ(whole.sample_rate, 24000);
    // The same line again is the same audio: nothing of the last line is left.
    EXPECT_EQ(engine.speak("tarvo", "Good day to you.").samples, whole.samples);

    std::size_t chunks = 0, first = 0;
    // Returning false from the callback ends the line after that chunk. The result is the number
    // of samples handed over, here the size of the one chunk.
    const std::size_t stopped = engine.speak(
        "tarvo", "Good day to you.",
        [&](const int16_t*, std::size_t count, int rate) {
            EXPECT_EQ(rate, 24000);
            first = count;
            ++chunks;
            return false;
        },
        {});
    EXPECT_EQ(chunks, 1u);
    EXPECT_EQ(stopped, first);
    // Speaking the whole line again after each kind of interruption would expose samples left over
    // from the broken-off one.
    EXPECT_EQ(engine.speak("tarvo", "Good day to you.").samples, whole.samples);

    // The last argument is asked whether to stop. It says yes from the start, so no samples are
    // delivered even though the chunk callback would accept them.
    EXPECT_EQ(engine.speak(
                  "tarvo", "Good day to you.", [](const int16_t*, std::size_t, int) { return true; }, [] { return true; }),
              0u);
    EXPECT_EQ(engine.speak("tarvo", "Good day to you.").samples, whole.samples);

    // A throwing callback passes out, and the synthesizer is drained.
    EXPECT_THROW(engine.speak(
                     "tarvo", "Good day to you.",
                     [](const int16_t*, std::size_t, int) -> bool { throw std::runtime_error("boom"); }, {}),
                 std::runtime_error);
    EXPECT_EQ(engine.speak("tarvo", "Good day to you.").samples, whole.samples);
}

TEST(QuavelEngine, UnknownVoiceIsReportedOnceAndSpokenInTheDefault) {
    TempDir tmp;
    const fs::path folder = make_quavel_folder(tmp.path());
    QuavelEngine engine(folder, "");
    // Spoken before capturing starts, as the reference: an unknown voice must give exactly these
    // samples.
    const auto tarvo = engine.speak("tarvo", "Hello.").samples;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(engine.speak("nobody", "Hello.").samples, tarvo);
    EXPECT_EQ(engine.speak("nobody", "Hello.").samples, tarvo);
    // Two lines were spoken but the message is expected once, so the engine remembers which
    // unknown names it has reported.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "voice: quavel has no voice named nobody (" + folder.string() +
                  "/voices/nobody.safetensors); speaking it in tarvo\n");
}

// Which synthesizers stay loaded shows once a voice file is spoilt on disk:
// a loaded voice still speaks, one that was freed fails to load again.
TEST(QuavelEngine, KeepsTheRecentlyUsedVoicesLoaded) {
    TempDir tmp;
    struct Case {
        std::optional<std::string> limit;
        std::vector<std::string> spoilt;
        // After tarvo and mirel were spoken: each voice, and whether it speaks.
        std::vector<std::pair<std::string, bool>> then;
    };
    const std::vector<Case> cases = {
        // One: loading mirel freed tarvo.
        {"1", {"tarvo"}, {{"tarvo", false}}},
        // One: tarvo is loaded again, and that frees mirel.
        {"1", {"mirel"}, {{"tarvo", true}, {"mirel", false}}},
        // Two: both stay loaded.
        {std::nullopt, {"tarvo", "mirel"}, {{"tarvo", true}, {"mirel", true}, {"tarvo", true}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit.value_or("(unset)") + ", " + c.spoilt.front() + " spoilt");
        // Has to stand before the engine and lasts for one round, so the limit of one case does
        // not reach the next.
        ScopedEnv env("OSTREVANE_QUAVEL_VOICES", c.limit);
        const fs::path folder = make_quavel_folder(tmp.path() / std::to_string(n++));
        QuavelEngine engine(folder, "");
        const auto line = engine.speak("tarvo", "Hello.").samples;
        ASSERT_FALSE(line.empty());
        // Both voices must give lines of equal length, because the check below measures every
        // voice against the size of tarvo's line. This call also makes mirel the most recently
        // used voice.
        ASSERT_EQ(engine.speak("mirel", "Hello.").samples.size(), line.size());
        // Opening the stream truncates the file, and the temporary is closed at the end of the
        // statement, so the spoilt contents are on disk before the next speak.
        for (const std::string& voice : c.spoilt) std::ofstream(folder / "voices" / (voice + ".safetensors")) << "no voice";
        for (const auto& [voice, speaks] : c.then) {
            SCOPED_TRACE(voice);
            ::testing::internal::CaptureStderr();
            const auto samples = engine.speak(voice, "Hello.").samples;
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(samples.size(), speaks ? line.size() : 0u);
            const std::string failed = "voice: quavel could not make the voice " + voice + " from " +
                                       (folder / "voices" / (voice + ".safetensors")).string() + ": ";
            // Compares both ways: the failure message must appear when the voice cannot speak and
            // must be absent when it can.
            EXPECT_EQ(err.find(failed) != std::string::npos, !speaks) << err;
        }
    }
}

TEST(QuavelEngine, CloneCountFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::size_t count;
        bool warns;
    };
    // Leading blanks are skipped and parsing stops at the first character that is no digit, so
    // "3x" is 3. Unset and empty mean 2 without a warning, while 0, negative numbers and plain
    // text mean 2 with one. A number too large is held at INT32_MAX, silently.
    const std::vector<Case> cases = {{std::nullopt, 2, false}, {"", 2, false},   {"3x", 3, false},
                                     {" 1", 1, false},         {"0", 2, true},   {"-1", 2, true},
                                     {"abc", 2, true},         {"99999999999", std::size_t(INT32_MAX), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("OSTREVANE_QUAVEL_VOICES", c.value);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(quavel_clone_count(), c.count);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The value is dereferenced only in cases that warn, and those all have one.
        EXPECT_EQ(err, c.warns ? "voice: OSTREVANE_QUAVEL_VOICES=" + *c.value +
                                     " is not a count of one or more; using 2\n"
                               : "");
    }
}

TEST(QuavelEngine, SampleConversion) {
    EXPECT_EQ(quavel_sample(1.5f), 32767);
    // The scale is 32767 on both sides, so -32768 is never the result of clamping. For 0.5 the
    // product is 16383.5, which rounds to 16384.
    EXPECT_EQ(quavel_sample(-2.0f), -32767);
    EXPECT_EQ(quavel_sample(0.5f), 16384);
    EXPECT_EQ(quavel_sample(0.25f), 8192);
    EXPECT_EQ(quavel_error_text(2), "End of stream");

    // A block converts each sample as one alone does: a sweep of float bit
    // patterns, ties, the bounds and what lies beyond them, in a count that
    // leaves a tail.
    std::vector<float> in = {0.5f / 32767, 1.5f / 32767, 2.5f / 32767, -0.5f / 32767, 1.0f, -1.0f, 0.0f, -0.0f,
                             std::nanf(""), -std::nanf(""), HUGE_VALF, -HUGE_VALF, 1.0000001f, -3.0f};
    // The counter has 64 bits because a 32-bit one would wrap round before reaching the bound and
    // the loop would not end. The odd step changes the low bits as well as the high ones, giving
    // 65552 patterns, NaNs and infinities among the ranges crossed.
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 65521) {
        const uint32_t b = static_cast<uint32_t>(bits);
        float f;
        // Copying the bytes reinterprets the pattern as a float without breaking the aliasing
        // rules.
        std::memcpy(&f, &b, sizeof f);
        in.push_back(f);
    }
    // Brings the total to 14 + 65552 + 1 = 65567 values, 15 more than a multiple of 16, so
    // converting in groups of 4, 8 or 16 leaves a remainder.
    in.push_back(0.75f);
    std::vector<int16_t> out(in.size());
    quavel_samples(in.data(), in.size(), out.data());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], quavel_sample(in[i])) << i << ": " << in[i];
}

}  // namespace
}  // namespace ostrevane
