/*
 * Classifies one clip of audio as a letter or digit with an ONNX Runtime session. The constructor
 * takes the runtime handles and the default settings, a load opens the session and lays the
 * model's own metadata over those defaults, and predict then fits the samples to the clip length,
 * runs the session and turns its scores into a label by softmax. Rate and clip length together fix
 * the sample count of the input tensor, so the count is recomputed after either may have changed.
 * Label order matters throughout, because the position of a score is its index in the class list.
 */
#include "core/spelling-model/spelling-model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/ort-utils/ort-model-runtime.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ostrevane-tensor-view.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/string-utils.h"

namespace {

// Rates a clip may be sampled at; anything else is unusable metadata.
constexpr int64_t kMaxSampleRate = 384000;

// The cast is needed because std::isspace is undefined for negative values, which a plain char
// above 127 can be.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Takes the leading decimal number and ignores what follows it, so "16000 Hz" reads as 16000. Text
// without a leading number gives none, as do 0, negative values and rates above kMaxSampleRate.
std::optional<int32_t> read_rate(const std::string& text) {
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
    // would reject a good value.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    if (value < 1 || value > kMaxSampleRate) return std::nullopt;
    return static_cast<int32_t>(value);
}

// A return of 0 from the number reader counts as no number, and a value too large for a float is
// refused through the overflow flag.
std::optional<float> read_seconds(const std::string& text) {
    float value = 0.0f;
    bool overflow = false;
    if (read_c_number(text.data(), text.data() + text.size(), value, overflow) == 0 || overflow) return std::nullopt;
    // A clip that is not a positive normal float or is longer than a minute
    // is no clip to make a buffer for.
    if (!std::isnormal(value) || value < 0.0f || value > kSpellingMaxClipSeconds) return std::nullopt;
    return value;
}

}  // namespace

