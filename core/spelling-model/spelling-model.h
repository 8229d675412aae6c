#pragma once

// The spelling mode's letter classifier: one fixed-length clip of audio in,
// the most likely letter or digit out. Its settings (rate, clip length,
// tensor names, labels) come from the model file's custom metadata over
// built-in defaults.
//
// predict holds the model's own mutex; construction and loading happen before
// the model is shared.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct SpellingMetadata {
    int32_t sample_rate = 16000;
    float clip_seconds = 1.0f;
    std::string input_name = "waveform";
    std::string output_name = "logits";
    std::vector<std::string> classes;
};

// 16000 Hz, 1.0 s, "waveform", "logits" and the labels "a" to "z", "zero" to
// "nine"; built once per process.
const SpellingMetadata& default_spelling_metadata();
// "zero" -> "0" ... "nine" -> "9"; built once per process.
const std::map<std::string, std::string>& spelling_digit_labels();

// Filled only by a successful predict.
struct SpellingPrediction {
    std::string text;   // the digit of a digit label, else the label
    float score = 0.0f; // softmax probability of the winner, in (0, 1]
    std::string label;  // the label, or the class index in decimal
};

// The labels of a metadata "classes" value: ["a", "b", ...] with optional
// commas; anything else, or an unclosed item, gives an empty list.
std::vector<std::string> parse_string_array(const std::string& text);
// A custom metadata value; none for a missing key, an empty value or a
// runtime error.
std::optional<std::string> lookup_custom_metadata(const OrtApi* api, const OrtModelMetadata* metadata,
                                                  OrtAllocator* allocator, const char* key);

// Clips longer than this are refused by the metadata reader, which keeps the
// default instead.
constexpr float kSpellingMaxClipSeconds = 60.0f;

class SpellingModel {
public:
    SpellingModel(bool log_ort_run, const std::vector<std::string>& ort_providers,
                  const std::string& coreml_cache_dir);
    ~SpellingModel();
    SpellingModel(const SpellingModel&) = delete;
    SpellingModel& operator=(const SpellingModel&) = delete;

    void initialize_session_options();
    // "spelling_cnn.ort"; 0 or -1. A loaded model is not loaded again (-1).
    int32_t load(const char* path);
    // The bytes must outlive the model. 0 or -1.
    int32_t load_from_memory(const void* data, uint64_t size);
    // Reads the metadata over the defaults; unusable values keep the default
    // (a clip that is not positive, not finite or longer than 60 s among
    // them). Always 0.
    int32_t load_metadata();
    void apply_default_metadata();

    // 0 with the prediction filled; -1 on any failure with it untouched.
    int32_t predict(const float* samples, uint64_t count, int32_t sample_rate, SpellingPrediction* out);

    int32_t sample_rate() const { return sample_rate_; }
    float clip_seconds() const { return clip_seconds_; }
    size_t clip_samples() const { return clip_samples_; }
    const std::string& input_name() const { return input_name_; }
    const std::string& output_name() const { return output_name_; }
    const std::vector<std::string>& classes() const { return classes_; }

private:
    void update_clip_samples();

    const OrtApi* api_ = nullptr;
    OrtEnv* env_ = nullptr;
    OrtSessionOptions* session_options_ = nullptr;
    OrtMemoryInfo* memory_info_ = nullptr;
    OrtSession* ort_session_ = nullptr;
    bool log_ort_run_ = false;
    std::vector<std::string> ort_providers_;
    std::string coreml_cache_dir_;
    std::mutex mutex_;
    int32_t sample_rate_ = 16000;
    float clip_seconds_ = 1.0f;
    std::string input_name_ = "waveform";
    std::string output_name_ = "logits";
    std::vector<std::string> classes_;
    size_t clip_samples_ = 16000;
};
