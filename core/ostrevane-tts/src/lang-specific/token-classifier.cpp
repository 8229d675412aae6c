#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/model-bundles.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/json-numbers.h"
#include "core/ostrevane-utils/open-file.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/per-thread.h"

namespace ostrevane_tts {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSplitModelMinPositions = 32;

// The input tensors of a thread's recent runs, one pair for each shape, over
// buffers of their own (on the CPU, as every model's inputs are): a run of a
// kept shape, of any model, copies its ids and mask in and passes them again,
// which costs less than making two tensors. A text's chunks come in many
// lengths, so many shapes are kept, found through a table by shape; the
// least recently used make room for a new one.
class RunTensors {
public:
    static constexpr size_t kMostElements = 2048;   // per shape
    static constexpr size_t kKeptElements = 32768;  // over all shapes: 512 KB of ids and masks a thread

    struct Shape {
        int64_t rows = 0;  // 0: none
        int64_t positions = 0;
        uint64_t used = 0;
        std::vector<int64_t> ids;
        std::vector<int64_t> mask;
        std::array<Ort::Value, 2> values{Ort::Value{nullptr}, Ort::Value{nullptr}};
    };

    Shape& shape(int64_t rows, int64_t positions, const OrtMemoryInfo* memory) {
        uint8_t& hint = hints_[static_cast<size_t>(rows * 131 + positions) % kHints];
        if (Shape& hinted = shapes_[hint]; hinted.rows == rows && hinted.positions == positions) {
            hinted.used = ++clock_;
            return hinted;
        }
        Shape* oldest = &shapes_[0];
        for (Shape& kept : shapes_) {
            if (kept.rows == rows && kept.positions == positions) {
                kept.used = ++clock_;
                hint = static_cast<uint8_t>(&kept - shapes_.data());
                return kept;
            }
            if (kept.used < oldest->used) oldest = &kept;
        }
        // The oldest shape's buffers serve the new one when large enough;
        // older shapes are freed while the buffers are past the budget.
        Shape& kept = *oldest;
        kept.rows = 0;
        kept.values = {Ort::Value{nullptr}, Ort::Value{nullptr}};
        const size_t elements = static_cast<size_t>(rows * positions);
        held_ -= kept.ids.capacity();
        kept.ids.resize(elements);
        kept.mask.resize(elements);
        held_ += kept.ids.capacity();
        while (held_ > kKeptElements) {
            Shape* next = nullptr;
            for (Shape& other : shapes_)
                if (&other != &kept && other.ids.capacity() != 0 && (next == nullptr || other.used < next->used))
                    next = &other;
            if (next == nullptr) break;
            release(*next);
        }
        const std::array<int64_t, 2> dims{rows, positions};
        kept.values = {Ort::Value::CreateTensor<int64_t>(memory, kept.ids.data(), elements, dims.data(), 2),
                       Ort::Value::CreateTensor<int64_t>(memory, kept.mask.data(), elements, dims.data(), 2)};
        kept.rows = rows;
        kept.positions = positions;
        kept.used = ++clock_;
        hint = static_cast<uint8_t>(&kept - shapes_.data());
        return kept;
    }

private:
    static constexpr size_t kShapes = 128;
    static constexpr size_t kHints = 509;

    void release(Shape& kept) {
        held_ -= kept.ids.capacity();
        kept.rows = 0;
        kept.positions = 0;
        kept.values = {Ort::Value{nullptr}, Ort::Value{nullptr}};
        kept.ids = {};
        kept.mask = {};
    }

    std::array<Shape, kShapes> shapes_;
    std::array<uint8_t, kHints> hints_{};  // of a shape: where it may be kept
    size_t held_ = 0;                      // the ids' capacities over all shapes
    uint64_t clock_ = 0;
};

RunTensors& run_tensors() {
    static ostrevane::PerThread<RunTensors> per_thread;
    return per_thread.get();
}

// The output buffers of a thread's recent runs, one for each shape: a run
// whose output has a kept shape that no result still holds has the runtime
// write its scores there, so that it makes no output tensor and reads no
// type and shape back (the buffer's own are the run's, or the run fails).
class RunOutputs {
public:
    static constexpr size_t kKeptFloats = size_t{1} << 17;  // over all shapes: 512 KB a thread

