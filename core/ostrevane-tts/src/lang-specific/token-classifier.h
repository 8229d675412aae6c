#pragma once

// The token classifier core shared by the Arabic diacritizer and the Chinese
// and Japanese taggers: a bundle of "meta.json", "vocab.txt",
// "tokenizer_config.json" and an ORT model (one file or a split pair), found
// among the options' assets under "<prefix>/<file>" first and in the model
// folder after; one ONNX Runtime session on one intra-op and one inter-op
// thread; one run per call that gives every token a row of class scores.
//
// After construction nothing changes, and a run writes nothing in the object,
// so one classifier may serve several threads as far as the session allows;
// a run keeps its input tensors, over buffers of the calling thread, for the
// thread's later runs of the same shape.
// Messages begin with the member's class name ("ArabicDiacOnnx: ").

#include <onnxruntime_cxx_api.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"

namespace ostrevane_tts {

// What tells the three members apart.
struct TokenClassifierTraits {
    std::string_view class_name;        // leads every message
    const char* log_id = "";            // the runtime environment's log id
    int64_t default_pad_token_id = 0;
    bool default_lower_case = false;    // "do_lower_case" when the config omits it
    std::string_view tokenizer_prefix;  // leads the tokenizer's messages
    bool fold_case_in_text = false;     // case steps also on the normalized text
    bool single_file_model = false;     // no split pair is looked for
};

// Asset look-up: "<prefix>/<file>" through the options when they are given and
// the prefix is not empty, else the file in the model folder. False when found
// nowhere; a failing status query other than absence throws the file-system
// error. A folder file that cannot be opened reads as empty text; bytes count
// only when every byte was read.
bool load_asset_text(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                     const std::filesystem::path& model_dir, std::string& out);
bool load_asset_bytes(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                      const std::filesystem::path& model_dir, std::vector<uint8_t>& out);
// As load_asset_bytes, but on disk a trailing ".onnx" of the name reads ".ort".
bool load_single_model_bytes(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                             const std::filesystem::path& model_dir, std::vector<uint8_t>& out);

struct ResolvedClassifierModel {
    Ort::Session session{nullptr};
    std::vector<WeightRecord> weights;  // empty for a single-file model
    std::vector<uint8_t> model_bytes;   // what the session was made from
};

// The split pair of the model name (both non-empty), else the single file,
// else std::runtime_error "<class>: missing <folder>/<name> (no split ORT
// pair and no .ort found)".
ResolvedClassifierModel resolve_token_classifier_model(Ort::Env& env, const OstrevaneG2POptions* options,
                                                       std::string_view prefix, std::string_view model_file,
                                                       const std::filesystem::path& model_dir,
                                                       const std::vector<std::string>& providers,
                                                       const std::string& coreml_cache_dir,
                                                       std::string_view class_name);

// The inputs of one run: `rows` sequences of `positions` ids each, padded
// with the pad id, and their mask (0 where the id is the pad id), row-major.
struct ClassifierInputs {
    int64_t rows = 0;
    int64_t positions = 0;
    std::vector<int64_t> ids;
    std::vector<int64_t> mask;
};

// The scores of one run: for each of `rows` sequences, `positions` rows of
// `classes` floats, read in place from the run's output.
struct ClassifierLogits {
    int64_t rows = 1;
    int64_t positions = 0;
    int64_t classes = 0;
    Ort::Value output{nullptr};
    std::shared_ptr<const void> buffer;  // or the values' storage, when the run wrote in place
    const float* values = nullptr;  // into output or buffer
    const float* row(int64_t i) const { return values + i * classes; }
    const float* row(int64_t sequence, int64_t i) const { return row(sequence * positions + i); }
};

#if defined(__SSE2__)
namespace classifier_detail {
// The largest of a row of 4 to 4 * kBlocks classes, not a NaN, read in
// kBlocks loads of four: the k-th at 4k, or at the row's last four when that
// is past the end, so that some classes are read twice, which changes
// neither the largest value nor the first index equal to it. The loads are
// as many for every row of the model, so the search takes no branch that
// depends on the scores.
template <int kBlocks>
[[gnu::always_inline]] inline int64_t arg_max_in_blocks(const float* row, int64_t classes) {
    const int64_t last = classes - 4;
    __m128 blocks[kBlocks];
    int offsets[kBlocks];
#pragma GCC unroll 8
    for (int k = 0; k < kBlocks; ++k) {
        offsets[k] = static_cast<int>(std::min<int64_t>(4 * k, last));
        blocks[k] = _mm_loadu_ps(row + offsets[k]);
    }
    // _mm_max_ps gives its second operand when either is a NaN, so the
    // maxima, started from row[0], never take one; two side by side halve
    // the chain of steps that wait on each other.
    const __m128 seed = _mm_set1_ps(row[0]);
    __m128 top = seed;
    __m128 other = seed;
#pragma GCC unroll 4
    for (int k = 0; k + 1 < kBlocks; k += 2) {
        top = _mm_max_ps(blocks[k], top);
        other = _mm_max_ps(blocks[k + 1], other);
    }
    top = _mm_max_ps(other, top);
    top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)), top);
    top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)), top);
    uint32_t hits = 0;
