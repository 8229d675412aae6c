/*
 * Drives the ZipVoice engine from its options to its samples on a small model folder, and checks
 * its helper functions on their own. Most engine tests start from small_options or clone_options
 * and change one thing, so a difference can be traced to that change. Bad settings and files must
 * be refused by the constructor, while graph outputs of the wrong shape are reported by
 * synthesize. Exact comparison of audio works because equal inputs and seed give equal samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-tts.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

const std::filesystem::path kFixtures = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx";
const std::filesystem::path kRoot = kFixtures / "zipvoice_small";
const std::filesystem::path kModel = kRoot / "zipvoice";
const std::filesystem::path kVariants = kRoot / "variants";

// The part after the slash is also the file's name in the model folder, so helpers derive the path
// from the key.
const char* const kKeys[] = {"zipvoice/tokens.txt", "zipvoice/model.json", "zipvoice/text_encoder.ort",
                             "zipvoice/fm_decoder.ort", "zipvoice/vocoder.ort"};

// The small model folder by absolute paths, the English G2P fixtures as the
// root, a built-in voice.
ZipVoiceTTSOptions small_options(const std::string& voice = "american_female") {
    ZipVoiceTTSOptions options;
    options.g2p.g2p_root = kFixtures / "g2p";
    for (const char* key : kKeys) options.files.set_path(key, kModel / std::filesystem::path(key).filename());
    options.voice = voice;
    return options;
}

std::vector<float> clip(int rate) {
    const std::string bytes = read_file(kRoot / "clips" / ("clone_" + std::to_string(rate) + ".f32"));
    // Four bytes make one float. Copying the bytes avoids reading floats through a char pointer,
    // which may be misaligned.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

ZipVoiceTTSOptions clone_options(std::vector<float> samples, int rate) {
    // The empty voice id matters: a built-in voice that is named takes the place of a clone clip.
    ZipVoiceTTSOptions options = small_options("");
    options.clone_audio = std::move(samples);
    options.clone_sample_rate = rate;
    options.clone_transcript = "The miller counts the sacks of grain by the door.";
    return options;
}

TEST(ZipVoiceTts, SpeaksInABuiltInVoiceTheSameEveryTime) {
    ZipVoiceTTS engine(small_options());
    EXPECT_EQ(engine.num_step(), 8);
    EXPECT_EQ(engine.guidance_scale(), 3.0f);
    EXPECT_EQ(engine.g2p_dialect(), "en_us");
    EXPECT_FALSE(engine.prompt_tokens().empty());
    // The four-second clip trimmed and padded: fewer frames than the whole.
    EXPECT_GT(engine.prompt_frames(), 100);
    // 376 is the frame count of the untrimmed clip, 96000 / 256 + 1.
    EXPECT_LT(engine.prompt_frames(), 376);

    const std::vector<float> first = engine.synthesize("The smith sharpens swords.");
    // At least a tenth of a second, so the comparisons below are not made between near-empty
    // results.
    ASSERT_GT(first.size(), 24000u / 10);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float v) { return v >= -1.0f && v <= 1.0f; }));
    // A second call on the same engine must start from the same noise; a generator that ran on
    // between calls would break this.
    EXPECT_EQ(engine.synthesize("The smith sharpens swords."), first);
    EXPECT_NE(engine.synthesize("Bring more bread."), first);
}

// Every input the engine gives its graphs reaches the audio: the text's
// tokens (another text of the same length too), the prompt clip's features,
// the prompt's transcript, the speed, the guidance scale and the seed each
// change it, and the same inputs again give the same samples.
TEST(ZipVoiceTts, EveryInputChangesTheAudio) {
    const std::string text = "The smith waits.";
    struct Case {
        std::string name;
        std::function<void(ZipVoiceTTSOptions&, std::string&)> change;
    };
    // Each case changes a single input. The first keeps the text's length, so an engine that
    // passed on only the number of tokens would be caught.
    const std::vector<Case> cases = {
        {"another text of the same length", [](ZipVoiceTTSOptions&, std::string& t) { t = "The guard waits."; }},
        {"the clip an octave up",
         [](ZipVoiceTTSOptions& o, std::string&) {
             std::vector<float> up;
             // Keeping every second sample at an unchanged rate doubles the pitch and halves the
             // duration.
             for (size_t i = 0; i < o.clone_audio.size(); i += 2) up.push_back(o.clone_audio[i]);
             o.clone_audio = std::move(up);
         }},
        {"another transcript of the clip",
         [](ZipVoiceTTSOptions& o, std::string&) { o.clone_transcript = "The baker counts the loaves of bread."; }},
        {"faster", [](ZipVoiceTTSOptions& o, std::string&) { o.speed = 1.3; }},
        {"another guidance scale", [](ZipVoiceTTSOptions& o, std::string&) { o.guidance_scale = 1.5f; }},
        {"another seed", [](ZipVoiceTTSOptions& o, std::string&) { o.seed = 7; }},
    };
    // Builds a new engine for each call, since the clip, the transcript and the other options are
    // read from what the constructor is given.
    auto run = [](const ZipVoiceTTSOptions& options, const std::string& said) {
        return ZipVoiceTTS(options).synthesize(said);
    };
    // A clone clip is used because the cases alter the clip and its transcript, which a built-in
    // voice would fix.
    ZipVoiceTTS engine(clone_options(clip(24000), 24000));
    const std::vector<float> reference = engine.synthesize(text);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(engine.synthesize(text), reference) << "the same again";
    // Rules out that the result depends on what an engine has synthesized before.
    EXPECT_EQ(run(clone_options(clip(24000), 24000), text), reference) << "a new engine over the same inputs";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each case, so that changes do not add up.
        ZipVoiceTTSOptions options = clone_options(clip(24000), 24000);
        std::string said = text;
        c.change(options, said);
        const std::vector<float> audio = run(options, said);
        ASSERT_FALSE(audio.empty());
        EXPECT_NE(audio, reference);
    }
}

TEST(ZipVoiceTts, CloneClipsAreBroughtTo24000Hz) {
    ZipVoiceTTS at16(clone_options(clip(16000), 16000));
    ZipVoiceTTS at24(clone_options(clip(24000), 24000));
    // Resampling can move the trimmed edges a little. Two frames are 512 samples, about 21 ms.
    EXPECT_NEAR(at16.prompt_frames(), at24.prompt_frames(), 2);
    // The prompt's tokens come from the transcript, so the clip's rate must not affect them.
    EXPECT_EQ(at16.prompt_tokens(), at24.prompt_tokens());
    EXPECT_FALSE(at16.synthesize("Good morning.").empty());

    // A clip quiet throughout is kept whole (plus the 200 ms pad) and not raised.
    ZipVoiceTTS silent(clone_options(std::vector<float>(24000, 0.0f), 24000));
    EXPECT_EQ(silent.prompt_rms(), 0.0f);
    // 28800 / 256 is 112 in whole numbers, plus 1 gives 113 frames.
    EXPECT_EQ(silent.prompt_frames(), (24000 + 4800) / 256 + 1);
}

TEST(ZipVoiceTts, SettingsTakeTheirDefaults) {
    struct Case {
        int32_t num_step;
        float guidance;
        bool distill;
        int32_t steps;
        float scale;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A step count of zero or less takes the default, 8 when distilled and 16 otherwise. A
    // negative or NaN guidance scale likewise becomes 3 or 1. Zero guidance is a value of its own
    // and is kept, as the third case shows.
    for (const Case& c : {Case{0, -1.0f, true, 8, 3.0f}, Case{-3, -1.0f, false, 16, 1.0f}, Case{5, 0.0f, true, 5, 0.0f},
                          Case{0, nan, false, 16, 1.0f}, Case{2, 1.5f, false, 2, 1.5f}}) {
        ZipVoiceTTSOptions options = small_options();
        options.num_step = c.num_step;
        options.guidance_scale = c.guidance;
        options.distill = c.distill;
        ZipVoiceTTS engine(options);
        EXPECT_EQ(engine.num_step(), c.steps) << c.num_step;
        EXPECT_EQ(engine.guidance_scale(), c.scale) << c.guidance;
    }

    ZipVoiceTTS engine(small_options());
    // Infinity and NaN are listed because a test for "greater than zero" alone would let infinity
    // through.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(error_of([&] { engine.set_speed(bad); }), "ZipVoiceTTS: speed must be a positive finite number");
        // A refused value must leave the earlier speed in place.
        EXPECT_EQ(engine.speed(), 1.0);
        ZipVoiceTTSOptions options = small_options();
        // The constructor applies the same check with the same message, so a bad speed cannot
        // enter through the options.
        options.speed = bad;
        EXPECT_EQ(error_of([&] { ZipVoiceTTS refused(options); }),
                  "ZipVoiceTTS: speed must be a positive finite number");
    }
    engine.set_speed(1.5);
    EXPECT_EQ(engine.speed(), 1.5);
}

TEST(ZipVoiceTts, OnlyBritishEnglishTakesTheBritishG2p) {
    // Case, outer blanks and the separator do not matter: a hyphen, a space and an underscore all
    // lead to "en_gb". Other languages, German and French among them, fall back to "en_us".
    for (const auto& [language, dialect] : {std::pair{"EN-GB ", "en_gb"}, {" en gb", "en_gb"}, {"en_gb", "en_gb"},
                                            {"en_us", "en_us"}, {"de", "en_us"}, {"fr", "en_us"}}) {
        EXPECT_EQ(resolve_zipvoice_language(language), dialect) << language;
    }
    ZipVoiceTTSOptions options = small_options();
    options.language = "en-GB";
    EXPECT_EQ(ZipVoiceTTS(options).g2p_dialect(), "en_gb");
    options.language = "de";
    EXPECT_EQ(ZipVoiceTTS(options).g2p_dialect(), "en_us");
}

TEST(ZipVoiceTts, NothingToSayGivesNoSamples) {
    ZipVoiceTTSOptions options = small_options();
    // Normalising and a volume other than 1 are switched on so that the empty results below are
    // obtained with those settings too.
    options.normalize_audio = true;
    options.output_volume = 2.0f;
    ZipVoiceTTS engine(options);
    EXPECT_TRUE(engine.synthesize("").empty());
    EXPECT_TRUE(engine.synthesize(" \t\n").empty());
    EXPECT_TRUE(engine.synthesize_from_ipa("\xE4\xB8\xAD\xE6\x96\x87").empty());  // no token for either
    // The same engine still speaks afterwards, so the empty results come from the input and not
    // from a broken setup.
    EXPECT_FALSE(engine.synthesize_from_ipa("hɛloʊ").empty());

    // A text encoder that gives no frames beyond the prompt's.
    options.files.set_path("zipvoice/text_encoder.ort", kVariants / "text_encoder_prompt_only.ort");
    EXPECT_TRUE(ZipVoiceTTS(options).synthesize("Hello.").empty());
}

TEST(ZipVoiceTts, TokenFilesInEveryForm) {
    ZipVoiceTTSOptions options = small_options();
    // The four characters give four ids, one each, with the blank counted as a token at index 2.
    const std::vector<int64_t> plain = ZipVoiceTTS(options).ipa_to_tokens("ba d");
    options.files.set_path("zipvoice/tokens.txt", kVariants / "tokens_crlf.txt");
    EXPECT_EQ(ZipVoiceTTS(options).ipa_to_tokens("ba d"), plain);
    // A line without a tab and an empty id are skipped; the last "a" wins.
    options.files.set_path("zipvoice/tokens.txt", kVariants / "tokens_mixed.txt");
    // Index 1 is the "a", the only id that differs from the plain file.
    EXPECT_EQ(ZipVoiceTTS(options).ipa_to_tokens("ba d"), (std::vector<int64_t>{plain[0], 77, plain[2], plain[3]}));

    // Three lines in bytes: a blank as the token with id 3, an empty token with id 4 before a
    // carriage return, and "q" with " 9x". The last shows that blanks before the number are
    // skipped and that text after its digits is ignored.
    const std::vector<uint8_t> bytes{' ', '\t', '3', '\n', '\t', '4', '\r', '\n', 'q', '\t', ' ', '9', 'x', '\n'};
    const auto tokens = parse_zipvoice_tokens(bytes);
    EXPECT_EQ(tokens.at(" "), 3);
    EXPECT_EQ(tokens.at(""), 4);
    EXPECT_EQ(tokens.at("q"), 9);

    const std::string too_big = "a\t1\nb\t3000000000\n";
    try {
        parse_zipvoice_tokens(std::vector<uint8_t>(too_big.begin(), too_big.end()));
        FAIL() << "an id past 32 bits was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ZipVoiceTTS: tokens.txt line 2: the id \"3000000000\" is not a 32-bit whole number");
    }
}

TEST(ZipVoiceTts, EveryRefusalNamesItsCause) {
    // Taken from the shared helper, so the expected text follows its wording.
    const std::string onnx = ort_only_message("ZipVoice model file");
    struct Case {
        const char* what;
        std::function<void(ZipVoiceTTSOptions&)> change;
        std::string message;  // what the error begins with
    };
    // Each entry spoils one option of a working set and gives the start of the message it must
    // cause.
    const std::vector<Case> cases = {
        {"no tab", [](auto& o) { o.files.set_path("zipvoice/tokens.txt", kVariants / "tokens_no_tab.txt"); },
         "ZipVoiceTTS: empty or invalid tokens.txt"},
        {"bad id", [](auto& o) { o.files.set_path("zipvoice/tokens.txt", kVariants / "tokens_bad_id.txt"); },
         "ZipVoiceTTS: tokens.txt line 1: the id \"nine\" is not a 32-bit whole number"},
        {"feat_dim 80", [](auto& o) { o.files.set_path("zipvoice/model.json", kVariants / "model_80.json"); },
         "ZipVoiceTTS: unsupported feat_dim (expected 100)"},
        {"bad json", [](auto& o) { o.files.set_path("zipvoice/model.json", kVariants / "model_bad.json"); },
         "[json.exception.parse_error"},
        {"signature", [](auto& o) { o.files.set_path("zipvoice/text_encoder.ort", kModel / "vocoder.ort"); },
         "ZipVoiceTTS: unexpected ONNX input signature"},
        {"unknown voice",
         [](auto& o) {
             o.voice = "nobody";
             // A usable clip is supplied as well: an unknown id must be refused, not quietly
             // replaced by the clone.
             o.clone_audio = clip(24000);
         },
         "ZipVoiceTTS: unknown built-in voice 'nobody'"},
        {"no voice", [](auto& o) { o.voice = ""; },
         "ZipVoiceTTS: no reference voice supplied (set a built-in voice id or clone PCM)"},
        {"clone rate",
         [](auto& o) {
             o.voice = "";
             o.clone_audio = clip(24000);
             // The clip is present but its rate is zero, so the refusal concerns the rate and not
             // a missing voice.
             o.clone_sample_rate = 0;
         },
         "ZipVoiceTTS: clone_sample_rate must be positive"},
        {"missing tokens", [](auto& o) { o.files.set_path("zipvoice/tokens.txt", kRoot / "none.txt"); },
         "ZipVoiceTTS: missing asset " + (kRoot / "none.txt").string()},
        {"tokens folder", [](auto& o) { o.files.set_path("zipvoice/tokens.txt", kRoot); },
         "ZipVoiceTTS: missing asset " + kRoot.string()},
        {"missing graph", [](auto& o) { o.files.set_path("zipvoice/vocoder.ort", kRoot / "none.ort"); },
         "ZipVoiceTTS: missing model file " + (kRoot / "none.ort").string()},
        {"onnx graph", [](auto& o) { o.files.set_path("zipvoice/vocoder.ort", kModel / "vocoder.onnx"); },
         onnx + " Got: " + (kModel / "vocoder.onnx").string()},
        {"bytes", [](auto& o) { o.files.add("zipvoice/fm_decoder.ort", "not an ORT model", 16); },
         ort_only_message("ZipVoice model supplied as zipvoice/fm_decoder.ort") +
             " The supplied bytes are not an ORT model."},
    };
    for (const Case& c : cases) {
        ZipVoiceTTSOptions options = small_options();
        c.change(options);
        // Construction alone must fail; no text is synthesized.
        const std::string error = error_of([&] { ZipVoiceTTS engine(options); });
        // Only the beginning is compared, because a message may go on with details, as the JSON
        // parser's does.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.what << ": " << error;
    }
    // model.json without the member as an object, or with a float, loads.
    for (const char* file : {"model_not_object.json", "model_float.json"}) {
        ZipVoiceTTSOptions options = small_options();
        options.files.set_path("zipvoice/model.json", kVariants / file);
        // "no error" is what the helper reports when nothing was thrown.
        EXPECT_EQ(error_of([&] { ZipVoiceTTS engine(options); }), "no error") << file;
    }
}

TEST(ZipVoiceTts, GraphOutputsAreCheckedBeforeTheyAreRead) {
    for (const auto& [key, file, message] :
         {std::tuple{"zipvoice/text_encoder.ort", "text_encoder_rank2.ort", "ZipVoiceTTS: text_condition rank != 3"},
          {"zipvoice/text_encoder.ort", "text_encoder_dim80.ort", "ZipVoiceTTS: text_condition must be [1, T, 100]"},
          {"zipvoice/fm_decoder.ort", "fm_decoder_short.ort", "ZipVoiceTTS: fm_decoder returned too few values"}}) {
        ZipVoiceTTSOptions options = small_options();
        options.files.set_path(key, kVariants / file);
        // The constructor accepts these graphs: their faults lie in what they return, which shows
        // only when they run.
        ZipVoiceTTS engine(options);
        EXPECT_EQ(error_of([&] { engine.synthesize("Hello."); }), message) << file;
        // The engine must still take settings after the failed call.
        engine.set_speed(2.0);
        EXPECT_EQ(engine.speed(), 2.0);
    }
}

TEST(ZipVoiceTts, ModelsHandedOverInMemory) {
    ZipVoiceTTSOptions options = small_options();
    const std::vector<float> from_files = ZipVoiceTTS(options).synthesize("Hello.");
    std::vector<std::string> bytes;
    // All files are read before a pointer is taken in the next loop. Growing the vector can move
    // its strings, and a short string's bytes would move with it.
    for (const char* key : kKeys) bytes.push_back(read_file(kModel / std::filesystem::path(key).filename()));
    options.files.entries.clear();
    // The strings stay alive to the end of the test, past each engine built from these entries.
    for (size_t i = 0; i < bytes.size(); ++i) options.files.add(kKeys[i], bytes[i].data(), bytes[i].size());
    // No file under the root: every asset comes from memory.
    options.g2p.g2p_root = kFixtures / "g2p";
    EXPECT_EQ(ZipVoiceTTS(options).synthesize("Hello."), from_files);

    // Without model.json, anywhere, the features stay 100.
    options.files.entries.erase("zipvoice/model.json");
    EXPECT_EQ(ZipVoiceTTS(options).synthesize("Hello."), from_files);
}

TEST(ZipVoiceTts, ChunksCutAtTheLastSpace) {
    // One token more than the budget and no space token among them, so the cut falls at the full
    // 400 and leaves 1.
    std::vector<int64_t> ids(401, 5);
    auto chunks = split_zipvoice_tokens(ids, 400, 1);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 400u);
    EXPECT_EQ(chunks[1].size(), 1u);

    // The space at index 300 is the last one within reach: 300 tokens go before it, it is dropped,
    // and 100 follow, which adds up to 401.
    ids[300] = 1;
    chunks = split_zipvoice_tokens(ids, 400, 1);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 300u);
    EXPECT_EQ(chunks[1].size(), 100u);
    EXPECT_EQ(std::count(chunks[1].begin(), chunks[1].end(), 1), 0);

    // With -1 as the space id, the 1 at index 300 is an ordinary token and the cut falls at 400
    // again.
    EXPECT_EQ(split_zipvoice_tokens(ids, 400, -1)[0].size(), 400u);  // no space token
    EXPECT_EQ(split_zipvoice_tokens(std::vector<int64_t>(400, 5), 400, 1).size(), 1u);
    EXPECT_TRUE(split_zipvoice_tokens({}, 400, 1).empty());
    // A budget of 1: a chunk a token, the spaces dropped.
    EXPECT_EQ(split_zipvoice_tokens({7, 1, 8, 1, 1, 9}, 1, 1),
              (std::vector<std::vector<int64_t>>{{7}, {8}, {9}}));
    // A budget of 0 acts like 1; taken literally, it would never get past the first token.
    EXPECT_EQ(split_zipvoice_tokens({7, 8}, 0, 1), (std::vector<std::vector<int64_t>>{{7}, {8}}));
}

TEST(ZipVoiceTts, BudgetFollowsThePromptsRate) {
    // Without prompt tokens or prompt frames there is no speaking rate to derive, so the fixed
    // budget of 400 applies.
    EXPECT_EQ(zipvoice_chunk_budget(375, 0, 1.0), 400u);
    EXPECT_EQ(zipvoice_chunk_budget(0, 40, 1.0), 400u);
    // 375 frames are 4 s; 40 tokens at speed 1 are 0.1 s each: 21 s hold 210.
    EXPECT_EQ(zipvoice_chunk_budget(375, 40, 1.0), 210u);
    // Twice the speed halves the time per token to 0.05 s, so 21 s hold 420. The fallback of 400
    // is therefore no upper limit.
    EXPECT_EQ(zipvoice_chunk_budget(375, 40, 2.0), 420u);
    // A prompt of 25 s or more leaves one token a chunk.
    EXPECT_EQ(zipvoice_chunk_budget(2344, 40, 1.0), 1u);
    // 4000 frames are about 42.7 s, so the time left is negative. The result must still be 1 and
    // not a wrapped unsigned number.
    EXPECT_EQ(zipvoice_chunk_budget(4000, 40, 1.0), 1u);
}

TEST(ZipVoiceTts, FlowTimesBendTowardTheStart) {
    // Four steps need five times, both ends included. With a shift of 0.5 the even time 0.25
    // becomes 0.5 * 0.25 / (1 - 0.5 * 0.25) = 0.125 / 0.875, about 0.143, so the early steps are
    // shorter.
    const std::vector<float> times = flow_time_steps(4, 0.5f);
    ASSERT_EQ(times.size(), 5u);
    EXPECT_EQ(times.front(), 0.0f);
    EXPECT_EQ(times.back(), 1.0f);
    EXPECT_FLOAT_EQ(times[1], 0.125f / 0.875f);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // A shift of 1 leaves the times evenly spaced.
    EXPECT_EQ(flow_time_steps(2, 1.0f), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

}  // namespace
}  // namespace ostrevane_tts