    struct Output {
        std::vector<float> values;
        Ort::Value value{nullptr};  // over values
    };

    // A buffer of the shape for this run, or null when the shape is past
    // what is kept.
    std::shared_ptr<Output> take(int64_t rows, int64_t positions, int64_t classes, const OrtMemoryInfo* memory) {
        const size_t floats = static_cast<size_t>(rows) * static_cast<size_t>(positions) * static_cast<size_t>(classes);
        if (rows <= 0 || positions <= 0 || classes <= 0 || floats > kKeptFloats / 4) return nullptr;
        Slot* free_slot = nullptr;
        for (Slot& slot : slots_) {
            const bool held = slot.output && slot.output.use_count() > 1;
            if (slot.output && !held && slot.rows == rows && slot.positions == positions && slot.classes == classes) {
                slot.used = ++clock_;
                return slot.output;
            }
            if (!held && (free_slot == nullptr || slot.used < free_slot->used)) free_slot = &slot;
        }
        auto output = std::make_shared<Output>();
        output->values.resize(floats);
        const std::array<int64_t, 3> dims{rows, positions, classes};
        output->value = Ort::Value::CreateTensor<float>(memory, output->values.data(), floats, dims.data(), 3);
        // Every slot held by a result: this buffer serves one run.
        if (free_slot == nullptr) return output;
        held_ -= free_slot->output ? free_slot->output->values.size() : 0;
        *free_slot = Slot{rows, positions, classes, ++clock_, output};
        held_ += floats;
        while (held_ > kKeptFloats) {
            Slot* oldest = nullptr;
            for (Slot& slot : slots_)
                if (slot.output && &slot != free_slot && (oldest == nullptr || slot.used < oldest->used)) oldest = &slot;
            if (oldest == nullptr) break;
            held_ -= oldest->output->values.size();
            *oldest = Slot{};
        }
        return output;
    }

    // Forgets the buffer (a run on it failed or left it).
    void drop(const std::shared_ptr<Output>& output) {
        for (Slot& slot : slots_) {
            if (slot.output == output) {
                held_ -= output->values.size();
                slot = Slot{};
            }
        }
    }

private:
    struct Slot {
        int64_t rows = 0;
        int64_t positions = 0;
        int64_t classes = 0;
        uint64_t used = 0;
        std::shared_ptr<Output> output;
    };

    std::array<Slot, 64> slots_;
    size_t held_ = 0;  // floats over all slots
    uint64_t clock_ = 0;
};

RunOutputs& run_outputs() {
    static ostrevane::PerThread<RunOutputs> per_thread;
    return per_thread.get();
}

bool from_options(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                  std::string& key) {
    if (options == nullptr || prefix.empty()) return false;
    key = join_with_slash(prefix, file);
    return options->has_file(key);
}

// Every byte of a regular file, or false when it cannot be opened or read
// whole.
bool read_whole_file(const fs::path& path, std::vector<uint8_t>& out) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(ostrevane::open_file(path, "rb"), &std::fclose);
    if (!file) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
    out = std::move(bytes);
    return true;
}

bool load_bytes_at(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                   const fs::path& disk_path, std::vector<uint8_t>& out) {
    std::string key;
    if (from_options(options, prefix, file, key)) {
        out = options->read_file_bytes(key);
        return true;
    }
    if (!regular_file_exists(disk_path)) return false;
    return read_whole_file(disk_path, out);
}

