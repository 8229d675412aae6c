/*
 * Supplies the missing transcript of a voice clone's reference clip by running speech recognition
 * on it, and cuts the clip to the part that was kept. A transcriber is first built from the clone
 * assets and registered; its handle then goes into the transcription, which copies the chosen
 * window into malloc'd memory, and from there the window moves into the synthesizer settings. The
 * handle is not released here, so whoever asked for it has to do that. Exceptions from building
 * the transcriber or transcribing are logged and become return codes.
 */
#include "core/ostrevane-c-api/clone-transcription.h"

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/dependency-manifests.h"
#include "core/ostrevane-c-api/model-catalog.h"
#include "core/ostrevane-c-api/speech-clip.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-utils/audio-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"
#include "core/transcriber/transcriber.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ostrevane_api {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCloneAsrPrefix = "clone_asr/";
constexpr const char* kCloneAudio = "zipvoice/clone_audio";
constexpr int32_t kUnsetCloneRate = 24000;  // Hz, the rate of a clip whose rate was not given
constexpr float kWordPad = 0.05f;  // seconds after the last word
// Used when no catalogue row with models matches the language.
constexpr int32_t kFallbackArch = 5;

// Null when the entry is absent, has only a path, or is shorter than one 4-byte float. The result
// points into the settings' own map, so read it before replacing that entry.
const FileInformation* clone_audio(const ostrevane_tts::OstrevaneTTSOptions& settings) {
    const auto it = settings.files.entries.find(kCloneAudio);
    if (it == settings.files.entries.end() || it->second.data == nullptr || it->second.size < 4) return nullptr;
    return &it->second;
}

// Whether the folder is there; a missing one is a no, any other failure of
// the file system throws.
bool folder_exists(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // A missing path may set the error too; these two codes fall through to is_directory, which
    // then answers false.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw fs::filesystem_error("cannot look at the folder", folder, error);
    return fs::is_directory(status);
}

// Takes the row's default model, or its first when none is marked. Rows without models are
// skipped, so front() always has an element: "en_us" looks for "en".
int32_t clone_architecture(const std::string& language) {
    const std::string code = base_language_code(language);
    for (const SttCatalogLanguage& row : stt_catalog_view()) {
        if (row.code != code || row.models.empty()) continue;
        for (const SttCatalogModel& model : row.models)
            if (model.is_default) return model.model_arch;
        return row.models.front().model_arch;
    }
    return kFallbackArch;
}

void clear_clip(SpeechClip* clip) { std::memset(clip, 0, sizeof *clip); }

// Both buffers must come from malloc. Clearing afterwards leaves null pointers, so a second call
// does nothing.
void free_clip(SpeechClip* clip) {
    std::free(clip->samples);
    std::free(clip->transcript);
    clear_clip(clip);
}

}  // namespace

std::string base_language_code(std::string_view language) {
    std::string code = trim(std::string(language), " \t");
    const size_t cut = code.find_first_of("_-");
    // Only the first separator counts: "zh-Hant_TW" gives "zh". When it leads, as in "_us", the
    // code stays whole, since cutting there would leave nothing.
    if (cut != std::string::npos && cut != 0) code.resize(cut);
    return to_lowercase(code);
}

bool has_clone_audio_in_memory(const ostrevane_tts::OstrevaneTTSOptions& settings) {
    return clone_audio(settings) != nullptr;
}

