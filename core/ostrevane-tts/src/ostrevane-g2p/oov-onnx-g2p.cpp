/*
 * Predicts the phonemes of a word with an encoder-decoder ONNX model, decoding greedily with one
 * model run per new token. Construction parses and checks the config, opens the session, then
 * indexes the character vocabulary and looks for a fixed logits shape; prediction relies on all of
 * these. A word becomes character ids, the decoder prefix grows from the start token by the
 * best-scored id of each run, and the ids are finally mapped back to phoneme strings. The tensor
 * buffers are kept between words under a mutex, and a caller that finds them taken works on its
 * own set.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/oov-onnx-g2p.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for the config path in error messages when the config was handed over already parsed.
constexpr const char* kMemorySource = "onnx-config (memory)";

// Throws with a fixed text for a missing token, where the text of the map's own at() depends on
// the standard library.
int64_t vocab_at(const OovVocab& vocab, const std::string& token) {
    const auto found = vocab.find(token);
    if (found == vocab.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return found->second;
}

// A JSON number or boolean as a double; other types give the JSON reader's
// type error.
double number_of(const json& value) {
    // The result is thrown away: the call is made for the type error it raises on a string, null,
    // array or object.
    if (!value.is_number() && !value.is_boolean()) (void)value.get<int32_t>();
    // Fractions are cut before any range check: a schema version of 1.7 passes as 1, while a
    // max_seq_len of 0.5 becomes 0 and is refused.
    return std::trunc(value.get<double>());
}

// Gives the number as the config holds it, before truncation, so that an error message can be
// matched to the JSON.
std::string number_text(const json& value) { return value.dump(); }

}  // namespace

// The object test comes first because the lookups after it need an object. A model_kind that is
// not a string ends in the JSON reader's type error, not in the mismatch message.
void check_onnx_config_header(const json& config, std::string_view kind, const std::string& source) {
    if (!config.is_object() || !config.contains("config_schema_version") ||
        number_of(config.at("config_schema_version")) != 1.0)
        throw std::runtime_error("unsupported config_schema_version in " + source);
    if (!config.contains("model_kind") || config.at("model_kind").get<std::string>() != kind)
        throw std::runtime_error("model_kind mismatch in " + source);
}

// Null gives an empty vocabulary, which then fails at the lookup of the special tokens; an array
// with elements, or a single value, throws at key(). Negative ids are accepted here and left out
// by invert_vocab.
OovVocab vocab_from_json(const json& vocab, std::string_view what, const std::string& source) {
    OovVocab out;
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const std::string key = it.key();
        const json& value = it.value();
        if (value.is_boolean()) throw std::runtime_error("type must be number, but is boolean");
        if (!value.is_number()) (void)value.get<int64_t>();  // the reader's type error
        const double id = std::trunc(value.get<double>());
        // Unsigned values are compared as integers, since a double is exact only up to 2^53. The
        // upper limit also bounds the table that invert_vocab allocates, whose size follows the
        // largest id.
        const bool too_large = value.is_number_unsigned() ? value.get<uint64_t>() > uint64_t(kOovMaxVocabId)
                                                          : id > double(kOovMaxVocabId);
        // Below the int64_t minimum the cast further down would be undefined, so such a value is
        // refused too.
        if (too_large || id < double(std::numeric_limits<int64_t>::min()))
            throw std::runtime_error(std::string(what) + " id " + number_text(value) + " of \"" + key +
                                     "\" is outside the accepted range (up to " + std::to_string(kOovMaxVocabId) +
                                     ") in " + source);
        // Integers skip the detour through double and keep all their digits; a fractional id such
        // as 3.9 is stored as 3.
        out[key] = value.is_number_integer() ? value.get<int64_t>() : static_cast<int64_t>(id);
    }
    return out;
}

// Builds a table indexed by id: {"a": 0, "b": 2} gives "a", "", "b", with an empty string in the
// gap. An empty vocabulary, or one with negative ids alone, leaves `largest` at -1 and the table
// empty. If two tokens share an id, the one visited last stays.
std::vector<std::string> invert_vocab(const OovVocab& vocab) {
    int64_t largest = -1;
    for (const auto& [token, id] : vocab) largest = std::max(largest, id);
    std::vector<std::string> out(static_cast<size_t>(largest + 1));
    for (const auto& [token, id] : vocab)
        if (id >= 0) out[static_cast<size_t>(id)] = token;
    return out;
}

// Malformed JSON throws the reader's own parse error, which, unlike the error for a file that
// cannot be opened, does not name the path.
json read_json_file(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open JSON: " + ostrevane::path_to_utf8(path));
    json value;
    in >> value;
    return value;
}

OovOnnxConfig read_oov_onnx_config(const fs::path& model_path) {
    // The config is looked up beside the model file under a fixed name, so models in one folder
    // share it.
    const fs::path config_path = model_path.parent_path() / "onnx-config.json";
    if (!fs::exists(config_path))
        throw std::runtime_error("onnx-config.json not found at " + ostrevane::path_to_utf8(config_path));
    return parse_oov_onnx_config(read_json_file(config_path), ostrevane::path_to_utf8(config_path));
}

OovOnnxConfig parse_oov_onnx_config(const json& config, const std::string& source) {
    // Runs before the section checks, so a config for another kind of model is reported as that
    // and not as one with missing sections.
    check_onnx_config_header(config, "oov", source);
    for (const char* section : {"char_vocab", "phoneme_vocab", "train_config", "oov_index"})
        if (!config.contains(section))
            throw std::runtime_error(std::string("onnx-config has no \"") + section + "\" in " + source);

    OovOnnxConfig out;
    out.char_vocab = vocab_from_json(config.at("char_vocab"), "char_vocab", source);
    out.phoneme_vocab = vocab_from_json(config.at("phoneme_vocab"), "phoneme_vocab", source);
    out.id_to_phoneme = invert_vocab(out.phoneme_vocab);

    const json& seq = config.at("train_config").at("max_seq_len");
    const double max_seq_len = number_of(seq);
    // The lower bound keeps the encoder tensors from being empty, and both bounds make the cast to
    // int32_t exact.
    if (max_seq_len < 1 || max_seq_len > kOovMaxLength)
        throw std::runtime_error("train_config.max_seq_len " + number_text(seq) + " is outside 1-" +
                                 std::to_string(kOovMaxLength) + " in " + source);
    out.max_seq_len = static_cast<int32_t>(max_seq_len);

    const json& index = config.at("oov_index");
    if (!index.is_object() || !index.contains("max_phoneme_len"))
        throw std::runtime_error("oov_index missing max_phoneme_len");
    const json& phonemes = index.at("max_phoneme_len");
    const double max_phoneme_len = number_of(phonemes);
    if (max_phoneme_len > kOovMaxLength)
        throw std::runtime_error("oov_index.max_phoneme_len " + number_text(phonemes) + " is above " +
                                 std::to_string(kOovMaxLength) + " in " + source);
    // Zero or less decodes nothing.
    out.max_phoneme_len = max_phoneme_len < 0 ? 0 : static_cast<int32_t>(max_phoneme_len);

    // These four tokens must exist, so their absence stops construction. "<unk>" is not demanded
    // here: without it the model still loads, and encoding a word throws instead.
    out.char_pad_id = vocab_at(out.char_vocab, "<pad>");
    out.bos_id = vocab_at(out.phoneme_vocab, "<bos>");
    out.eos_id = vocab_at(out.phoneme_vocab, "<eos>");
    out.phoneme_pad_id = vocab_at(out.phoneme_vocab, "<pad>");
    return out;
}

// The config is parsed in the initializer list, so a bad one throws before a session is created.
// The last two calls depend on this order: index_vocab reads config_, and find_fixed_logits
// queries session_.
OovOnnxG2p::OovOnnxG2p(Ort::Env& env, const fs::path& model_path, const std::vector<std::string>& providers,
                       const std::string& coreml_cache_dir)
    : config_(read_oov_onnx_config(model_path)) {
    Ort::SessionOptions options = make_ort_session_options(providers, coreml_cache_dir, 1, 1);
    session_ = Ort::Session(env, model_path.c_str(), options);
    memory_info_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    index_vocab();
    find_fixed_logits();
}

// Differs from the path form in its sources: the model comes from a buffer and the config is
// already parsed, so no file beside the model is looked for.
OovOnnxG2p::OovOnnxG2p(Ort::Env& env, const void* model_bytes, size_t model_size, const json& config,
                       const std::vector<std::string>& providers, const std::string& coreml_cache_dir)
    : config_(parse_oov_onnx_config(config, kMemorySource)) {
    Ort::SessionOptions options = make_ort_session_options(providers, coreml_cache_dir, 1, 1);
    session_ = Ort::Session(env, model_bytes, model_size, options);
    memory_info_ = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    index_vocab();
    find_fixed_logits();
}

// Records the shape and size of "logits" when the model declares them in full, so that
// make_scratch can bind one lasting buffer. Each early return leaves both fields as they were; a
// count of 0 makes the runtime allocate the output instead.
void OovOnnxG2p::find_fixed_logits() {
    for (size_t i = 0; i < session_.GetOutputCount(); ++i) {
        Ort::AllocatorWithDefaultOptions allocator;
        // The name's owner is a temporary that lives until the end of this condition, so the view
        // must not be kept beyond it.
        if (std::string_view(session_.GetOutputNameAllocated(i, allocator).get()) != "logits") continue;
        const Ort::TypeInfo type = session_.GetOutputTypeInfo(i);
        if (type.GetONNXType() != ONNX_TYPE_TENSOR) return;
        const auto info = type.GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return;
        const std::vector<int64_t> shape = info.GetShape();
        // A declared shape of 1 x 32 x 80 gives 2560 values. ONNX Runtime reports a dynamic
        // dimension as -1, which the loop below rejects along with zero and with products that
        // overflow.
        uint64_t count = 1;
        for (int64_t dim : shape)
            if (dim <= 0 || __builtin_mul_overflow(count, static_cast<uint64_t>(dim), &count)) return;
        // A declared size far beyond what the decoder reads is left to the runtime.
        if (shape.size() != 3 || count > (uint64_t(1) << 24)) return;
        std::copy(shape.begin(), shape.end(), fixed_logits_shape_.begin());
        fixed_logits_count_ = count;
        return;
    }
}

void OovOnnxG2p::index_vocab() {
    if (const auto unk = config_.char_vocab.find("<unk>"); unk != config_.char_vocab.end()) unk_id_ = unk->second;
    // One entry per single-byte character saves encode_each a string and a map lookup. A character
    // outside the vocabulary stays empty rather than taking the unknown id, which may itself be
    // missing.
    for (size_t c = 0; c < ascii_ids_.size(); ++c) {
        const auto found = config_.char_vocab.find(std::string(1, static_cast<char>(c)));
        ascii_ids_[c] = found == config_.char_vocab.end() ? std::nullopt : std::optional<int64_t>(found->second);
    }
}

// Passes one id per code point to `emit`, at most `limit` of them. The limit counts code points,
// not bytes: with a limit of 2, "añb" uses three bytes and yields the ids of "a" and "ñ". A
// vocabulary without "<unk>" throws before the first id, even if each character of the word is
// known.
template <class Emit>
void OovOnnxG2p::encode_each(std::string_view word, size_t limit, Emit&& emit) const {
    if (!unk_id_) throw std::out_of_range("invalid unordered_map<K, T> key");
    const int64_t unk = *unk_id_;
    uint32_t code_point = 0;
    size_t length = 0;
    for (size_t i = 0, count = 0; count < limit && i < word.size(); i += length, ++count) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte < ascii_ids_.size()) {
            length = 1;
            emit(ascii_ids_[byte].value_or(unk));
            continue;
        }
        // Just the length is used from the decoding: the vocabulary is keyed by the character's
        // UTF-8 bytes, so "é" is looked up as a two-byte string.
        decode_utf8_at(word, i, code_point, length);
        const auto found = config_.char_vocab.find(std::string(word.substr(i, length)));
        emit(found == config_.char_vocab.end() ? unk : found->second);
    }
}

std::vector<int64_t> OovOnnxG2p::encode_word(std::string_view word) const {
    std::vector<int64_t> ids;
    // A word has no more code points than bytes, so this limit cuts nothing; predict, in contrast,
    // stops at max_seq_len.
    encode_each(word, word.size(), [&](int64_t id) { ids.push_back(id); });
    return ids;
}

// Pads a decoder prefix to the fixed length: ids 1, 7 with length 4 and pad 0 give ids 1, 7, 0, 0
// and mask 1, 1, 0, 0. predict lays out the same pattern directly in its kept buffers.
OovOnnxG2p::DecoderInputs OovOnnxG2p::build_decoder_inputs(const std::vector<int64_t>& decoded, size_t length,
                                                           int64_t pad_id) {
    // Without this check the resize below would cut tokens off and the mask fill would run past
    // its end.
    if (decoded.size() > length) throw std::runtime_error("decoder length > max_phoneme_len");
    DecoderInputs inputs;
    inputs.ids = decoded;
    inputs.ids.resize(length, pad_id);
    inputs.mask.assign(length, 0);
    std::fill(inputs.mask.begin(), inputs.mask.begin() + static_cast<std::ptrdiff_t>(decoded.size()), 1);
    inputs.length = decoded.size();
    return inputs;
}

namespace {

// The scores of decoder position `position` in the first batch item, after
// checking that the logits are float, of rank 3, as large as their shape says
// and long enough; `vocab_size` gets the third dimension.
const float* logits_row(const Ort::Value& logits, size_t position, size_t& vocab_size) {
    const Ort::TensorTypeAndShapeInfo info = logits.GetTensorTypeAndShapeInfo();
    if (info.GetDimensionsCount() != 3) throw std::runtime_error("unexpected logits rank");
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error("OOV model: logits must be float tensors");
    int64_t shape[3] = {};
    // The array has room for three dimensions, which is why the rank is checked first.
    Ort::ThrowOnError(Ort::GetApi().GetDimensions(info, shape, 3));
    uint64_t product = 1;
    for (int64_t dim : shape)
        if (dim < 0 || __builtin_mul_overflow(product, static_cast<uint64_t>(dim), &product))
            throw std::runtime_error("OOV model: logits have an invalid shape");
    // The pointer arithmetic below trusts the shape, so the element count has to agree with it.
    if (product != info.GetElementCount())
        throw std::runtime_error("OOV model: logits hold " + std::to_string(info.GetElementCount()) +
                                 " values where their shape needs " + std::to_string(product));
    if (shape[0] < 1 || static_cast<uint64_t>(shape[1]) <= position)
        throw std::runtime_error("OOV model: logits hold " + std::to_string(shape[1]) +
                                 " decoder positions, position " + std::to_string(position) + " is needed");
    vocab_size = static_cast<size_t>(shape[2]);
    // Rows lie one after another, so position 2 with 80 scores per row starts at value 160. The
    // first batch item starts at 0 and needs no further offset.
    return logits.GetTensorData<float>() + position * vocab_size;
}

// The first index of the largest score; NaN never wins.
int64_t best_index(const float* row, size_t vocab_size) {
    // An empty row has no first score to read, and a single score can only give index 0.
    if (vocab_size <= 1) return 0;
    int64_t best = 0;
    float best_score = row[0];
    // The strict comparison keeps the earlier index on a tie: 0.1, 0.7, 0.7 gives 1.
    for (size_t v = 1; v < vocab_size; ++v)
        if (row[v] > best_score) {
            best_score = row[v];
            best = static_cast<int64_t>(v);
        }
    return best;
}

}  // namespace

// The four input buffers, the logits buffer and one binding over them, kept
// from word to word.
struct OovOnnxG2p::Scratch {
    // The bound tensors point straight into these vectors. After make_scratch they may be refilled
    // but not resized, since a reallocation would leave the tensors on freed memory.
    std::vector<int64_t> encoder_ids;
    std::vector<int64_t> encoder_mask;
    std::vector<int64_t> decoder_ids;
    std::vector<int64_t> decoder_mask;
    std::vector<float> logits;  // empty: the runtime allocates the logits at each run
    Ort::Value fixed_logits{nullptr};
    // Declared last and so destroyed first, while the tensor and the buffers it refers to still
    // exist.
    Ort::IoBinding binding{nullptr};
};

// Defined here, where Scratch is complete, because destroying a unique_ptr to it needs the full
// type.
OovOnnxG2p::~OovOnnxG2p() = default;

// Needs the session, the memory info and the result of find_fixed_logits, so it cannot run before
// construction has finished with them. It sizes and binds the buffers but leaves their contents to
// predict.
std::unique_ptr<OovOnnxG2p::Scratch> OovOnnxG2p::make_scratch() {
    const size_t seq_len = static_cast<size_t>(config_.max_seq_len);
    const size_t phoneme_len = static_cast<size_t>(config_.max_phoneme_len);
    auto scratch = std::make_unique<Scratch>();
    scratch->encoder_ids.resize(seq_len);
    scratch->encoder_mask.resize(seq_len);
    scratch->decoder_ids.resize(phoneme_len);
    scratch->decoder_mask.resize(phoneme_len);
    scratch->binding = Ort::IoBinding(session_);
    const int64_t encoder_shape[2] = {1, static_cast<int64_t>(seq_len)};
    const int64_t decoder_shape[2] = {1, static_cast<int64_t>(phoneme_len)};
    static const char* const kInputNames[] = {"encoder_input_ids", "encoder_attention_mask", "decoder_input_ids",
                                              "decoder_attention_mask"};
    // Same order as kInputNames; the loop pairs them by index and gives the first two the encoder
    // shape, the others the decoder shape.
    std::vector<int64_t>* const buffers[] = {&scratch->encoder_ids, &scratch->encoder_mask, &scratch->decoder_ids,
                                             &scratch->decoder_mask};
    for (size_t i = 0; i < 4; ++i) {
        const int64_t* shape = i < 2 ? encoder_shape : decoder_shape;
        // The tensor wraps the vector's memory without copying it, which lets predict change the
        // inputs without binding them again.
        scratch->binding.BindInput(kInputNames[i], Ort::Value::CreateTensor<int64_t>(memory_info_, buffers[i]->data(),
                                                                                     buffers[i]->size(), shape, 2));
    }
    // Logits of a fixed declared shape go to one buffer for every step;
    // others are allocated by the runtime at each run.
    scratch->logits.resize(static_cast<size_t>(fixed_logits_count_));
    if (!scratch->logits.empty()) {
        scratch->fixed_logits = Ort::Value::CreateTensor<float>(memory_info_, scratch->logits.data(),
                                                                scratch->logits.size(), fixed_logits_shape_.data(),
                                                                fixed_logits_shape_.size());
        scratch->binding.BindOutput("logits", scratch->fixed_logits);
    } else {
        // Only the place of the output is given here, so each run makes a new tensor that predict
        // has to fetch from the binding.
        scratch->binding.BindOutput("logits", memory_info_);
    }
    return scratch;
}

// An empty word gives no phonemes, and neither does a max_phoneme_len of 0, though the word is
// still encoded then. Characters beyond max_seq_len are ignored.
std::vector<std::string> OovOnnxG2p::predict(std::string_view word) {
    if (word.empty()) return {};
    const size_t seq_len = static_cast<size_t>(config_.max_seq_len);
    std::vector<int64_t> ids;
    ids.reserve(seq_len);
    // The limit is the length of the encoder buffers, so the copy and the mask fill below stay
    // inside them.
    encode_each(word, seq_len, [&](int64_t id) { ids.push_back(id); });

    std::vector<int64_t> decoded = {config_.bos_id};
    const size_t phoneme_len = config_.max_phoneme_len > 0 ? static_cast<size_t>(config_.max_phoneme_len) : 0;
    if (phoneme_len > 0) {
        // One caller at a time reuses the kept buffers; a caller that finds
        // them in use makes its own.
        std::unique_lock lock(scratch_mutex_, std::try_to_lock);
        std::unique_ptr<Scratch> own;
        // Built at the first word that needs it. If that throws, scratch_ stays empty and a later
        // call tries again. The lock is held until decoding ends, because the buffers carry state
        // from step to step.
        if (lock.owns_lock() && !scratch_) scratch_ = make_scratch();
        // ONNX Runtime allows concurrent runs on one session, so callers need separate buffers but
        // not separate sessions.
        if (!lock.owns_lock()) own = make_scratch();
        Scratch& s = lock.owns_lock() ? *scratch_ : *own;

        // The whole buffers are reset, since a longer word before this one would otherwise leave
        // ids and mask bits behind its end.
        std::fill(s.encoder_ids.begin(), s.encoder_ids.end(), config_.char_pad_id);
        std::fill(s.encoder_mask.begin(), s.encoder_mask.end(), 0);
        std::copy(ids.begin(), ids.end(), s.encoder_ids.begin());
        std::fill(s.encoder_mask.begin(), s.encoder_mask.begin() + static_cast<std::ptrdiff_t>(ids.size()), 1);
        // The decoder inputs grow in place by one token a step; the tensors
        // wrap these buffers, so every run reads the current prefix.
        std::fill(s.decoder_ids.begin(), s.decoder_ids.end(), config_.phoneme_pad_id);
        std::fill(s.decoder_mask.begin(), s.decoder_mask.end(), 0);
        s.decoder_ids[0] = config_.bos_id;
        s.decoder_mask[0] = 1;

        // With a max_phoneme_len of 4 the prefix grows from 1 to 4 entries in at most three runs,
        // which gives up to three phonemes after the start token.
        for (size_t step = 0; step < phoneme_len; ++step) {
            session_.Run(Ort::RunOptions{nullptr}, s.binding);
            // A plain counter of model runs, not of words; it orders no other memory, so relaxed
            // is enough.
            runs_.fetch_add(1, std::memory_order_relaxed);
            // Declared outside the condition because `row` points into these tensors and must stay
            // valid until the best score is found.
            std::vector<Ort::Value> outputs;
            if (s.logits.empty()) outputs = s.binding.GetOutputValues();
            size_t vocab_size = 0;
            // The row of the last filled position scores the token that comes next; later rows
            // belong to padding.
            const float* row =
                logits_row(s.logits.empty() ? outputs.at(0) : s.fixed_logits, decoded.size() - 1, vocab_size);
            const int64_t best = best_index(row, vocab_size);
            // Padding ends the word just as the end token does, and neither is added to the
            // prefix.
            if (static_cast<int32_t>(best) == static_cast<int32_t>(config_.eos_id) ||
                static_cast<int32_t>(best) == static_cast<int32_t>(config_.phoneme_pad_id))
                break;
            decoded.push_back(best);
            // Must come before the writes below: with a max_phoneme_len of 1 the prefix now has
            // two entries, and index 1 would lie outside the buffers.
            if (decoded.size() >= phoneme_len) break;
            s.decoder_ids[decoded.size() - 1] = best;
            s.decoder_mask[decoded.size() - 1] = 1;
        }
    }

    std::vector<std::string> tokens;
    // Starts at 1 to pass over the start token that opened the prefix.
    for (size_t i = 1; i < decoded.size(); ++i) {
        const int64_t id = decoded[i];
        if (id == config_.eos_id) break;
        // The model may score more ids than the vocabulary names; such an id is skipped and does
        // not end the word.
        if (id < 0 || static_cast<size_t>(id) >= config_.id_to_phoneme.size()) continue;
        const std::string& token = config_.id_to_phoneme[static_cast<size_t>(id)];
        // A start token predicted mid-word does not stop the decoding loop: it is fed back, uses
        // up a position and is dropped here.
        if (token == "<pad>" || token == "<bos>" || token == "<eos>") continue;
        tokens.push_back(token);
    }
    return tokens;
}

}  // namespace ostrevane_tts
