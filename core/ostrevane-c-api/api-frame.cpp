/*
 * Keeps the objects behind the integer handles of the C interface and gives the exported functions
 * their shared diagnostics, text parsing and caller-owned copies. Each kind of object has its own
 * registry, so one number can name a transcriber and a synthesizer at once. Transcribers and
 * embedding models are looked up as shared references that outlive the registry lock, while
 * with_tts_synthesizer keeps its registry locked for the whole operation. Diagnostics go through
 * write_formatted to ostrevane_log. Text copies come from malloc and go back through
 * ostrevane_free_buffer.
 */
#include "core/ostrevane-c-api/api-frame.h"

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/ostrevane-utils/string-utils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrevane_api {

namespace {

// Atomic because any thread may switch tracing while others read it in trace_call.
std::atomic<bool> tracing{false};

}  // namespace

// A function-local static is built on first use, and the language makes that safe between threads,
// so no registry depends on the initialization order of other source files. The other accessors
// work the same way.
TranscriberRegistry& transcriber_registry() {
    static TranscriberRegistry registry;
    return registry;
}

TtsRegistry& tts_registry() {
    static TtsRegistry registry;
    return registry;
}

G2pRegistry& g2p_registry() {
    static G2pRegistry registry;
    return registry;
}

EmbeddingRegistry& embedding_registry() {
    static EmbeddingRegistry registry;
    return registry;
}

std::map<int32_t, std::unique_ptr<TtsChunkState>>& tts_chunk_states() {
    static std::map<int32_t, std::unique_ptr<TtsChunkState>> states;
    return states;
}

int32_t register_transcriber(std::shared_ptr<Transcriber> transcriber) {
    // Tested before add, so an empty reference uses up no number and a registered handle never
    // leads to a null object.
    if (!transcriber) return OSTREVANE_ERROR_UNKNOWN;
    return transcriber_registry().add(std::move(transcriber));
}

namespace {

template <typename Object>
std::shared_ptr<Object> find_shared(HandleRegistry<std::shared_ptr<Object>>& registry, int32_t handle) {
    // The reference is copied while the mutex is held. Once the lock is gone another thread may
    // erase the entry, but the copy already keeps the object alive.
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.objects.find(handle);
    return it == registry.objects.end() ? nullptr : it->second;
}

template <typename Object>
void release_shared(HandleRegistry<std::shared_ptr<Object>>& registry, int32_t handle) {
    // Declared outside the inner block so that it outlives the lock: a slow destructor then does
    // not hold up other calls on the registry.
    std::shared_ptr<Object> released;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto it = registry.objects.find(handle);
        if (it == registry.objects.end()) return;
        released = std::move(it->second);
        registry.objects.erase(it);
    }
    // The object is destroyed here at the latest, outside the mutex, or by
    // the last running call that still holds it.
}

}  // namespace

std::shared_ptr<Transcriber> get_transcriber(int32_t handle) { return find_shared(transcriber_registry(), handle); }

void release_transcriber_handle(int32_t handle) { release_shared(transcriber_registry(), handle); }

int32_t register_tts_synthesizer(std::unique_ptr<ostrevane_tts::OstrevaneTTS> synthesizer) {
    return tts_registry().add(std::move(synthesizer));
}

int32_t register_g2p(std::unique_ptr<ostrevane_tts::OstrevaneG2P> g2p) { return g2p_registry().add(std::move(g2p)); }

int32_t register_embedding_model(std::shared_ptr<LockedEmbeddingModel> model) {
    if (!model) return OSTREVANE_ERROR_UNKNOWN;
    return embedding_registry().add(std::move(model));
}

std::shared_ptr<LockedEmbeddingModel> get_embedding_model(int32_t handle) {
    return find_shared(embedding_registry(), handle);
}

void release_embedding_model_handle(int32_t handle) { release_shared(embedding_registry(), handle); }

TtsChunkState& tts_chunk_state(int32_t handle) {
    // The index operator inserts an empty entry for a new handle, which the next line fills. Later
    // calls get the same state until erase_tts_chunk_state removes it.
    std::unique_ptr<TtsChunkState>& state = tts_chunk_states()[handle];
    if (!state) state = std::make_unique<TtsChunkState>();
    return *state;
}

void erase_tts_chunk_state(int32_t handle) { tts_chunk_states().erase(handle); }

bool api_tracing() { return tracing.load(); }
void set_api_tracing(bool on) { tracing.store(on); }

namespace {

#ifdef _WIN32
// The Windows C runtimes print a pointer as bare hexadecimal digits; the
// traces give it the "0x" it has on Linux, so they read the same on both.
std::string with_pointer_prefix(const char* format) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        // An escaped percent sign is copied as a pair, so that a "p" after it is not taken for a
        // pointer: "%%p=%p" becomes "%%p=0x%p".
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'p') {
            out += "0x%p";
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}
#endif

// A diagnostic that cannot be written (no memory) is dropped: writing one
// never fails a call.
void write_formatted(CallSite site, const char* format, va_list args) noexcept try {
#ifdef _WIN32
    const std::string windows_format = with_pointer_prefix(format);
    format = windows_format.c_str();
#endif
    va_list copy;
    // The text is formatted twice, first to measure and then to write. The first pass uses up its
    // argument list, so it gets a copy and leaves args for the second.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte is the string's own terminator, where vsnprintf puts its NUL. A negative
    // length, meaning a formatting error, leaves the message empty.
    if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
    // The finished message goes through "%s", so percent signs inside a path or sentence are not
    // read as format directives.
    ostrevane_log(site.file, site.line, site.function, "%s", message.c_str());
} catch (...) {
}

}  // namespace

