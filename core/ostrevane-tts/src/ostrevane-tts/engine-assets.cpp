/*
 * Finds an engine's assets by key, as a path on disk or as bytes in memory, and builds ORT
 * sessions from the latter. holds_memory_asset is the test to make first: copy_memory_asset and
 * session_from_memory_asset look the key up with at(), which throws std::out_of_range when it is
 * absent. engine_asset_path needs no entry, since it falls back to the key.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/engine-assets.h"

#include <cstring>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

bool holds_memory_asset(const FileInformationMap& files, const std::string& key) {
    auto found = files.entries.find(key);
    return found != files.entries.end() && found->second.data != nullptr && found->second.size > 0;
}

std::filesystem::path engine_asset_path(const FileInformationMap& files, const std::filesystem::path& root,
                                        const std::string& key) {
    auto found = files.entries.find(key);
    const std::filesystem::path path = found != files.entries.end() && !found->second.path.empty()
                                           ? found->second.path
                                           : ostrevane::path_from_utf8(key);
    return resolve_under_root(root, path);
}

std::vector<uint8_t> copy_memory_asset(FileInformationMap& files, const std::string& key) {
    FileInformation& entry = files.entries.at(key);
    const uint8_t* data = nullptr;
    size_t size = 0;
    entry.load(&data, &size);
    // The copy is taken before release(), so nothing reads through data afterwards.
    std::vector<uint8_t> bytes(data, data + size);
    entry.release();
    return bytes;
}

void require_ort_format(const uint8_t* bytes, size_t size, std::string_view name) {
    // The format is a FlatBuffers file, whose identifier follows a four-byte offset, hence bytes +
    // 4. The size test keeps memcmp inside the buffer.
    if (bytes != nullptr && size >= 8 && std::memcmp(bytes + 4, "ORTM", 4) != 0)
        throw std::runtime_error(ort_only_message(name) + " The supplied bytes are not an ORT model.");
}

Ort::Session session_from_memory_asset(const Ort::Env& env, FileInformationMap& files, const std::string& key,
                                       const Ort::SessionOptions& options, std::string_view engine) {
    FileInformation& entry = files.entries.at(key);
    const uint8_t* data = nullptr;
    size_t size = 0;
    entry.load(&data, &size);
    // Checked before the session is built, so that a model in another format is refused with a
    // message naming the engine and the key.
    if (data != nullptr && size >= 8 && std::memcmp(data + 4, "ORTM", 4) != 0)
        throw std::runtime_error(ort_only_message(std::string(engine) + " model supplied as " + key) +
                                 " The supplied bytes are not an ORT model.");
    Ort::Session session(env, data, size, options);
    entry.release();
    return session;
}

std::vector<std::string> session_names(const Ort::Session& session, bool inputs) {
    Ort::AllocatorWithDefaultOptions allocator;
    const size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The runtime returns each name in an owning pointer that frees it at the end of this
        // statement, so the text is copied into a string here. Position i in the result is the
        // runtime's own index i.
        names.emplace_back(inputs ? session.GetInputNameAllocated(i, allocator).get()
                                  : session.GetOutputNameAllocated(i, allocator).get());
    }
    return names;
}

}  // namespace ostrevane_tts
