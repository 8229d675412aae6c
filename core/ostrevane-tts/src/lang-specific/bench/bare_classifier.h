#pragma once

// The classifier of a bundle as bare ONNX Runtime runs it, the peer of the
// benchmarks that time the converters' classifier calls: the session and
// split weights as the converter's classifier makes them, and one prepared
// list of input tensors per run, all made before any timed loop.

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"

namespace ostrevane::testing {

class BareClassifier {
public:
    BareClassifier(const std::filesystem::path& bundle, std::vector<ostrevane_tts::ClassifierInputs> runs)
        : env_(ort_make_env(ORT_LOGGING_LEVEL_WARNING, "bare_classifier")),
          memory_(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)),
          runs_(std::move(runs)) {
        ostrevane_tts::ResolvedClassifierModel model = ostrevane_tts::resolve_token_classifier_model(
            env_, nullptr, "", "model.ort", bundle, {}, "", "BareClassifier");
        session_ = std::move(model.session);
        weights_ = std::move(model.weights);
        Ort::AllocatorWithDefaultOptions allocator;
        output_name_ = session_.GetOutputNameAllocated(0, allocator).get();
        for (ostrevane_tts::ClassifierInputs& run : runs_) {
            const std::array<int64_t, 2> shape{run.rows, run.positions};
            Inputs& inputs = inputs_.emplace_back();
            inputs.values.push_back(
                Ort::Value::CreateTensor<int64_t>(memory_, run.ids.data(), run.ids.size(), shape.data(), 2));
            inputs.values.push_back(
                Ort::Value::CreateTensor<int64_t>(memory_, run.mask.data(), run.mask.size(), shape.data(), 2));
            inputs.names = {"input_ids", "attention_mask"};
            ostrevane_tts::append_weight_tensors(weights_, memory_, inputs.values, inputs.names);
        }
    }
    BareClassifier(const BareClassifier&) = delete;
    BareClassifier& operator=(const BareClassifier&) = delete;

    size_t runs() const { return inputs_.size(); }

    void run_all() {
        const char* output = output_name_.c_str();
        for (Inputs& inputs : inputs_) {
            benchmark::DoNotOptimize(session_.Run(Ort::RunOptions{nullptr}, inputs.names.data(),
                                                  inputs.values.data(), inputs.values.size(), &output, 1));
        }
    }

private:
    struct Inputs {
        std::vector<Ort::Value> values;
        std::vector<const char*> names;
    };

    Ort::Env env_;
    Ort::MemoryInfo memory_;
    Ort::Session session_{nullptr};
    std::vector<ostrevane_tts::WeightRecord> weights_;
    std::string output_name_;
    std::vector<ostrevane_tts::ClassifierInputs> runs_;  // the tensors' data
    std::vector<Inputs> inputs_;
};

}  // namespace ostrevane::testing