// Key n of an id2label object is the label of class n; the keys must be
// exactly the decimal numbers 0 to K - 1.
std::vector<std::string> labels_of_object(const nlohmann::json& object, std::string_view class_name) {
    const size_t count = object.size();
    std::vector<std::string> labels(count);
    std::vector<bool> seen(count, false);
    for (auto item = object.begin(); item != object.end(); ++item) {
        const std::string& key = item.key();
        size_t id = 0;
        bool valid = !key.empty() && key.size() <= 9 && (key.size() == 1 || key[0] != '0');
        for (const char c : key) {
            if (c < '0' || c > '9') {
                valid = false;
                break;
            }
            id = id * 10 + static_cast<size_t>(c - '0');
        }
        if (!valid || id >= count || seen[id])
            throw std::runtime_error(std::string(class_name) + ": id2label key \"" + key +
                                     "\" is not a class id from 0 to " + std::to_string(count - 1));
        seen[id] = true;
        labels[id] = item.value().get<std::string>();
    }
    return labels;
}

Ort::Session session_from_bytes(Ort::Env& env, const std::vector<uint8_t>& bytes,
                                const std::vector<std::string>& providers, const std::string& coreml_cache_dir) {
    const Ort::SessionOptions options = make_ort_session_options(providers, coreml_cache_dir, 1, 1);
    return Ort::Session(env, bytes.data(), bytes.size(), options);
}

// Whether the ids input's first dimension is free (a fixed 1, or a shape the
// session does not tell, keeps every run to one sequence).
bool batch_is_open(const Ort::Session& session) {
    Ort::AllocatorWithDefaultOptions allocator;
    for (size_t i = 0; i < session.GetInputCount(); ++i) {
        if (std::string_view(session.GetInputNameAllocated(i, allocator).get()) != "input_ids") continue;
        const std::vector<int64_t> dims = session.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape();
        return dims.size() == 2 && dims[0] < 0;
    }
    return false;
}

// One sequence laid out in a row of `positions` as inputs_for lays it out:
// its ids, then the pad id; the mask 1 where the id is not the pad id.
inline void pad_row(const std::vector<int64_t>& ids, int64_t pad, size_t positions, int64_t* to_ids,
                    int64_t* to_mask) {
    const size_t length = ids.size();
    const int64_t* const from = ids.data();
    size_t i = 0;
#if defined(__SSE2__)
    // Two ids at a time: an id is the pad when both its halves are.
    const __m128i pads = _mm_set1_epi64x(pad);
    const __m128i ones = _mm_set1_epi64x(1);
    for (; i + 2 <= length; i += 2) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i halves = _mm_cmpeq_epi32(two, pads);
        const __m128i same = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to_ids + i), two);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to_mask + i), _mm_andnot_si128(same, ones));
    }
    if (i < length) {
        to_ids[i] = from[i];
        to_mask[i] = from[i] != pad;
        ++i;
    }
    const __m128i zeros = _mm_setzero_si128();
    for (; i + 2 <= positions; i += 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to_ids + i), pads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to_mask + i), zeros);
    }
#endif
    for (; i < length; ++i) {
        to_ids[i] = from[i];
        to_mask[i] = from[i] != pad;
    }
    for (; i < positions; ++i) {
        to_ids[i] = pad;
        to_mask[i] = 0;
    }
}

}  // namespace

int64_t arg_max_class_scan(const float* row, int64_t classes) {
    if (classes <= 1 || row[0] != row[0]) return 0;
#if defined(__SSE2__)
    if (classes >= 8) {
        // The maximum as arg_max_in_blocks finds it, over any number of
        // classes.
        __m128 top = _mm_set1_ps(row[0]);
        __m128 other = top;
        int64_t k = 0;
        for (; k + 8 <= classes; k += 8) {
            top = _mm_max_ps(_mm_loadu_ps(row + k), top);
            other = _mm_max_ps(_mm_loadu_ps(row + k + 4), other);
        }
        for (; k + 4 <= classes; k += 4) top = _mm_max_ps(_mm_loadu_ps(row + k), top);
        for (; k < classes; ++k) top = _mm_max_ps(_mm_set1_ps(row[k]), top);
        top = _mm_max_ps(other, top);
        top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)), top);
        top = _mm_max_ps(_mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)), top);
        // The lanes equal to it, sixteen groups of four at a time, so that
        // the loop runs as many times for every row of the model.
        for (k = 0; k + 4 <= classes;) {
            const int64_t block = k;
            uint64_t hits = 0;
            for (int shift = 0; shift < 64 && k + 4 <= classes; shift += 4, k += 4)
                hits |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(row + k), top))) << shift;
            if (hits != 0) return block + std::countr_zero(hits);
        }
        const float most = _mm_cvtss_f32(top);
        for (; k < classes; ++k)
            if (row[k] == most) return k;
    }