#pragma GCC unroll 8
    for (int k = 0; k < kBlocks; ++k)
        hits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpeq_ps(blocks[k], top))) << offsets[k];
    return std::countr_zero(hits);
}
}  // namespace classifier_detail
#endif

// The index of the largest value; a later one wins only when strictly greater.
// Rows of up to 32 classes are read inline, the rest by arg_max_class_scan.
int64_t arg_max_class_scan(const float* row, int64_t classes);
[[gnu::always_inline]] inline int64_t arg_max_class(const float* row, int64_t classes) {
    // A NaN is never greater, nor is anything greater than a NaN: a NaN
    // first stays the answer, and later ones are passed over. Otherwise the
    // answer is the first index of the largest value (-0 and +0 alike), which
    // a maximum and then a search for it find without a chain of compares.
#if defined(__SSE2__)
    if (classes >= 4 && classes <= 32 && row[0] == row[0]) {
        return classes <= 16 ? classifier_detail::arg_max_in_blocks<4>(row, classes)
                             : classifier_detail::arg_max_in_blocks<8>(row, classes);
    }
#endif
    return arg_max_class_scan(row, classes);
}

class TokenClassifierModel {
public:
    // Throws "<class>: missing meta.json (memory or disk under <folder>)",
    // "<class>: missing vocab.txt", "<class>: missing tokenizer_config.json",
    // the model's message, "<class>: max_sequence_length must be at least 3",
    // "<class>: id2label is empty", an id2label object's key message, and the
    // JSON library's and the runtime's errors.
    TokenClassifierModel(const TokenClassifierTraits& traits, const OstrevaneG2POptions* options,
                         std::string_view asset_prefix, std::filesystem::path model_dir);
    TokenClassifierModel(const TokenClassifierModel&) = delete;
    TokenClassifierModel& operator=(const TokenClassifierModel&) = delete;

    std::string_view class_name() const { return traits_.class_name; }
    const std::vector<std::string>& labels() const { return labels_; }
    int64_t pad_token_id() const { return pad_token_id_; }
    int32_t max_sequence_length() const { return max_sequence_length_; }
    bool is_split() const { return !weights_.empty(); }

    // The vocabulary and settings, parsed once from the kept texts. Throws
    // "<class>: tokenizer assets not loaded" when either text is empty, and
    // the config's JSON error when it did not parse.
    const WordPieceContext& tokenizer() const;

    // Whether one run may take several sequences: the model's batch
    // dimension is not fixed at 1.
    bool takes_several_rows() const { return takes_several_rows_; }
    // The positions of a run whose longest sequence has `longest` ids: that
    // many, or 32 for a split model when more.
    int64_t positions_for(int64_t longest) const;
    // The sequences padded to positions_for(the longest) and masked.
    ClassifierInputs inputs_for(const std::vector<const std::vector<int64_t>*>& sequences) const;

    // One run on the inputs (several rows only when takes_several_rows()).
    // Throws "<class>: unexpected logits shape", "<class>: logits last dim
    // != id2label size", "<class>: unexpected logits type", and the runtime's
    // errors.
    ClassifierLogits run(const ClassifierInputs& inputs) const;
    // One run on one sequence of ids.
    ClassifierLogits run(const std::vector<int64_t>& ids) const;
    // One run on the sequences as inputs_for lays them out (several only
    // when takes_several_rows()), padded and masked straight into the
    // thread's kept tensors when their shape fits, so that the run allocates
    // nothing of its own.
    ClassifierLogits run(const std::vector<const std::vector<int64_t>*>& sequences) const;

private:
    // Whether a run of this shape takes the thread's kept input tensors.
    static bool fits_kept_tensors(int64_t rows, int64_t positions);
    ClassifierLogits run_rows(const std::vector<int64_t>* const* sequences, size_t count) const;
    // The run on the ids and mask tensors of this shape, with its checks.
    ClassifierLogits run_tensors_of(const std::array<Ort::Value, 2>& inputs, int64_t rows, int64_t positions) const;
    void open_single_file_model(const OstrevaneG2POptions* options, std::string_view prefix,
                                const std::string& model_file, const std::vector<std::string>& providers,
                                const std::string& coreml_cache_dir);

    TokenClassifierTraits traits_;
    // Declared in the order of construction; released in reverse.
    Ort::Env env_;
    Ort::MemoryInfo memory_info_;
    std::filesystem::path model_dir_;
    std::vector<std::string> labels_;
    int64_t pad_token_id_ = 0;
    int32_t max_sequence_length_ = 512;
    mutable Ort::Session session_{nullptr};
    std::string output_name_;
    bool takes_several_rows_ = false;
    std::string vocab_text_;
    std::string config_text_;
    std::optional<WordPieceContext> tokenizer_;
    std::exception_ptr tokenizer_error_;
    std::vector<uint8_t> model_bytes_;
    std::vector<WeightRecord> weights_;
    // Every run's inputs after the ids and the mask: one tensor over each
    // weight record (read only), made once; and the names of all inputs.
    std::vector<Ort::Value> weight_values_;
    std::vector<const char*> input_names_;
};

}  // namespace ostrevane_tts