// Index 0 is "a", 25 is "z", 26 is "zero" and 35 is "nine". Reordering these would silently
// relabel a model that brings no class list of its own.
const SpellingMetadata& default_spelling_metadata() {
    static const SpellingMetadata metadata = [] {
        SpellingMetadata m;
        for (char c = 'a'; c <= 'z'; ++c) m.classes.emplace_back(1, c);
        for (const char* digit : {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"})
            m.classes.emplace_back(digit);
        return m;
    }();
    return metadata;
}

// Turns a digit's class name into the character to be typed. Letters are absent, and predict takes
// a miss here to mean that the label is already the text.
const std::map<std::string, std::string>& spelling_digit_labels() {
    static const std::map<std::string, std::string> labels = {
        {"zero", "0"}, {"one", "1"}, {"two", "2"},   {"three", "3"}, {"four", "4"},
        {"five", "5"}, {"six", "6"}, {"seven", "7"}, {"eight", "8"}, {"nine", "9"}};
    return labels;
}

// Scans by hand for quoted items between the outer brackets. Spaces and commas are skipped alike,
// so ["a" "b",,] gives two items. One malformed item discards the whole list rather than returning
// a shorter one, which would shift the class indices.
std::vector<std::string> parse_string_array(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    if (end - begin < 2 || text[begin] != '[' || text[end - 1] != ']') return {};
    std::vector<std::string> items;
    size_t i = begin + 1;
    // Stopping before the final bracket lets a bracket inside quotes be ordinary text.
    const size_t close = end - 1;
    while (i < close) {
        const char c = text[i];
        if (is_space(c) || c == ',') {
            ++i;
            continue;
        }
        if (c != '"') return {};
        std::string item;
        ++i;
        bool closed = false;
        while (i < close) {
            // A backslash keeps the next character as it stands: \" gives a quote, but \n gives
            // the letter n. The bound stops an escape from swallowing the closing bracket; a
            // backslash right before it leaves the item unclosed.
            if (text[i] == '\\' && i + 1 < close) {
                item.push_back(text[i + 1]);
                i += 2;
                continue;
            }
            if (text[i] == '"') {
                closed = true;
                ++i;
                break;
            }
            item.push_back(text[i++]);
        }
        if (!closed) return {};
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::string> lookup_custom_metadata(const OrtApi* api, const OrtModelMetadata* metadata,
                                                  OrtAllocator* allocator, const char* key) {
    char* value = nullptr;
    OrtStatus* status = api->ModelMetadataLookupCustomMetadataMap(metadata, allocator, key, &value);
    if (status != nullptr) {
        api->ReleaseStatus(status);
        return std::nullopt;
    }
    if (value == nullptr) return std::nullopt;
    // The runtime allocated the value with this allocator, so it is copied first and then handed
    // back to the same allocator.
    std::string text = value;
    allocator->Free(allocator, value);
    if (text.empty()) return std::nullopt;
    return text;
}

// The handles taken here belong to the object until its destructor. Defaults are applied at once,
// so the accessors give usable values before a model is loaded. With a null api_ both loads return
// -1.
SpellingModel::SpellingModel(bool log_ort_run, const std::vector<std::string>& ort_providers,
                             const std::string& coreml_cache_dir)
    : log_ort_run_(log_ort_run), ort_providers_(ort_providers), coreml_cache_dir_(coreml_cache_dir) {
    const OrtModelRuntime runtime = ort_open_model_runtime("SpellingModel", ort_providers_, coreml_cache_dir_);
    api_ = runtime.api;
    env_ = runtime.env;
    memory_info_ = runtime.memory_info;
    session_options_ = runtime.session_options;
    apply_default_metadata();
}

SpellingModel::~SpellingModel() {
    // The session goes first, before the environment and options it was created with.
    if (api_ != nullptr && ort_session_ != nullptr) api_->ReleaseSession(ort_session_);
    ort_release_model_runtime(api_, env_, memory_info_, session_options_);
}

// Replaces the options used when a session is created, so a call after loading leaves the open
// session as it was.
void SpellingModel::initialize_session_options() {
    if (api_ == nullptr) return;
    if (session_options_ != nullptr) api_->ReleaseSessionOptions(session_options_);
    session_options_ = ort_recognition_session_options(api_, ort_providers_, coreml_cache_dir_);
}

void SpellingModel::apply_default_metadata() {
    const SpellingMetadata& defaults = default_spelling_metadata();
    sample_rate_ = defaults.sample_rate;
    clip_seconds_ = defaults.clip_seconds;
    input_name_ = defaults.input_name;
    output_name_ = defaults.output_name;
    classes_ = defaults.classes;
    update_clip_samples();
}

// Rounds rate times seconds to the nearest sample: 22050 Hz and 0.5 s give 11025. A product that
// rounds to 0, such as 1 Hz and 0.1 s, becomes 1, so the input tensor is never empty. The metadata
// limits cap the count at 384000 * 60 = 23040000.
void SpellingModel::update_clip_samples() {
    const float product = static_cast<float>(sample_rate_) * clip_seconds_;
    const long rounded = std::lround(product);
    clip_samples_ = rounded <= 0 ? 1 : static_cast<size_t>(rounded);
}

int32_t SpellingModel::load(const char* path) {
    if (api_ == nullptr) return -1;
    // Opening a second session would overwrite the pointer and leak the first, so the call stops
    // here with session and settings unchanged.
    if (ort_session_ != nullptr) {
        OSTREVANE_LOG("Error: the model is already loaded");
        return -1;
    }
    const int32_t code = ort_session_from_path(api_, env_, session_options_, path, &ort_session_, nullptr, nullptr);
    if (ort_checked_session(code, ort_session_, "ort_session_") != 0) return -1;
    return load_metadata();
}

int32_t SpellingModel::load_from_memory(const void* data, uint64_t size) {
    if (api_ == nullptr) return -1;
    if (ort_session_ != nullptr) {
        OSTREVANE_LOG("Error: the model is already loaded");
        return -1;
    }
    const int32_t code = ort_session_from_memory(api_, env_, session_options_, data, size, &ort_session_);
    if (ort_checked_session(code, ort_session_, "ort_session_") != 0) return -1;
    return load_metadata();
}

// Each key is handled on its own: a model that gives only a sample_rate of 8000 keeps the 1.0 s
// default and so gets clips of 8000 samples. Failure to reach the metadata is no error, since the
// settings already in place can be used.
int32_t SpellingModel::load_metadata() {
    if (api_ == nullptr || ort_session_ == nullptr) return 0;
    OrtModelMetadata* metadata = nullptr;
    if (OrtStatus* status = api_->SessionGetModelMetadata(ort_session_, &metadata)) {
        api_->ReleaseStatus(status);
        return 0;
    }
    // This is the runtime's shared default allocator, so it is not released here.
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* status = api_->GetAllocatorWithDefaultOptions(&allocator)) {
        api_->ReleaseStatus(status);
        api_->ReleaseModelMetadata(metadata);
        return 0;
    }
    if (auto value = lookup_custom_metadata(api_, metadata, allocator, "sample_rate"))
        if (auto rate = read_rate(*value)) sample_rate_ = *rate;
    if (auto value = lookup_custom_metadata(api_, metadata, allocator, "clip_seconds"))
        if (auto seconds = read_seconds(*value)) clip_seconds_ = *seconds;
    if (auto value = lookup_custom_metadata(api_, metadata, allocator, "input_name")) input_name_ = *value;
    if (auto value = lookup_custom_metadata(api_, metadata, allocator, "output_name")) output_name_ = *value;
    if (auto value = lookup_custom_metadata(api_, metadata, allocator, "classes")) {
        std::vector<std::string> classes = parse_string_array(*value);
        if (!classes.empty()) classes_ = std::move(classes);
    }
    api_->ReleaseModelMetadata(metadata);
    update_clip_samples();
    return 0;
}

// The rate must match exactly, since nothing here resamples. The result is written after the last
// check that can fail.
int32_t SpellingModel::predict(const float* samples, uint64_t count, int32_t sample_rate, SpellingPrediction* out) {
    if (out == nullptr || ort_session_ == nullptr || samples == nullptr || count == 0) return -1;
    if (sample_rate != sample_rate_) {
        OSTREVANE_LOG("SpellingModel::predict sample_rate mismatch: got %d, expected %d", sample_rate, sample_rate_);
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Short input is padded with zeros at the end and long input is cut: with 16000 clip samples,
    // 12000 are followed by 4000 zeros, and of 20000 the first 16000 are used.
    std::vector<float> clip(clip_samples_, 0.0f);
    std::copy(samples, samples + std::min<uint64_t>(clip_samples_, count), clip.begin());

    const int runtime_type = ort_get_input_type(api_, ort_session_, 0);
    if (runtime_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        OSTREVANE_LOG("SpellingModel::predict: the model's input has element type %d, expected float32",
                      runtime_type);
        return -1;
    }
    const OstrevaneTensorView input({1, static_cast<int64_t>(clip_samples_)}, from_ort_type(runtime_type),
                                    clip.data(), input_name_);
    OrtValue* input_value = input.create_ort_value(api_, memory_info_);
    if (input_value == nullptr) return -1;
    const char* input_name = input_name_.c_str();
    const char* output_name = output_name_.c_str();
    OrtValue* output = nullptr;
    OrtStatus* status = ort_run(api_, ort_session_, &input_name, &input_value, 1, &output_name, 1, &output,
                                "ort_session_", log_ort_run_);
    // Released before the status is looked at, so the later exits have only the output to care
    // for.
    api_->ReleaseValue(input_value);
    if (status != nullptr) {
        // The message belongs to the status, so it is logged before the status is released.
        OSTREVANE_LOG("SpellingModel::predict ORT error: %s", api_->GetErrorMessage(status));
        api_->ReleaseStatus(status);
        if (output != nullptr) api_->ReleaseValue(output);
        return -1;
    }
    std::vector<float> scores;
    try {
        const OstrevaneTensorView logits(api_, output, "spelling_logits");
        api_->ReleaseValue(output);
        // Cleared after the release so that the handler does not release it again if a later call
        // in this block throws.
        output = nullptr;
        const size_t n = logits.num_elements();
        const float* values = n > 0 ? logits.float_data() : nullptr;
        if (values == nullptr) return -1;
        scores.assign(values, values + n);
    } catch (const std::exception& error) {
        if (output != nullptr) api_->ReleaseValue(output);
        OSTREVANE_LOG("SpellingModel::predict: %s", error.what());
        return -1;
    }
    // Scores beyond the labels are dropped before the softmax, so they neither win nor take a
    // share of the probability.
    if (!classes_.empty() && scores.size() > classes_.size()) scores.resize(classes_.size());

    // Subtracting the maximum keeps every exponent at or below 0. Scores of 100 and 98 would
    // overflow exp in a float; here they become 1 and about 0.135, giving the winner about 0.88.
    float m = scores[0];
    for (float v : scores)
        if (v > m) m = v;
    std::vector<float> e(scores.size());
    float sum = 0.0f;
    for (size_t i = 0; i < scores.size(); ++i) {
        e[i] = std::exp(scores[i] - m);
        sum += e[i];
    }
    // A NaN or an infinite maximum among the scores makes the sum NaN, which ends here instead of
    // giving a meaningless winner.
    if (!std::isfinite(sum) || sum == 0.0f) return -1;
    size_t winner = 0;
    float best = e[0] / sum;
    for (size_t i = 1; i < e.size(); ++i) {
        const float p = e[i] / sum;
        // The strict comparison gives a tie to the lower index.
        if (p > best) {
            best = p;
            winner = i;
        }
    }
    // The decimal index is used with an empty class list; otherwise the cut above keeps the winner
    // within the labels.
    const std::string label = winner < classes_.size() ? classes_[winner] : std::to_string(winner);
    const auto digit = spelling_digit_labels().find(label);
    out->text = digit != spelling_digit_labels().end() ? digit->second : label;
    out->score = best;
    out->label = label;
    return 0;
}
