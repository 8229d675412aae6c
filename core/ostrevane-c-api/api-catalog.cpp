// The catalogue and manifest functions: the recognition catalogue as JSON,
// and the manifests of recognition and diarization models. None of them
// traces; their diagnostics are written whatever the tracing switch says.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/dependency-manifests.h"
#include "core/ostrevane-c-api/model-catalog.h"
#include "core/ostrevane-utils/string-utils.h"

using namespace ostrevane_api;

namespace {

// Returns one complete JSON text; an empty catalogue gives {"languages":[]}. No quotes are added
// around the json_escape results, so that function has to supply them.
std::string write_stt_catalog() {
    std::string out = "{\"languages\":[";
    // The comma goes in front of each entry but the first, which leaves none after the last.
    bool first_language = true;
    for (const SttCatalogLanguage& language : stt_catalog_view()) {
        if (!first_language) out += ',';
        first_language = false;
        out += "{\"code\":" + json_escape(language.code) + ",\"english_name\":" + json_escape(language.english_name) +
               ",\"models\":[";
        // Starts anew for each language, or the second language's list would open with a comma.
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
    // Taken once, so the guard and the lines written inside it report the same place.
    const CallSite site = OSTREVANE_CALL_SITE;
    // A null options array is fine as long as the count is 0. Once this check has passed, the
    // result is set to null, so the errors returned below leave the caller with null, not an old
    // pointer.
    if (out_json == nullptr || (options_count > 0 && options == nullptr)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(site, "ostrevane_get_stt_dependencies failed: %s", [&]() -> int32_t {
        // A null language counts as empty. Only spaces and tabs are cut: " en " becomes "en", but
        // a line break would stay and reach the lookup.
        const std::string trimmed = trim(language != nullptr ? language : "", " \t");
        if (trimmed.empty()) {
            // The message has no value to show, so an empty string fills the format's %s.
            write_line(site, "ostrevane_get_stt_dependencies: language must not be empty%s", "");
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        const SttDependencyRequest request = parse_stt_dependency_options(options, options_count);
        // An empty result means that there is no manifest for this request. It is an ordinary
        // outcome, reported below as an invalid argument.
        const std::optional<DependencyManifest> manifest =
            stt_dependency_groups(trimmed, request.model_arch, request.include_spelling, request.word_timestamps);
        if (!manifest) {
            // The explanation is worked out from the same trimmed language and model_arch as the
            // lookup, so both must be given the same values.
            write_line(site, "ostrevane_get_stt_dependencies: %s",
                       stt_dependency_error(trimmed, request.model_arch).c_str());
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        return hand_out_text(write_dependency_manifest(*manifest), out_json);
    });
}

int32_t ostrevane_get_diarization_dependencies(char** out_json) {
    if (out_json == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    // There is no input to check besides the output pointer. The manifest is written in full
    // before hand_out_text gets it, so no partial text goes out.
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