#endif
    int64_t best = 0;
    float most = row[0];
    for (int64_t k = 1; k < classes; ++k) {
        if (row[k] > most) {
            most = row[k];
            best = k;
        }
    }
    return best;
}

bool load_asset_text(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                     const fs::path& model_dir, std::string& out) {
    std::string key;
    if (from_options(options, prefix, file, key)) {
        out = options->read_file_text(key);
        return true;
    }
    const fs::path path = model_dir / ostrevane::path_from_utf8(file);
    if (!regular_file_exists(path)) return false;
    std::vector<uint8_t> bytes;
    out.clear();
    if (read_whole_file(path, bytes)) out.assign(bytes.begin(), bytes.end());
    return true;
}

bool load_asset_bytes(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                      const fs::path& model_dir, std::vector<uint8_t>& out) {
    return load_bytes_at(options, prefix, file, model_dir / ostrevane::path_from_utf8(file), out);
}

bool load_single_model_bytes(const OstrevaneG2POptions* options, std::string_view prefix, std::string_view file,
                             const fs::path& model_dir, std::vector<uint8_t>& out) {
    return load_bytes_at(options, prefix, file, ort_model_path(model_dir, file), out);
}

ResolvedClassifierModel resolve_token_classifier_model(Ort::Env& env, const OstrevaneG2POptions* options,
                                                       std::string_view prefix, std::string_view model_file,
                                                       const fs::path& model_dir,
                                                       const std::vector<std::string>& providers,
                                                       const std::string& coreml_cache_dir,
                                                       std::string_view class_name) {
    ResolvedClassifierModel model;
    std::vector<uint8_t> graph;
    std::vector<uint8_t> weights;
    if (load_asset_bytes(options, prefix, split_model_ort_name(model_file), model_dir, graph) && !graph.empty() &&
        load_asset_bytes(options, prefix, split_weights_ort_name(model_file), model_dir, weights) &&
        !weights.empty()) {
        {
            const Ort::SessionOptions weight_options = make_ort_session_options(providers, coreml_cache_dir, 1, 1);
            model.weights = load_split_weights(env, weights.data(), weights.size(), weight_options);
        }
        model.model_bytes = std::move(graph);
        model.session = session_from_bytes(env, model.model_bytes, providers, coreml_cache_dir);
        return model;
    }
    std::vector<uint8_t> single;
    if (load_single_model_bytes(options, prefix, model_file, model_dir, single) && !single.empty()) {
        model.model_bytes = std::move(single);
        model.session = session_from_bytes(env, model.model_bytes, providers, coreml_cache_dir);
        return model;
    }
    throw std::runtime_error(std::string(class_name) + ": missing " +
                             ostrevane::path_to_utf8(model_dir / ostrevane::path_from_utf8(model_file)) +
                             " (no split ORT pair and no .ort found)");
}


