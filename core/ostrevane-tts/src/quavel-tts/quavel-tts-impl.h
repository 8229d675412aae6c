#pragma once

// The private state of QuavelTTS, for the engine's own files (set-up, voices,
// frame generation, the chunk source). Not part of the library's surface.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bin-tokenizer/bin-tokenizer.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/speech-engine.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-model-config.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

// The six graphs, in the order they are made.
enum QuavelGraph : size_t {
    kQuavelEmbedPrompt,
    kQuavelEmbedLatent,
    kQuavelBackbone,
    kQuavelFlowHead,
    kQuavelMimiTransformer,
    kQuavelMimiSeanet,
    kQuavelGraphCount
};

// The asset key of each graph ("quavel/embed_prompt.ort"...).
const char* quavel_graph_key(QuavelGraph graph);

class QuavelTTS::Impl : public EngineRuntime {
public:
    explicit Impl(const QuavelTTSOptions& options);
    ~Impl();

    // A caller's buffer (not null, not empty) under the key.
    bool has_memory_asset(const std::string& key) const;
    // The entry's path when it has one, else the key, under the root.
    std::filesystem::path asset_path(const std::string& key) const;
    // The bytes of the asset, copied from a caller's buffer or read from disk.
    std::vector<uint8_t> read_asset(const std::string& key, const std::string& label);
    // An ORT-format session of the graph under the key, spinning off.
    Ort::Session make_session(const std::string& key);

    std::vector<std::string> plan_prompts(std::string_view text) const;
    int count_tokens(std::string_view text) const;

    double speed = 1.0;
    float duration_delta = 0.0f;
    float temperature = 0.3f;
    uint32_t seed = 0;
    bool normalize_audio = false;
    float output_volume = 1.0f;
    bool normalize_text = true;
    OstrevaneG2POptions g2p;
    FileInformationMap files;
    std::vector<std::string> ort_providers;
    std::string coreml_cache_dir;
    QuavelModelConfig config;
    std::unique_ptr<BinTokenizer> tokenizer;
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::SessionOptions session_options{nullptr};  // made by the first make_session
    std::array<Ort::Session, kQuavelGraphCount> sessions{Ort::Session{nullptr}, Ort::Session{nullptr},
                                                         Ort::Session{nullptr}, Ort::Session{nullptr},
                                                         Ort::Session{nullptr}, Ort::Session{nullptr}};
    std::array<std::vector<std::string>, kQuavelGraphCount> input_names;
    std::array<std::vector<std::string>, kQuavelGraphCount> output_names;
    std::vector<float> voice_latents;  // voice_frames x audio_prompt_dim, frame-major
    int32_t voice_frames = 0;

private:
    void check_signatures() const;
    void choose_voice(const QuavelTTSOptions& options);
};

}  // namespace ostrevane_tts
