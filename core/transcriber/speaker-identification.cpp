/*
 * Finds the two diarization models and cuts a diarizer's spans to fit transcript lines. For each
 * model an explicit source comes first, then an in-memory asset, then the model folder; the chosen
 * sources go into the configuration from which the diarizer is made. Later, apply_speaker_spans
 * takes the full list of spans and rewrites the lines whose speakers really changed, so that small
 * timing shifts do not mark them as changed.
 */
#include "core/transcriber/speaker-identification.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "core/ostrevane-utils/path-text.h"

// An explicit path is returned without checking that it exists; the existence check applies to the
// folder candidate alone.
ModelSource resolve_diarization_model(const ModelSource& source, const std::string& folder, const std::string& name) {
    if ((source.data != nullptr && source.size > 0) || !source.path.empty()) return source;
    if (!folder.empty()) {
        const std::filesystem::path candidate = ostrevane::path_from_utf8(folder) / ostrevane::path_from_utf8(name);
        // Made before the check because both outcomes use it: as the path of the result, or in the
        // error message.
        const std::string text = ostrevane::path_to_utf8(candidate);
        if (std::filesystem::exists(candidate)) return ModelSource{text, nullptr, 0};
        throw std::runtime_error("Diarization model not found: " + text +
                                 ". Download it with the manifest from ostrevane_get_diarization_dependencies(); see "
                                 "docs/diarization-models.md.");
    }
    throw std::runtime_error(
        "identify_speakers needs the diarization models, which are downloaded rather than built in. Set the "
        "diarization_model_dir option to a directory holding segmentation.ort and embedding.ort, or supply them in "
        "memory. Missing: " +
        name + ". See docs/diarization-models.md.");
}

namespace {

// Adds the asset map between the explicit source and the folder. If loading the asset leaves no
// bytes, the source still counts as empty and resolve_diarization_model goes on to the folder.
ModelSource model_source(const ModelSource& explicit_source, FileInformationMap& files, const std::string& name,
                         const std::string& folder) {
    ModelSource source;
    if ((explicit_source.data != nullptr && explicit_source.size > 0) || !explicit_source.path.empty()) {
        source = explicit_source;
    } else if (files.entries.count(name) != 0) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        files.load(name, &data, &size);
        source.data = data;
        source.size = size;
    }
    return resolve_diarization_model(source, folder, name);
}

ostrevane::DiarizationModelSource diarizer_source(const ModelSource& source) {
    return {source.path, source.data, source.size};
}

}  // namespace

// Both models are resolved before the diarizer is constructed, segmentation first, so when both
// are missing the error names segmentation.ort.
std::unique_ptr<ostrevane::SpeakerDiarizer> make_speaker_diarizer(TranscriberOptions& options) {
    ostrevane::SpeakerDiarizerConfig config;
    config.cluster_cadence = options.diarization_cluster_cadence;
    config.analyze_cadence = options.diarization_analyze_cadence;
    config.cluster_window_sec = options.diarization_cluster_window_sec;
    config.segmentation_model = diarizer_source(
        model_source(options.segmentation_model, options.files, "segmentation.ort", options.diarization_model_dir));
    config.embedding_model = diarizer_source(
        model_source(options.embedding_model, options.files, "embedding.ort", options.diarization_model_dir));
    return std::make_unique<ostrevane::SpeakerDiarizer>(config);
}

bool apply_speaker_spans(const std::vector<SpeakerSpan>& spans, StreamTranscript& transcript) {
    // reach[i] is the latest end among spans 0 to i. It never decreases, even when spans overlap
    // or are nested, and that makes the binary search below valid. Spans 0–5, 1–2 and 6–8 s give
    // 5, 5, 8.
    std::vector<float> reach(spans.size());
    bool sorted = true;
    float furthest = 0.0f;
    for (size_t i = 0; i < spans.size(); ++i) {
        furthest = std::max(furthest, spans[i].start_time + spans[i].duration);
        reach[i] = furthest;
        if (i > 0 && spans[i].start_time < spans[i - 1].start_time) sorted = false;
    }
    bool changed = false;
    // Taken after the pass above, which reads nothing but the spans, so the transcript is locked
    // no longer than needed.
    std::lock_guard<std::mutex> lock(transcript.mutex);
    for (uint64_t id : transcript.line_ids) {
        const auto it = transcript.lines.find(id);
        if (it == transcript.lines.end()) continue;
        TranscriberLine& line = it->second;
        const float ls = line.start_time;
        const float le = line.start_time + line.duration;
        std::vector<SpeakerSpan> clipped;
        // Starts at the first span whose reach lies beyond the line's start; everything before it
        // has ended by then. With reach 5, 5, 8, a line starting at 5.5 s begins at index 2. One
        // starting at 3 s begins at index 0, and the span 1–2 s is dropped by the length test
        // below.
        for (size_t i = static_cast<size_t>(std::upper_bound(reach.begin(), reach.end(), ls) - reach.begin());
             i < spans.size(); ++i) {
            const SpeakerSpan& span = spans[i];
            if (span.start_time >= le) {
                // With ordered starts no later span can touch this line. Otherwise one still
                // might, so the scan goes on.
                if (sorted) break;
                continue;
            }
            const float from = std::max(ls, span.start_time);
            const float to = std::min(le, span.start_time + span.duration);
            // Drops spans that merely touch the line or end before it. A line of 2–4 s and a span
            // of 3–7 s give a piece from 3 s lasting 1 s.
            if (to - from > 0.0f) clipped.push_back({from, to - from, span.speaker_id, span.speaker_index});
        }
        // Pieces are compared pairwise in list order, so a different count or order of speakers
        // counts as a change.
        bool same = clipped.size() == line.speaker_spans.size();
        for (size_t i = 0; same && i < clipped.size(); ++i) {
            const SpeakerSpan& a = clipped[i];
            const SpeakerSpan& b = line.speaker_spans[i];
            same = a.speaker_id == b.speaker_id && std::fabs(a.start_time - b.start_time) <= 0.1f &&
                   std::fabs(a.duration - b.duration) <= 0.1f;
        }
        // When the pieces match, the old spans stay untouched. Later calls compare with those
        // stored values, so slow drift adds up and is taken over once it passes 0.1 s.
        if (!same) {
            line.speaker_spans = std::move(clipped);
            line.have_speakers_changed = true;
            changed = true;
        }
    }
    return changed;
}
