#pragma once

// Speaker identification for the transcriber: where the two diarization
// models come from, and how a diarizer's speaker spans are clipped onto a
// stream's transcript lines.

#include <memory>
#include <string>
#include <vector>

#include "core/speaker-diarizer/speaker-diarizer.h"
#include "core/speaker-diarizer/speaker-span.h"
#include "core/transcriber/transcriber-line.h"
#include "core/transcriber/transcriber-options.h"

// A source with memory or a path is returned as it is; otherwise the file
// `name` in `folder`, which must exist. Throws the two "docs/diarization-
// models.md" messages when the file is missing or no folder is set.
ModelSource resolve_diarization_model(const ModelSource& source, const std::string& folder, const std::string& name);

// The diarizer of a transcriber made with identify_speakers: the models from
// the explicit sources, then the assets in options.files (loaded there),
// then diarization_model_dir. Its failures propagate.
std::unique_ptr<ostrevane::SpeakerDiarizer> make_speaker_diarizer(TranscriberOptions& options);

// Clips the spans to each line of the transcript (taking its lock) and
// replaces a line's spans, setting have_speakers_changed, when they differ
// from its old ones by a speaker or by more than 0.1 s. True when a line
// changed.
bool apply_speaker_spans(const std::vector<SpeakerSpan>& spans, StreamTranscript& transcript);
