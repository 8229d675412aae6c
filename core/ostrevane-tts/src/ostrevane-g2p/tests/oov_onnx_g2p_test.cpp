/*
 * Checks a model wrapper that turns a word into phoneme tokens, one run per token until <eos> or a
 * length limit, and the JSON config it is built from. The config tests change one field of a good
 * config and look at the resulting error text. The OovModel tests run small fixture models, mostly
 * one that copies its input, so the expected output is the word itself. The config comes from
 * onnx-config.json beside the model, or already parsed together with the model's bytes.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/oov-onnx-g2p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/tests/g2p_fixtures.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using testing::copy_model_fixture;
using testing::stand_in_model;

// Reads the file anew on each call, so a test can alter its copy freely.
json good_config() { return read_json_file(copy_model_fixture().parent_path() / "onnx-config.json"); }

// Success comes back as the text "no error", so both outcomes can be compared as strings. "cfg" is
// the source name expected in the messages.
std::string error_of(const json& config) {
    try {
        parse_oov_onnx_config(config, "cfg");
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class OovModel : public ::testing::Test {
protected:
    // A session needs its environment for as long as it lives. The models are locals of the test
    // bodies, so they are gone before this member is destroyed.
    Ort::Env env_ = ort_make_env(ORT_LOGGING_LEVEL_WARNING, "oov-test");
    std::string spelled(OovOnnxG2p& model, std::string_view word) {
        std::string out;
        for (const std::string& token : model.predict(word)) out += token;
        return out;
    }
};

TEST(OovConfig, ReadsTheFixtureConfig) {
    const OovOnnxConfig config = parse_oov_onnx_config(good_config(), "cfg");
    EXPECT_EQ(config.max_seq_len, 32);
    EXPECT_EQ(config.max_phoneme_len, 32);
    EXPECT_EQ(config.bos_id, 1);
    EXPECT_EQ(config.eos_id, 2);
    // The reverse of phoneme_vocab, indexed by id.
    EXPECT_EQ(config.id_to_phoneme.size(), 30u);
    EXPECT_EQ(config.id_to_phoneme[3], "a");
}

TEST(OovConfig, HeaderChecks) {
    json c = good_config();
    // A fraction does no harm: 1.5 passes, while 2 is an unsupported version and the string "1" is
    // a type error.
    c["config_schema_version"] = 1.5;
    EXPECT_EQ(error_of(c), "no error");
    c["config_schema_version"] = 2;
    EXPECT_EQ(error_of(c), "unsupported config_schema_version in cfg");
    c["config_schema_version"] = "1";
    EXPECT_NE(error_of(c).find("type must be number, but is string"), std::string::npos);
    c = good_config();
    c.erase("config_schema_version");
    EXPECT_EQ(error_of(c), "unsupported config_schema_version in cfg");
    // A top-level array has no keys and is reported like a config without a version.
    EXPECT_EQ(error_of(json::array()), "unsupported config_schema_version in cfg");
    c = good_config();
    // The trailing space is enough to fail: the kind is compared exactly.
    c["model_kind"] = "oov ";
    EXPECT_EQ(error_of(c), "model_kind mismatch in cfg");
    c.erase("model_kind");
    EXPECT_EQ(error_of(c), "model_kind mismatch in cfg");
}

TEST(OovConfig, SectionsTokensAndTypes) {
    json c = good_config();
    c.erase("oov_index");
    EXPECT_NE(error_of(c), "no error");
    c = good_config();
    // An array in place of the section reads as a section without the key, not as a type error.
    c["oov_index"] = json::array();
    EXPECT_EQ(error_of(c), "oov_index missing max_phoneme_len");
    c = good_config();
    c["train_config"] = "x";
    EXPECT_NE(error_of(c).find("cannot use at() with string"), std::string::npos);
    c = good_config();
    c["train_config"].erase("max_seq_len");
    EXPECT_NE(error_of(c).find("key 'max_seq_len' not found"), std::string::npos);
    c = good_config();
    c["char_vocab"] = "abc";
    EXPECT_NE(error_of(c).find("cannot use key() for non-object iterators"), std::string::npos);
    c = good_config();
    c["phoneme_vocab"]["x"] = "7";
    EXPECT_NE(error_of(c).find("type must be number, but is string"), std::string::npos);
    c = good_config();
    // The special tokens are looked up while parsing, so a vocabulary without <eos> fails at load
    // and not during decoding.
    c["phoneme_vocab"].erase("<eos>");
    EXPECT_EQ(error_of(c), "invalid unordered_map<K, T> key");
    c = good_config();
    c["char_vocab"]["b"] = 3.9;  // truncated toward zero
    EXPECT_EQ(parse_oov_onnx_config(c, "cfg").char_vocab.at("b"), 3);
}

TEST(OovConfig, CraftedSizesAreRefusedAtLoad) {
    json c = good_config();
    c["phoneme_vocab"]["huge"] = 1099511627776;  // would size id_to_phoneme to terabytes
    EXPECT_NE(error_of(c).find("phoneme_vocab id 1099511627776 of \"huge\""), std::string::npos) << error_of(c);
    EXPECT_NE(error_of(c).find("in cfg"), std::string::npos);
    c = good_config();
    // Converting a floating-point value beyond the integer range is undefined in C++, so the range
    // has to be checked before the conversion.
    c["char_vocab"]["x"] = 1e300;
    EXPECT_NE(error_of(c).find("char_vocab id"), std::string::npos);
    c = good_config();
    // The table gets one entry more than the largest id: 1048575 gives 1048576 entries, even
    // though few ids are in use.
    c["phoneme_vocab"]["edge"] = 1048575;
    EXPECT_EQ(parse_oov_onnx_config(c, "cfg").id_to_phoneme.size(), 1048576u);

    // Zero, a negative value and 4097 are refused, as is a large number written in floating-point
    // form.
    for (const json& bad : {json(0), json(4097), json(1e12), json(-3)}) {
        c = good_config();
        c["train_config"]["max_seq_len"] = bad;
        EXPECT_NE(error_of(c).find("train_config.max_seq_len"), std::string::npos) << bad;
    }
    c = good_config();
    c["oov_index"]["max_phoneme_len"] = 100000000;
    EXPECT_NE(error_of(c).find("oov_index.max_phoneme_len 100000000"), std::string::npos);
    // Unlike max_seq_len, a negative value is not an error here but becomes 0, which means no
    // tokens at all.
    c["oov_index"]["max_phoneme_len"] = -5;
    EXPECT_EQ(parse_oov_onnx_config(c, "cfg").max_phoneme_len, 0);
}

TEST(OovConfig, FileBesideTheModel) {
    TempDir dir("oov-config");
    try {
        // Only the folder of this path matters: model.ort itself is never created in this test.
        read_oov_onnx_config(dir / "model.ort");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "onnx-config.json not found at " + (dir / "onnx-config.json").string());
    }
    write_file(dir / "onnx-config.json", good_config().dump() + " trailing text is not read");
    EXPECT_EQ(read_oov_onnx_config(dir / "model.ort").max_seq_len, 32);
    write_file(dir / "onnx-config.json", "{");
    EXPECT_THROW(read_oov_onnx_config(dir / "model.ort"), json::parse_error);
}

TEST(OovDecoderInputs, PaddedWithAMask) {
    // Two ids in four positions: the rest is filled with the pad id 0 and masked with 0, and
    // length keeps the unpadded count of 2. More ids than positions are an error, not cut off.
    const auto inputs = OovOnnxG2p::build_decoder_inputs({1, 5}, 4, 0);
    EXPECT_EQ(inputs.ids, (std::vector<int64_t>{1, 5, 0, 0}));
    EXPECT_EQ(inputs.mask, (std::vector<int64_t>{1, 1, 0, 0}));
    EXPECT_EQ(inputs.length, 2u);
    EXPECT_THROW(OovOnnxG2p::build_decoder_inputs({1, 2, 3}, 2, 0), std::runtime_error);
}

TEST_F(OovModel, CopyModelSpellsTheWord) {
    OovOnnxG2p model(env_, copy_model_fixture(), {}, "");
    // An empty word returns before the model is run, so the run count stays at 0.
    EXPECT_EQ(model.predict(""), std::vector<std::string>());
    EXPECT_EQ(model.runs(), 0u);
    EXPECT_EQ(model.predict("qux"), (std::vector<std::string>{"q", "u", "x"}));
    EXPECT_EQ(model.runs(), 4u);  // three letters and the <eos>
    EXPECT_EQ(spelled(model, "don't"), "don't");
    // "<unk>" for a character outside the vocabulary (it reads as <eos> here).
    EXPECT_EQ(model.encode_word("aé"), (std::vector<int64_t>{2, 1}));
    // The model copies the <eos> it reads for "é", so decoding ends there and "b" is never
    // written.
    EXPECT_EQ(spelled(model, "aéb"), "a");
    // Cut to the first 32 code points; the decoder stops at its 32 positions.
    EXPECT_EQ(spelled(model, std::string(40, 'z')), std::string(31, 'z'));
}

TEST_F(OovModel, WordsAfterWordsAndSideBySide) {
    OovOnnxG2p model(env_, copy_model_fixture(), {}, "");
    // A long word, then shorter ones: nothing of the earlier word stays in
    // the inputs of the next.
    EXPECT_EQ(spelled(model, "abcdefghij"), "abcdefghij");
    EXPECT_EQ(spelled(model, "xy"), "xy");
    EXPECT_EQ(spelled(model, "q"), "q");
    std::vector<std::thread> threads;
    // Several threads may count a mismatch at once, so the counter is atomic; it is checked after
    // they have all been joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Lengths run from 1 to 12 and letters from "a" to "h", so the threads mostly work
                // on different words at the same time. For t = 3 and i = 4 the word is eight times
                // "h". State shared between calls would mix them up.
                const std::string word(static_cast<size_t>(1 + (i + t) % 12), static_cast<char>('a' + t + i % 5));
                if (spelled(model, word) != word) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(OovModel, FromMemoryWithAParsedConfig) {
    // Declared before the model, so the bytes outlive it whether or not the session keeps its own
    // copy.
    const std::string bytes = read_file(copy_model_fixture());
    OovOnnxG2p model(env_, bytes.data(), bytes.size(), good_config(), {}, "");
    EXPECT_EQ(spelled(model, "abc"), "abc");
}

TEST_F(OovModel, ConfigLimitsSteerDecoding) {
    const std::string bytes = read_file(copy_model_fixture());
    json c = good_config();
    // With no room for a single token the model is not run, even for a word that is not empty.
    c["oov_index"]["max_phoneme_len"] = 0;
    OovOnnxG2p none(env_, bytes.data(), bytes.size(), c, {}, "");
    EXPECT_TRUE(none.predict("abc").empty());
    EXPECT_EQ(none.runs(), 0u);
    c = good_config();
    // A vocabulary without <unk> still loads, and the empty word still works. Any other word needs
    // the fallback id, so even "a", which is in the vocabulary, throws.
    c["char_vocab"].erase("<unk>");
    OovOnnxG2p no_unk(env_, bytes.data(), bytes.size(), c, {}, "");
    EXPECT_TRUE(no_unk.predict("").empty());
    EXPECT_THROW(no_unk.predict("a"), std::out_of_range);
}

TEST_F(OovModel, EosFirstGivesNothing) {
    OovOnnxG2p model(env_, stand_in_model("g2p_oov_eos_first"), {}, "");
    EXPECT_TRUE(model.predict("hello").empty());
    // One run is needed to learn that the first token is <eos>.
    EXPECT_EQ(model.runs(), 1u);
}

TEST_F(OovModel, LogitsOfTheWrongTypeOrTooFewPositionsAreRefused) {
    // The model loads; the type of its output is checked when a word is predicted.
    OovOnnxG2p doubles(env_, stand_in_model("g2p_oov_double_logits"), {}, "");
    EXPECT_THROW(doubles.predict("ab"), std::runtime_error);
    // The first step reads position 0, which this model has. The second step needs position 1 and
    // must be refused rather than read past the end of the logits.
    OovOnnxG2p short_logits(env_, stand_in_model("g2p_oov_one_position"), {}, "");
    try {
        short_logits.predict("ab");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("position 1 is needed"), std::string::npos) << e.what();
    }
}

TEST_F(OovModel, OnlyOrtModelsLoad) {
    TempDir dir("oov-onnx");
    fs::copy_file(testing::onnx_fixture_dir() / "g2p_oov_copy.onnx", dir / "model.onnx");
    // A valid config lies beside the model, so the exception can come only from the .onnx file
    // itself.
    write_file(dir / "onnx-config.json", good_config().dump());
    EXPECT_THROW(OovOnnxG2p(env_, dir / "model.onnx", {}, ""), Ort::Exception);
}

}  // namespace
}  // namespace ostrevane_tts
