/*
 * Opens the two graphs of a staged voice, runs the first once for an utterance and renders chosen
 * frame ranges of its latent through the second, resampled to the output rate. Opening also finds
 * the generator's latent input and measures its hop with a trial run, since the later sample
 * arithmetic rests on both. run_upstream keeps the latent, the generator's further inputs and the
 * sample counts as shared state; render_frames widens a range, calls run_generator and cuts the
 * wanted samples back out. A new upstream run replaces that state, so the ranges of one utterance
 * must be rendered before the next begins.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-two-stage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "core/ostrevane-tts/src/piper-tts/piper-resample.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

// Frames added on each side of a rendered range, so that the generator sees real neighbours at a
// seam rather than an edge. Their samples are cut off again in render_frames.
constexpr int32_t kContextFrames = 16;
// Length of the trial input from which the samples per frame are measured.
constexpr int64_t kHopProbeFrames = 8;

// Counts a dynamic dimension (negative in ONNX Runtime) as 1, so [1, -1, 4] needs 4 elements. It
// must clamp just as concrete_shape does, or the trial tensor's buffer and shape would disagree.
size_t element_count(const std::vector<int64_t>& dims) {
    size_t count = 1;
    for (int64_t dim : dims) count *= static_cast<size_t>(std::max<int64_t>(dim, 1));
    return count;
}

std::vector<int64_t> concrete_shape(const std::vector<int64_t>& dims) {
    std::vector<int64_t> shape = dims;
    for (int64_t& dim : shape) dim = std::max<int64_t>(dim, 1);
    return shape;
}

}  // namespace

// Copies the ids and scales into members before making tensors, because CreateTensor wraps the
// given memory instead of copying it. The caller's own vectors may therefore go away before the
// run.
PiperGraphInputs::PiperGraphInputs(const std::vector<int64_t>& ids, const std::array<float, 3>& scales,
                                   bool with_sid, const OrtMemoryInfo* memory_info)
    : ids_(ids), ids_shape_{1, static_cast<int64_t>(ids.size())}, length_(static_cast<int64_t>(ids.size())),
      scales_(scales) {
    static const int64_t kOne[1] = {1};
    static const int64_t kThree[1] = {3};
    values.push_back(Ort::Value::CreateTensor<int64_t>(memory_info, ids_.data(), ids_.size(), ids_shape_.data(), 2));
    values.push_back(Ort::Value::CreateTensor<int64_t>(memory_info, &length_, 1, kOne, 1));
    values.push_back(Ort::Value::CreateTensor<float>(memory_info, scales_.data(), 3, kThree, 1));
    // The names follow the order in which the values were pushed; Run pairs the two lists by
    // position.
    names = {"input", "input_lengths", "scales"};
    if (with_sid) {
        values.push_back(Ort::Value::CreateTensor<int64_t>(memory_info, &sid_, 1, kOne, 1));
        names.push_back("sid");
    }
}

const float* piper_float_data(const Ort::Value& output, size_t* count) {
    Ort::TensorTypeAndShapeInfo info = output.GetTensorTypeAndShapeInfo();
    // The type has to be tested here, as GetTensorData<float> only reinterprets the buffer and
    // would read another element type as floats.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error("PiperTTS: ONNX output is not float32");
    *count = info.GetElementCount();
    return output.GetTensorData<float>();
}

// For data that must outlive the output value, such as the generator's further inputs kept by
// run_upstream.
std::vector<float> piper_float_output(const Ort::Value& output) {
    size_t count = 0;
    const float* data = piper_float_data(output, &count);
    return std::vector<float>(data, data + count);
}

bool open_piper_stage(Ort::Env& env, const Ort::SessionOptions& options, const std::filesystem::path& model_path,
                      const char* stage, Ort::Session& session, std::vector<WeightRecord>& weights) {
    const std::filesystem::path folder = model_path.parent_path();
    // With the stem "voice" and the stage ".upstream", the names tried are
    // voice.upstream.model.ort with voice.upstream.weights.ort, then voice.upstream.ort.
    const std::string base = piper_voice_stem(ostrevane::path_to_utf8(model_path.filename())) + stage;
    const std::filesystem::path graph = folder / ostrevane::path_from_utf8(base + ".model.ort");
    const std::filesystem::path weights_file = folder / ostrevane::path_from_utf8(base + ".weights.ort");
    // Both halves of the pair must be there; a graph without its weights, or the reverse, falls
    // through to the single file.
    if (is_regular_file_checked(graph) && is_regular_file_checked(weights_file)) {
        // The records stay local until the session is built, so an exception from either step
        // leaves the caller's session and weights as they were.
        std::vector<WeightRecord> records = load_split_weights(env, weights_file, options);
        session = Ort::Session(env, graph.c_str(), options);
        weights = std::move(records);
        return true;
    }
    const std::filesystem::path single = folder / ostrevane::path_from_utf8(base + ".ort");
    if (!is_regular_file_checked(single)) return false;
    session = Ort::Session(env, single.c_str(), options);
    // A single file carries its own weights; an empty list makes the later append add no inputs.
    weights.clear();
    return true;
}

std::unique_ptr<PiperTwoStage> PiperTwoStage::open(Ort::Env& env, const Ort::SessionOptions& options,
                                                   const std::filesystem::path& model_path, int32_t sample_rate,
                                                   const OrtMemoryInfo* memory_info) {
    if (model_path.empty()) return nullptr;
    std::unique_ptr<PiperTwoStage> model(new PiperTwoStage());
    model->memory_info_ = memory_info;
    model->sample_rate_ = sample_rate;
    if (!open_piper_stage(env, options, model_path, ".upstream", model->upstream_, model->upstream_weights_))
        return nullptr;
    if (!open_piper_stage(env, options, model_path, ".generator", model->generator_, model->generator_weights_))
        return nullptr;

    // A split graph takes its weights as ordinary inputs. Their names are set aside here so that
    // what remains is the latent and the inputs the upstream graph must supply.
    std::unordered_set<std::string> weight_names;
    for (const WeightRecord& record : model->generator_weights_) weight_names.insert(record.name);
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::pair<std::string, std::vector<int64_t>>> noted;
    for (size_t i = 0; i < model->generator_.GetInputCount(); ++i) {
        std::string name = model->generator_.GetInputNameAllocated(i, allocator).get();
        if (weight_names.count(name) != 0) continue;
        noted.emplace_back(std::move(name),
                           model->generator_.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape());
    }
    // The latent is the first remaining input of rank 3 with a dynamic last dimension: [1, 192,
    // -1] qualifies, [1, 192, 1] does not.
    auto latent = std::find_if(noted.begin(), noted.end(), [](const auto& input) {
        return input.second.size() == 3 && input.second[2] < 0;
    });
    if (latent == noted.end()) return nullptr;
    model->latent_input_name_ = latent->first;
    for (auto input = noted.begin(); input != noted.end(); ++input) {
        if (input == latent) continue;
        // Zeros stand in for these inputs during the hop measurement; run_upstream later replaces
        // data and shape but keeps name and order.
        model->extra_inputs_.push_back(
            WeightRecord{input->first, input->second, std::vector<float>(element_count(input->second), 0.0f)});
    }
    // Must come after the latent's name and the further inputs are set, because the trial run
    // feeds them all to the generator.
    model->hop_ = model->measure_generator_hop(latent->second);
    if (model->hop_ <= 0) return nullptr;
    return model;
}

// Runs the generator on an all-zero latent of 8 frames and divides the sample count by 8: 2048
// samples give a hop of 256. A dynamic channel count gives 0, as no tensor can be built for it,
// and open then rejects the voice.
int32_t PiperTwoStage::measure_generator_hop(const std::vector<int64_t>& latent_dims) {
    if (latent_dims.size() != 3 || latent_dims[1] < 1) return 0;
    const int64_t channels = latent_dims[1];
    // The tensor made below points into this vector, which must live until Run returns.
    std::vector<float> zeros(static_cast<size_t>(channels * kHopProbeFrames), 0.0f);
    const int64_t shape[3] = {1, channels, kHopProbeFrames};
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    values.push_back(Ort::Value::CreateTensor<float>(memory_info_, zeros.data(), zeros.size(), shape, 3));
    names.push_back(latent_input_name_.c_str());
    std::vector<std::vector<int64_t>> extra_shapes;
    extra_shapes.reserve(extra_inputs_.size());
    for (WeightRecord& extra : extra_inputs_) {
        extra_shapes.push_back(concrete_shape(extra.shape));
        values.push_back(Ort::Value::CreateTensor<float>(memory_info_, extra.data.data(), extra.data.size(),
                                                         extra_shapes.back().data(), extra_shapes.back().size()));
        names.push_back(extra.name.c_str());
    }
    append_weight_tensors(generator_weights_, memory_info_, values, names);
    const char* output_name = "output";
    std::vector<Ort::Value> outputs =
        generator_.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output_name, 1);
    const size_t count = outputs.at(0).GetTensorTypeAndShapeInfo().GetElementCount();
    return static_cast<int32_t>(count / kHopProbeFrames);
}

// The emptied shape is the sign of "no utterance" that frames() and render_frames test, so it is
// cleared together with the latent.
void PiperTwoStage::clear_utterance() {
    latent_shape_.clear();
    latent_ = Ort::Value(nullptr);
}

uint32_t PiperTwoStage::run_upstream(PiperGraphInputs& inputs) {
    // Cleared before anything can throw, so a failed run cannot leave the previous utterance to be
    // rendered as this one.
    clear_utterance();
    // The weights go into the caller's own lists, so each run needs a freshly built
    // PiperGraphInputs.
    append_weight_tensors(upstream_weights_, memory_info_, inputs.values, inputs.names);
    // The outputs are asked for by the generator's input names, latent first. That order is what
    // lets output k be matched to extra_inputs_[k - 1] below.
    std::vector<const char*> output_names{latent_input_name_.c_str()};
    for (const WeightRecord& extra : extra_inputs_) output_names.push_back(extra.name.c_str());
    std::vector<Ort::Value> outputs =
        upstream_.Run(Ort::RunOptions{nullptr}, inputs.names.data(), inputs.values.data(), inputs.values.size(),
                      output_names.data(), output_names.size());

    Ort::TensorTypeAndShapeInfo info = outputs.at(0).GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape.size() != 3) return 0;
    const size_t count = info.GetElementCount();
    const int64_t channels = shape[1];
    const int64_t frames = shape[2];
    // The generator reads K rows of T frames from it.
    if (channels > 0 && frames > 0 && static_cast<size_t>(frames) > count / static_cast<size_t>(channels))
        throw std::runtime_error("PiperTTS: upstream latent holds fewer than K x T values");
    for (size_t k = 1; k < outputs.size() && k <= extra_inputs_.size(); ++k) {
        extra_inputs_[k - 1].data = piper_float_output(outputs[k]);
        extra_inputs_[k - 1].shape = outputs[k].GetTensorTypeAndShapeInfo().GetShape();
    }
    // Stored only after the further outputs are copied: if one of them is not float32, the
    // exception leaves no kept latent.
    latent_ = std::move(outputs[0]);
    latent_shape_ = shape;

    // A hop of 256 and 100 frames make 25600 source samples. Equal rates, or fewer than two
    // samples to interpolate between, keep the count unchanged.
    source_samples_ = static_cast<uint64_t>(hop_) * static_cast<uint64_t>(std::max<int64_t>(frames, 0));
    output_samples_ = sample_rate_ == kPiperOutputRate || source_samples_ < 2
                          ? source_samples_
                          : resampled_count(source_samples_, sample_rate_, kPiperOutputRate);
    // Source samples per output sample, chosen so that the first and last samples of both rates
    // coincide. With 3 source and 5 output samples it is 2 / 4 = 0.5, and output 4 falls on source
    // 2.
    resample_ratio_ = output_samples_ > 1
                          ? static_cast<double>(source_samples_ - 1) / static_cast<double>(output_samples_ - 1)
                          : 0.0;
    return static_cast<uint32_t>(std::max<int64_t>(frames, 0));
}

Ort::Value PiperTwoStage::run_generator(int32_t first, int32_t last) {
    const int64_t channels = latent_shape_[1];
    const int64_t frames = latent_shape_[2];
    const int64_t n = last - first;
    const float* latent = latent_.GetTensorData<float>();
    // The whole utterance is the latent's first K x T values as they lie.
    float* input = const_cast<float*>(latent);
    // The latent lies row by row, one row of T values per channel, so a part of the frames is not
    // contiguous and has to be gathered. With K = 2, T = 5 and frames [1, 3), channel 1 is read
    // from index 6 and written from index 2.
    if (first != 0 || n != frames) {
        latent_slice_.resize(static_cast<size_t>(channels * n));
        for (int64_t c = 0; c < channels; ++c) {
            const float* row = latent + c * frames + first;
            std::copy(row, row + n, latent_slice_.begin() + c * n);
        }
        input = latent_slice_.data();
    }
    const int64_t shape[3] = {1, channels, n};
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    values.push_back(Ort::Value::CreateTensor<float>(memory_info_, input, static_cast<size_t>(channels * n), shape, 3));
    names.push_back(latent_input_name_.c_str());
    // These inputs are passed whole for every range; only the latent is cut to the frames.
    append_weight_tensors(extra_inputs_, memory_info_, values, names);
    append_weight_tensors(generator_weights_, memory_info_, values, names);
    const char* output_name = "output";
    std::vector<Ort::Value> outputs =
        generator_.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output_name, 1);
    return std::move(outputs.at(0));
}

std::vector<float> PiperTwoStage::render_frames(int32_t first, int32_t last) {
    if (latent_shape_.size() != 3 || hop_ <= 0) return {};
    const int64_t frames = latent_shape_[2];
    // Clamping last from b upwards turns a reversed range into an empty one.
    const int64_t b = std::clamp<int64_t>(first, 0, frames);
    const int64_t e = std::clamp<int64_t>(last, b, frames);
    if (e <= b) return {};
    // For frames [40, 60) of 100 the generator gets [24, 76); for [10, 30) it gets [0, 46), as
    // there is nothing before frame 0.
    const int64_t lo = std::max<int64_t>(b - kContextFrames, 0);
    const int64_t hi = std::min<int64_t>(e + kContextFrames, frames);
    const Ort::Value output = run_generator(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
    size_t count = 0;
    const float* piece = piper_float_data(output, &count);
    // Both bounds are positions in the whole utterance and come from the same function, so one
    // range's end equals the next one's start and the pieces join exactly. The last range ends at
    // output_samples_ instead: with 3 source and 5 output samples the formula would give 6.
    const uint64_t start = output_index_for_sample(b * hop_);
    const uint64_t end = e == frames ? output_samples_ : output_index_for_sample(e * hop_);
    return resample_range(piece, count, static_cast<uint64_t>(lo * hop_), start, end);
}

uint64_t PiperTwoStage::output_index_for_sample(int64_t s) const {
    if (sample_rate_ == kPiperOutputRate) return static_cast<uint64_t>(s);
    // The ratio is 0 when there is at most one output sample, and dividing by it must be avoided.
    if (resample_ratio_ <= 0.0) return 0;
    // With a ratio of 0.5, source sample 1 maps to output 2; with 0.75 it maps to 2 as well, since
    // output 1 lies before it at 0.75.
    return static_cast<uint64_t>(std::ceil(static_cast<double>(s) / resample_ratio_));
}

std::vector<float> PiperTwoStage::resample_range(const float* piece, uint64_t n, uint64_t piece_start,
                                                 uint64_t first, uint64_t last) const {
    if (last <= first) return {};
    if (sample_rate_ == kPiperOutputRate) {
        // The inner min keeps the unsigned subtraction from wrapping when the range starts before
        // the piece. A piece of 400 samples starting at 1000, asked for [1200, 1500), gives its
        // samples 200 to 400.
        const uint64_t from = std::min(n, first - std::min(first, piece_start));
        const uint64_t to = std::min(n, last - std::min(last, piece_start));
        return std::vector<float>(piece + from, piece + std::max(from, to));
    }
    // Source index k of the utterance is piece[k - piece_start] when inside.
    auto read = [&](int64_t k, bool& inside) {
        const int64_t at = k - static_cast<int64_t>(piece_start);
        inside = at >= 0 && at < static_cast<int64_t>(n);
        return inside ? static_cast<double>(piece[static_cast<size_t>(at)]) : 0.0;
    };
    const int64_t last_source = static_cast<int64_t>(source_samples_) - 1;
    std::vector<float> out;
    out.reserve(last - first);
    for (uint64_t j = first; j < last; ++j) {
        // Computed from the absolute index j rather than summed up step by step, so an output
        // sample gets the same source position whichever range it is rendered in.
        const double x = static_cast<double>(j) * resample_ratio_;
        const int64_t k = static_cast<int64_t>(x);  // x >= 0: its floor
        const double f = x - static_cast<double>(k);
        bool inside = false;
        const double lo_value = read(k, inside);
        // The upper neighbour is held at the utterance's last sample. This second read overwrites
        // inside, so the line below tests the upper neighbour alone and repeats the lower value
        // when it lies beyond the piece.
        const double hi_value = read(std::min(k + 1, last_source), inside);
        out.push_back(static_cast<float>((1.0 - f) * lo_value + f * (inside ? hi_value : lo_value)));
    }
    return out;
}

}  // namespace ostrevane_tts