void write_line(CallSite site, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    write_formatted(site, format, args);
    va_end(args);
}

void trace_call(CallSite site, const char* format, ...) noexcept {
    // Tested before any formatting, so a call made with tracing off pays only for its arguments.
    if (!api_tracing()) return;
    va_list args;
    va_start(args, format);
    write_formatted(site, format, args);
    va_end(args);
}

void trace_options(CallSite site, const ApiOption* options, size_t count) {
    // The null test matters because ostrevane_text_to_phonemes traces its options before it
    // validates them.
    if (!api_tracing() || options == nullptr) return;
    for (size_t i = 0; i < count; ++i)
        write_line(site, "  option[%llu] = %s=%s", static_cast<unsigned long long>(i),
                      text_or_null(options[i].name), text_or_null(options[i].value));
}

void trace_files(CallSite site, const char* const* names, const size_t* sizes, size_t count) {
    if (!api_tracing() || names == nullptr || sizes == nullptr) return;
    for (size_t i = 0; i < count; ++i)
        write_line(site, "  file[%llu] = %s (%llu bytes)",
                      static_cast<unsigned long long>(i), text_or_null(names[i]),
                      static_cast<unsigned long long>(sizes[i]));
}

void report_invalid_transcriber(CallSite site, int32_t handle) {
    write_line(site, "Ostrevane transcriber handle is invalid: handle %d", handle);
}

void report_invalid_synthesizer(CallSite site, int32_t handle) {
    write_line(site, "Ostrevane text to speech synthesizer handle is invalid: handle %d", handle);
}

void report_invalid_g2p(CallSite site, int32_t handle) {
    write_line(site, "Ostrevane grapheme phonemizer handle is invalid: handle %d", handle);
}

void report_invalid_embedding_model(CallSite site, int32_t handle) {
    write_line(site, "Ostrevane embedding model handle is invalid: handle %d", handle);
}

int32_t with_tts_synthesizer(int32_t handle, const char* function_name,
                             const std::function<int32_t(ostrevane_tts::OstrevaneTTS&)>& operation) {
    try {
        TtsRegistry& registry = tts_registry();
        // Held until the operation returns, so the synthesizer cannot be freed under it and
        // operations on all synthesizers take turns. The mutex is not recursive: an operation that
        // registers a synthesizer or calls this function again would deadlock.
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto it = registry.objects.find(handle);
        if (handle < 0 || it == registry.objects.end()) {
            OSTREVANE_LOG("Ostrevane text to speech synthesizer handle is invalid: handle %d", handle);
            return OSTREVANE_ERROR_INVALID_HANDLE;
        }
        try {
            return operation(*it->second);
        } catch (const std::exception& error) {
            OSTREVANE_LOG("%s failed: %s", function_name, error.what());
        }
    } catch (const std::exception& error) {
        // Only the mutex itself can fail out here.
        OSTREVANE_LOG("%s failed: %s", function_name, error.what());
    }
    return OSTREVANE_ERROR_UNKNOWN;
}

std::string normalize_option_name(const char* name) {
    if (name == nullptr) return {};
    // Lets spellings such as "Model-Root" and "model_root" compare equal.
    std::string normalized = to_lowercase(name);
    for (char& c : normalized)
        if (c == '-') c = '_';
    return normalized;
}

std::optional<int32_t> parse_optional_int(const std::string& text) {
    const std::string trimmed = trim(text, " \t");
    if (trimmed.empty()) return std::nullopt;
    // strtoll reports overflow only through errno and never resets it, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(trimmed.c_str(), &end, 10);
    // The whole text must be a number: " 42 " gives 42 after trimming, but "12x" stops at the "x"
    // and gives nothing. "2147483648" fits a long long and is refused by the range test below.
    if (end == trimmed.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

char* copy_for_caller(const std::string& text) {
    // malloc, because ostrevane_free_buffer calls free. An empty text still gives a one-byte
    // block, so null means only that memory ran out.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

int32_t hand_out_text(const std::string& text, char** out) {
    char* copy = copy_for_caller(text);
    if (copy == nullptr) return OSTREVANE_ERROR_UNKNOWN;
    *out = copy;
    return OSTREVANE_ERROR_NONE;
}

}  // namespace ostrevane_api

using namespace ostrevane_api;

extern "C" {

int32_t ostrevane_get_version(void) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_get_version");
    return OSTREVANE_VERSION;
}

// The texts are string literals: they stay valid for the life of the program and must not be
// passed to ostrevane_free_buffer.
const char* ostrevane_error_to_string(int32_t code) {
    switch (code) {
        case OSTREVANE_ERROR_NONE: return "Success";
        case OSTREVANE_ERROR_INVALID_HANDLE: return "Invalid handle";
        case OSTREVANE_ERROR_INVALID_ARGUMENT: return "Invalid argument";
        case OSTREVANE_ERROR_STREAMING_IN_PROGRESS: return "A streaming generation is in progress";
        case OSTREVANE_TTS_NO_SENTENCE_YET: return "No complete sentence is buffered yet";
        case OSTREVANE_TTS_END_OF_STREAM: return "End of stream";
        case OSTREVANE_TTS_CANCELLED: return "Streaming generation was cancelled";
        default: return "Unknown error";
    }
}

// Null is allowed, as free ignores it, so an output that a failed call left null can be passed
// here.
void ostrevane_free_buffer(void* buffer) { std::free(buffer); }

void ostrevane_free_embedding(float* embedding) { std::free(embedding); }

}  // extern "C"
