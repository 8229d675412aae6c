#pragma once

// The state of one Quavel generation and the graph-run helpers it uses, for
// the engine's own files (frame generation, the chunk source) and their
// tests. Not part of the library's surface.

#include <onnxruntime_cxx_api.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-tts-impl.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"

namespace ostrevane_tts {

// Normal deviates from a 32-bit Mersenne Twister by the polar method, the
// second deviate of each pair kept for the next call.
class QuavelNormal {
public:
    float operator()(std::mt19937& generator);
    bool has_cached() const { return has_cached_; }

private:
    bool has_cached_ = false;
    float cached_ = 0.0f;
};

// The one thread on which a generation computes its next latent, started by
// the first task and joined with the generation. A thread started per frame
// would cost its start-up on every frame.
class QuavelLatentWorker {
public:
    QuavelLatentWorker() = default;
    ~QuavelLatentWorker();
    QuavelLatentWorker(const QuavelLatentWorker&) = delete;
    QuavelLatentWorker& operator=(const QuavelLatentWorker&) = delete;

    // Hands the task over; at most one is outstanding.
    void start(std::function<std::vector<float>()> task);
    // Waits for the task: its latent, or its error raised here.
    std::vector<float> wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<std::vector<float>()> task_;
    std::vector<float> result_;
    std::exception_ptr error_;
    bool has_task_ = false;
    bool finished_ = false;
    bool stop_ = false;
    std::thread thread_;
};

struct QuavelTTS::Generation::State {
    // The duration delta is the call's; the other settings the engine's.
    State(QuavelTTS::Impl& engine, float duration_delta);

    QuavelTTS::Impl* engine;
    float duration_delta;
    float noise_std;
    std::mt19937 generator;
    QuavelNormal normal;
    std::vector<float> hidden;
    float eos_logit = 0.0f;
    std::vector<Ort::Value> backbone_caches;
    std::vector<float> pending_latent;
    bool latent_ready = false;
    int frame_count = 0;
    int max_frames = 0;
    int eos_countdown = -1;  // -1: end of speech not seen; else frames still to come
    int frames_after = 0;
    bool done = false;
    std::vector<Ort::Value> mimi_caches;
    std::vector<float> mimi_state;
    int64_t mimi_offset = 0;
    std::vector<float> seanet_context;  // channel-major, context_columns per channel
    int context_columns = 0;
    // Last, so that it is joined before the fields its task uses go.
    QuavelLatentWorker worker;

    // Runs the backbone over T embeddings (T x hidden_size floats) with the
    // caches; keeps the hidden state, the end-of-speech logit and the new
    // caches.
    void run_backbone(const float* embeddings, int64_t positions);
    std::vector<float> embed_latent(const std::vector<float>& latent);
    std::vector<float> sample_latent();
    std::vector<float> decode_frame(const std::vector<float>& latent);
    std::vector<float> raw_next_frame();
};

// Runs the session asking for its first output only.
Ort::Value run_first_output(Ort::Session& session, const std::vector<std::string>& input_names,
                            const Ort::Value* inputs, size_t input_count,
                            const std::vector<std::string>& output_names);

// A float tensor [1, H, min(T, keep), D] of the last positions of a
// [1, H, T, D] cache, made with the allocator. Throws when the tensor is not
// a float tensor of four dimensions holding its values.
Ort::Value keep_last_positions(const Ort::Value& cache, int64_t keep, OrtAllocator* allocator);

// A float tensor [1, heads, 0, head_dim].
Ort::Value make_empty_cache(OrtAllocator* allocator, int64_t heads, int64_t head_dim);

// Releases every value and empties the list.
void release_values(std::vector<Ort::Value>& values);

// The names as the pointer list a run takes; the names must outlive it.
std::vector<const char*> name_pointers(const std::vector<std::string>& names);

// The float data of a graph's output holding at least `needed` values, else
// "QuavelTTS: <graph> returned too few values".
const float* output_floats(const Ort::Value& value, uint64_t needed, const char* graph);

}  // namespace ostrevane_tts
