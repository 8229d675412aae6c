/*
 * Checks the engine from its configuration up to a constructed object: reading model.json,
 * building from a folder or from memory, and the speed, duration and temperature settings. Most
 * tests start from small_quavel_options(), change one thing and compare the exact error text that
 * error_of returns, or "no error" if nothing was thrown. The order in which construction checks
 * its inputs is thus part of what is tested, since it decides which message comes out. One test
 * changes the working directory, which the whole process shares.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-model-config.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts-impl.h"
#include "core/ostrevane-tts/src/quavel-tts/tests/quavel_fixture.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using testing::broken_file;
using testing::error_of;
using testing::quavel_file;
using testing::quavel_root;
using testing::small_quavel_options;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

QuavelModelConfig config_of(const std::string& json) {
    return read_quavel_model_config(std::vector<uint8_t>(json.begin(), json.end()));
}

// Missing keys, null values and a root that is not an object all fall back to the defaults.
// Fractions are cut and not rounded, so 6.9 layers become 6, and true counts as 1 for the layer
// count and the temperature.
TEST(QuavelModelConfig, ReadsDefaultsAndValueTypes) {
    const QuavelModelConfig defaults = config_of("{}");
    EXPECT_EQ(defaults.hidden_size, 512);
    EXPECT_EQ(defaults.num_hidden_layers, 6);
    EXPECT_DOUBLE_EQ(defaults.frame_rate, 12.5);
    EXPECT_FLOAT_EQ(defaults.temperature, 0.3f);
    EXPECT_EQ(defaults.short_text_max_words, 4);
    EXPECT_EQ(config_of("[1, 2]").hidden_size, 512);
    EXPECT_EQ(config_of(R"({"hidden_size": null})").hidden_size, 512);
    EXPECT_EQ(config_of(R"({"num_hidden_layers": 6.9})").num_hidden_layers, 6);
    EXPECT_EQ(config_of(R"({"num_hidden_layers": true})").num_hidden_layers, 1);
    EXPECT_FLOAT_EQ(config_of(R"({"temperature": true, "frame_rate": 25})").temperature, 1.0f);
    EXPECT_DOUBLE_EQ(config_of(R"({"frame_rate": 25})").frame_rate, 25.0);
}

TEST(QuavelModelConfig, RefusesBadValues) {
    const std::string rate = "QuavelTTS: model.json describes a sample rate or frame size this build does not support";
    const std::string range = "QuavelTTS: model.json value out of range: ";
    // A head_dim of 4294967296 is 2^32, which would become 0 if narrowed to 32 bits before the
    // check. A stride of 0 must be reported as out of range, so it may not reach the remainder of
    // the multiple check. 1e300 is finite as a double but far beyond the largest float, near
    // 3.4e38. Unlike temperature, frame_rate does not accept a boolean.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"frame_rate": true})", "[json.exception.type_error.302] type must be number, but is boolean"},
        {R"({"hidden_size": "8"})", "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"sample_rate": 22050})", rate},
        {R"({"frame_size": 960})", rate},
        {R"({"mimi_latent_stride": 7})", "QuavelTTS: frame_size must be a multiple of mimi_latent_stride"},
        {R"({"mimi_latent_stride": 0})", range + "mimi_latent_stride"},
        {R"({"hidden_size": 0})", range + "hidden_size"},
        {R"({"head_dim": 4294967296})", range + "head_dim"},
        {R"({"frames_after_eos": -1})", range + "frames_after_eos"},
        {R"({"frame_rate": 0})", range + "frame_rate"},
        {R"({"frame_rate": 1e300})", range + "frame_rate"},
        {R"({"temperature": 1e300})", range + "temperature"},
        // The two checks of the format come before the range check.
        {R"({"hidden_size": 0, "sample_rate": 1})", rate},
    };
    for (const auto& [json, message] : cases) EXPECT_EQ(error_of([&] { config_of(json); }), message) << json;
    // Only part of the message is compared, as the rest is the JSON library's own wording.
    EXPECT_NE(error_of([] { config_of("{,}"); }).find("parse_error"), std::string::npos);
}

TEST(QuavelTTS, ConstructsOverTheGeneratedFolder) {
    QuavelTTS engine(small_quavel_options());
    const QuavelTTS::Impl& impl = engine.impl();
    EXPECT_EQ(impl.config.hidden_size, 8);
    EXPECT_EQ(impl.voice_frames, 3);
    // Three frames of eight values each, stored flat.
    EXPECT_EQ(impl.voice_latents.size(), 3u * 8u);
    // The embeddings and the two caches, as the graph test passes them.
    EXPECT_EQ(impl.input_names[kQuavelBackbone].size(), 3u);
    EXPECT_EQ(impl.output_names[kQuavelMimiTransformer].size(), 4u);
    EXPECT_FLOAT_EQ(impl.temperature, 0.3f);
    EXPECT_FLOAT_EQ(engine.duration_delta(), 0.0f);
    EXPECT_EQ(impl.count_tokens("Hello world."), 13);
}

// Speeds 0.5 and 0.25 give the same delta of 1.5, so slowing down has an upper bound.
TEST(QuavelTTS, SettingsAndTheirChecks) {
    EXPECT_FLOAT_EQ(duration_delta_for_speed(1.0), 0.0f);
    EXPECT_FLOAT_EQ(duration_delta_for_speed(2.0), -1.25f);
    EXPECT_FLOAT_EQ(duration_delta_for_speed(0.5), 1.5f);
    EXPECT_FLOAT_EQ(duration_delta_for_speed(0.25), 1.5f);

    QuavelTTS engine(small_quavel_options());
    // Sets values that differ from the defaults first, so the loop below can tell an unchanged
    // setting from one that was reset.
    engine.set_speed(2.0);
    EXPECT_FLOAT_EQ(engine.duration_delta(), -1.25f);
    const double inf = std::numeric_limits<double>::infinity();
    // A refused speed must leave both the speed and the delta derived from it as they were, so the
    // setter has to check before it stores anything.
    for (double speed : {0.0, -1.0, std::nan(""), inf}) {
        EXPECT_EQ(error_of([&] { engine.set_speed(speed); }), "QuavelTTS: speed must be a positive finite number");
        EXPECT_DOUBLE_EQ(engine.speed(), 2.0);
        EXPECT_FLOAT_EQ(engine.duration_delta(), -1.25f);
    }
    EXPECT_EQ(error_of([&] { engine.set_duration_delta(std::nanf("")); }), "QuavelTTS: duration_delta must be finite");
    // Zero is the lowest temperature allowed; the refusals below must leave it in place.
    engine.set_temperature(0.0f);
    EXPECT_FLOAT_EQ(engine.impl().temperature, 0.0f);
    for (float t : {-0.1f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        EXPECT_EQ(error_of([&] { engine.set_temperature(t); }),
                  "QuavelTTS: temperature must be a non-negative finite number");
    }
    EXPECT_FLOAT_EQ(engine.impl().temperature, 0.0f);
}

// An explicit duration_delta wins over the one derived from speed: speed 2.0 alone would give
// -1.25, but the engine reports 0.25.
TEST(QuavelTTS, ConstructionTakesTheSettingsWithTheSettersChecks) {
    QuavelTTSOptions options = small_quavel_options();
    options.speed = 2.0;
    options.temperature = 0.7f;
    options.duration_delta = 0.25f;
    QuavelTTS engine(options);
    EXPECT_FLOAT_EQ(engine.duration_delta(), 0.25f);
    EXPECT_FLOAT_EQ(engine.impl().temperature, 0.7f);

    options = small_quavel_options();
    // In the options a NaN temperature means that none was given, and the 0.3 of the configuration
    // applies. The setter, by contrast, refuses NaN.
    options.temperature = std::nanf("");
    EXPECT_FLOAT_EQ(QuavelTTS(options).impl().temperature, 0.3f);

    const float inf = std::numeric_limits<float>::infinity();
    // NaN is refused here for duration_delta, so unlike temperature it cannot stand for a value
    // left out.
    const std::vector<std::pair<std::function<void(QuavelTTSOptions&)>, std::string>> refusals = {
        {[](QuavelTTSOptions& o) { o.speed = 0.0; }, "QuavelTTS: speed must be a positive finite number"},
        {[](QuavelTTSOptions& o) { o.speed = std::nan(""); }, "QuavelTTS: speed must be a positive finite number"},
        {[&](QuavelTTSOptions& o) { o.duration_delta = inf; }, "QuavelTTS: duration_delta must be finite"},
        {[](QuavelTTSOptions& o) { o.duration_delta = std::nanf(""); }, "QuavelTTS: duration_delta must be finite"},
        {[&](QuavelTTSOptions& o) { o.temperature = inf; },
         "QuavelTTS: temperature must be a non-negative finite number"},
    };
    for (const auto& [change, message] : refusals) {
        // Fresh options for each row, so that one bad value does not carry over and hide the next
        // message.
        QuavelTTSOptions o = small_quavel_options();
        change(o);
        EXPECT_EQ(error_of([&] { QuavelTTS engine(o); }), message);
    }
}

// Replaces one asset at a time through the file map while the others still come from the good
// folder, so each message can be traced to a single broken file.
TEST(QuavelTTS, RefusesBrokenModelFolders) {
    TempDir dir;
    const std::string signature = "QuavelTTS: unexpected ONNX signature; the graphs do not match model.json";
    const std::string unigram =
        "QuavelTTS: tokenizer.bin must be a Unigram vocabulary with scores (regenerate it with "
        "scripts/convert_tokenizer.py)";
    const std::string small_json = read_file(quavel_file("model.json"));
    // The values pass the configuration checks on their own, but they do not describe the graphs
    // in the folder. The mismatch is found only when the graph signatures are compared.
    write_file(dir / "layers.json", R"({"sample_rate": 24000, "num_hidden_layers": 2, "hidden_size": 8})");
    write_file(dir / "stride.json", R"({"mimi_latent_stride": 7})");
    write_file(dir / "type.json", R"({"latent_dim": [4]})");
    // A real ONNX model, offered below under the key of an .ort file. The refusal must name the
    // conversion script and the path.
    write_file(dir / "backbone.onnx", read_file(quavel_file("backbone.onnx")));

    struct Case {
        std::string key;
        std::filesystem::path path;
        std::string message;
    };
    // The none.json and none.ort paths are never written, so they stand for missing files.
    const std::vector<Case> cases = {
        {"quavel/model.json", dir / "layers.json", signature},
        {"quavel/model.json", dir / "stride.json", "QuavelTTS: frame_size must be a multiple of mimi_latent_stride"},
        {"quavel/model.json", dir / "type.json", "[json.exception.type_error.302] type must be number, but is array"},
        {"quavel/model.json", dir / "none.json", "QuavelTTS: missing model.json " + (dir / "none.json").string()},
        {"quavel/tokenizer.bin", broken_file("tokenizer_bpe.bin"), unigram},
        {"quavel/tokenizer.bin", broken_file("tokenizer_no_header.bin"), unigram},
        {"quavel/backbone.ort", broken_file("backbone_wide.ort"), signature},
        {"quavel/backbone.ort", dir / "backbone.onnx",
         "Quavel model file: Ostrevane loads ORT-format models only. Convert it with "
         "scripts/convert-models-to-ort.py. Got: " + (dir / "backbone.onnx").string()},
        {"quavel/flow_head.ort", dir / "none.ort", "QuavelTTS: missing model file " + (dir / "none.ort").string()},
    };
    for (const Case& c : cases) {
        QuavelTTSOptions options = small_quavel_options();
        options.files.set_path(c.key, c.path);
        EXPECT_EQ(error_of([&] { QuavelTTS engine(options); }), c.message) << c.key << " " << c.path;
    }

    QuavelTTSOptions options = small_quavel_options();
    // The temporary folder has no quavel subfolder, so several assets are missing at once. The
    // message shows that model.json is looked for first.
    options.g2p.g2p_root = dir.path();
    EXPECT_EQ(error_of([&] { QuavelTTS engine(options); }),
              "QuavelTTS: missing model.json " + (dir / "quavel/model.json").string());
}

// Bytes supplied in memory get the same format check as files, but the message names the key
// because there is no path to show.
TEST(QuavelTTS, GraphsInMemoryMustBeOrtFormat) {
    const std::string onnx = read_file(quavel_file("embed_latent.onnx"));
    QuavelTTSOptions options = small_quavel_options();
    options.files.add("quavel/embed_latent.ort", onnx.data(), onnx.size());
    EXPECT_EQ(error_of([&] { QuavelTTS engine(options); }),
              "Quavel model supplied as quavel/embed_latent.ort: Ostrevane loads ORT-format models only. Convert it "
              "with scripts/convert-models-to-ort.py. The supplied bytes are not an ORT model.");

    // Every asset from memory: no path is looked at.
    std::vector<std::string> buffers;
    options = small_quavel_options();
    // A root that does not exist makes any fall back to the disk fail, so success shows that the
    // supplied bytes were enough.
    options.g2p.g2p_root = "/nonexistent";
    for (const char* name : {"model.json", "tokenizer.bin", "embed_prompt.ort", "embed_latent.ort", "backbone.ort",
                             "flow_head.ort", "mimi_transformer.ort", "mimi_seanet.ort", "voices/mira.safetensors"}) {
        buffers.push_back(read_file(quavel_file(name)));
    }
    buffers.reserve(buffers.size());
    // Matched by index with the file names above, so the two lists must keep the same order. The
    // voice file goes under quavel/voice and not under its own name.
    const char* keys[] = {"quavel/model.json", "quavel/tokenizer.bin", "quavel/embed_prompt.ort",
                          "quavel/embed_latent.ort", "quavel/backbone.ort", "quavel/flow_head.ort",
                          "quavel/mimi_transformer.ort", "quavel/mimi_seanet.ort", "quavel/voice"};
    // The pointers are taken only once buffers is complete, since a later push_back could move the
    // strings and leave earlier pointers dangling.
    for (size_t i = 0; i < buffers.size(); ++i) options.files.add(keys[i], buffers[i].data(), buffers[i].size());
    QuavelTTS engine(options);
    // The mira voice has 5 frames and the default voice 3, so this tells which one was loaded.
    EXPECT_EQ(engine.impl().voice_frames, 5);
}

// With an empty root the quavel folder is looked up relative to the working directory. The
// directory is restored before the check, and error_of turns an exception into text, so a failed
// construction does not leave later tests in the wrong place.
TEST(QuavelTTS, ReadsTheFolderUnderTheWorkingDirectoryWhenNoRootIsGiven) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(quavel_root());
    QuavelTTSOptions options = small_quavel_options();
    options.g2p.g2p_root.clear();
    std::string error = error_of([&] { QuavelTTS engine(options); });
    std::filesystem::current_path(before);
    EXPECT_EQ(error, "no error");
}

}  // namespace
}  // namespace ostrevane_tts
