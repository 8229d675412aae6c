#pragma once

// The Kokoro engine: text or IPA phonemes to mono float samples at 24000 Hz
// through ORT-format Kokoro models. It holds a whole-utterance model (one file
// or a split graph and weights pair), the prosody and decoder stages (which
// make sub-sentence streaming possible), or both; the vocabulary of
// config.json; one voice's style matrix; and a G2P converter for its
// language. No lock: the synthesizer calls it under its mutex.

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-assets.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-languages.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-phonemes.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/speech-engine.h"
#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"
#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

constexpr int32_t kKokoroSampleRate = 24000;
constexpr int32_t kKokoroSamplesPerFrame = 600;

// One utterance's prosody as the prosody stage gave it.
struct KokoroProsody {
    std::vector<float> asr;  // asr_dim rows of frames values
    int64_t asr_dim = 0;
    int32_t frames = 0;     // 0: none
    std::vector<float> f0;  // two values a frame
    std::vector<float> n;   // two values a frame
    std::vector<float> style;
};

// Bytes of an asset: a caller's buffer or the file read into its entry.
struct KokoroAsset {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

class KokoroTtsEngine : public SpeechEngine, public EngineRuntime {
public:
    // Builds everything; throws on any failure.
    KokoroTtsEngine(std::string_view language, OstrevaneTTSOptions options);
    ~KokoroTtsEngine() override;
    KokoroTtsEngine(const KokoroTtsEngine&) = delete;
    KokoroTtsEngine& operator=(const KokoroTtsEngine&) = delete;

    bool has_stages() const { return stages_loaded; }

    void set_speed(double value);
    double get_speed() const { return speed; }
    void set_normalize_audio(bool value) { normalize_audio = value; }
    void set_output_volume(float value) { output_volume = value; }

    // Text through the G2P converter, then synthesize_from_ipa.
    std::vector<float> synthesize(std::string_view text);
    // Normalised, cut into chunks, each run through the whole model when it is
    // loaded, else through the stages; the output gain over the whole.
    std::vector<float> synthesize_from_ipa(std::string_view phonemes);

    // The engine interface: the same with the call's overrides, the speed
    // checked with the message of set_speed; the stream's chunks sliced from
    // the stages' frames when they are loaded, else whole utterances.
    SpeechEngineSupport support() const override { return {"Kokoro", true}; }
    void check_call(const SynthesisCallOptions& call) const override;
    std::vector<float> synthesize(std::string_view text, const SynthesisCallOptions& call) override;
    std::vector<float> synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call) override;
    std::unique_ptr<ChunkSource> make_chunk_source(const ChunkPolicyOptions& policy) override;

    // For sliced streaming: the prosody of one utterance (empty without the
    // stages, without phonemes, or above 512 ids), and the samples of a frame
    // range of it, without gain.
    KokoroProsody utterance_prosody(std::string_view text);
    // With `peak`, the samples' largest magnitude is stored there.
    std::vector<float> decode_frames(const KokoroProsody& prosody, int32_t start_frame, int32_t end_frame,
                                     float* peak = nullptr);
    std::vector<float> decode_cached_frames(int32_t start_frame, int32_t end_frame);
    std::vector<float> synthesize_staged(const std::vector<int64_t>& ids, std::vector<float> style);

    std::vector<int64_t> phonemes_to_ids(std::string_view phonemes) const;
    std::vector<float> style_for_phonemes(std::string_view phonemes) const;
    std::vector<float> run_whole_model(const std::vector<int64_t>& ids, const std::vector<float>& style);
    KokoroProsody run_prosody(const std::vector<int64_t>& ids, const std::vector<float>& style);

    // Voice selection: the requested voice when it fits the letter and is
    // available, else the default, else the first built-in id that fits
    // (logging why, whatever the profiling setting).
    static std::string select_voice_id(char letter, std::string_view requested, std::string_view default_voice,
                                       const std::filesystem::path& voices_dir, const FileInformationMap& files,
                                       const std::filesystem::path& root);

    std::filesystem::path model_path;
    std::filesystem::path config_path;
    std::filesystem::path voices_dir;
    FileInformationMap files;
    Ort::Session session{nullptr};
    std::vector<WeightRecord> weights;
    Ort::Session prosody_session{nullptr};
    Ort::Session decoder_session{nullptr};
    std::vector<WeightRecord> prosody_weights;
    std::vector<WeightRecord> decoder_weights;
    bool stages_loaded = false;
    bool model_loaded = false;
    KokoroProsody cached_prosody;
    KokoroVocab vocab;
    KokoroSymbols vocab_symbols;
    std::vector<float> voice_data;
    uint32_t voice_rows = 0;
    uint32_t voice_cols = 0;
    std::string voice_id;
    double speed = 1.0;
    bool normalize_audio = true;
    float output_volume = 1.0f;
    int32_t speed_element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
    size_t speed_rank = 0;  // of the whole model's "speed": 0 (scalar) or 1 ([1])
    bool has_speed_input = false;
    char kokoro_lang = 'a';
    KokoroLanguage language;
    std::string g2p_dialect;
    OstrevaneG2POptions g2p_options;
    std::unique_ptr<OstrevaneG2P> g2p;
    std::string style_input_name = "ref_s";
    bool log_profiling = false;

private:
    SynthesisSettings own_settings() const { return {speed, normalize_audio, output_volume}; }
    // The "waveform" output tensors: the whole model's, the decoder's for a
    // frame range (null for an empty or unusable range), the two stages'.
    Ort::Value whole_model_waveform(const std::vector<int64_t>& ids, const std::vector<float>& style,
                                    double call_speed);
    Ort::Value decoder_waveform(const KokoroProsody& prosody, int32_t start_frame, int32_t end_frame);
    Ort::Value staged_waveform(const std::vector<int64_t>& ids, const std::vector<float>& style, double call_speed);
    KokoroProsody run_prosody(const std::vector<int64_t>& ids, const std::vector<float>& style,
                              double call_speed);
    bool load_model(const Ort::SessionOptions& options);
    void load_stages(const Ort::SessionOptions& options);
    // A graph and its weights file: false (nothing kept) when either is
    // missing; sizes gets the two byte counts.
    bool load_pair(const std::string& graph_key, const std::string& weights_key,
                   const std::filesystem::path& graph_path, const std::filesystem::path& weights_path,
                   const char* graph_name, const char* weights_name, const Ort::SessionOptions& options,
                   Ort::Session& out_session, std::vector<WeightRecord>& out_weights, size_t sizes[2]);
    bool load_stage(const std::string& graph_key, const std::string& weights_key,
                    const std::filesystem::path& graph_path, const std::filesystem::path& weights_path,
                    const Ort::SessionOptions& options, Ort::Session& out_session,
                    std::vector<WeightRecord>& out_weights);
    bool read_asset(const std::string& key, const std::filesystem::path& default_path, KokoroAsset& out);
    bool has_memory_asset(const std::string& key) const;
    void release_asset(const std::string& key);
    void choose_style_input();
    void probe_speed_input();
    void load_voice();
    void load_config();
};

}  // namespace ostrevane_tts
