// The catalogue and manifest functions: the recognition catalogue as JSON,
// and the manifests of recognition and diarization models. None of them
// traces; their diagnostics are written whatever the tracing switch says.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/dependency-manifests.h"
#include "core/ostrevane-c-api/model-catalog.h"
#include "core/ostrevane-utils/string-utils.h"

using namespace ostrevane_api;

namespace {

std::string write_stt_catalog() {
    std::string out = "{\"languages\":[";
    bool first_language = true;
    for (const SttCatalogLanguage& language : stt_catalog_view()) {
        if (!first_language) out += ',';
        first_language = false;
        out += "{\"code\":" + json_escape(language.code) + ",\"english_name\":" + json_escape(language.english_name) +
               ",\"models\":[";
        bool first_model = true;
        for (const SttCatalogModel& model : language.models) {
            if (!first_model) out += ',';
            first_model = false;
            out += "{\"model_arch\":" + std::to_string(model.model_arch) +
                   ",\"download_url\":" + json_escape(model.download_url) +
                   ",\"is_default\":" + (model.is_default ? "true" : "false") + "}";
        }
        out += "]}";
    }
    return out + "]}";
}

}  // namespace

extern "C" {

int32_t ostrevane_get_stt_dependencies(const char* language, const ApiOption* options, size_t options_count,
                                       char** out_json) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (out_json == nullptr || (options_count > 0 && options == nullptr)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(site, "ostrevane_get_stt_dependencies failed: %s", [&]() -> int32_t {
        const std::string trimmed = trim(language != nullptr ? language : "", " \t");
        if (trimmed.empty()) {
            write_line(site, "ostrevane_get_stt_dependencies: language must not be empty%s", "");
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        std::optional<int32_t> model_arch;
        bool include_spelling = false;
        bool word_timestamps = false;
        for (size_t i = 0; i < options_count; ++i) {
            const std::string name = normalize_option_name(options[i].name);
            const std::string value = options[i].value != nullptr ? options[i].value : "";
            if (name == "model_arch") {
                model_arch = parse_optional_int(value);
                if (!model_arch) {
                    write_line(site, "ostrevane_get_stt_dependencies: invalid model_arch \"%s\"", value.c_str());
                    return OSTREVANE_ERROR_INVALID_ARGUMENT;
                }
            } else if (name == "include_spelling" || name == "spelling") {
                include_spelling = parse_bool(value);
            } else if (name == "spelling_model_path") {
                include_spelling = !trim(value, " \t").empty();
            } else if (name == "word_timestamps") {
                word_timestamps = parse_bool(value);
            }
        }
        const std::optional<DependencyManifest> manifest =
            stt_dependency_groups(trimmed, model_arch, include_spelling, word_timestamps);
        if (!manifest) {
            write_line(site, "ostrevane_get_stt_dependencies: %s", stt_dependency_error(trimmed, model_arch).c_str());
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        return hand_out_text(write_dependency_manifest(*manifest), out_json);
    });
}

int32_t ostrevane_get_diarization_dependencies(char** out_json) {
    if (out_json == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(OSTREVANE_CALL_SITE, "ostrevane_get_diarization_dependencies failed: %s", [&]() {
        return hand_out_text(write_dependency_manifest(diarization_dependency_groups()), out_json);
    });
}

int32_t ostrevane_get_stt_catalog(char** out_json) {
    if (out_json == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(OSTREVANE_CALL_SITE, "ostrevane_get_stt_catalog failed: %s",
                       [&]() { return hand_out_text(write_stt_catalog(), out_json); });
}

}  // extern "C"
