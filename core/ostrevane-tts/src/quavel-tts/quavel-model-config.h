#pragma once

// model.json of a Quavel model folder.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrevane_tts {

// The largest frame rate model.json may give, in frames per second: a frame
// budget of ceil((tokens / 3 + 2) * frame_rate) then fits 32 bits.
constexpr double kQuavelMaxFrameRate = 1e6;

struct QuavelModelConfig {
    int hidden_size = 512;                 // backbone embeddings and hidden state
    int num_hidden_layers = 6;             // backbone layers, two cache tensors each
    int num_attention_heads = 8;           // heads of a backbone cache tensor
    int head_dim = 64;                     // last axis of a backbone cache tensor
    int latent_dim = 32;                   // width of one latent frame
    int audio_prompt_dim = 512;            // width of one voice latent frame
    double frame_rate = 12.5;              // latent frames per second
    int sample_rate = 24000;               // Hz; must be 24000
    int frame_size = 1920;                 // samples per latent frame; must be 1920
    int mimi_hidden_size = 512;            // Mimi transformer output and SEANet input channels
    int mimi_heads = 8;
    int mimi_head_dim = 64;
    int mimi_sliding_window = 251;         // Mimi caches keep at most this minus one positions
    int mimi_transformer_layers = 2;       // two cache tensors each
    int mimi_latent_stride = 16;           // Mimi columns per latent frame; divides frame_size
    int mimi_seanet_context_frames = 2;    // latent frames of SEANet context kept
    float temperature = 0.3f;              // default sampling temperature
    float eos_threshold = 4.0f;            // end-of-speech logit threshold
    int min_frames_before_eos = 0;
    int frames_after_eos = 1;
    int frames_after_eos_short_text = 3;
    int short_text_max_words = 4;          // a prompt of at most this many words is short
};

// Parses model.json: missing or null keys keep their defaults, integers take
// booleans and truncate floats, a root that is not an object gives every
// default. Throws the JSON library's parse and type errors, and
// std::runtime_error for an unsupported rate or frame size, a stride that does
// not divide the frame size, and values out of range.
QuavelModelConfig read_quavel_model_config(const std::vector<uint8_t>& bytes);

}  // namespace ostrevane_tts
