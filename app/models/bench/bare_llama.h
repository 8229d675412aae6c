#pragma once

// The model loading the bare llama.cpp loops of the benchmarks share: the
// file on the CPU, with none of the wrapper's settings.

#include <llama.h>

#include <filesystem>
#include <stdexcept>

#include "app/models/llama_llm.h"

namespace ostrevane {

inline llama_model* load_bare_cpu_model(const std::filesystem::path& path) {
    init_llama_once(true);
    static ggml_backend_dev_t no_devices[] = {nullptr};
    llama_model_params mp = llama_model_default_params();
    mp.devices = no_devices;
    mp.n_gpu_layers = 0;
    mp.use_extra_bufts = false;
    llama_model* model = llama_model_load_from_file(path.string().c_str(), mp);
    if (model == nullptr) throw std::runtime_error("cannot load " + path.string());
    return model;
}

}  // namespace ostrevane