int32_t try_create_clone_asr_from_assets(const ostrevane_tts::OstrevaneTTSOptions& settings,
                                         const std::string& language) {
    const CallSite site = OSTREVANE_CALL_SITE;
    try {
        FileInformationMap assets;
        for (const auto& [name, entry] : settings.files.entries) {
            // A name that is just the prefix is passed over too, as it would leave an empty key;
            // "clone_asr/a.bin" becomes "a.bin".
            if (name.size() <= kCloneAsrPrefix.size() || name.compare(0, kCloneAsrPrefix.size(), kCloneAsrPrefix) != 0)
                continue;
            const std::string key = name.substr(kCloneAsrPrefix.size());
            // An entry without bytes is handed on by its path, so buffers and files can be mixed
            // in one set.
            if (entry.data != nullptr && entry.size != 0)
                assets.add(key, entry.data, entry.size);
            else
                assets.set_path(key, entry.path);
        }
        const fs::path& root = settings.g2p.g2p_root;
        const std::string folder = ostrevane::path_to_utf8(root / "clone_asr");
        // An empty root has to be ruled out first: joined with "clone_asr" it would name a folder
        // relative to the working directory.
        const bool has_folder = !root.empty() && folder_exists(root / "clone_asr");
        if (assets.entries.empty() && !has_folder) return -1;

        TranscriberOptions options;
        // refine_clip_with_asr needs each word's start and end to find where the clip may be cut.
        options.word_timestamps = true;
        options.model_arch = clone_architecture(language);
        if (!assets.entries.empty()) {
            options.model_source = kModelSourceMemoryFiles;
            options.files = std::move(assets);
        } else {
            options.model_source = kModelSourceFiles;
            // Borrows the characters of folder, which is declared outside this branch so that it
            // lives until the transcriber is built.
            options.model_path = folder.c_str();
        }
        return register_transcriber(std::make_shared<Transcriber>(options));
    } catch (const std::exception& error) {
        write_line(site, "Failed to create clone ASR from ZipVoice assets: %s", error.what());
    }
    return -1;
}

int32_t refine_clip_with_asr(const std::vector<float>& samples, int32_t handle, float clip_seconds,
                             float budget_seconds, SpeechClip* clip) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // Done before the first return, so the caller may free the clip whatever code comes back.
    clear_clip(clip);
    if (handle < 0 || samples.empty()) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    const float total = static_cast<float>(samples.size()) / kClipSampleRate;
    // The extra time cannot exceed what the clip has left: with 10 s of audio, a 6 s target and a
    // budget of 5 s, 4 s remain. A clip shorter than the target gets 0.
    const float budget = std::min(budget_seconds, std::max(total - clip_seconds, 0.0f));
    try {
        // The shared pointer keeps the transcriber alive during the work, even if its handle is
        // released meanwhile.
        const std::shared_ptr<Transcriber> transcriber = get_transcriber(handle);
        if (!transcriber) return OSTREVANE_ERROR_INVALID_HANDLE;
        Transcript* transcript = nullptr;
        transcriber->transcribe_without_streaming(samples.data(), samples.size(), kClipSampleRate, 0, &transcript);

        std::vector<TimedWord> words;
        std::string lines_text;
        for (uint64_t i = 0; transcript != nullptr && i < transcript->line_count; ++i) {
            const TranscriptLine& line = transcript->lines[i];
            for (uint64_t w = 0; w < line.word_count; ++w)
                if (line.words[w].text != nullptr && line.words[w].text[0] != '\0')
                    words.push_back({line.words[w].text, line.words[w].start, line.words[w].end});
            // Blank lines are dropped before joining, so the text has no doubled or leading
            // spaces.
            const std::string text = trim(line.text != nullptr ? line.text : "", " \t");
            if (text.empty()) continue;
            if (!lines_text.empty()) lines_text += ' ';
            lines_text += text;
        }
        // Without timed words there is no boundary to end on, so the window is the first
        // clip_seconds, or the whole clip if that is shorter.
        const ClipWindow window = !words.empty()
                                      ? refine_clip_window(0.0f, clip_seconds, words, budget, kWordPad)
                                      : ClipWindow{0.0f, std::min(total, clip_seconds), lines_text};

        float start = std::max(window.start, 0.0f);
        float end = std::min(window.end, total);
        // Written as a negation so that a NaN bound also lands here; an empty or reversed window
        // falls back to the whole clip.
        if (!(end > start)) {
            start = 0.0f;
            end = total;
        }
        const long long count = static_cast<long long>(samples.size());
        // Seconds become sample positions at 16000 Hz: 0.5 to 2.0 gives 8000 to 32000, a cut of
        // 24000 samples. Both ends are held to the sample count, which keeps the copy below inside
        // the input.
        const long long first = std::min(count, std::llround(start * kClipSampleRate));
        const long long last = std::min(std::max(std::llround(end * kClipSampleRate), first + 1), count);

        const size_t length = static_cast<size_t>(last - first);
        auto* cut = static_cast<float*>(std::malloc(length * sizeof(float)));
        char* text = window.text.empty() ? nullptr : copy_for_caller(window.text);
        // A null text is a failure only when there was text to copy. The clip is filled after both
        // allocations have succeeded, so this return leaves it cleared.
        if (cut == nullptr || (!window.text.empty() && text == nullptr)) {
            std::free(cut);
            std::free(text);
            return OSTREVANE_ERROR_UNKNOWN;
        }
        std::memcpy(cut, samples.data() + first, length * sizeof(float));
        clip->samples = cut;
        clip->sample_count = length;
        clip->start = start;
        clip->duration = end - start;
        clip->found = 1;
        clip->transcript = text;
        return OSTREVANE_ERROR_NONE;
    } catch (const std::exception& error) {
        write_line(site, "clone ASR transcription failed: %s", error.what());
    }
    free_clip(clip);
    return OSTREVANE_ERROR_UNKNOWN;
}

