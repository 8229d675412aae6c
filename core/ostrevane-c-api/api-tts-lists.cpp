// Which voices the languages offer and which files their synthesizers need,
// asked before any synthesizer is made: the voices as JSON per language, the
// G2P and synthesis assets as one manifest group (with the recogniser of a
// ZipVoice clone's clip when the engine is ZipVoice). Their refusals are
// written whatever the tracing switch says.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/clone-transcription.h"
#include "core/ostrevane-c-api/dependency-json.h"
#include "core/ostrevane-c-api/language-lists.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/tts-lists.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace ostrevane_api;
using ostrevane_tts::OstrevaneTTSOptions;

namespace {

// The synthesis settings of the caller's options, the working folder as the
// root when none is given, and the languages named (none: every language).
struct ListRequest {
    OstrevaneTTSOptions settings;
    std::vector<std::string> languages;
};

ListRequest read_list_request(const OptionPairs& pairs, const char* languages) {
    check_synthesis_numbers(pairs);
    ListRequest request;
    std::string language_option;  // "lang" names no language here
    bool language_set = false;
    request.settings.parse_options(pairs, &language_option, &language_set);
    if (request.settings.g2p.g2p_root.empty()) request.settings.g2p.g2p_root = std::filesystem::current_path();
    request.languages = split_language_list(languages);
    return request;
}

// What a named language needs: its G2P assets and its synthesis layout, or
// -3 after the function's diagnostic when it has either not.
struct LanguageAssets {
    std::vector<std::string> g2p;
    std::vector<std::string> layout;
};

std::optional<LanguageAssets> named_language_assets(CallSite site, const std::string& language,
                                                    const OstrevaneTTSOptions& settings) {
    std::optional<std::vector<std::string>> g2p = ostrevane_tts::find_g2p_dependency_files(language);
    if (!g2p) {
        write_line(site, "%s: unsupported language \"%s\"", site.function, language.c_str());
        return std::nullopt;
    }
    std::vector<std::string> layout = ostrevane_tts::tts_dependency_files(language, settings);
    if (layout.empty()) {
        write_line(site, "%s: no TTS layout for \"%s\" (voice prefix / paths?)", site.function, language.c_str());
        return std::nullopt;
    }
    return LanguageAssets{std::move(*g2p), std::move(layout)};
}

std::vector<DependencyState> voice_states(const std::string& language, const OstrevaneTTSOptions& settings) {
    std::vector<DependencyState> states;
    for (ostrevane_tts::TtsVoice& voice : ostrevane_tts::list_tts_voices(language, settings))
        states.push_back({std::move(voice.id), voice.found});
    return states;
}

}  // namespace

extern "C" {

int32_t ostrevane_get_tts_voices(const char* languages, const ApiOption* options, size_t options_count,
                                 char** out_json) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (out_json == nullptr || missing_options(options, options_count)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(site, "ostrevane_get_tts_voices failed: %s", [&]() -> int32_t {
        const ListRequest request =
            read_list_request(take_log_api_calls(options_to_pairs(options, options_count)), languages);
        std::vector<std::pair<std::string, std::vector<DependencyState>>> voices;
        if (request.languages.empty()) {
            for (const std::string& tag : ostrevane_tts::g2p_dialect_tags()) {
                if (!ostrevane_tts::tts_dependency_files(tag, request.settings).empty())
                    voices.emplace_back(tag, voice_states(tag, request.settings));
            }
        }
        // A language named twice is listed twice.
        for (const std::string& language : request.languages) {
            if (!named_language_assets(site, language, request.settings)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
            voices.emplace_back(language, voice_states(language, request.settings));
        }
        return hand_out_text(write_dependency_state_map(voices), out_json);
    });
}

int32_t ostrevane_get_tts_dependencies(const char* languages, const ApiOption* options, size_t options_count,
                                       char** out_dependencies_json) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (out_dependencies_json == nullptr || missing_options(options, options_count))
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_dependencies_json = nullptr;
    return run_guarded(site, "ostrevane_get_tts_dependencies failed: %s", [&]() -> int32_t {
        const OptionPairs pairs = take_log_api_calls(options_to_pairs(options, options_count));
        trace_call(site,
                   "ostrevane_get_tts_dependencies(languages=%s, options=%p, options_count=%llu, "
                   "out_dependencies_json=%p)",
                   text_or_null(languages), static_cast<const void*>(options),
                   static_cast<unsigned long long>(options_count), static_cast<void*>(out_dependencies_json));
        trace_options(site, options, options_count);
        const ListRequest request = read_list_request(pairs, languages);

        std::vector<std::string> files;
        if (request.languages.empty()) {
            files = ostrevane_tts::all_g2p_dependency_files();
            for (const std::string& tag : ostrevane_tts::g2p_dialect_tags())
                append_unique(files, ostrevane_tts::tts_dependency_files(tag, request.settings));
        }
        for (const std::string& language : request.languages) {
            const std::optional<LanguageAssets> assets = named_language_assets(site, language, request.settings);
            if (!assets) return OSTREVANE_ERROR_INVALID_ARGUMENT;
            append_unique(files, assets->g2p);
            append_unique(files, assets->layout);
        }

        DependencyManifest manifest;
        if (!files.empty()) manifest.push_back(make_tts_dependency_group(files));
        if (request.settings.vocoder_engine == "zipvoice") {
            // One recogniser per base language: en_us and en_gb share theirs.
            std::set<std::string> codes;
            for (const std::string& language : request.languages) {
                if (codes.insert(base_language_code(language)).second)
                    append_clone_asr_dependencies(manifest, language);
            }
            if (request.languages.empty()) append_clone_asr_dependencies(manifest, "en_us");
        }
        return hand_out_text(write_dependency_manifest(manifest), out_dependencies_json);
    });
}

}  // extern "C"
