#pragma once

// What every exported function shares: the handle registries, the tracing
// switch, the trace and failure lines, and the guard that turns an exception
// into -1. Internal to the library; callers see only ostrevane.h.

#include "core/ostrevane-c-api/ostrevane.h"
#include "core/ostrevane-utils/log-utils.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/synthesis-stream.h"

class Transcriber;
class EmbeddingModel;
struct EmbeddingModelOptions;
namespace ostrevane_tts {
class OstrevaneTTS;
class OstrevaneG2P;
}  // namespace ostrevane_tts

namespace ostrevane_api {

// An embedding model with the mutex that serialises every use of it.
class LockedEmbeddingModel {
public:
    // create_embedding_model of the options; its exceptions pass through.
    explicit LockedEmbeddingModel(const EmbeddingModelOptions& options);
    explicit LockedEmbeddingModel(std::unique_ptr<EmbeddingModel> model);
    ~LockedEmbeddingModel();

    // The model's vector of the text (empty when it fails).
    std::vector<float> calculate_embedding(const std::string& text);
    // cosine_similarity of the two.
    float calculate_distance(const std::vector<float>& a, const std::vector<float>& b);
    // The width of the vector of the empty text.
    size_t embedding_size();

private:
    std::mutex mutex_;
    std::unique_ptr<EmbeddingModel> model_;
};

// An ordered map from handle to object, one plain mutex and one counter that
// starts at 0. Holder is how the object is held (shared or sole ownership).
template <typename Holder>
struct HandleRegistry {
    std::mutex mutex;
    std::map<int32_t, Holder> objects;
    int32_t next_handle = 0;

    // Takes the next number; the object was built completely before. Throws
    // when every number of the family was used.
    int32_t add(Holder object) {
        std::lock_guard<std::mutex> lock(mutex);
        if (next_handle == INT32_MAX) throw std::runtime_error("no handle numbers are left for this kind of object");
        const int32_t handle = next_handle++;
        objects.emplace(handle, std::move(object));
        return handle;
    }
};

// The last chunk received from a synthesizer and the view handed out, which
// points into it.
struct TtsChunkState {
    ostrevane_tts::SpeechChunk chunk;
    TtsChunkView view{};
};

using TranscriberRegistry = HandleRegistry<std::shared_ptr<Transcriber>>;
using TtsRegistry = HandleRegistry<std::unique_ptr<ostrevane_tts::OstrevaneTTS>>;
using G2pRegistry = HandleRegistry<std::unique_ptr<ostrevane_tts::OstrevaneG2P>>;
// Shared, so that a call keeps its model alive when the handle is freed
// under it.
using EmbeddingRegistry = HandleRegistry<std::shared_ptr<LockedEmbeddingModel>>;

TranscriberRegistry& transcriber_registry();
// Its mutex also guards tts_chunk_states.
TtsRegistry& tts_registry();
G2pRegistry& g2p_registry();
EmbeddingRegistry& embedding_registry();
// Synthesizer handle to its chunk state; under the tts_registry mutex.
std::map<int32_t, std::unique_ptr<TtsChunkState>>& tts_chunk_states();

// -1 for an empty reference (nothing registered, no number used).
int32_t register_transcriber(std::shared_ptr<Transcriber> transcriber);
// Empty when the handle names no transcriber.
std::shared_ptr<Transcriber> get_transcriber(int32_t handle);
// Unknown handles are ignored; the object goes when its last reference does,
// after the registry mutex was released.
void release_transcriber_handle(int32_t handle);
int32_t register_tts_synthesizer(std::unique_ptr<ostrevane_tts::OstrevaneTTS> synthesizer);
int32_t register_g2p(std::unique_ptr<ostrevane_tts::OstrevaneG2P> g2p);
int32_t register_embedding_model(std::shared_ptr<LockedEmbeddingModel> model);
// Empty when the handle names no embedding model.
std::shared_ptr<LockedEmbeddingModel> get_embedding_model(int32_t handle);
// Unknown handles are ignored; the model goes when its last reference does,
// after the registry mutex was released.
void release_embedding_model_handle(int32_t handle);
// The caller holds the tts_registry mutex.
TtsChunkState& tts_chunk_state(int32_t handle);
void erase_tts_chunk_state(int32_t handle);

// The process-wide tracing switch.
bool api_tracing();
void set_api_tracing(bool on);

// "(null)" for a null text, as the trace lines print it.
inline const char* text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }

// A source position for lines written on behalf of an exported function.
struct CallSite {
    const char* file;
    int line;
    const char* function;
};
#define OSTREVANE_CALL_SITE (::ostrevane_api::CallSite{__FILE__, __LINE__, __func__})

// One diagnostic line at the site, always; and one only while tracing is on.
void write_line(CallSite site, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
void trace_call(CallSite site, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// "  option[i] = name=value" for each option, while tracing is on.
void trace_options(CallSite site, const ApiOption* options, size_t count);
// "  file[i] = name (size bytes)" for each named buffer, while tracing is on.
void trace_files(CallSite site, const char* const* names, const size_t* sizes, size_t count);

// The family's invalid-handle line, written whatever the tracing switch says.
void report_invalid_transcriber(CallSite site, int32_t handle);
void report_invalid_synthesizer(CallSite site, int32_t handle);
void report_invalid_g2p(CallSite site, int32_t handle);
void report_invalid_embedding_model(CallSite site, int32_t handle);

// An argument or option value refused before any work: run_guarded writes
// "<function>: <text>" and gives -3.
class ArgumentRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the work; a refused argument gives -3 after its line, any other
// thrown exception writes the failure line (the format holds one "%s" for
// the exception's text) and gives -1.
template <typename Work>
int32_t run_guarded(CallSite site, const char* failure_format, Work&& work) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    try {
        return work();
    } catch (const ArgumentRefused& refusal) {
        write_line(site, "%s: %s", site.function, refusal.what());
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    } catch (const std::exception& error) {
        write_line(site, failure_format, error.what());
    } catch (...) {
        write_line(site, failure_format, "an exception of an unknown kind");
    }
    return OSTREVANE_ERROR_UNKNOWN;
#pragma GCC diagnostic pop
}

// Runs one operation on a registered synthesizer with the tts_registry
// mutex held throughout: -2 for an unknown handle, -1 when it throws,
// otherwise the operation's code.
int32_t with_tts_synthesizer(int32_t handle, const char* function_name,
                             const std::function<int32_t(ostrevane_tts::OstrevaneTTS&)>& operation);

// ASCII capitals lower-cased and "-" turned into "_"; null gives "".
std::string normalize_option_name(const char* name);
// A whole trimmed base-10 32-bit integer, or nothing.
std::optional<int32_t> parse_optional_int(const std::string& text);
// A malloc copy with its NUL, or null when the allocator fails.
char* copy_for_caller(const std::string& text);
// The text copied for the caller into *out: 0, or -1 (out untouched) when
// there is no memory for the copy.
int32_t hand_out_text(const std::string& text, char** out);

}  // namespace ostrevane_api
