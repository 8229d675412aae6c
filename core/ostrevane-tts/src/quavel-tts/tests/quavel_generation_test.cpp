/*
 * Checks speech generation frame by frame over small generated models. Options are completed
 * first, an engine is built from them, and then either start_generation yields frames until done
 * or synthesize speaks a whole text. Replacement graphs make one behaviour visible at a time, such
 * as an end-of-speech signal, noise passed straight to the audio or an output that is too short.
 * Several tests also look into the generation's state, because caches, counters and the random
 * generator cannot be judged from the samples alone.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-generation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"
#include "core/ostrevane-tts/src/quavel-tts/tests/quavel_fixture.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using testing::error_of;
using testing::quavel_file;
using testing::quavel_root;
using testing::small_quavel_options;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

constexpr size_t kFrame = 1920;

std::filesystem::path variant(const std::string& name) { return quavel_root() / "variants" / (name + ".ort"); }

// The small folder with some graphs replaced by stand-ins: {"backbone", "backbone_eos_high"}.
QuavelTTSOptions options_with(const std::map<std::string, std::string>& graphs) {
    // Keys are graph names without folder or extension. Only the named graphs are redirected; the
    // other files still come from the small folder.
    QuavelTTSOptions options = small_quavel_options();
    for (const auto& [graph, stand_in] : graphs) options.files.set_path("quavel/" + graph + ".ort", variant(stand_in));
    return options;
}

// model.json of the small folder with some keys changed, written into dir.
void set_model_json(QuavelTTSOptions& options, const TempDir& dir, const std::string& replace_from,
                    const std::string& replace_to) {
    std::string json = read_file(quavel_file("model.json"));
    const size_t at = json.find(replace_from);
    // A failed ASSERT returns from this helper alone. The caller goes on with its options
    // unchanged, though the test is already marked as failed.
    ASSERT_NE(at, std::string::npos) << replace_from;
    // Replaces the first match only, so the searched text should include the key and not just its
    // value.
    json.replace(at, replace_from.size(), replace_to);
    write_file(dir / "model.json", json);
    options.files.set_path("quavel/model.json", dir / "model.json");
}

// Frames of one prompt until done, each checked to be a whole frame.
size_t count_frames(QuavelTTS& engine, const std::string& prompt) {
    // Uses the raw frames, which carry no volume, since only their number and size matter here.
    auto generation = engine.start_generation(prompt);
    size_t frames = 0;
    while (!generation->done()) {
        const std::vector<float> frame = generation->raw_next_frame();
        EXPECT_EQ(frame.size(), kFrame);
        ++frames;
    }
    // Asking again after the end gives an empty frame, not an error.
    EXPECT_TRUE(generation->raw_next_frame().empty());
    return frames;
}

// Allows one second for every three tokens plus two seconds, at 12.5 frames a second, rounded up.
// For 13 tokens that is 6.33 s, or 79.17 frames, hence 80. Dividing by 3.0 keeps the fraction that
// integer division would lose.
size_t budget(int tokens) { return static_cast<size_t>(std::ceil((tokens / 3.0 + 2.0) * 12.5)); }

TEST(QuavelGeneration, BudgetEndsAPromptWhenSpeechNeverEnds) {
    QuavelTTS engine(small_quavel_options());
    for (const std::string prompt : {"Hello world.", "A", "One two three four five six seven eight."}) {
        // Counts the tokens of the prepared text, because preparation may change the prompt before
        // it is tokenized.
        const int tokens = engine.impl().count_tokens(prepare_prompt(prompt).text);
        EXPECT_EQ(count_frames(engine, prompt), budget(tokens)) << prompt;
    }
    // Fixed numbers for one prompt keep the check from resting entirely on counts that the engine
    // itself supplies.
    EXPECT_EQ(engine.impl().count_tokens("Hello world."), 13);
    EXPECT_EQ(budget(13), 80u);
    for (const std::string prompt : {"", "   \t"}) {
        auto generation = engine.start_generation(prompt);
        // A blank prompt is done from the start, so a loop over done() never asks for a frame.
        EXPECT_TRUE(generation->done());
        EXPECT_TRUE(generation->next_frame().empty());
    }
    EXPECT_TRUE(engine.synthesize("").empty());
    EXPECT_TRUE(engine.synthesize("  \n ").empty());
}

TEST(QuavelGeneration, EndOfSpeechCountdown) {
    struct Case {
        std::string json_from, json_to;  // model.json change, or none
        std::string prompt;
        size_t frames;
    };
    // Five words against four: the two prompts lie on either side of the limit for short text,
    // which picks the countdown that applies.
    const std::string long_prompt = "One two three four five.";
    const std::string short_prompt = "One two three four.";
    // The replacement backbone signals the end at once. With a minimum of 0 the signal counts at
    // frame 1, so one more frame makes 2 and three more make 4. With a minimum of 10 it first
    // counts at frame 11, giving 12 and 14. A threshold of 20 is above the signal, so the prompt
    // runs to its budget.
    const std::vector<Case> cases = {
        {"", "", long_prompt, 2},   // the first frame, then frames_after_eos 1
        {"", "", short_prompt, 4},  // frames_after_eos_short_text 3
        {"\"min_frames_before_eos\": 0", "\"min_frames_before_eos\": 10", long_prompt, 12},
        {"\"min_frames_before_eos\": 0", "\"min_frames_before_eos\": 10", short_prompt, 14},
        {"\"frames_after_eos\": 1", "\"frames_after_eos\": 0", long_prompt, 1},
        {"\"eos_threshold\": 4.0", "\"eos_threshold\": 20.0", long_prompt, 0},  // 0: the budget
    };
    for (const Case& c : cases) {
        // Declared before the options and the engine, so the folder is destroyed after them.
        TempDir dir;
        QuavelTTSOptions options = options_with({{"backbone", "backbone_eos_high"}});
        // Rows without a change use the small folder's own model.json.
        if (!c.json_from.empty()) set_model_json(options, dir, c.json_from, c.json_to);
        QuavelTTS engine(options);
        const size_t frames = c.frames != 0 ? c.frames : budget(engine.impl().count_tokens(c.prompt));
        EXPECT_EQ(count_frames(engine, c.prompt), frames) << c.prompt << " " << c.json_to;
    }
}

TEST(QuavelGeneration, EndOfSpeechJudgedOnTheStepBeforeTheFrame) {
    // The stand-in's logit is high while the cache holds 40 to 79 positions:
    // the prompt run leaves 3 voice frames + N tokens, each frame one more.
    QuavelTTS engine(options_with({{"backbone", "backbone_eos_window"}}));
    // One capital, 18 letters and a full stop are 20 characters; with the marker they make 21
    // tokens.
    const std::string prompt = "A" + std::string(18, 'a') + ".";
    ASSERT_EQ(engine.impl().count_tokens(prompt), 21);
    // 24 positions after the prompt; frame k is judged at 23 + k positions, so
    // at frame 17, then three more frames for a one-word prompt.
    EXPECT_EQ(count_frames(engine, prompt), 20u);
}

// The deviates of the polar method, written out once more for the check.
std::vector<float> reference_noise(uint32_t seed, size_t count, float scale) {
    std::mt19937 generator(seed);
    std::vector<float> out;
    while (out.size() < count) {
        double p, q, s;
        do {
            // The top 24 bits divided by 2 to the power 24 give a number in [0, 1), which is then
            // stretched to [-1, 1). Each try uses two generator outputs, p before q, and the
            // sequence depends on that order.
            p = 2.0 * ((generator() >> 8) / 16777216.0) - 1.0;
            q = 2.0 * ((generator() >> 8) / 16777216.0) - 1.0;
            s = p * p + q * q;
        } while (s >= 1.0 || p == 0.0 || q == 0.0);
        const double r = std::sqrt(-2.0 * std::log(s) / s);
        // A pair is used in the order p, q, and the scale is applied after rounding to float.
        out.push_back(static_cast<float>(p * r) * scale);
        out.push_back(static_cast<float>(q * r) * scale);
    }
    // Deviates come in pairs, so an odd count drops the last one.
    out.resize(count);
    return out;
}

TEST(QuavelGeneration, NoiseIsTheSeededPolarSequence) {
    std::mt19937 known;
    // The C++ standard fixes the 10000th output of a default-seeded mt19937, so 9999 are skipped
    // and the next is compared. A failure here points at the library's generator, not at the
    // engine.
    known.discard(9999);
    ASSERT_EQ(known(), 4123659995u);  // the reference generator's check value

    // With a flow head that adds nothing and Mimi graphs that pass their input through, the first
    // samples of a frame are the latent itself, so the noise can be read from the audio.
    QuavelTTSOptions options = options_with(
        {{"flow_head", "flow_head_zero"}, {"mimi_transformer", "mimi_transformer_pass"}, {"mimi_seanet", "mimi_seanet_pass"}});
    // The scale is the square root of the temperature: sqrt(0.25) = 0.5.
    options.temperature = 0.25f;  // noise scaled by 0.5
    options.seed = 1234;
    QuavelTTS engine(options);
    const size_t latent = 4;
    // Three frames of four values use one unbroken sequence of 12 deviates; frame 1 starts at
    // index 4, not at the seed again.
    const std::vector<float> expected = reference_noise(1234, 3 * latent, 0.5f);
    for (int prompt = 0; prompt < 2; ++prompt) {  // each prompt starts again from the seed
        auto generation = engine.start_generation("Hello world.");
        for (size_t frame = 0; frame < 3; ++frame) {
            const std::vector<float> audio = generation->raw_next_frame();
            ASSERT_EQ(audio.size(), kFrame);
            for (size_t i = 0; i < latent; ++i)
                EXPECT_NEAR(audio[i], expected[frame * latent + i], 1e-5f) << "frame " << frame << " value " << i;
            // The latent fills just four samples, and the rest of the frame must stay zero.
            EXPECT_TRUE(std::all_of(audio.begin() + latent, audio.end(), [](float v) { return v == 0.0f; }));
        }
    }

    engine.set_temperature(0.0f);
    auto silent = engine.start_generation("Hello world.");
    const std::vector<float> audio = silent->raw_next_frame();
    EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](float v) { return v == 0.0f; }));
    // A generator equal to a freshly seeded one shows that temperature 0 skips the drawing, rather
    // than drawing deviates and multiplying them by zero.
    EXPECT_TRUE(silent->state().generator == std::mt19937(1234));  // no deviate drawn
    EXPECT_FALSE(silent->state().normal.has_cached());
}

TEST(QuavelGeneration, SameSeedSameSamples) {
    QuavelTTSOptions options = small_quavel_options();
    options.seed = 77;
    const std::string text = "The smith sharpens swords. The guards wait by the gate for him.";
    // Each run has an engine of its own, so equal samples cannot come from state kept between
    // calls.
    const std::vector<float> first = QuavelTTS(options).synthesize(text);
    const std::vector<float> second = QuavelTTS(options).synthesize(text);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size() % kFrame, 0u);
    // Must hold before memcmp, which reads the same number of bytes from both buffers.
    ASSERT_EQ(first.size(), second.size());
    // Compares bits, which is stricter than comparing floats: 0.0 and -0.0 would differ here.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    options.seed = 78;
    EXPECT_NE(QuavelTTS(options).synthesize(text), first);
}

// A call's settings speak as the same settings set on the engine would (the
// call's speed bringing its duration delta), and the engine keeps its own.
TEST(QuavelGeneration, CallSettingsSpeakAsSetSettingsAndLeaveTheEngine) {
    QuavelTTSOptions options = small_quavel_options();
    // A delta other than zero makes it visible whether a call's speed replaces it and whether the
    // engine gets its own back.
    options.duration_delta = 0.5f;
    const std::string text = "The smith sharpens swords.";
    QuavelTTS engine(options);
    const std::vector<float> plain = engine.synthesize(text);
    SynthesisCallOptions call;
    call.speed = 2.0;
    call.normalize_audio = true;
    call.output_volume = 0.5f;
    const std::vector<float> with_call = engine.synthesize(text, call);
    EXPECT_DOUBLE_EQ(engine.speed(), 1.0);
    EXPECT_FLOAT_EQ(engine.duration_delta(), 0.5f);
    EXPECT_FALSE(engine.normalize_audio());
    EXPECT_FLOAT_EQ(engine.output_volume(), 1.0f);
    // The getters could look right while some inner setting stayed changed, so the plain audio is
    // produced again and compared.
    EXPECT_EQ(engine.synthesize(text), plain);

    QuavelTTS set(options);
    set.set_speed(2.0);
    set.set_normalize_audio(true);
    set.set_output_volume(0.5f);
    EXPECT_EQ(set.synthesize(text), with_call);
    // Rules out that both routes simply ignored the settings.
    EXPECT_NE(with_call, plain);

    // Without a speed of its own the call keeps the engine's duration delta.
    SynthesisCallOptions quieter;
    quieter.output_volume = 0.5f;
    std::vector<float> halved = plain;
    // Halving a float changes only its exponent, apart from the very smallest values, so exact
    // equality can be expected below.
    for (float& value : halved) value *= 0.5f;
    EXPECT_EQ(engine.synthesize(text, quieter), halved);

    // Values given with a call are checked like set ones, and zero is refused before any speech is
    // made.
    call.speed = 0.0;
    EXPECT_EQ(error_of([&] { engine.synthesize(text, call); }), "QuavelTTS: speed must be a positive finite number");
    EXPECT_EQ(error_of([&] { engine.synthesize_from_ipa("h", SynthesisCallOptions{}); }),
              "OstrevaneTTS: the Quavel engine reads text, not phonemes");
}

// Every input the engine gives its graphs reaches the audio: a text of the
// same length with other letters, another voice (the catalogue's or latents
// passed in), another speed, temperature or seed each change it, and the same
// inputs again give the same samples. Noise off for the text, voice and speed
// cases, so that only the graphs can carry the change.
TEST(QuavelGeneration, EveryInputChangesTheAudio) {
    const std::string text = "The smith waits.";
    auto base = [] {
        QuavelTTSOptions options = small_quavel_options();
        options.temperature = 0.0f;
        return options;
    };
    // A case edits a fresh copy of the quiet options and of the text, so changes cannot add up
    // from one case to the next.
    struct Case {
        std::string name;
        std::function<void(QuavelTTSOptions&, std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"another text of the same length", [](QuavelTTSOptions&, std::string& t) { t = "The guard waits."; }},
        {"one letter apart", [](QuavelTTSOptions&, std::string& t) { t = "The smith wants."; }},
        {"the same text longer", [](QuavelTTSOptions&, std::string& t) { t = "The old smith waits."; }},
        {"another catalogue voice", [](QuavelTTSOptions& o, std::string&) { o.voice = "mira"; }},
        {"latents passed in",
         [](QuavelTTSOptions& o, std::string&) {
             // The catalogue name is cleared so that the voice comes from the latents: 3 frames of
             // 8 values, 24 floats in all.
             o.voice.clear();
             o.voice_frames = 3;
             o.voice_latents.assign(3 * 8, 0.25f);
         }},
        {"faster", [](QuavelTTSOptions& o, std::string&) { o.speed = 1.5; }},
        {"slower", [](QuavelTTSOptions& o, std::string&) { o.speed = 0.8; }},
        {"noise on", [](QuavelTTSOptions& o, std::string&) { o.temperature = 0.3f; }},
        {"another seed",
         [](QuavelTTSOptions& o, std::string&) {
             // At temperature 0 no noise is drawn and the seed could not be heard, so this case
             // turns noise on as well.
             o.temperature = 0.3f;
             o.seed = 5;
         }},
    };
    std::string base_text = text;
    QuavelTTSOptions noisy = base();
    noisy.temperature = 0.3f;
    const std::vector<float> reference = QuavelTTS(base()).synthesize(text);
    // Noise with the default seed: against the quiet reference, the seed case would pass merely
    // because noise was on.
    const std::vector<float> noisy_reference = QuavelTTS(noisy).synthesize(text);
    ASSERT_FALSE(reference.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuavelTTSOptions options = base();
        std::string changed = text;
        c.change(options, changed);
        QuavelTTS engine(options);
        const std::vector<float> audio = engine.synthesize(changed);
        ASSERT_FALSE(audio.empty());
        // The seed case is told from the noisy reference, the rest from the quiet one.
        EXPECT_NE(audio, c.name == "another seed" ? noisy_reference : reference);
        // A second run on the same engine shows that the first left nothing behind that alters the
        // result.
        EXPECT_EQ(engine.synthesize(changed), audio) << "the same inputs again";
        EXPECT_EQ(QuavelTTS(options).synthesize(changed), audio) << "a new engine over the same inputs";
    }
}

TEST(QuavelGeneration, WholeTextGainAppliedOnce) {
    QuavelTTSOptions options = small_quavel_options();
    const std::string text = "The smith sharpens swords. The guards wait by the gate for him.";
    QuavelTTS engine(options);
    ASSERT_GT(engine.plan_prompts(text).size(), 0u);
    const std::vector<float> plain = engine.synthesize(text);
    float peak = 0.0f;
    for (float v : plain) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.0f);
    // A peak under 1 means normalization has to raise the level: a peak of 0.5, for example, would
    // give a gain of 2.
    ASSERT_LT(peak, 1.0f);

    engine.set_normalize_audio(true);
    const std::vector<float> normalized = engine.synthesize(text);
    ASSERT_EQ(normalized.size(), plain.size());
    // One factor, taken from the peak of the whole text, must fit samples throughout. A gain
    // worked out for each sentence, or applied twice, would break this. Every 997th sample is
    // enough to see it.
    for (size_t i = 0; i < plain.size(); i += 997) EXPECT_NEAR(normalized[i], plain[i] * (1.0f / peak), 1e-5f);

    engine.set_output_volume(0.5f);
    const std::vector<float> halved = engine.synthesize(text);
    // The volume multiplies the normalized samples; normalizing after it would cancel the 0.5.
    for (size_t i = 0; i < plain.size(); i += 997) EXPECT_NEAR(halved[i], normalized[i] * 0.5f, 1e-6f);

    // The volume of 0.5 set above stays in force, so next_frame should differ from the raw frame
    // by that factor alone.
    engine.set_normalize_audio(false);
    auto generation = engine.start_generation("Hello world.");
    // A second generation of the same prompt gives the same frame to compare with, since taking a
    // frame moves a generation on.
    auto raw = engine.start_generation("Hello world.");
    const std::vector<float> gained = generation->next_frame();
    const std::vector<float> as_decoded = raw->raw_next_frame();
    for (size_t i = 0; i < kFrame; i += 97) EXPECT_FLOAT_EQ(gained[i], as_decoded[i] * 0.5f);
}

TEST(QuavelGeneration, MimiCachesKeepTheSlidingWindow) {
    QuavelTTS engine(small_quavel_options());
    auto generation = engine.start_generation("Hello world.");
    auto positions = [&] {
        // Dimension 2 of a cache counts its positions.
        return generation->state().mimi_caches.at(0).GetTensorTypeAndShapeInfo().GetShape().at(2);
    };
    for (int frame = 1; frame <= 17; ++frame) {
        generation->raw_next_frame();
        // Each frame adds 16 positions. Frame 15 reaches 240, and frame 16 would reach 256 but is
        // cut to 250, so 17 frames cover both sides of the limit.
        EXPECT_EQ(positions(), std::min<int64_t>(16 * frame, 250)) << frame;
        // The decoder's context stops growing much sooner, at 32 columns from the second frame on.
        EXPECT_EQ(generation->state().context_columns, std::min(16 * frame, 32));
    }
    // The offset keeps counting to 272 although the caches hold 250 positions, so it cannot be
    // derived from their length.
    EXPECT_EQ(generation->state().mimi_offset, 17 * 16);

    Ort::AllocatorWithDefaultOptions allocator;
    const int64_t shape[4] = {1, 2, 300, 3};
    Ort::Value cache = Ort::Value::CreateTensor<float>(allocator, shape, 4);
    float* values = cache.GetTensorMutableData<float>();
    // Each value is its own flat index, (head * 300 + position) * 3 + channel, so a kept value
    // tells where it came from.
    for (int i = 0; i < 2 * 300 * 3; ++i) values[i] = static_cast<float>(i);
    const Ort::Value cut = keep_last_positions(cache, 250, allocator);
    EXPECT_EQ(cut.GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{1, 2, 250, 3}));
    const float* kept = cut.GetTensorData<float>();
    // The first 50 of 300 positions are dropped, so the first kept value is 150.
    EXPECT_EQ(kept[0], 50.0f * 3);                     // head 0, position 50
    // The cut is made within each head: head 1 starts at (300 + 50) * 3 = 1050. Cutting the flat
    // buffer once would give a wrong value here.
    EXPECT_EQ(kept[250 * 3], (300.0f + 50.0f) * 3);    // head 1, position 50
    EXPECT_EQ(kept[2 * 250 * 3 - 1], 2 * 300 * 3 - 1.0f);
    const Ort::Value whole = keep_last_positions(cache, 400, allocator);
    // A limit above the current length keeps all positions and adds no padding.
    EXPECT_EQ(whole.GetTensorTypeAndShapeInfo().GetShape()[2], 300);
}

TEST(QuavelGeneration, ShortOutputsAreRefused) {
    // Each row names a graph, its replacement and the expected message, which has to identify the
    // graph at fault.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"mimi_seanet", "mimi_seanet_short"}, "QuavelTTS: Mimi returned too few samples"},
        {{"embed_prompt", "embed_prompt_short"}, "QuavelTTS: embed_prompt returned too few values"},
        {{"embed_prompt", "embed_prompt_flat"}, "QuavelTTS: embed_prompt returned too few values"},
        {{"embed_latent", "embed_latent_short"}, "QuavelTTS: embed_latent returned too few values"},
        {{"backbone", "backbone_short"}, "QuavelTTS: backbone returned too few values"},
        {{"flow_head", "flow_head_short"}, "QuavelTTS: flow_head returned too few values"},
        {{"mimi_transformer", "mimi_transformer_short"}, "QuavelTTS: mimi_transformer returned too few values"},
    };
    for (const auto& [graph, message] : cases) {
        // Built outside error_of, so the message checked below can only come from synthesizing,
        // not from loading the graphs.
        QuavelTTS engine(options_with({graph}));
        EXPECT_EQ(error_of([&] { engine.synthesize("Hello world."); }), message) << graph.second;
    }
}

TEST(QuavelGeneration, FailedFrameLeavesTheGenerationGoing) {
    // A failure in the task that draws the next latent is raised from the
    // frame; the next call draws a fresh latent and goes on.
    QuavelTTS engine(options_with({{"embed_latent", "embed_latent_short"}}));
    auto generation = engine.start_generation("Hello world.");
    EXPECT_EQ(error_of([&] { generation->raw_next_frame(); }), "QuavelTTS: embed_latent returned too few values");
    // The frame counts as made although the call threw and its samples never reached the caller.
    EXPECT_EQ(generation->state().frame_count, 1);
    // With no latent marked as ready, the next call cannot reuse the one whose embedding failed.
    EXPECT_FALSE(generation->state().latent_ready);
    // The same replacement graph fails again, which shows that the second call really tried a new
    // latent.
    EXPECT_EQ(error_of([&] { generation->raw_next_frame(); }), "QuavelTTS: embed_latent returned too few values");
    EXPECT_EQ(generation->state().frame_count, 2);
    EXPECT_EQ(generation->state().mimi_offset, 32);  // both frames were decoded
}

}  // namespace
}  // namespace ostrevane_tts
