#pragma once

// Finding the GGUF weights that a local Ollama installation already holds.

#include <filesystem>
#include <string_view>
#include <vector>

namespace ostrevane {

// The weights blob for a model name ("name" or "name:tag", tag "latest" by
// default), looked up in each store of ollama_store_dirs in turn; an empty
// path when none holds it or the name is not a plain store name. Throws nothing.
std::filesystem::path ollama_blob_path(std::string_view model);

// The same lookup in one store folder (the folder holding "manifests" and "blobs").
std::filesystem::path ollama_blob_path_in(const std::filesystem::path& store,
                                          std::string_view model);

// The store folders to search, in order: %USERPROFILE%/.ollama/models, and on
// Linux also $HOME/.ollama/models and the system service's store.
std::vector<std::filesystem::path> ollama_store_dirs();

}  // namespace ostrevane
