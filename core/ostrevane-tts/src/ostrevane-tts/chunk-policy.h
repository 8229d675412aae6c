#pragma once

// The streaming chunk policy shared by every chunk source: a short first
// chunk, then chunks that grow geometrically.

#include <cstdint>

namespace ostrevane_tts {

struct ChunkPolicyOptions {
    float first_chunk_s = 0.6f;   // length of the first chunk, seconds
    float cut_search_s = 0.2f;    // half-width of the window searched for a cut, seconds
    float overlap_s = 0.025f;     // blend between consecutive sliced-decode chunks, seconds
    float growth = 2.0f;          // each later chunk's length factor; below 1 counts as 1
    int32_t context_frames = 8;   // extra frames decoded on each side of a slice
};

}  // namespace ostrevane_tts
