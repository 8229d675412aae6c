#pragma once

// The model for English words the lexicon lacks: a small encoder-decoder in
// one ORT-format graph, decoded greedily one token per run of the whole graph,
// with its vocabularies and limits in "onnx-config.json":
//
//   {"config_schema_version": 1, "model_kind": "oov",
//    "char_vocab": {"<pad>": 0, "<unk>": 1, "a": 2, ...},
//    "phoneme_vocab": {"<pad>": 0, "<bos>": 1, "<eos>": 2, ...},
//    "train_config": {"max_seq_len": 32}, "oov_index": {"max_phoneme_len": 32}}
//
// Graph: int64 "encoder_input_ids" and "encoder_attention_mask"
// [1, max_seq_len], "decoder_input_ids" and "decoder_attention_mask"
// [1, max_phoneme_len]; float "logits" [batch, positions, vocabulary].
//
// Ids above 1,048,575, a max_seq_len outside 1..4096 and a max_phoneme_len
// above 4096 are refused at load. Failures are exceptions; nothing is logged.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrevane_tts {

using OovVocab = std::unordered_map<std::string, int64_t>;

// What onnx-config.json gives the model.
struct OovOnnxConfig {
    OovVocab char_vocab;
    OovVocab phoneme_vocab;
    std::vector<std::string> id_to_phoneme;
    int32_t max_seq_len = 0;
    int32_t max_phoneme_len = 0;
    int64_t char_pad_id = 0;
    int64_t bos_id = 0;
    int64_t eos_id = 0;
    int64_t phoneme_pad_id = 0;
};

inline constexpr int64_t kOovMaxVocabId = 1048575;
inline constexpr int32_t kOovMaxLength = 4096;

// "onnx-config.json" beside the model file.
OovOnnxConfig read_oov_onnx_config(const std::filesystem::path& model_path);
// `source` names the configuration in messages (its path, or "onnx-config (memory)").
OovOnnxConfig parse_oov_onnx_config(const nlohmann::json& config, const std::string& source);
// Schema version 1 and the expected model_kind, else std::runtime_error.
void check_onnx_config_header(const nlohmann::json& config, std::string_view kind, const std::string& source);
// Every member, key to number; `what` and `source` name refused ids.
OovVocab vocab_from_json(const nlohmann::json& vocab, std::string_view what = "vocabulary",
                         const std::string& source = "onnx-config");
// Indexed by id; unused ids are empty texts, negative ids are left out.
std::vector<std::string> invert_vocab(const OovVocab& vocab);
nlohmann::json read_json_file(const std::filesystem::path& path);

class OovOnnxG2p {
public:
    // The environment belongs to the caller and must outlive the model. The
    // runtime copies the model, so the bytes may go after construction.
    OovOnnxG2p(Ort::Env& env, const std::filesystem::path& model_path, const std::vector<std::string>& providers,
               const std::string& coreml_cache_dir);
    OovOnnxG2p(Ort::Env& env, const void* model_bytes, size_t model_size, const nlohmann::json& config,
               const std::vector<std::string>& providers, const std::string& coreml_cache_dir);
    ~OovOnnxG2p();
    OovOnnxG2p(const OovOnnxG2p&) = delete;
    OovOnnxG2p& operator=(const OovOnnxG2p&) = delete;

    // The phoneme tokens of the word, in order; empty for an empty word.
    std::vector<std::string> predict(std::string_view word);

    // Char ids of the word's code points ("<unk>" for unknown ones).
    std::vector<int64_t> encode_word(std::string_view word) const;

    struct DecoderInputs {
        std::vector<int64_t> ids;
        std::vector<int64_t> mask;
        size_t length = 0;
    };
    static DecoderInputs build_decoder_inputs(const std::vector<int64_t>& decoded, size_t length, int64_t pad_id);

    const OovOnnxConfig& config() const { return config_; }
    // Graph runs since construction (for the benchmarks).
    // predict may run on several threads at once: the session is safe for
    // that, the count is atomic, and the buffers kept between words serve one
    // caller at a time (the others use their own).
    uint64_t runs() const { return runs_.load(std::memory_order_relaxed); }

private:
    // Fills unk_id_ and ascii_ids_ from the character vocabulary.
    void index_vocab();
    // Fills fixed_logits_shape_ and fixed_logits_count_ when the graph
    // declares "logits" as float of rank 3 with every dimension fixed.
    void find_fixed_logits();
    // emit(id) for each of the word's first `limit` code points.
    template <class Emit>
    void encode_each(std::string_view word, size_t limit, Emit&& emit) const;
    struct Scratch;
    // Buffers sized by the configuration, bound to the session's inputs and output.
    std::unique_ptr<Scratch> make_scratch();

    OovOnnxConfig config_;
    Ort::Session session_{nullptr};
    Ort::MemoryInfo memory_info_{nullptr};
    std::atomic<uint64_t> runs_{0};
    std::optional<int64_t> unk_id_;
    // The id of each one-byte character; empty where the vocabulary lacks it.
    std::array<std::optional<int64_t>, 128> ascii_ids_{};
    std::array<int64_t, 3> fixed_logits_shape_{};
    uint64_t fixed_logits_count_ = 0;  // 0: the runtime allocates the logits at each run
    std::mutex scratch_mutex_;
    std::unique_ptr<Scratch> scratch_;  // guarded by scratch_mutex_; destroyed before the session
};

}  // namespace ostrevane_tts
