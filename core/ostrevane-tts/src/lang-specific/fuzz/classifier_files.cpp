// The files of a token classifier bundle. The first byte picks the reader:
//   0  meta.json, through the classifier's constructor (with a vocabulary and
//      a tokenizer configuration in memory and no model, so a file that passes
//      ends in the missing model's refusal)
//   1  vocab.txt, tokenizer_config.json and a text to encode, separated by
//      NUL bytes: the WordPiece tokenizer they make, run on the text
//   2  a split weights model (".weights.ort")

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"
#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"

namespace {

using namespace ostrevane_tts;

Ort::Env& env() {
    // One environment for the whole run: the classifier's own then only
    // shares it.
    static Ort::Env e = ort_make_env(ORT_LOGGING_LEVEL_FATAL, "fuzz_classifier_files");
    return e;
}

void meta(std::string_view text) {
    static const std::string vocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\na\n";
    static const std::string config = "{}";
    OstrevaneG2POptions options;
    options.files.add("bundle/meta.json", text.data(), text.size());
    options.files.add("bundle/vocab.txt", vocab.data(), vocab.size());
    options.files.add("bundle/tokenizer_config.json", config.data(), config.size());
    const TokenClassifierTraits traits{"FuzzClassifier", "fuzz", 0, false, "Fuzz WordPiece: ", false, false};
    TokenClassifierModel model(traits, &options, "bundle", "/nonexistent-model-folder");
}

std::string_view next_part(std::string_view& rest) {
    const size_t end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
}

void tokenizer(std::string_view rest) {
    const std::string_view vocab = next_part(rest);
    const std::string_view config = next_part(rest);
    const WordPieceContext context = parse_wordpiece_context(vocab, config, false, "Fuzz WordPiece: ", false);
    const WordPieceEncoding encoding = encode_wordpiece(decode_utf8_code_points(rest), context);
    if (encoding.offsets.size() != encoding.ids.size()) __builtin_trap();
    for (const WordPieceSpan& span : encoding.offsets)
        if (span.begin < 0 || span.begin > span.end || static_cast<size_t>(span.end) > encoding.text.size())
            __builtin_trap();
    for (const auto& word : encoding.words)
        for (int32_t index : word)
            if (index < 0 || static_cast<size_t>(index) >= encoding.ids.size()) __builtin_trap();
}

void weights(std::string_view bytes) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    const std::vector<WeightRecord> records = load_split_weights(env(), bytes.data(), bytes.size(), options);
    for (const WeightRecord& record : records) {
        size_t count = 1;
        for (int64_t d : record.shape) count *= d < 0 ? 0 : static_cast<size_t>(d);
        if (count != record.data.size()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    env();
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 3) {
            case 0: meta(rest); break;
            case 1: tokenizer(rest); break;
            default: weights(rest); break;
        }
    } catch (const std::exception&) {
        // a refusal is an answer
    }
    return 0;
}
