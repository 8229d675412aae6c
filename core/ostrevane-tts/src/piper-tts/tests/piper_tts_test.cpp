/*
 * Tests the Piper engine from its configuration to its samples, using small fixture graphs whose
 * output spells out the inputs they were given. That makes ids, scales and speaker id readable
 * from the samples, so expectations can be computed instead of recorded. The configuration tests
 * come first, then phoneme ids, scales, resampling, voice search and voice changes. The last group
 * renders two-stage voices in slices, where an utterance has to be prepared before slices are
 * asked for. Normalisation is off unless a test turns it on.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-tts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/piper-tts/piper-catalog.h"
#include "core/ostrevane-tts/src/piper-tts/piper-resample.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voice-config.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

// The folder serves as the G2P root as well, and the engine finds the voices under it by voice
// language, which is why `kVoices` repeats "en_us/piper-voices".
const std::filesystem::path kPiper = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "piper";
const std::filesystem::path kVoices = kPiper / "en_us" / "piper-voices";

// The fixture voices over the English G2P, without normalisation.
PiperTTSOptions voice_options(const std::string& voice) {
    // With normalisation left on, a gain would be applied and the samples would no longer show the
    // graph's inputs directly.
    PiperTTSOptions options;
    options.g2p.g2p_root = kPiper;
    options.voice = voice;
    options.normalize_audio = false;
    return options;
}

// Reads the JSON itself rather than through `load_piper_config`, so a fault in the loader cannot
// hide in the expected values. Takes the first id of the phoneme.
int64_t id_of(const std::string& phoneme) {
    const nlohmann::json config = nlohmann::json::parse(read_file(kVoices / "visible.onnx.json"));
    return config["phoneme_id_map"][phoneme][0].get<int64_t>();
}

// What the visible voices give: the ids times 0.001, the scales times 0.1,
// then (sid + 1) / 4 with two speakers.
std::vector<float> visible(const std::vector<std::string>& phonemes, std::vector<float> scales, bool sid = false) {
    // The samples come in the order ids, scales, speaker. The scales are noise, length and noise
    // width, and speaker 0 gives (0 + 1) / 4 = 0.25.
    std::vector<float> out;
    for (const std::string& phoneme : phonemes) out.push_back(static_cast<float>(id_of(phoneme)) * 0.001f);
    for (float scale : scales) out.push_back(scale * 0.1f);
    if (sid) out.push_back(0.25f);
    return out;
}

// The size check ends this helper alone, not the calling test, and keeps the loop from reading
// past the shorter vector.
void expect_near(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-6f) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "at " << i;
}

// In the order noise, length, noise width; the tests below replace one value at a time.
const std::vector<float> kVoiceScales{0.5f, 1.5f, 0.25f};  // the fixtures' "inference"

TEST(PiperConfig, OptionalMembersTakeTheirDefaults) {
    const PiperVoiceConfig plain = load_piper_config(kVoices / "plain.onnx.json");
    EXPECT_EQ(plain.sample_rate, 22050);
    EXPECT_FLOAT_EQ(plain.noise_scale, 0.667f);
    EXPECT_FLOAT_EQ(plain.length_scale, 1.0f);
    EXPECT_FLOAT_EQ(plain.noise_w, 0.8f);
    EXPECT_EQ(plain.num_speakers, 1);

    // Members of an unexpected shape are tolerated: 3.9 is cut to 3, a phoneme whose value is no
    // array stays in the map without ids, and an "inference" that is no object leaves the scales
    // at their defaults while the audio part is still read.
    const std::string text =
        R"({"phoneme_id_map": {"a": [3.9, 2], "s": "x", "o": {"k": 1}}, "inference": 7, "audio": {"sample_rate": 16000}})";
    const PiperVoiceConfig odd = load_piper_config(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "odd");
    EXPECT_EQ(odd.phoneme_id_map.at("a"), (std::vector<int64_t>{3, 2}));
    EXPECT_TRUE(odd.phoneme_id_map.at("s").empty());
    EXPECT_TRUE(odd.phoneme_id_map.at("o").empty());
    EXPECT_FLOAT_EQ(odd.noise_w, 0.8f);
    EXPECT_EQ(odd.sample_rate, 16000);
}

TEST(PiperConfig, RefusesWhatItCannotUse) {
    TempDir dir("piper-config");
    // Writes the text over the same file each time and returns the message of the error that
    // loading it throws.
    auto load = [&](const std::string& text) {
        write_file(dir / "v.onnx.json", text);
        return error_of([&] { load_piper_config(dir / "v.onnx.json"); });
    };
    const std::string path = (dir / "v.onnx.json").string();
    EXPECT_EQ(load(R"({"audio": {}})"), "PiperTTS: phoneme_id_map missing in " + path);
    EXPECT_EQ(load(R"({"phoneme_id_map": []})"), "PiperTTS: phoneme_id_map missing in " + path);
    // Type errors carry the JSON library's own wording, so just a part of the message is compared.
    EXPECT_NE(load(R"({"phoneme_id_map": {"a": ["1"]}})").find("type must be number, but is string"),
              std::string::npos);
    EXPECT_NE(load(R"({"phoneme_id_map": {}, "num_speakers": "two"})").find("type must be number"), std::string::npos);
    EXPECT_EQ(load(R"({"phoneme_id_map": {}, "audio": {"sample_rate": 0}})"), "PiperTTS: invalid sample_rate in " + path);
    // Numbers past their type's range are refused before any conversion.
    const std::pair<const char*, std::string> out_of_range[] = {
        {R"({"phoneme_id_map": {}, "audio": {"sample_rate": 1e20}})", "PiperTTS: invalid sample_rate in " + path},
        {R"({"phoneme_id_map": {}, "audio": {"sample_rate": 2147483648}})", "PiperTTS: invalid sample_rate in " + path},
        {R"({"phoneme_id_map": {}, "num_speakers": -3e9})", "PiperTTS: invalid num_speakers in " + path},
        {R"({"phoneme_id_map": {"a": [1, 1e30]}})", "PiperTTS: invalid id of \"a\" in phoneme_id_map in " + path},
        {R"({"phoneme_id_map": {"a": [9223372036854775808]}})", "PiperTTS: invalid id of \"a\" in phoneme_id_map in " + path},
        {R"({"phoneme_id_map": {"a": [9.223372036854775808e18]}})", "PiperTTS: invalid id of \"a\" in phoneme_id_map in " + path},
    };
    // The limits are tried from just outside: 2147483648 is one above the 32-bit maximum, and 2^63
    // appears both as an integer and as a floating-point number because the parser stores those
    // two differently.
    for (const auto& [text, message] : out_of_range) EXPECT_EQ(load(text), message) << text;
    // The counterpart from just inside: 2147483647.9 is accepted because it is cut to the maximum,
    // -2.5 becomes -2, and a boolean passes as a number of speakers.
    const std::string edges = R"({"phoneme_id_map": {"a": [-9223372036854775808, 9223372036854775807, -2.5]},
                                  "audio": {"sample_rate": 2147483647.9}, "num_speakers": true})";
    write_file(dir / "v.onnx.json", edges);
    const PiperVoiceConfig kept = load_piper_config(dir / "v.onnx.json");
    EXPECT_EQ(kept.phoneme_id_map.at("a"), (std::vector<int64_t>{INT64_MIN, INT64_MAX, -2}));
    EXPECT_EQ(kept.sample_rate, INT32_MAX);
    EXPECT_EQ(kept.num_speakers, 1);
    EXPECT_NE(load("{").find("parse error"), std::string::npos);
    EXPECT_EQ(error_of([&] { load_piper_config(dir / "none.onnx.json"); }),
              "PiperTTS: missing config " + (dir / "none.onnx.json").string());
    // A folder at the path counts as a missing configuration, not as one that cannot be opened.
    EXPECT_EQ(error_of([&] { load_piper_config(dir.path()); }), "PiperTTS: missing config " + dir.path().string());
    // From memory there is no path, so the message carries the display name in brackets.
    const std::string bytes = "[1]";
    EXPECT_EQ(error_of([&] { load_piper_config(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "piper/onnx.json"); }),
              "PiperTTS: phoneme_id_map missing in piper config (piper/onnx.json)");
}

TEST(PiperTts, IdsPadEveryPhonemeAndSpaceActsAlone) {
    PiperTTS tts(voice_options("visible"));
    // The space in `apart` has no pad after it: "a", its pad, the space, then "b" at once.
    const std::vector<std::string> together{"^", "_", "a", "_", "b", "_", "$"};
    const std::vector<std::string> apart{"^", "_", "a", "_", " ", "b", "_", "$"};
    // Outer blanks are trimmed, the comma is dropped because the voice has no symbol for it, and a
    // tab or no-break space inside acts as a space. The literal before "b" is split because a
    // hexadecimal escape would otherwise take in the letter.
    const std::pair<const char*, const std::vector<std::string>*> cases[] = {
        {"ab", &together},      {" ab\t", &together},          {"a,b", &together},
        {"a b", &apart},        {"a\tb", &apart},              {"a\xC2\xA0" "b", &apart},
    };
    for (const auto& [phonemes, names] : cases) {
        std::vector<int64_t> ids;
        for (const std::string& name : *names) ids.push_back(id_of(name));
        EXPECT_EQ(tts.phonemes_to_ids(phonemes), ids) << phonemes;
        // Checks the same phonemes through the graph, so the ids reported are also the ids it
        // receives.
        expect_near(tts.synthesize_from_ipa(phonemes), visible(*names, kVoiceScales));
    }
    // "c" with a combining cedilla is the one letter.
    EXPECT_EQ(tts.phonemes_to_ids("c\xCC\xA7")[2], id_of("\xC3\xA7"));
    // A lone comma counts as blank, since nothing remains once it is dropped. Without that rule
    // the start and end marks would still be spoken.
    for (const char* blank : {"", " \t\n", ","}) {
        EXPECT_TRUE(tts.phonemes_to_ids(blank).empty()) << blank;
        EXPECT_TRUE(tts.synthesize_from_ipa(blank).empty()) << blank;
    }
}

TEST(PiperTts, ScalesFollowTheOverridesAndTheClampedSpeed) {
    PiperTTSOptions options = voice_options("visible");
    PiperTTS plain(options);
    const std::vector<std::string> a{"^", "_", "a", "_", "$"};
    expect_near(plain.synthesize_from_ipa("a"), visible(a, kVoiceScales));
    // The length scale is the voice's 1.5 divided by the speed: 1.5 / 2 = 0.75. The divisor is
    // held between 0.25 and 4, so 8 gives the same 0.375 as 4, and 0.1 gives 1.5 / 0.25 = 6.
    const std::pair<double, float> speeds[] = {{2.0, 0.75f}, {8.0, 0.375f}, {4.0, 0.375f}, {0.1, 6.0f}};
    for (const auto& [speed, length] : speeds) {
        plain.set_speed(speed);
        // The getter returns the speed as it was set; the limits apply to the length scale alone.
        EXPECT_EQ(plain.speed(), speed);
        SCOPED_TRACE(speed);
        expect_near(plain.synthesize_from_ipa("a"), visible(a, {0.5f, length, 0.25f}));
    }
    for (double bad : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)}) {
        EXPECT_EQ(error_of([&] { plain.set_speed(bad); }), "PiperTTS: speed must be a positive finite number");
    }
    // The last accepted speed survives the refused ones.
    EXPECT_EQ(plain.speed(), 0.1);

    // Overrides take the place of the voice's two noise values, while the length scale of 1.5
    // still comes from the configuration.
    options.noise_scale = 0.9f;
    options.noise_w = 0.6f;
    PiperTTS overridden(options);
    expect_near(overridden.synthesize_from_ipa("a"), visible(a, {0.9f, 1.5f, 0.6f}));
}

// Every input the engine gives the graph reaches the samples (the visible
// voices show the ids, the three scales and the speaker id): another text,
// one of the same length, another speed, noise scale or noise width each
// change them, and the same inputs again give the same samples.
TEST(PiperTts, EveryInputChangesTheOutput) {
    // An empty optional leaves the value to the voice's configuration.
    struct Case {
        std::string name;
        std::string voice;
        std::string phonemes;
        double speed;
        std::optional<float> noise_scale, noise_w;
    };
    // The cases below differ from this one in a single respect, so an unchanged output points at
    // the input that was lost.
    const Case base{"the base", "visible", "ab", 1.0, std::nullopt, std::nullopt};
    const std::vector<Case> cases = {
        {"another text of the same length", "visible", "ac", 1.0, std::nullopt, std::nullopt},
        {"a longer text", "visible", "abc", 1.0, std::nullopt, std::nullopt},
        {"faster", "visible", "ab", 2.0, std::nullopt, std::nullopt},
        {"more noise", "visible", "ab", 1.0, 0.9f, std::nullopt},
        {"another noise width", "visible", "ab", 1.0, std::nullopt, 0.6f},
        {"two speakers, the first chosen", "visible-sid", "ab", 1.0, std::nullopt, std::nullopt},
    };
    auto run = [](const Case& c) {
        PiperTTSOptions options = voice_options(c.voice);
        options.speed = c.speed;
        options.noise_scale = c.noise_scale;
        options.noise_w = c.noise_w;
        // A new engine per case keeps settings of one case out of the next.
        PiperTTS tts(options);
        const std::vector<float> first = tts.synthesize_from_ipa(c.phonemes);
        // The second call on the same engine must match exactly, or a difference between cases
        // could be chance instead of the changed input.
        EXPECT_EQ(tts.synthesize_from_ipa(c.phonemes), first) << c.name << ": the same again";
        return first;
    };
    const std::vector<float> reference = run(base);
    // Anchors the reference to computed values; the loop below proves difference and nothing more.
    expect_near(reference, visible({"^", "_", "a", "_", "b", "_", "$"}, kVoiceScales));
    for (const Case& c : cases) EXPECT_NE(run(c), reference) << c.name;
}

TEST(PiperTts, TwoSpeakersGetSidZeroAndSplitWeights) {
    PiperTTS tts(voice_options("visible-sid"));
    // The extra last sample of 0.25 is there only when the graph was given a speaker id, and its
    // value shows that the id is 0.
    expect_near(tts.synthesize_from_ipa("a"), visible({"^", "_", "a", "_", "$"}, kVoiceScales, true));
}

TEST(PiperTts, ResamplesTheVoiceRateTo24000) {
    PiperTTS resampled(voice_options("counted-22050"));
    const std::vector<float> samples = resampled.synthesize_from_ipa("a");
    // One second at the voice's rate stays one second: 22050 samples become 24000.
    ASSERT_EQ(samples.size(), 24000u);
    EXPECT_FLOAT_EQ(samples.front(), 0.0f);
    // The ramp holds i / 22050, and the last output sample falls on the last input sample, number
    // 22049, so the ends are neither cut nor extrapolated.
    EXPECT_FLOAT_EQ(samples.back(), 22049.0f / 22050.0f);

    PiperTTS kept(voice_options("counted-24000"));
    const std::vector<float> same = kept.synthesize_from_ipa("a");
    // A voice already at 24000 Hz passes with its sample count unchanged.
    ASSERT_EQ(same.size(), 22050u);
    for (size_t i = 0; i < same.size(); i += 1000) EXPECT_FLOAT_EQ(same[i], static_cast<float>(i) * (1.0f / 22050.0f));

    // The output length is rounded up: 1 × 24000 / 22050 is about 1.09, which gives two samples,
    // both holding the only value there is.
    EXPECT_EQ(resample_linear({0.5f}, 22050, 24000), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_TRUE(resample_linear({}, 22050, 24000).empty());
}

TEST(PiperTts, AConfigurationWithoutOptionsSpeaksWithItsDefaults) {
    PiperTTS tts(voice_options("plain"));
    // At 22050 Hz the voice gives the ids of ^ _ a _ $ (1, 0, 4, 0, 2) times
    // 0.001, then the default scales 0.667, 1 and 0.8 times 0.1: eight
    // samples, read at 24000 Hz at nine points 7/8 of a sample apart.
    EXPECT_EQ(visible({"^", "_", "a", "_", "$"}, {0.667f, 1.0f, 0.8f}).size(), 8u);
    // The third point lies at 2 × 7/8 = 1.75, between the samples 0 and 0.004, hence 0.003. The
    // ninth lies at 7 and is the last sample itself.
    expect_near(tts.synthesize_from_ipa("a"),
                {0.001f, 0.000125f, 0.003f, 0.0015f, 0.001f, 0.0262625f, 0.075025f, 0.0975f, 0.08f});
}

TEST(PiperTts, SpeaksTextThroughTheEnglishG2p) {
    PiperTTS tts(voice_options("visible"));
    // The expected pronunciation is given directly as phonemes, so the text road must reach the
    // same ids through the G2P.
    const std::vector<int64_t> ids = tts.phonemes_to_ids("kˈæt");
    const std::vector<float> samples = tts.synthesize("cat");
    // The three samples beyond the ids are the scales, which the loop leaves out.
    ASSERT_EQ(samples.size(), ids.size() + 3);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_NEAR(samples[i], static_cast<float>(ids[i]) * 0.001f, 1e-6f);
}

TEST(PiperTts, FindsItsVoiceOrSaysWhy) {
    // An unknown voice is no error while the default voice is in the folder. The path reported is
    // the nominal ".onnx" one, whatever files were opened.
    PiperTTS fallback(voice_options("nobody"));
    EXPECT_EQ(fallback.model_path(), kVoices / (piper_voice_stem(piper_catalog_default_voice("en_us")) + ".onnx"));
    EXPECT_EQ(fallback.voices_dir(), kVoices);
    EXPECT_TRUE(fallback.supports_exact_slicing());

    // With no voices folder in the options, the message shows the one derived from the root and
    // the language.
    TempDir empty("piper-root");
    PiperTTSOptions rootless = voice_options("visible");
    rootless.g2p.g2p_root = empty.path();
    EXPECT_EQ(error_of([&] { PiperTTS tts(rootless); }),
              "PiperTTS: voices_dir is not a directory: " + (empty / "en_us" / "piper-voices").string());
    // An explicit folder is used in place of the derived one. Its ".onnx" file does not count as a
    // voice, but it is named in the message so that the user learns what to convert.
    PiperTTSOptions only_onnx = voice_options("v");
    only_onnx.voices_dir = kPiper / "only_onnx";
    EXPECT_EQ(error_of([&] { PiperTTS tts(only_onnx); }),
              "PiperTTS: no voice model files in " + (kPiper / "only_onnx").string() +
                  ". It holds v.onnx: Ostrevane loads ORT-format models only. Convert it with "
                  "scripts/convert-models-to-ort.py.");
    // The key is normalised before the Japanese test, so capitals are refused in the same way.
    PiperTTSOptions japanese = voice_options("visible");
    japanese.language = "JA";
    EXPECT_EQ(error_of([&] { PiperTTS tts(japanese); }),
              "PiperTTS: Japanese is not available as a Piper ONNX bundle here; use OstrevaneTTS (Kokoro).");
    // The message repeats the language as it was written, not in its normal form.
    japanese.language = "xx-YY";
    EXPECT_EQ(error_of([&] { PiperTTS tts(japanese); }), "PiperTTS: unsupported --lang key \"xx-YY\"");
    PiperTTSOptions broken = voice_options("broken");
    EXPECT_EQ(error_of([&] { PiperTTS tts(broken); }),
              "PiperTTS: phoneme_id_map missing in " + (kVoices / "broken.onnx.json").string());
    // A given model path skips the search through the folder, so no default voice steps in. A
    // valid configuration is supplied to make the missing model the one thing that can fail.
    PiperTTSOptions no_model = voice_options("");
    no_model.model_path = kVoices / "ghost.onnx";
    no_model.config_path = kVoices / "visible.onnx.json";
    EXPECT_EQ(error_of([&] { PiperTTS tts(no_model); }),
              "PiperTTS: no ORT model for voice ghost in " + kVoices.string());
}

TEST(PiperTts, AModelInMemoryNeedsNoVoicesFolder) {
    // The G2P fixtures' root has the lexicon and no voices.
    const std::filesystem::path root = kPiper.parent_path() / "g2p";
    const std::string model = read_file(kVoices / "visible.ort");
    const std::string config = read_file(kVoices / "visible.onnx.json");
    PiperTTSOptions options = voice_options("");
    options.g2p.g2p_root = root;
    // These are the names of the supplied entries, not files on disk, and they have to match the
    // names added below.
    options.model_path = "piper/onnx";
    options.config_path = "piper/onnx.json";
    options.files.add("piper/onnx", model.data(), model.size());
    options.files.add("piper/onnx.json", config.data(), config.size());
    PiperTTS tts(options);
    // The folder is still worked out from the model path, taken from the root, although it need
    // not exist.
    EXPECT_EQ(tts.voices_dir(), root / "piper");
    expect_near(tts.synthesize_from_ipa("a"), visible({"^", "_", "a", "_", "$"}, kVoiceScales));

    // Adding under the same name puts these bytes in place of the ORT ones. They are refused by
    // their content, since the name is unchanged.
    const std::string onnx = read_file(kPiper / "graphs" / "visible.onnx");
    options.files.add("piper/onnx", onnx.data(), onnx.size());
    EXPECT_EQ(error_of([&] { PiperTTS refused(options); }),
              "Piper voice supplied as piper/onnx: Ostrevane loads ORT-format models only. Convert it with "
              "scripts/convert-models-to-ort.py. The supplied bytes are not an ORT model.");
}

TEST(PiperTts, AFailedVoiceChangeKeepsTheVoiceThatSpoke) {
    PiperTTS tts(voice_options("visible"));
    const std::vector<float> before = tts.synthesize_from_ipa("ab");
    // The fixture fails at its configuration, so the change has to be abandoned as a whole: path,
    // configuration and model must still belong together afterwards.
    EXPECT_NE(error_of([&] { tts.set_voice("broken"); }).find("phoneme_id_map missing"), std::string::npos);
    EXPECT_EQ(tts.model_path(), kVoices / "visible.onnx");
    EXPECT_EQ(tts.synthesize_from_ipa("ab"), before);
    // A refused language must leave the speaking voice alone in the same way. Position 0 means
    // that the message starts with this text.
    EXPECT_EQ(error_of([&] { tts.set_language("ja"); }).find("PiperTTS: Japanese"), 0u);
    EXPECT_EQ(tts.synthesize_from_ipa("ab"), before);

    tts.set_voice(" visible-sid ");
    // The blanks around the name are trimmed, and the one extra sample is the speaker's, which
    // shows that the new voice is in use.
    EXPECT_EQ(tts.synthesize_from_ipa("ab").size(), before.size() + 1);
    // Setting a language keeps the voice that was chosen by name instead of going back to the
    // default.
    tts.set_language("en_US");
    EXPECT_EQ(tts.model_path(), kVoices / "visible-sid.onnx");
}

// Two-stage voices: the generator's frames are independent, so any slice
// rendered with its context equals that part of the whole utterance.
class PiperSlicing : public ::testing::Test {
protected:
    // Neighbouring cuts are the start and the excluded end of a slice, so {0, 10, 25} renders
    // frames 0 to 9 and 10 to 24. Fewer than two cuts give no sound. The utterance must have been
    // prepared with `synthesize_for_slicing`.
    static std::vector<float> concatenated(PiperTTS& tts, const std::vector<int32_t>& cuts) {
        std::vector<float> all;
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            const std::vector<float> slice = tts.audio_for_frames(cuts[i], cuts[i + 1]);
            all.insert(all.end(), slice.begin(), slice.end());
        }
        return all;
    }
    const std::string text = "The miller counts his sacks at dawn.";
};

TEST_F(PiperSlicing, SlicesJoinIntoTheWholeUtteranceAt22050) {
    // An empty voice name selects the language's default voice, which is a two-stage one among the
    // fixtures.
    PiperTTS tts(voice_options(""));
    ASSERT_TRUE(tts.supports_exact_slicing());
    EXPECT_EQ(tts.frames_per_second(), 86);
    const std::vector<float> whole = tts.synthesize(text);
    // Prepares the utterance that the slice calls below read from, and returns its length in
    // frames.
    const size_t frames = tts.synthesize_for_slicing(text);
    // Keeps the cuts at 10 and 25 well inside the utterance, so inner borders are tested and not
    // just the ends.
    ASSERT_GT(frames, 60u);
    const uint64_t total = tts.sliced_output_samples();
    EXPECT_EQ(total, whole.size());
    const int32_t t = static_cast<int32_t>(frames);
    const std::vector<float> sliced = concatenated(tts, {0, 10, 25, t});
    ASSERT_EQ(sliced.size(), total);
    // At this rate the slices are resampled separately, so a wrong position at a border would show
    // as a jump here.
    expect_near(sliced, whole);

    // A start below zero is moved to 0, and an empty or reversed range gives nothing instead of an
    // error.
    EXPECT_EQ(tts.audio_for_frames(-5, 3), tts.audio_for_frames(0, 3));
    EXPECT_TRUE(tts.audio_for_frames(2, 1).empty());
    EXPECT_TRUE(tts.audio_for_frames(4, 4).empty());
    // An end past the last frame is moved back to it, so a caller may ask for fixed steps without
    // knowing the length.
    const std::vector<float> tail = tts.audio_for_frames(t - 3, t + 50);
    EXPECT_EQ(tail, tts.audio_for_frames(t - 3, t));
    EXPECT_EQ(std::vector<float>(whole.end() - static_cast<long>(tail.size()), whole.end()).size(), tail.size());
}

TEST_F(PiperSlicing, SlicesAt24000AreTheGeneratorsOwnSamples) {
    PiperTTS tts(voice_options("stages-24000"));
    EXPECT_EQ(tts.frames_per_second(), 80);
    const std::vector<float> whole = tts.synthesize(text);
    const int32_t t = static_cast<int32_t>(tts.synthesize_for_slicing(text));
    // Without resampling the comparison can be exact, even for a first slice of a single frame.
    EXPECT_EQ(concatenated(tts, {0, 1, 17, t}), whole);
    const std::vector<float> middle = tts.audio_for_frames(5, 9);
    // At 80 frames a second a frame has 24000 / 80 = 300 samples, so frames 5 to 8 are samples
    // 1500 to 2699.
    EXPECT_EQ(middle, std::vector<float>(whole.begin() + 5 * 300, whole.begin() + 9 * 300));

    // With normalisation each slice gets the voice's one gain: this stem has
    // no peak row.
    tts.set_normalize_audio(true);
    // Both settings are changed after the utterance was prepared and still reach the next slice,
    // since the gain is applied when a slice is rendered.
    tts.set_output_volume(0.5f);
    const std::vector<float> gained = tts.audio_for_frames(5, 9);
    // Volume times the fallback gain, about 0.894. It does not depend on the slice's own peak,
    // which would make the loudness jump between slices.
    const float gain = 0.5f * 0.95f / 0.5316f;
    ASSERT_EQ(gained.size(), middle.size());
    for (size_t i = 0; i < gained.size(); ++i) EXPECT_FLOAT_EQ(gained[i], std::clamp(middle[i] * gain, -1.0f, 1.0f));
}

TEST_F(PiperSlicing, OnlyTwoStageVoicesSlice) {
    for (const char* voice : {"visible", "rank2"}) {
        // A voice of one stage answers the slicing calls with zero or nothing rather than an
        // error, and still speaks in the ordinary way.
        PiperTTS tts(voice_options(voice));
        EXPECT_FALSE(tts.supports_exact_slicing()) << voice;
        EXPECT_EQ(tts.frames_per_second(), 0);
        EXPECT_EQ(tts.synthesize_for_slicing(text), 0u);
        EXPECT_TRUE(tts.audio_for_frames(0, 3).empty());
        EXPECT_FALSE(tts.synthesize_from_ipa("ab").empty()) << voice;
    }
    PiperTTS stages(voice_options(""));
    // Blank text prepares no frames, so a slice asked for afterwards is empty as well.
    EXPECT_EQ(stages.synthesize_for_slicing(" "), 0u);
    EXPECT_TRUE(stages.audio_for_frames(0, 3).empty());
}

}  // namespace
}  // namespace ostrevane_tts
