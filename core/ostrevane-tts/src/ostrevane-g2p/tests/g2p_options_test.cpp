/*
 * Checks the option set that steers pronunciation and finds its assets. Text pairs go through
 * parse_options, which sets switches, the root folder, runtime providers and per-asset paths.
 * Reads then look up an asset key: a non-empty memory buffer comes first, then the entry's path,
 * and without an entry the key itself serves as the path, with relative paths resolved under the
 * root. The fixture tests use a temporary folder as root, so what a read returns shows which
 * source was chosen.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The order matters: the switch test walks this list and stops at log_profiling, so a new switch
// belongs before that key and a path key after it.
const char* const kAllKeys[] = {
    "g2p_root", "path_root", "model_root", "use_cuda", "ort_providers", "ort_provider", "coreml_cache_dir",
    "spanish_with_stress", "spanish_narrow_obstruents", "german_with_stress", "german_vocoder_stress",
    "french_with_stress", "french_liaison", "french_liaison_optional", "french_oov_rules",
    "french_expand_cardinal_digits", "dutch_with_stress", "dutch_vocoder_stress", "dutch_expand_cardinal_digits",
    "italian_with_stress", "italian_vocoder_stress", "italian_expand_cardinal_digits", "russian_with_stress",
    "russian_vocoder_stress", "korean_expand_cardinal_digits", "portuguese_with_stress",
    "portuguese_vocoder_stress", "portuguese_keep_syllable_dots", "portuguese_expand_cardinal_digits",
    "portuguese_apply_pt_pt_final_esh", "turkish_with_stress", "turkish_expand_cardinal_digits",
    "ukrainian_with_stress", "ukrainian_expand_cardinal_digits", "hindi_with_stress", "hindi_expand_cardinal_digits",
    "log_profiling", "english_dict_path", "german_dict_path", "french_dict_path", "french_csv_dir",
    "dutch_dict_path", "italian_dict_path", "russian_dict_path", "chinese_dict_path", "chinese_onnx_model_dir",
    "korean_dict_path", "vietnamese_dict_path", "japanese_dict_path", "japanese_onnx_model_dir",
    "arabic_dict_path", "arabic_onnx_model_dir", "hindi_dict_path", "portuguese_dict_path", "oov_onnx_override",
    "oov_onnx_config", "allow_builtin_g2p_data",
};

TEST(G2POptions, FiftySevenKeysMatchedExactly) {
    EXPECT_EQ(std::size(kAllKeys), 57u);
    for (const char* key : kAllKeys) EXPECT_TRUE(is_g2p_option_key(key)) << key;
    // This lookup is exact about case and spaces, while parse_options accepts "G2P_ROOT" and
    // "Use_Cuda". The two cannot stand in for each other.
    EXPECT_FALSE(is_g2p_option_key("G2P_ROOT"));
    EXPECT_FALSE(is_g2p_option_key("g2p_root "));
    EXPECT_FALSE(is_g2p_option_key("spanish_dict_path"));
}

TEST(G2POptions, DefaultsHaveOneSwitchOffAndTheManifestAsAssets) {
    const OstrevaneG2POptions options;
    // This is the one language switch that starts off, so an all-off pass cannot show that its key
    // works; the switch test turns it on separately.
    EXPECT_FALSE(options.portuguese_keep_syllable_dots);
    EXPECT_TRUE(options.german_with_stress && options.hindi_expand_cardinal_digits && options.spanish_narrow_obstruents);
    EXPECT_FALSE(options.use_cuda);
    EXPECT_FALSE(options.log_profiling);
    EXPECT_TRUE(options.g2p_root.empty());
    ASSERT_EQ(options.files.entries.size(), 39u);
    // Each default entry uses its own key as a path and has no buffer, which is why assets laid
    // out like the manifest are found under the root without any path option.
    for (const auto& [key, asset] : options.files.entries) {
        EXPECT_EQ(asset.path, fs::path(key));
        EXPECT_EQ(asset.data, nullptr);
    }
}

TEST(G2POptions, EverySwitchIsSetByItsKey) {
    OstrevaneG2POptions options;
    Pairs all_off;
    // Every key up to log_profiling that is not a root, runtime or diagnostic setting is a switch.
    const std::set<std::string> not_switches = {"g2p_root",      "path_root",    "model_root",       "use_cuda",
                                                "ort_providers", "ort_provider", "coreml_cache_dir", "log_profiling"};
    for (const char* key : kAllKeys) {
        if (std::string(key) == "log_profiling") break;
        if (!not_switches.count(key)) all_off.emplace_back(key, "FALSE");
    }
    // Guards the filter above: 36 keys come before log_profiling, and 7 of them are not switches,
    // leaving 29.
    ASSERT_EQ(all_off.size(), 29u);
    options.parse_options(all_off);
    EXPECT_FALSE(options.spanish_narrow_obstruents || options.french_liaison_optional || options.russian_vocoder_stress ||
                 options.portuguese_apply_pt_pt_final_esh || options.korean_expand_cardinal_digits);
    // Option names and boolean words are both accepted in any of these letter cases, and "1" works
    // as true.
    options.parse_options({{"Use_Cuda", "1"}, {"log_profiling", "True"}, {"portuguese_keep_syllable_dots", "1"}});
    EXPECT_TRUE(options.use_cuda && options.log_profiling && options.portuguese_keep_syllable_dots);
}

TEST(G2POptions, UnknownNameAnywhereChangesNothing) {
    OstrevaneG2POptions options;
    try {
        // The bad name comes last on purpose. All names are checked before the first value is
        // applied, so the two valid pairs ahead of it must leave no trace. The message quotes the
        // name as the caller spelled it.
        options.parse_options({{"g2p_root", "/models"}, {"german_with_stress", "0"}, {"Bogus_Key", "1"}});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown G2P option: 'Bogus_Key'");
    }
    EXPECT_TRUE(options.g2p_root.empty());
    EXPECT_TRUE(options.german_with_stress);
}

TEST(G2POptions, ValuesAndTheirErrors) {
    OstrevaneG2POptions options;
    // Outer spaces and tabs are trimmed, and the long provider name becomes "cpu". Repeated
    // providers are kept, so two entries remain. The last key accepts text that is no boolean, so
    // its value is not parsed as one.
    options.parse_options({{"G2P_ROOT", " \t/models/g2p \t"}, {"ort_providers", " CPUExecutionProvider , cpu "},
                           {"coreml_cache_dir", "\t/cache "}, {"allow_builtin_g2p_data", "not a bool"}});
    EXPECT_EQ(options.g2p_root, fs::path("/models/g2p"));
    EXPECT_EQ(options.ort_providers, (std::vector<std::string>{"cpu", "cpu"}));
    EXPECT_EQ(options.coreml_cache_dir, "/cache");
    // Both names write the same root, and the later pair wins. A blank provider value empties the
    // list set above instead of being ignored.
    options.parse_options({{"path_root", "/a"}, {"model_root", "/b"}, {"ort_provider", "  "}});
    EXPECT_EQ(options.g2p_root, fs::path("/b"));
    EXPECT_TRUE(options.ort_providers.empty());

    try {
        // Values, unlike names, are checked one at a time as they are applied. A bad value
        // therefore stops the call halfway, and callers cannot count on the old settings after a
        // failure.
        options.parse_options({{"german_with_stress", "0"}, {"use_cuda", "Yes"}});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid boolean string: 'Yes'");
    }
    EXPECT_FALSE(options.german_with_stress);  // the pair before stays applied
    // An empty item between commas is an error, though a wholly blank value is not. The type
    // differs too: std::invalid_argument is not a std::runtime_error, so a handler for the latter
    // would miss it.
    EXPECT_THROW(options.parse_options({{"ort_providers", "cpu,,cpu"}}), std::invalid_argument);
}

// GoogleTest builds a new fixture object for each test, so options changed in one do not reach the
// next. The folder member is constructed before SetUp takes its path as the root.
class G2PAssets : public ::testing::Test {
protected:
    TempDir dir_{"g2p-assets"};
    OstrevaneG2POptions options_;
    void SetUp() override { options_.g2p_root = dir_.path(); }
};

TEST_F(G2PAssets, RelativePathsResolveUnderTheRoot) {
    EXPECT_FALSE(options_.has_file("de/dict.tsv"));
    fs::create_directories(dir_ / "de");
    write_file(dir_ / "de" / "dict.tsv", "haus\thaʊs\n");
    EXPECT_TRUE(options_.has_file("de/dict.tsv"));
    EXPECT_EQ(options_.read_file_text("de/dict.tsv"), "haus\thaʊs\n");
    // Eleven bytes for ten characters, because ʊ takes two bytes in UTF-8.
    EXPECT_EQ(options_.read_file_bytes("de/dict.tsv").size(), 11u);
    // The path comes back as stored, without the root joined on; only the reading calls resolve
    // it.
    EXPECT_EQ(options_.file_path_for("de/dict.tsv"), fs::path("de/dict.tsv"));
    // A folder is not a file.
    fs::create_directories(dir_ / "fr");
    EXPECT_FALSE(options_.has_file("fr"));
}

TEST_F(G2PAssets, BlankPathOptionRemovesTheEntryAndTheKeyStillFallsBack) {
    fs::create_directories(dir_ / "de");
    write_file(dir_ / "de" / "dict.tsv", "x");
    // A blank value deletes the entry rather than storing an empty path. There is then no explicit
    // path, but lookup still tries the key under the root and finds the file written above.
    options_.parse_options({{"german_dict_path", " \t "}});
    EXPECT_EQ(options_.files.entries.count("de/dict.tsv"), 0u);
    EXPECT_FALSE(options_.explicit_file_path("de/dict.tsv"));
    EXPECT_TRUE(options_.has_file("de/dict.tsv"));
    EXPECT_EQ(options_.file_path_for("de/dict.tsv"), fs::path("de/dict.tsv"));
}

TEST_F(G2PAssets, AbsoluteAndRelativeOptionPaths) {
    TempDir elsewhere("g2p-elsewhere");
    write_file(elsewhere / "lex.tsv", "absolute");
    // Both folders hold a lex.tsv with different text, so the content read proves which one was
    // opened.
    write_file(dir_ / "lex.tsv", "relative");
    options_.parse_options({{"german_dict_path", (elsewhere / "lex.tsv").string()}});
    EXPECT_EQ(options_.read_file_text("de/dict.tsv"), "absolute");
    options_.parse_options({{"german_dict_path", "lex.tsv"}});
    EXPECT_EQ(options_.read_file_text("de/dict.tsv"), "relative");
    // The explicit path is also returned as given, not resolved.
    EXPECT_EQ(*options_.explicit_file_path("de/dict.tsv"), fs::path("lex.tsv"));
}

TEST_F(G2PAssets, BufferWinsOverPathUnlessEmpty) {
    // Static storage keeps the bytes alive until after the fixture and its options are destroyed.
    // The size 9 leaves out the terminating zero.
    static const char kBytes[] = "in memory";
    options_.files.add("de/dict.tsv", kBytes, 9);
    EXPECT_TRUE(options_.has_file("de/dict.tsv"));
    EXPECT_EQ(options_.read_file_text("de/dict.tsv"), "in memory");

    // Size 0 counts as no buffer: the path is used.
    options_.files.add("de/dict.tsv", kBytes, 0);
    // Nothing has been written under the root yet, so the fallback to a path finds no file.
    EXPECT_FALSE(options_.has_file("de/dict.tsv"));
    write_file(dir_ / "de.tsv", "from disk");
    options_.files.add("de/dict.tsv", kBytes, 0, "de.tsv");
    EXPECT_EQ(options_.read_file_text("de/dict.tsv"), "from disk");
    // A path option replaces the buffer.
    options_.files.add("de/dict.tsv", kBytes, 9);
    // Without dropping the buffer, the new path would have no effect, since a non-empty buffer is
    // preferred.
    options_.parse_options({{"german_dict_path", "de.tsv"}});
    EXPECT_EQ(options_.files.entries.at("de/dict.tsv").data, nullptr);
}

TEST_F(G2PAssets, MissingAssetReadThrowsTheLoaderError) {
    try {
        options_.read_file_bytes("nl/dict.tsv");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Only this part of the message is compared, and the full text is printed if it is not
        // found.
        EXPECT_NE(std::string(e.what()).find("FileInformation::load: cannot open "), std::string::npos) << e.what();
    }
    options_.files.add("empty", nullptr, 0, fs::path());
    // Clearing the path by hand makes sure the entry has neither buffer nor path. Asking for it
    // gives false, while reading it throws.
    options_.files.entries["empty"].path.clear();
    EXPECT_FALSE(options_.has_file("empty"));
    EXPECT_THROW(options_.read_file_text("empty"), std::runtime_error);
}

TEST(G2POptionsPaths, ResolveUnderRoot) {
    // An absolute path ignores the root. An empty path has to stay empty: plain joining in
    // std::filesystem would turn it into "/r/", which names the root folder itself.
    EXPECT_EQ(resolve_under_root("/r", "a/b"), fs::path("/r/a/b"));
    EXPECT_EQ(resolve_under_root("/r", "/abs"), fs::path("/abs"));
    EXPECT_EQ(resolve_under_root("", "a"), fs::path("a"));
    EXPECT_EQ(resolve_under_root("/r", ""), fs::path(""));
}

TEST(G2POptionsPaths, EmptyRootReadsRelativeToTheCurrentFolder) {
    TempDir dir("g2p-cwd");
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // check.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    write_file(dir / "here.tsv", "cwd");
    OstrevaneG2POptions options;
    options.parse_options({{"hindi_dict_path", "here.tsv"}});
    // The lookup must run while the temporary folder is current, because with an empty root
    // "here.tsv" is resolved at the time of the call. Its result is kept and checked after the
    // folder is restored.
    const bool found = options.has_file("hi/dict.tsv");
    fs::current_path(before);
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace ostrevane_tts
