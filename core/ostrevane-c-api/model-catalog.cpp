/*
 * Holds the model catalogue as tables written in code and answers lookups over them. Each table is
 * a function-local static, built on the first call and then shared by reference, while the find
 * functions return copies that the caller may keep or change. Recognition rows are expanded from
 * compact entries into full folder URLs; file names are not stored there but derived from the
 * architecture, or for embeddings from the variant. The order of models within a language carries
 * meaning, since the first one is the default.
 */
#include "core/ostrevane-c-api/model-catalog.h"

#include "core/gemma-embedding-model/gemma-embedding-model.h"

#include "core/ostrevane-utils/string-utils.h"
#include "core/transcriber/transcriber-options.h"

#include <algorithm>

namespace ostrevane_api {

namespace {

// A recognition model's folder under the model base URL, in the service's
// two layouts.
std::string streaming_folder(const char* size, const std::string& code, const char* dated) {
    // For "tiny", "ar" and k0824 this gives the base URL followed by
    // "/tiny-streaming-ar/quantized_26_08_24".
    return model_base_url() + "/" + size + "-streaming-" + code + "/" + dated;
}

std::string whole_folder(const char* size, const std::string& code) {
    // The size and code appear twice, as outer and inner folder: "base" and "ar" give
    // "/base-ar/quantized/base-ar" after the base URL.
    return model_base_url() + "/" + size + "-" + code + "/quantized/" + size + "-" + code;
}

// Null for a number without a word, which model_arch_name tests before adding the parentheses.
const char* arch_word(int32_t model_arch) {
    switch (model_arch) {
        case 0: return "TINY";
        case 1: return "BASE";
        case 2: return "TINY_STREAMING";
        case 3: return "BASE_STREAMING";
        case 4: return "SMALL_STREAMING";
        case 5: return "MEDIUM_STREAMING";
        default: return nullptr;
    }
}

std::vector<SttLanguage> build_stt_catalog() {
    // One entry per model: architecture, size word, and the dated folder of a
    // streaming model (null for the whole-utterance layout).
    struct Entry {
        int32_t arch;
        const char* size;
        const char* dated;
    };
    struct Row {
        const char* code;
        const char* english_name;
        std::vector<Entry> models;
    };
    constexpr const char* k0824 = "quantized_26_08_24";
    constexpr const char* k1102 = "quantized_26_11_02";
    constexpr const char* k0823 = "quantized_26_08_23";
    // The order inside a row matters: its first entry becomes the language's default, so English
    // defaults to 5 and Korean to 0. Codes must be lower case, because find_stt_language
    // lower-cases the request but not the stored code. The architecture must also agree with the
    // dated folder: stt_model_files picks the file names from the architecture alone, while the
    // folder layout follows from whether a date is given.
    const std::vector<Row> rows = {
        {"ar", "Arabic", {{2, "tiny", k0824}, {1, "base", nullptr}}},
        {"es", "Spanish", {{4, "small", k0824}, {2, "tiny", k0824}, {1, "base", nullptr}}},
        {"de", "German", {{4, "small", k0824}, {2, "tiny", k0824}}},
        {"en", "English",
         {{5, "medium", k1102}, {4, "small", k1102}, {1, "base", nullptr}, {2, "tiny", k1102}, {0, "tiny", nullptr}}},
        {"ja", "Japanese", {{4, "small", k0823}, {2, "tiny", k0823}, {1, "base", nullptr}, {0, "tiny", nullptr}}},
        {"ko", "Korean", {{0, "tiny", nullptr}}},
        {"vi", "Vietnamese", {{2, "tiny", k0824}, {1, "base", nullptr}}},
        {"uk", "Ukrainian", {{1, "base", nullptr}}},
        {"zh", "Chinese", {{2, "tiny", k0824}, {1, "base", nullptr}}},
        {"tl", "Tagalog", {{2, "tiny", k0824}}},
    };
    std::vector<SttLanguage> catalog;
    for (const Row& row : rows) {
        SttLanguage language{row.code, row.english_name, {}};
        for (const Entry& entry : row.models)
            language.models.push_back({entry.arch, entry.dated != nullptr
                                                       ? streaming_folder(entry.size, language.code, entry.dated)
                                                       : whole_folder(entry.size, language.code)});
        // The move comes last because the loop above still reads language.code to build the URLs.
        catalog.push_back(std::move(language));
    }
    return catalog;
}

std::string ascii_lower(std::string_view text) { return to_lowercase(std::string(text)); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

const std::string& model_base_url() {
    // A local static is initialised on first use, so other tables can call this while they are
    // being built, whatever the order in which source files are initialised.
    static const std::string url = std::string(OSTREVANE_DOWNLOAD_SERVICE) + "/model";
    return url;
}

std::string model_arch_name(int32_t model_arch) {
    std::string name = std::to_string(model_arch);
    if (const char* word = arch_word(model_arch)) name += std::string(" (") + word + ")";
    return name;
}

const std::vector<SttLanguage>& stt_catalog() {
    static const std::vector<SttLanguage> catalog = build_stt_catalog();
    return catalog;
}

std::vector<SttCatalogLanguage> stt_catalog_view() {
    std::vector<SttCatalogLanguage> view;
    for (const SttLanguage& language : stt_catalog()) {
        SttCatalogLanguage row{language.code, language.english_name, {}};
        // Position 0 alone sets the default flag, so the view follows the table order without
        // storing the default separately.
        for (size_t i = 0; i < language.models.size(); ++i)
            row.models.push_back({language.models[i].model_arch, language.models[i].download_url, i == 0});
        view.push_back(std::move(row));
    }
    return view;
}

std::vector<std::string> stt_language_codes() {
    std::vector<std::string> codes;
    for (const SttLanguage& language : stt_catalog()) codes.push_back(language.code);
    return codes;
}

// All codes are tried before any English name, so a code match wins over a name match in an
// earlier row. "EN" matches in the first pass and "english" in the second; " en" matches in
// neither.
std::optional<SttLanguage> find_stt_language(std::string_view language) {
    const std::string wanted = ascii_lower(language);
    for (const SttLanguage& row : stt_catalog())
        if (row.code == wanted) return row;
    for (const SttLanguage& row : stt_catalog())
        if (ascii_lower(row.english_name) == wanted) return row;
    return std::nullopt;
}

std::vector<std::string> stt_model_files(const SttLanguage& language, int32_t model_arch, bool word_timestamps) {
    // For other languages a request for word timings is silently ignored and the plain file list
    // is returned.
    const bool timed = word_timestamps && language.code == "en";
    // The two kinds of model have different file sets, and each has its own name for the attention
    // decoder.
    if (is_streaming_model_arch(model_arch)) {
        std::vector<std::string> files = {"adapter.ort",         "cross_kv.ort",         "decoder_kv.ort",
                                          "encoder.ort",         "frontend.model.ort",   "frontend.weights.ort",
                                          "streaming_config.json", "tokenizer.bin"};
        if (timed) files.push_back("decoder_kv_with_attention.ort");
        return files;
    }
    std::vector<std::string> files = {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"};
    if (timed) files.push_back("decoder_with_attention.ort");
    return files;
}

// Applies the same tests as stt_dependency_groups, so that a nullopt there has a message here; a
// change to one needs the same change in the other. For "ko" with architecture 2 the text is:
// language "ko" has no model_arch 2 (TINY_STREAMING); supported architectures: 0 (TINY).
std::string stt_dependency_error(std::string_view language, std::optional<int32_t> model_arch) {
    const std::optional<SttLanguage> row = find_stt_language(language);
    if (!row || row->models.empty()) return "unknown language " + quoted(language);
    // Without a requested architecture the default model serves, and the check above has made sure
    // there is one.
    if (!model_arch) return {};
    const auto& models = row->models;
    if (std::any_of(models.begin(), models.end(), [&](const SttModel& m) { return m.model_arch == *model_arch; }))
        return {};
    std::string message = "language " + quoted(language) + " has no model_arch " + model_arch_name(*model_arch) +
                          "; supported architectures: ";
    for (size_t i = 0; i < models.size(); ++i) {
        if (i > 0) message += ", ";
        message += model_arch_name(models[i].model_arch);
    }
    return message;
}

const std::vector<EmbeddingModelInfo>& embedding_catalog() {
    // The default variant must also stand in the variants list, since embedding_dependency_groups
    // checks the default against that list just like a variant the caller named. Every listed
    // variant needs a branch in embedding_variant_files too.
    static const std::vector<EmbeddingModelInfo> catalog = {
        {"embeddinggemma-300m", "Embedding Gemma 300M", model_base_url() + "/embeddinggemma-300m", {"q4", "q8"},
         "q4"},
    };
    return catalog;
}

std::vector<EmbeddingModelInfo> embedding_catalog_copy() { return embedding_catalog(); }

std::optional<EmbeddingModelInfo> find_embedding_catalog_row(std::string_view name) {
    for (const EmbeddingModelInfo& row : embedding_catalog())
        if (row.name == name) return row;
    return std::nullopt;
}

std::vector<std::string> embedding_model_names() {
    std::vector<std::string> names;
    for (const EmbeddingModelInfo& row : embedding_catalog()) names.push_back(row.name);
    return names;
}

std::vector<std::string> embedding_model_variants(std::string_view name) {
    const std::optional<EmbeddingModelInfo> row = find_embedding_catalog_row(name);
    // An unknown model and a model without variants look the same to the caller: both give an
    // empty list.
    return row ? row->variants : std::vector<std::string>{};
}

// Depends on the variant alone, not on the model, so every model in the catalogue shares these
// file names. Both variants use the same tokenizer file name and differ only in the model file.
std::vector<std::string> embedding_variant_files(std::string_view variant) {
    if (variant == "q4") return {"model_q4.ort", "tokenizer.bin"};
    if (variant == "q8") return {"model_quantized.ort", "tokenizer.bin"};
    return {};
}

// The embedding model knows which of its variants were withdrawn.
std::string removed_embedding_variant_message(std::string_view variant) {
    // The leading "::" selects the global function; without it the name would resolve to this
    // function, which would call itself without end.
    return ::removed_embedding_variant_message(variant);
}

const std::vector<SpellingModelInfo>& spelling_catalog() {
    // The language here is compared exactly with what the caller passes, so it must be spelled
    // like the code in the recognition table.
    static const std::vector<SpellingModelInfo> catalog = {
        {"en", model_base_url() + "/spelling-en", {"spelling_cnn.ort", "spelling_cnn_meta.json"}},
    };
    return catalog;
}

std::optional<SpellingModelInfo> find_spelling_model(std::string_view language) {
    for (const SpellingModelInfo& row : spelling_catalog())
        if (row.language == language) return row;
    return std::nullopt;
}

const std::string& diarization_model_url() {
    static const std::string url = model_base_url() + "/diarization-community1";
    return url;
}

// Bare names, to be joined with diarization_model_url by "/".
std::vector<std::string> diarization_model_files() { return {"segmentation.ort", "embedding.ort"}; }

}  // namespace ostrevane_api