TokenClassifierModel::TokenClassifierModel(const TokenClassifierTraits& traits, const OstrevaneG2POptions* options,
                                           std::string_view asset_prefix, fs::path model_dir)
    : traits_(traits),
      env_(ort_make_env(ORT_LOGGING_LEVEL_WARNING, traits.log_id)),
      memory_info_(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)),
      model_dir_(std::move(model_dir)),
      pad_token_id_(traits.default_pad_token_id) {
    const std::string name(traits_.class_name);
    std::vector<std::string> providers;
    std::string coreml_cache_dir;
    if (options != nullptr) {
        providers = options->ort_providers;
        coreml_cache_dir = options->coreml_cache_dir;
    }

    std::string meta_text;
    if (!load_asset_text(options, asset_prefix, "meta.json", model_dir_, meta_text))
        throw std::runtime_error(name + ": missing meta.json (memory or disk under " +
                                 ostrevane::path_to_utf8(model_dir_) + ")");
    const nlohmann::json meta = nlohmann::json::parse(meta_text);
    const nlohmann::json& id2label = meta.at("id2label");
    if (id2label.is_object()) {
        labels_ = labels_of_object(id2label, traits_.class_name);
    } else {
        for (const nlohmann::json& label : id2label) labels_.push_back(label.get<std::string>());
    }
    if (labels_.empty()) throw std::runtime_error(name + ": id2label is empty");
    const auto read_int32 = [&](const char* key, auto& out) {
        if (!meta.contains(key)) return;
        const std::optional<int32_t> n = ostrevane::json_whole_number<int32_t>(meta[key]);
        if (!n) throw std::runtime_error(name + ": " + key + " does not fit 32 bits");
        out = *n;
    };
    read_int32("pad_token_id", pad_token_id_);
    read_int32("max_sequence_length", max_sequence_length_);
    const std::string model_file =
        meta.contains("onnx_model_file") ? meta["onnx_model_file"].get<std::string>() : std::string("model.ort");
    // Fewer than three positions leave no room for a piece between [CLS] and
    // [SEP]: truncation would keep a negative count and chunks would overrun.
    if (max_sequence_length_ < 3) throw std::runtime_error(name + ": max_sequence_length must be at least 3");

    if (!load_asset_text(options, asset_prefix, "vocab.txt", model_dir_, vocab_text_))
        throw std::runtime_error(name + ": missing vocab.txt");
    if (!load_asset_text(options, asset_prefix, "tokenizer_config.json", model_dir_, config_text_))
        throw std::runtime_error(name + ": missing tokenizer_config.json");

    if (traits_.single_file_model) {
        open_single_file_model(options, asset_prefix, model_file, providers, coreml_cache_dir);
    } else {
        ResolvedClassifierModel model = resolve_token_classifier_model(
            env_, options, asset_prefix, model_file, model_dir_, providers, coreml_cache_dir, traits_.class_name);
        session_ = std::move(model.session);
        model_bytes_ = std::move(model.model_bytes);
        weights_ = std::move(model.weights);
    }
    Ort::AllocatorWithDefaultOptions allocator;
    output_name_ = session_.GetOutputNameAllocated(0, allocator).get();
    takes_several_rows_ = batch_is_open(session_);
    input_names_ = {"input_ids", "attention_mask"};
    append_weight_tensors(weights_, memory_info_, weight_values_, input_names_);

    // The vocabulary and settings are parsed once here; a run that needs them
    // meets the same failure it would meet parsing them itself.
    if (!vocab_text_.empty() && !config_text_.empty()) {
        try {
            tokenizer_ = parse_wordpiece_context(vocab_text_, config_text_, traits_.default_lower_case,
                                                 std::string(traits_.tokenizer_prefix), traits_.fold_case_in_text);
        } catch (...) {
            tokenizer_error_ = std::current_exception();
        }
    }
}

void TokenClassifierModel::open_single_file_model(const OstrevaneG2POptions* options, std::string_view prefix,
                                                  const std::string& model_file,
                                                  const std::vector<std::string>& providers,
                                                  const std::string& coreml_cache_dir) {
    const fs::path disk_path = ort_model_path(model_dir_, model_file);
    std::vector<uint8_t> bytes;
    if (load_bytes_at(options, prefix, model_file, disk_path, bytes) && !bytes.empty()) {
        model_bytes_ = std::move(bytes);
        session_ = session_from_bytes(env_, model_bytes_, providers, coreml_cache_dir);
        return;
    }
    if (!regular_file_exists(disk_path))
        throw std::runtime_error(std::string(traits_.class_name) + ": missing " + ostrevane::path_to_utf8(disk_path));
    const Ort::SessionOptions session_options = make_ort_session_options(providers, coreml_cache_dir, 1, 1);
    session_ = Ort::Session(env_, disk_path.c_str(), session_options);
}

