// The whole-utterance recogniser on the stand-in graphs of both architectures.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/ostrevane-model/ostrevane-model.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/temp_dir.h"

namespace fx = recognition_fixtures;

namespace {

// A model takes one load, so each variant of graphs or rate needs a fresh object from here. The
// load is checked with EXPECT, not ASSERT, because the function returns a value: a failed load is
// recorded and the caller still gets the model, whose later transcriptions then return -1. Every
// arch string other than "tiny" is loaded as architecture 1.
std::unique_ptr<OstrevaneModel> loaded(const std::string& arch, const char* encoder = "encoder_model.ort",
                                       const char* decoder = "decoder_model_merged.ort", float rate = 6.5f) {
    auto model = std::make_unique<OstrevaneModel>(false, rate, std::vector<std::string>{}, "");
    EXPECT_EQ(model->load(fx::file(arch, encoder).c_str(), fx::file(arch, decoder).c_str(),
                          fx::file(arch, "tokenizer.bin").c_str(), arch == "tiny" ? 0 : 1),
              0);
    return model;
}

// Sample count is seconds x rate, cut to a whole number: 2 s at the default rate gives 32000
// samples. The phase step is 0.05 radians a sample whatever the rate, so a different rate changes
// the pitch as well as the length; the tests rely on the length only.
std::vector<float> seconds_of_audio(float seconds, float rate = 16000.0f) {
    std::vector<float> audio(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return audio;
}

// Holds the text as a copy, because the pointer from transcribe is valid only until the model's
// next transcription or its destruction. Tests can therefore compare an earlier result after
// further calls.
struct Heard {
    int32_t status;
    std::string text;
};

Heard transcribe(OstrevaneModel& model, const std::vector<float>& audio) {
    // Starts from a non-null marker, so a null seen afterwards proves that the call itself cleared
    // the pointer. It is never meant to be read: a call that left it alone would make the string
    // copy below read address 1.
    const char* text = reinterpret_cast<const char*>(0x1);
    const int32_t status = model.transcribe(audio.data(), audio.size(), &text);
    // The "(null)" word keeps a failed call apart from a successful one that heard nothing, which
    // gives an empty string.
    return {status, text != nullptr ? text : "(null)"};
}

// Builds the id list expected in last_tokens: the start token 1, the first n ids of the script,
// then the end token 2 if decoding finished by itself. n must not exceed the script's length. With
// n = 7 and no end the list has 8 ids.
std::vector<int64_t> with_start(const std::vector<int32_t>& script, size_t n, bool end) {
    std::vector<int64_t> tokens = {1};
    tokens.insert(tokens.end(), script.begin(), script.begin() + static_cast<std::ptrdiff_t>(n));
    if (end) tokens.push_back(2);
    return tokens;
}

}  // namespace

// An architecture's shapes are the ones its graphs take: the stand-ins
// declare their layers, heads and head width, so the caches fed to the
// other architecture's graphs are refused, and each runs over its own.
TEST(OstrevaneModel, ArchitecturesSetTheirShapes) {
    struct Case {
        const char* graphs;
        int32_t arch;
        std::string heard;  // or the refusal's words
    };
    // The expected input counts follow the layers, four for each plus three: 6 x 4 + 3 = 27 for
    // tiny and 8 x 4 + 3 = 35 for base. In a refusal the expected count comes from the
    // architecture asked for, and the count received from the graph.
    const Case cases[] = {
        {"tiny", 0, fx::tiny_text()},
        {"base", 1, fx::base_text()},
        {"tiny", 1, "Expected decoder input count to be 35 or 36, but got 27."},
        {"base", 0, "Expected decoder input count to be 27 or 28, but got 35."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.graphs) + " as " + std::to_string(c.arch));
        OstrevaneModel model(false, 6.5f, {}, "");
        // Loading succeeds even for the crossed pairs. The mismatch between graph and architecture
        // shows only at the first transcription, as status 1.
        ASSERT_EQ(model.load(fx::file(c.graphs, "encoder_model.ort").c_str(),
                             fx::file(c.graphs, "decoder_model_merged.ort").c_str(),
                             fx::file(c.graphs, "tokenizer.bin").c_str(), c.arch),
                  0);
        // Capture starts after the load, so the log holds only what the transcription wrote.
        // Googletest allows one stderr capture at a time, so it has to be collected before the
        // next round starts another.
        testing::internal::CaptureStderr();
        const Heard heard = transcribe(model, seconds_of_audio(2.0f));
        const std::string log = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the front, which makes this a starts-with test.
        // It picks the branch, so a transcript that began with "Expected" would be taken for a
        // refusal.
        if (c.heard.rfind("Expected", 0) == 0) {
            EXPECT_EQ(heard.status, 1);
            EXPECT_NE(log.find(c.heard), std::string::npos) << log;
        } else {
            EXPECT_EQ(heard.status, 0) << log;
            EXPECT_EQ(heard.text, c.heard);
        }
    }
    // Architecture 2 is neither of the known ones. The files are valid, so the number alone causes
    // the -1, and the null encoder session at the end shows that the refusal comes before any
    // graph is opened.
    OstrevaneModel model(false, 6.5f, {}, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(model.load(fx::file("tiny", "encoder_model.ort").c_str(), fx::file("tiny", "decoder_model_merged.ort").c_str(),
                         fx::file("tiny", "tokenizer.bin").c_str(), 2),
              -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Invalid model architecture: 2"), std::string::npos);
    EXPECT_NE(log.find("Error: 1"), std::string::npos);
    EXPECT_EQ(model.encoder_session, nullptr);
}

TEST(OstrevaneModel, TranscribesBothArchitectures) {
    auto tiny = loaded("tiny");
    // Two seconds allow 2 x 6.5 = 13 decoder steps. The tiny script needs nine, eight words and
    // the end token, so the length limit does not cut it.
    EXPECT_EQ(transcribe(*tiny, seconds_of_audio(2.0f)).text, fx::tiny_text());
    auto base = loaded("base");
    EXPECT_EQ(transcribe(*base, seconds_of_audio(2.0f)).text, fx::base_text());
    // No timing source: the tokens are not kept.
    EXPECT_TRUE(tiny->last_tokens.empty());
}

TEST(OstrevaneModel, LengthLimitCountsDecoderSteps) {
    auto model = loaded("tiny");
    // The alignment graph is loaded only because last_tokens is kept when there is a timing
    // source; without one the token checks below would see an empty list.
    ASSERT_EQ(model->load_alignment_model(fx::file("tiny", "alignment_model.ort").c_str()), 0);
    // One second at 6.5 tokens a second: 7 steps, the last an ordinary token.
    EXPECT_EQ(transcribe(*model, seconds_of_audio(1.0f)).text, "go forward ten meters of the village");
    EXPECT_EQ(model->last_tokens, with_start(fx::tiny_script(), 7, false));
    EXPECT_EQ(transcribe(*model, seconds_of_audio(2.0f)).text, fx::tiny_text());
    // The limit here is 13 steps, so decoding stops by itself at the ninth and the end token is
    // stored after the eight words.
    EXPECT_EQ(model->last_tokens, with_start(fx::tiny_script(), 8, true));

    // At a rate of 0 the limit is ceil(1 x 0) = 0 steps. That is still a success: the text is
    // empty and only the start token is kept, which leaves compute_word_timestamps nothing to
    // align, hence its 1.
    auto silent = loaded("tiny", "encoder_model.ort", "decoder_model_merged.ort", 0.0f);
    ASSERT_EQ(silent->load_alignment_model(fx::file("tiny", "alignment_model.ort").c_str()), 0);
    EXPECT_EQ(transcribe(*silent, seconds_of_audio(1.0f)).status, 0);
    EXPECT_EQ(silent->last_text, "");
    EXPECT_EQ(silent->last_tokens, std::vector<int64_t>{1});
    std::vector<WordTiming> words;
    EXPECT_EQ(silent->compute_word_timestamps(1.0f, words), 1);

    // This decoder gives the end token at its first step. The text is empty as with the zero rate,
    // but one step did run, so timing returns 0 with an empty list instead of 1. Callers must
    // accept both outcomes for silence.
    auto ends_at_once = loaded("tiny", "encoder_model.ort", "decoder_model_merged_silent.ort");
    ASSERT_EQ(ends_at_once->load_alignment_model(fx::file("tiny", "alignment_model.ort").c_str()), 0);
    EXPECT_EQ(transcribe(*ends_at_once, seconds_of_audio(1.0f)).text, "");
    EXPECT_EQ(ends_at_once->last_tokens, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(ends_at_once->compute_word_timestamps(1.0f, words), 0);
    EXPECT_TRUE(words.empty());
}

TEST(OstrevaneModel, EncoderMaskIsBoundOnlyWhereTheDecoderTakesIt) {
    // The encoder offers a mask that this decoder does not declare. ONNX Runtime refuses a run
    // that names an unknown input, so the mask has to be left out here, and passed in the next
    // pair, where both graphs have it.
    auto masked_encoder = loaded("tiny", "encoder_model_masked.ort");
    EXPECT_EQ(transcribe(*masked_encoder, seconds_of_audio(2.0f)).text, fx::tiny_text());
    auto both = loaded("tiny", "encoder_model_masked.ort", "decoder_model_merged_masked.ort");
    EXPECT_EQ(transcribe(*both, seconds_of_audio(2.0f)).text, fx::tiny_text());
    // The reverse case: the decoder wants a mask and the encoder has none to give. The
    // transcription ends with status 1 and the log names the input.
    auto no_mask = loaded("tiny", "encoder_model.ort", "decoder_model_merged_masked.ort");
    testing::internal::CaptureStderr();
    EXPECT_EQ(transcribe(*no_mask, seconds_of_audio(2.0f)).status, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Decoder input encoder_attention_mask is nullptr"),
              std::string::npos);
}

TEST(OstrevaneModel, BadCallsAndStates) {
    OstrevaneModel unloaded(false, 6.5f, {}, "");
    testing::internal::CaptureStderr();
    const std::vector<float> audio(1600, 0.1f);
    EXPECT_EQ(transcribe(unloaded, audio).status, -1);
    // Empty audio gives 1 even on an unloaded model, while real audio gives -1, so the audio is
    // checked before the load state. The next call also passes a null out_text, which this early
    // return has to tolerate.
    EXPECT_EQ(transcribe(unloaded, {}).status, 1);
    EXPECT_EQ(unloaded.transcribe(nullptr, 10, nullptr), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Audio data is nullptr or empty"), std::string::npos);
    EXPECT_NE(log.find("the model is not loaded"), std::string::npos);

    auto model = loaded("tiny");
    const Heard first = transcribe(*model, seconds_of_audio(2.0f));
    testing::internal::CaptureStderr();
    const Heard failed = transcribe(*model, {});
    EXPECT_EQ(failed.text, "(null)");
    EXPECT_EQ(model->last_text, first.text);  // a failed call leaves the last text
    // The same valid files are refused the second time, since one successful load uses up the
    // model's only attempt. The refused load and the two missing files after it must leave the
    // working sessions in place, which the last transcription confirms for the encoder and
    // decoder.
    EXPECT_EQ(model->load(fx::file("tiny", "encoder_model.ort").c_str(),
                          fx::file("tiny", "decoder_model_merged.ort").c_str(),
                          fx::file("tiny", "tokenizer.bin").c_str(), 0),
              -1);
    EXPECT_EQ(model->replace_decoder_from_path(fx::file("tiny", "missing.ort").c_str()), -1);
    EXPECT_EQ(model->load_alignment_model(fx::file("tiny", "missing.ort").c_str()), -1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("a model takes one load"), std::string::npos);
    // The decoder stays after a failed replacement.
    EXPECT_EQ(transcribe(*model, seconds_of_audio(2.0f)).text, fx::tiny_text());
}

TEST(OstrevaneModel, LoadsFromMemory) {
    // The four buffers are declared before the model on purpose. Locals are destroyed in reverse
    // order, so the bytes outlive the model that reads them; declaring a buffer after it would
    // break that rule.
    const auto encoder = load_file_into_memory(fx::file("base", "encoder_model.ort"));
    const auto decoder = load_file_into_memory(fx::file("base", "decoder_model_merged.ort"));
    const auto tokenizer = load_file_into_memory(fx::file("base", "tokenizer.bin"));
    const auto alignment = load_file_into_memory(fx::file("base", "alignment_model.ort"));
    OstrevaneModel model(false, 6.5f, {}, "");
    ASSERT_EQ(model.load_from_memory(encoder.data(), encoder.size(), decoder.data(), decoder.size(), tokenizer.data(),
                                     tokenizer.size(), 1),
              0);
    ASSERT_EQ(model.load_alignment_model_from_memory(alignment.data(), alignment.size()), 0);
    EXPECT_EQ(transcribe(model, seconds_of_audio(2.0f)).text, fx::base_text());
    std::vector<WordTiming> words;
    EXPECT_EQ(model.compute_word_timestamps(2.0f, words), 0);
    EXPECT_EQ(words.size(), 5u);
    // Encoder and decoder are valid here, so the null tokenizer alone must turn the load into -1.
    OstrevaneModel broken(false, 6.5f, {}, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken.load_from_memory(encoder.data(), encoder.size(), decoder.data(), decoder.size(), nullptr, 0, 1),
              -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: tokenizer is nullptr"), std::string::npos);
}

TEST(OstrevaneModel, WavFilesAreHeardAtSixteenKilohertz) {
    ostrevane::testing::TempDir dir;
    auto model = loaded("tiny");
    // One second at 44.1 kHz is one second: seven steps, not eighteen.
    for (uint32_t rate : {16000u, 44100u, 8000u}) {
        // At every rate the clip holds one second, so the expected text is the same seven words.
        // Counting raw samples as 16 kHz would give ceil(44100 / 16000 x 6.5) = 18 steps, or
        // ceil(8000 / 16000 x 6.5) = 4 for the 8 kHz file, which would cut the text short.
        const std::vector<float> audio = seconds_of_audio(1.0f, static_cast<float>(rate));
        const std::string path = (dir / ("one_second_" + std::to_string(rate) + ".wav")).string();
        ASSERT_TRUE(save_wav_data(path.c_str(), audio.data(), audio.size(), rate));
        const char* text = nullptr;
        EXPECT_EQ(model->transcribe_wav(path.c_str(), &text), 0) << rate;
        EXPECT_STREQ(text, "go forward ten meters of the village") << rate;
    }
    ostrevane::testing::write_file(dir / "broken.wav", "RIFF\x04\x00\x00\x00WAVE");
    testing::internal::CaptureStderr();
    // Non-null at first, so the null check below shows that transcribe_wav clears the pointer even
    // when the file is refused before any transcription.
    const char* text = reinterpret_cast<const char*>(0x1);
    EXPECT_EQ(model->transcribe_wav((dir / "broken.wav").string().c_str(), &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(model->transcribe_wav(nullptr, &text), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to load WAV file '"), std::string::npos);
    EXPECT_NE(log.find("WAV path is nullptr"), std::string::npos);
}

// Both timing sources, captured attention and the alignment graph, are held to the same
// expectations through this fixture. It keeps no state; each test makes its own model.
class WordTimestamps : public ::testing::Test {
protected:
    // Words of the tiny script: token t is attended at frame 2t + 1.
    void expect_script_words(const std::vector<WordTiming>& words, size_t count, float seconds_per_frame) {
        const std::vector<std::string> texts = {"go", "forward", "ten", "meters", "of", "the", "village", "guards"};
        // A fatal assertion in a helper returns from the helper only, not from the test. Here it
        // keeps the loop from indexing past a list that is too short.
        ASSERT_EQ(words.size(), count);
        for (size_t t = 0; t < count; ++t) {
            EXPECT_EQ(words[t].text, texts[t]);
            EXPECT_EQ(words[t].confidence, 1.0f);
            EXPECT_LT(words[t].start, words[t].end) << t;
            if (t > 0) {
                EXPECT_LE(words[t - 1].end, words[t].start + 1e-6f) << t;
            }
            // Around its own frame, give or take the smoothing.
            const float centre = (2.0f * static_cast<float>(t) + 1.5f) * seconds_per_frame;
            // Frame 2t + 1 runs from 2t + 1 to 2t + 2, so its middle is 2t + 1.5. For t = 3 at
            // 2/101 s a frame the centre is 7.5 x 0.0198 = 0.149 s, with 0.050 s allowed either
            // way.
            EXPECT_NEAR((words[t].start + words[t].end) / 2, centre, 2.5f * seconds_per_frame) << t;
        }
    }
};

TEST_F(WordTimestamps, FromTheDecodersOwnAttention) {
    auto model = loaded("tiny");
    // The swap has to come before the transcription, because attention is captured while the
    // decoder steps run and cannot be recovered afterwards.
    ASSERT_EQ(model->replace_decoder_from_path(fx::file("tiny", "decoder_with_attention.ort").c_str()), 0);
    EXPECT_EQ(transcribe(*model, seconds_of_audio(2.0f)).text, fx::tiny_text());
    // Nine steps (eight words and the end token), six layers each.
    EXPECT_EQ(model->cross_attention_count, 9 * 6);
    // Each of the 54 captures holds 8 x 1 x 101 = 808 values, one row of frames per head.
    EXPECT_EQ(model->cross_attention_heads, 8u);
    EXPECT_EQ(model->cross_attention_frames, 101u);
    EXPECT_EQ(model->last_tokens, with_start(fx::tiny_script(), 8, true));
    std::vector<WordTiming> words;
    ASSERT_EQ(model->compute_word_timestamps(2.0f, words), 0);
    expect_script_words(words, 8, 2.0f / 101);
    // The capture was consumed.
    EXPECT_EQ(model->compute_word_timestamps(2.0f, words), 1);
    EXPECT_TRUE(words.empty());

    // A capture that is not whole steps of every layer is nothing to align.
    transcribe(*model, seconds_of_audio(2.0f));
    // 53 captures are eight whole steps of six layers and five left over, so they cannot be split
    // into steps.
    model->cross_attention_count -= 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(model->compute_word_timestamps(2.0f, words), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(words.empty());
}

TEST_F(WordTimestamps, FromTheAlignmentGraph) {
    // This decoder could supply attention itself. The alignment graph takes precedence, and the
    // encoder's hidden states are kept for it instead.
    auto model = loaded("tiny", "encoder_model.ort", "decoder_with_attention.ort");
    ASSERT_EQ(model->load_alignment_model(fx::file("tiny", "alignment_model.ort").c_str()), 0);
    EXPECT_EQ(transcribe(*model, seconds_of_audio(2.0f)).text, fx::tiny_text());
    EXPECT_EQ(model->cross_attention_count, 0);  // with an alignment graph nothing is captured
    EXPECT_EQ(model->encoder_frames, 101);
    // Eight heads of size 36 make 288.
    EXPECT_EQ(model->encoder_hidden_size, 288);
    std::vector<WordTiming> words;
    ASSERT_EQ(model->compute_word_timestamps(2.0f, words), 0);
    expect_script_words(words, 8, 2.0f / 101);
    // The alignment path leaves its inputs: it can run again.
    ASSERT_EQ(model->compute_word_timestamps(2.0f, words), 0);
    EXPECT_EQ(words.size(), 8u);

    // Cut by the length limit: the last real token is timed too.
    transcribe(*model, seconds_of_audio(1.0f));
    ASSERT_EQ(model->compute_word_timestamps(1.0f, words), 0);
    // Without an end token all seven decoded ids are words. The frame counts of both lengths fit
    // samples / 320 + 1: 32000 gives 101 and 16000 gives 51.
    expect_script_words(words, 7, 1.0f / 51);

    // Unlike load, the alignment graph can be loaded again on the same model. This one loads
    // without complaint and lacks attention, so the lack shows only when timing is asked for, as 1
    // with the old words cleared.
    ASSERT_EQ(model->load_alignment_model(fx::file("tiny", "alignment_model_no_attention.ort").c_str()), 0);
    transcribe(*model, seconds_of_audio(2.0f));
    EXPECT_EQ(model->compute_word_timestamps(2.0f, words), 1);
    EXPECT_TRUE(words.empty());
}
