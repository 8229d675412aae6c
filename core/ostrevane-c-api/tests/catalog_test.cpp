// The model catalogue, its table of published files, the manifest builders
// and the JSON writers they share.

#include "core/ostrevane-c-api/dependency-json.h"
#include "core/ostrevane-c-api/dependency-manifests.h"
#include "core/ostrevane-c-api/language-lists.h"
#include "core/ostrevane-c-api/model-catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace ostrevane_api {
namespace {

using Names = std::vector<std::string>;

// Pins the catalogue's language order, which stt_language_codes must share. Adding or moving a
// language means changing the expected list here.
TEST(ModelCatalog, LanguagesInOrderWithTheFirstModelAsDefault) {
    Names codes;
    for (const SttCatalogLanguage& language : stt_catalog_view()) {
        codes.push_back(language.code);
        // Stops the test before front() is called, which is undefined on an empty vector.
        ASSERT_FALSE(language.models.empty());
        EXPECT_TRUE(language.models.front().is_default) << language.code;
        // Together with the check on the front model, a count of 1 means that the first model is
        // the only default.
        EXPECT_EQ(std::count_if(language.models.begin(), language.models.end(),
                                [](const SttCatalogModel& m) { return m.is_default; }),
                  1)
            << language.code;
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(codes, (Names{"ar", "es", "de", "en", "ja", "ko", "vi", "uk", "zh", "tl"}));
    EXPECT_EQ(stt_language_codes(), codes);
    EXPECT_EQ(model_base_url(), std::string(OSTREVANE_DOWNLOAD_SERVICE) + "/model");
}

// Codes and English names match in any letter case, but the text is not trimmed: "tagalog " with
// its trailing blank finds nothing, and neither does an empty text.
TEST(ModelCatalog, LanguagesAreFoundByCodeOrEnglishName) {
    for (const char* name : {"en", "EN", "English", "ENGLISH"}) {
        const auto found = find_stt_language(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->code, "en");
    }
    ASSERT_TRUE(find_stt_language("Tagalog"));
    EXPECT_EQ(find_stt_language("Tagalog")->code, "tl");
    EXPECT_FALSE(find_stt_language("tagalog "));
    EXPECT_FALSE(find_stt_language(""));
    EXPECT_FALSE(find_stt_language("fr"));
}

// A number without a known name is printed bare, as with 7 and -1. For stt_dependency_error an
// empty string means the request can be served, and nullopt means no architecture was asked for.
// The language is checked first, so "fr" gives the same message with or without an architecture.
TEST(ModelCatalog, ArchitectureNamesAndServiceability) {
    EXPECT_EQ(model_arch_name(4), "4 (SMALL_STREAMING)");
    EXPECT_EQ(model_arch_name(0), "0 (TINY)");
    EXPECT_EQ(model_arch_name(7), "7");
    EXPECT_EQ(model_arch_name(-1), "-1");
    // Architecture 1 has a name, but Korean offers only 0, so the message lists what can be used
    // instead.
    EXPECT_EQ(stt_dependency_error("ko", 1), "language \"ko\" has no model_arch 1 (BASE); supported architectures: 0 (TINY)");
    EXPECT_EQ(stt_dependency_error("fr", std::nullopt), "unknown language \"fr\"");
    EXPECT_EQ(stt_dependency_error("fr", 2), "unknown language \"fr\"");
    EXPECT_EQ(stt_dependency_error("de", std::nullopt), "");
    EXPECT_EQ(stt_dependency_error("de", 2), "");
}

// The third argument asks for decoder_with_attention.ort as well. English architecture 0 has it,
// giving four files with true, while German architecture 2 gives the same eight streaming files
// and no such decoder.
TEST(ModelCatalog, ModelFilesByArchitecture) {
    const SttLanguage german = *find_stt_language("de");
    const Names streaming = {"adapter.ort",         "cross_kv.ort",         "decoder_kv.ort",
                             "encoder.ort",         "frontend.model.ort",   "frontend.weights.ort",
                             "streaming_config.json", "tokenizer.bin"};
    EXPECT_EQ(stt_model_files(german, 2, true), streaming);
    const SttLanguage english = *find_stt_language("en");
    EXPECT_EQ(stt_model_files(english, 0, true),
              (Names{"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin", "decoder_with_attention.ort"}));
    // A number that names no architecture, here -3, falls back to the non-streaming file names.
    EXPECT_EQ(stt_model_files(english, -3, false),
              (Names{"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"}));
}

// Model and variant names must match exactly, unlike the speech languages: "EmbeddingGemma-300m"
// and "Q8" give empty lists, not errors.
TEST(ModelCatalog, EmbeddingRowAndVariants) {
    ASSERT_EQ(embedding_catalog().size(), 1u);
    const EmbeddingModelInfo& row = embedding_catalog().front();
    EXPECT_EQ(row.name, "embeddinggemma-300m");
    EXPECT_EQ(row.english_name, "Embedding Gemma 300M");
    EXPECT_EQ(row.download_url, model_base_url() + "/embeddinggemma-300m");
    EXPECT_EQ(row.default_variant, "q4");
    EXPECT_EQ(embedding_model_names(), Names{"embeddinggemma-300m"});
    EXPECT_EQ(embedding_model_variants("embeddinggemma-300m"), (Names{"q4", "q8"}));
    EXPECT_TRUE(embedding_model_variants("EmbeddingGemma-300m").empty());
    EXPECT_EQ(embedding_variant_files("q8"), (Names{"model_quantized.ort", "tokenizer.bin"}));
    EXPECT_TRUE(embedding_variant_files("Q8").empty());
    EXPECT_TRUE(embedding_variant_files("fp16").empty());
    EXPECT_EQ(removed_embedding_variant_message("q4f16"),
              "The \"q4f16\" embedding model variant is no longer supported. Use \"q4\" (the default) or \"q8\".");
    // An empty message means that the name, as spelled, is not a removed variant.
    EXPECT_EQ(removed_embedding_variant_message("q4f32"), "");
    EXPECT_EQ(removed_embedding_variant_message("FP32"), "");
}

// Every URL the catalogues can put into a manifest, derived from them.
std::set<std::string> catalogue_urls() {
    // A set, because variants share files: tokenizer.bin belongs to both embedding variants but
    // has one URL and needs one row.
    std::set<std::string> urls;
    // Passing true brings in the attention decoders too, so that the optional files must also have
    // rows.
    for (const SttLanguage& language : stt_catalog())
        for (const SttModel& model : language.models)
            for (const std::string& file : stt_model_files(language, model.model_arch, true))
                urls.insert(model.download_url + "/" + file);
    for (const std::string& file : diarization_model_files()) urls.insert(diarization_model_url() + "/" + file);
    for (const SpellingModelInfo& spelling : spelling_catalog())
        for (const std::string& file : spelling.files) urls.insert(spelling.download_url + "/" + file);
    for (const EmbeddingModelInfo& row : embedding_catalog())
        for (const std::string& variant : row.variants)
            for (const std::string& file : embedding_variant_files(variant)) urls.insert(row.download_url + "/" + file);
    return urls;
}

// The two sets must be equal, so a catalogue file without a row fails and so does a row that no
// catalogue names. The count of 146 has to be updated whenever files are added or removed.
TEST(KnownFiles, OneRowForEveryFileTheCatalogueNames) {
    const std::set<std::string> urls = catalogue_urls();
    EXPECT_EQ(urls.size(), 146u);
    std::set<std::string> rows;
    std::string previous;
    for (const KnownFileRow& row : known_files()) {
        const std::string url = model_base_url() + row.path;
        // Strictly less, so this catches duplicates as well as wrong order; the set of rows alone
        // would hide a path listed twice. The empty starting value sorts before the first URL.
        EXPECT_LT(previous, url) << "rows out of order at " << row.path;
        previous = url;
        rows.insert(url);
    }
    EXPECT_EQ(rows, urls);
}

// Lookup takes the whole URL, base included, and gives size -1 with empty checksum fields when
// there is no row.
TEST(KnownFiles, LookupGivesTheRowOrNothing) {
    const KnownFileInfo q8 = lookup_known_file(model_base_url() + "/embeddinggemma-300m/model_quantized.ort");
    EXPECT_EQ(q8.size, 309797160);
    EXPECT_EQ(lookup_known_file(model_base_url() + "/embeddinggemma-300m/tokenizer.bin").size, 2578500);
    EXPECT_EQ(lookup_known_file(model_base_url() + "/tiny-streaming-de/quantized_26_08_24/streaming_config.json").size,
              509);
    // Near misses: one letter short, a slash too many, the path without its base, and an empty
    // text. A prefix or neighbouring row must not be taken for a match.
    for (const std::string& url : {model_base_url() + "/embeddinggemma-300m/model_quantized.or",
                                   model_base_url() + "/embeddinggemma-300m/model_quantized.ort/",
                                   std::string("/embeddinggemma-300m/model_quantized.ort"), std::string()}) {
        const KnownFileInfo none = lookup_known_file(url);
        EXPECT_EQ(none.size, -1) << url;
        EXPECT_EQ(none.checksum, "");
        EXPECT_EQ(none.checksum_type, "");
    }
}

TEST(Manifests, GroupsJoinTheirFolderAndNames) {
    const DependencyGroup group = make_dependency_group("https://host/dir/", {"a/b.bin"});
    ASSERT_EQ(group.files.size(), 1u);
    EXPECT_EQ(group.files[0].url, "https://host/dir//a/b.bin");
    EXPECT_EQ(group.files[0].name, "a/b.bin");
    EXPECT_EQ(group.files[0].size, -1);
    EXPECT_TRUE(group.role.empty());

    // An empty variant selects the default, q4, so the first file is model_q4.ort.
    const auto manifest = embedding_dependency_groups("embeddinggemma-300m", "");
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->size(), 1u);
    EXPECT_EQ(manifest->front().base_url, model_base_url() + "/embeddinggemma-300m");
    ASSERT_EQ(manifest->front().files.size(), 2u);
    EXPECT_EQ(manifest->front().files[0].name, "model_q4.ort");
    EXPECT_EQ(manifest->front().files[0].size, 197683216);
    EXPECT_EQ(manifest->front().files[1].size, 2578500);
    const auto q8 = embedding_dependency_groups("embeddinggemma-300m", "q8");
    ASSERT_TRUE(q8);
    EXPECT_EQ(q8->front().files[0].name, "model_quantized.ort");
    // An unknown variant or model gives no manifest at all, rather than one with an empty group.
    EXPECT_FALSE(embedding_dependency_groups("embeddinggemma-300m", "Q8"));
    EXPECT_FALSE(embedding_dependency_groups("embeddinggemma-300m", "fp16"));
    EXPECT_FALSE(embedding_dependency_groups("gemma", ""));
}

// Here the base already ends in a slash and the name follows directly, giving
// ".../tts/kokoro/model.ort" with no doubled slash.
TEST(Manifests, SynthesisGroupsSitUnderTheSynthesisFolder) {
    EXPECT_EQ(tts_base_url(), std::string(OSTREVANE_DOWNLOAD_SERVICE) + "/tts/");
    const DependencyGroup group = make_tts_dependency_group({"kokoro/model.ort"});
    EXPECT_EQ(group.base_url, tts_base_url());
    ASSERT_EQ(group.files.size(), 1u);
    EXPECT_EQ(group.files[0].url, tts_base_url() + "kokoro/model.ort");
    EXPECT_EQ(group.files[0].size, -1);
    EXPECT_TRUE(make_tts_dependency_group({}).files.empty());
}

// Blanks around a name are trimmed and empty pieces dropped, but repeats stay, which is why
// "en_us,en_us" lists its voices twice. Null is treated like an empty list.
TEST(LanguageLists, SplittingAndMerging) {
    EXPECT_EQ(split_language_list(" en_us, , de \t,,"), (Names{"en_us", "de"}));
    EXPECT_EQ(split_language_list(" pt-br "), Names{"pt-br"});
    EXPECT_EQ(split_language_list("de,de"), (Names{"de", "de"}));
    EXPECT_TRUE(split_language_list("  ").empty());
    EXPECT_TRUE(split_language_list("").empty());
    EXPECT_TRUE(split_language_list(nullptr).empty());
    Names list = {"a", "b"};
    // Only "c" is added, and once: "b" and "a" are already there, and the second "c" repeats one
    // just appended. Existing entries keep their places.
    append_unique(list, {"b", "c", "c", "a"});
    EXPECT_EQ(list, (Names{"a", "b", "c"}));
}

TEST(JsonWriters, EscapesByteByByte) {
    // The literal is split after \x01 because the following e would otherwise be read as another
    // hex digit. Bytes from 0x7f upwards pass through unchanged, so UTF-8 text survives.
    EXPECT_EQ(json_escape("a\"b\\c\td\x01" "e\xc3\xa9\x7f"), "\"a\\\"b\\\\c\\td\\u0001e\xc3\xa9\x7f\"");
    // The length of 6 is given because the text ends in a zero byte, which would otherwise be
    // taken as the terminator and left out.
    EXPECT_EQ(json_escape(std::string("\b\f\n\r\x1f\0", 6)), "\"\\b\\f\\n\\r\\u001f\\u0000\"");
    EXPECT_EQ(write_string_array({}), "[]");
    EXPECT_EQ(write_string_array({"a", "b\"c"}), "[\"a\",\"b\\\"c\"]");
}

TEST(JsonWriters, ManifestsAndStates) {
    EXPECT_EQ(write_dependency_manifest({}), "{\"groups\":[]}");
    DependencyGroup group{"https://h/x", {{"f", "https://h/x/f", 12, "AAAA", "crc32c"}}, "clone_asr"};
    // The second group has an empty role and no files: its "role" key disappears, while "files"
    // stays as an empty array.
    EXPECT_EQ(write_dependency_manifest({group, {"https://h/y", {}, ""}}),
              "{\"groups\":[{\"base_url\":\"https://h/x\",\"role\":\"clone_asr\",\"files\":[{\"name\":\"f\","
              "\"url\":\"https://h/x/f\",\"size\":12,\"checksum\":\"AAAA\",\"checksum_type\":\"crc32c\"}]},"
              "{\"base_url\":\"https://h/y\",\"files\":[]}]}");
    EXPECT_EQ(write_dependency_state_list({}), "[]");
    EXPECT_EQ(write_dependency_state_map({}), "{}");
    // Entries are written in the order given and equal keys are not merged, which the voice list
    // needs when a caller repeats a language.
    EXPECT_EQ(write_dependency_state_map({{"en_us", {{"kokoro_a", true}, {"piper_b", false}}}, {"en_us", {}}}),
              "{\"en_us\":[{\"id\":\"kokoro_a\",\"state\":\"found\"},{\"id\":\"piper_b\",\"state\":\"missing\"}],"
              "\"en_us\":[]}");
}

}  // namespace
}  // namespace ostrevane_api