const WordPieceContext& TokenClassifierModel::tokenizer() const {
    if (vocab_text_.empty() || config_text_.empty())
        throw std::runtime_error(std::string(traits_.class_name) + ": tokenizer assets not loaded");
    if (tokenizer_error_) std::rethrow_exception(tokenizer_error_);
    return *tokenizer_;
}

int64_t TokenClassifierModel::positions_for(int64_t longest) const {
    return weights_.empty() ? longest : std::max(longest, kSplitModelMinPositions);
}

ClassifierInputs TokenClassifierModel::inputs_for(const std::vector<const std::vector<int64_t>*>& sequences) const {
    ClassifierInputs inputs;
    int64_t longest = 0;
    for (const std::vector<int64_t>* ids : sequences) longest = std::max(longest, static_cast<int64_t>(ids->size()));
    inputs.rows = static_cast<int64_t>(sequences.size());
    inputs.positions = positions_for(longest);
    const auto size = static_cast<size_t>(inputs.rows * inputs.positions);
    inputs.ids.assign(size, pad_token_id_);
    inputs.mask.assign(size, 0);
    size_t at = 0;
    for (const std::vector<int64_t>* ids : sequences) {
        for (size_t i = 0; i < ids->size(); ++i) {
            inputs.ids[at + i] = (*ids)[i];
            inputs.mask[at + i] = (*ids)[i] != pad_token_id_;
        }
        at += static_cast<size_t>(inputs.positions);
    }
    return inputs;
}

bool TokenClassifierModel::fits_kept_tensors(int64_t rows, int64_t positions) {
    return rows > 0 && positions > 0 && positions <= static_cast<int64_t>(RunTensors::kMostElements) &&
           static_cast<size_t>(rows) * static_cast<size_t>(positions) <= RunTensors::kMostElements;
}

ClassifierLogits TokenClassifierModel::run(const std::vector<int64_t>& ids) const {
    const std::vector<int64_t>* const sequence = &ids;
    return run_rows(&sequence, 1);
}

ClassifierLogits TokenClassifierModel::run(const std::vector<const std::vector<int64_t>*>& sequences) const {
    return run_rows(sequences.data(), sequences.size());
}

ClassifierLogits TokenClassifierModel::run_rows(const std::vector<int64_t>* const* sequences, size_t count) const {
    // Sequences of a kept shape are padded and masked straight into the
    // thread's tensors, as inputs_for would lay them out.
    int64_t longest = 0;
    for (size_t row = 0; row < count; ++row)
        longest = std::max(longest, static_cast<int64_t>(sequences[row]->size()));
    const auto rows = static_cast<int64_t>(count);
    const int64_t positions = positions_for(longest);
    if (!fits_kept_tensors(rows, positions))
        return run(inputs_for(std::vector<const std::vector<int64_t>*>(sequences, sequences + count)));
    RunTensors::Shape& kept = run_tensors().shape(rows, positions, memory_info_);
    for (size_t row = 0; row < count; ++row) {
        const size_t at = row * static_cast<size_t>(positions);
        pad_row(*sequences[row], pad_token_id_, static_cast<size_t>(positions), kept.ids.data() + at,
                kept.mask.data() + at);
    }
    return run_tensors_of(kept.values, rows, positions);
}

