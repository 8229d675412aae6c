#pragma once

// The catalogue of published models the library can use: recognition models
// per language and architecture, the spelling model, the diarization models
// and the sentence-embedding model, each with its folder under the download
// service and its files. The lists are built on first use and never change;
// lookups of unknown names give none or an empty list and never throw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_api {

// The download service's address followed by "/model" (no trailing "/").
const std::string& model_base_url();

struct SttModel {
    int32_t model_arch = 0;
    std::string download_url;  // the model's folder
};

struct SttLanguage {
    std::string code;  // lower case
    std::string english_name;
    std::vector<SttModel> models;  // the first is the language's default
};

struct SttCatalogModel {
    int32_t model_arch = 0;
    std::string download_url;
    bool is_default = false;
};

struct SttCatalogLanguage {
    std::string code;
    std::string english_name;
    std::vector<SttCatalogModel> models;
};

struct EmbeddingModelInfo {
    std::string name;
    std::string english_name;
    std::string download_url;
    std::vector<std::string> variants;
    std::string default_variant;
};

struct SpellingModelInfo {
    std::string language;
    std::string download_url;
    std::vector<std::string> files;
};

// "4 (SMALL_STREAMING)"; a value outside 0 to 5 as its number alone.
std::string model_arch_name(int32_t model_arch);

const std::vector<SttLanguage>& stt_catalog();
// The same rows with the first model of each language marked default.
std::vector<SttCatalogLanguage> stt_catalog_view();
std::vector<std::string> stt_language_codes();
// By code, then by English name, both with ASCII letters lower-cased; the
// text is not trimmed.
std::optional<SttLanguage> find_stt_language(std::string_view language);
// The model's files in download order; the attention decoder is added for
// the English models when word timings are asked for.
std::vector<std::string> stt_model_files(const SttLanguage& language, int32_t model_arch, bool word_timestamps);
// Why the catalogue cannot serve the request, or empty when it can. The
// language is quoted as the caller gave it.
std::string stt_dependency_error(std::string_view language, std::optional<int32_t> model_arch);

const std::vector<EmbeddingModelInfo>& embedding_catalog();
std::vector<EmbeddingModelInfo> embedding_catalog_copy();
// By exact name.
std::optional<EmbeddingModelInfo> find_embedding_catalog_row(std::string_view name);
std::vector<std::string> embedding_model_names();
std::vector<std::string> embedding_model_variants(std::string_view name);
// "q4" and "q8" (exact case) have files; any other variant none.
std::vector<std::string> embedding_variant_files(std::string_view variant);
// The refusal of a variant that is no longer published ("fp32", "fp16",
// "q4f16", exact case), or empty.
std::string removed_embedding_variant_message(std::string_view variant);

const std::vector<SpellingModelInfo>& spelling_catalog();
// By exact language code.
std::optional<SpellingModelInfo> find_spelling_model(std::string_view language);

// The diarization models' folder and files.
const std::string& diarization_model_url();
std::vector<std::string> diarization_model_files();

}  // namespace ostrevane_api
