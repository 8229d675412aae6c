#pragma once

// Who spoke when: the record in which speaker diarization hands its turns to
// transcript lines. It stands alone so that lines can carry spans whether or
// not a diarizer exists.

#include <cstdint>

struct SpeakerSpan {
    float start_time = 0.0f;     // seconds on the timeline of the stream that produced it
    float duration = 0.0f;       // seconds
    uint64_t speaker_id = 0;     // stable for the life of the diarizer
    uint32_t speaker_index = 0;  // 0 for the first speaker the diarizer labelled, then 1, 2, ...

    bool operator==(const SpeakerSpan&) const = default;
};