void maybe_autotranscribe_zipvoice_clone(const CloneClipRequest& request, ostrevane_tts::OstrevaneTTSOptions& settings,
                                         std::vector<uint8_t>& clip_store, int32_t handle) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // A transcript given by the caller is never overwritten, and a negative handle means there is
    // no recogniser to ask.
    if (settings.vocoder_engine != "zipvoice" || !settings.zipvoice_clone_transcript.empty() || handle < 0) return;
    const FileInformation* audio = clone_audio(settings);
    if (audio == nullptr) return;

    // Whole floats only: 10 bytes give 2 samples and the rest is dropped. Copying the bytes avoids
    // reading floats from a buffer that may not be aligned for them.
    std::vector<float> samples(audio->size / sizeof(float));
    std::memcpy(samples.data(), audio->data, samples.size() * sizeof(float));
    const int32_t rate = settings.zipvoice_clone_sample_rate > 0 ? settings.zipvoice_clone_sample_rate
                                                                 : kUnsetCloneRate;
    // The transcription step takes its input as 16000 Hz without checking, so 2 s at 24000 Hz go
    // from 48000 samples to about 32000.
    if (rate != kClipSampleRate) samples = resample_audio(samples, static_cast<float>(rate), kClipSampleRate);
    if (samples.empty()) return;

    SpeechClip clip{};
    const int32_t code = refine_clip_with_asr(samples, handle, request.clip_seconds, request.budget_seconds, &clip);
    if (code == OSTREVANE_ERROR_NONE && clip.samples != nullptr && clip.sample_count != 0) {
        // The store is sized before its address goes into the settings, since a later resize could
        // move the bytes. The clip's own buffer cannot serve, as it is freed at the end.
        clip_store.resize(clip.sample_count * sizeof(float));
        std::memcpy(clip_store.data(), clip.samples, clip_store.size());
        settings.files.add(kCloneAudio, clip_store.data(), clip_store.size());
        // The engine reads the clip at the clone rate, and the window is at 16000 Hz.
        settings.zipvoice_clone_sample_rate = kClipSampleRate;
        // When nothing was recognised the transcript stays empty, though the clip and its rate
        // have already been replaced.
        if (clip.transcript != nullptr && clip.transcript[0] != '\0') settings.zipvoice_clone_transcript = clip.transcript;
    } else {
        // The settings are written only in the branch above, so after a failure they still hold
        // the caller's clip and rate.
        write_line(site, "ZipVoice clone refine failed: %d", code);
    }
    free_clip(&clip);
}

// The names get the same prefix that try_create_clone_asr_from_assets strips again, so files
// fetched from this manifest are found under the keys the transcriber expects.
void append_clone_asr_dependencies(DependencyManifest& manifest, const std::string& language) {
    const std::optional<DependencyManifest> groups =
        stt_dependency_groups(base_language_code(language), std::nullopt, false, true);
    if (!groups) return;
    // Taken by value, because each group is renamed and then moved into the manifest.
    for (DependencyGroup group : *groups) {
        group.role = "clone_asr";
        for (DependencyFile& file : group.files) file.name = std::string(kCloneAsrPrefix) + file.name;
        manifest.push_back(std::move(group));
    }
}

}  // namespace ostrevane_api