ClassifierLogits TokenClassifierModel::run(const ClassifierInputs& in) const {
    const std::array<int64_t, 2> shape{in.rows, in.positions};
    // The ids and the mask: over the thread's buffers of their shape when
    // they fit, else tensors over the inputs.
    const auto elements = static_cast<size_t>(in.rows) * static_cast<size_t>(in.positions);
    if (fits_kept_tensors(in.rows, in.positions) && in.ids.size() == elements && in.mask.size() == elements) {
        RunTensors::Shape& kept = run_tensors().shape(in.rows, in.positions, memory_info_);
        std::copy(in.ids.begin(), in.ids.end(), kept.ids.begin());
        std::copy(in.mask.begin(), in.mask.end(), kept.mask.begin());
        return run_tensors_of(kept.values, in.rows, in.positions);
    }
    // The runtime only reads its inputs.
    auto* ids = const_cast<int64_t*>(in.ids.data());
    auto* mask = const_cast<int64_t*>(in.mask.data());
    const std::array<Ort::Value, 2> own{
        Ort::Value::CreateTensor<int64_t>(memory_info_, ids, in.ids.size(), shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(memory_info_, mask, in.mask.size(), shape.data(), 2)};
    return run_tensors_of(own, in.rows, in.positions);
}

ClassifierLogits TokenClassifierModel::run_tensors_of(const std::array<Ort::Value, 2>& inputs, int64_t rows,
                                                      int64_t positions) const {
    const std::string_view name = traits_.class_name;
    const auto failure = [&](std::string_view what) {
        return std::runtime_error(std::string(name) + ": " + std::string(what));
    };
    const auto elements = static_cast<size_t>(rows) * static_cast<size_t>(positions);
    // A handful of inputs: the ids, the mask and the weights' tensors, which
    // serve every run as they stand.
    constexpr size_t kOnStack = 8;
    const size_t count = 2 + weight_values_.size();
    std::array<const OrtValue*, kOnStack> on_stack{};
    const OrtValue** values = on_stack.data();
    if (count > kOnStack) {
        static ostrevane::PerThread<std::vector<const OrtValue*>> per_thread;
        std::vector<const OrtValue*>& on_heap = per_thread.get();
        on_heap.resize(count);
        values = on_heap.data();
    }
    values[0] = inputs[0];
    values[1] = inputs[1];
    for (size_t k = 0; k < weight_values_.size(); ++k) values[2 + k] = weight_values_[k];
    const char* output_name = output_name_.c_str();
    const OrtApi& api = Ort::GetApi();
    const auto classes = static_cast<int64_t>(labels_.size());
    RunOutputs& outputs = run_outputs();
    if (std::shared_ptr<RunOutputs::Output> bound = outputs.take(rows, positions, classes, memory_info_)) {
        OrtValue* into = bound->value;
        OrtStatus* status = api.Run(session_, nullptr, input_names_.data(), values, count, &output_name, 1, &into);
        const void* data = nullptr;
        if (status == nullptr && into == static_cast<OrtValue*>(bound->value))
            status = api.GetTensorData(into, &data);
        if (status == nullptr && data == bound->values.data()) {
            ClassifierLogits logits;
            logits.rows = rows;
            logits.positions = positions;
            logits.classes = classes;
            logits.values = bound->values.data();
            logits.buffer = std::move(bound);
            return logits;
        }
        // An output of another shape or type fails the run, and one the
        // runtime did not write in place is not the buffer's: the run is
        // made again as below, which reports the output as it is.
        if (status != nullptr) api.ReleaseStatus(status);
        outputs.drop(bound);
    }
    OrtValue* produced = nullptr;
    Ort::ThrowOnError(api.Run(session_, nullptr, input_names_.data(), values, count, &output_name, 1, &produced));
    Ort::Value output{produced};

    const Ort::TensorTypeAndShapeInfo info = output.GetTensorTypeAndShapeInfo();
    std::array<int64_t, 3> dims{};
    const size_t rank = info.GetDimensionsCount();
    if (rank == dims.size()) Ort::ThrowOnError(Ort::GetApi().GetDimensions(info, dims.data(), dims.size()));
    if (rank != dims.size() || dims[0] != rows || dims[1] != positions) throw failure("unexpected logits shape");
    if (dims[2] != static_cast<int64_t>(labels_.size())) throw failure("logits last dim != id2label size");
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) throw failure("unexpected logits type");
    if (info.GetElementCount() != elements * static_cast<size_t>(dims[2])) throw failure("unexpected logits shape");

    ClassifierLogits logits;
    logits.rows = rows;
    logits.positions = positions;
    logits.classes = dims[2];
    logits.values = output.GetTensorData<float>();
    logits.output = std::move(output);
    return logits;
}

}  // namespace ostrevane_tts
