/*
 * Converts English text to IPA one white-space token at a time. Construction packs the lexicon
 * into a single byte block with a hash table over it and, where a model is given, creates that
 * too; conversion then reads the lexicon without changing it. Each token is stripped to its word,
 * folded to a lexicon key and passed down a chain of sources until one gives a pronunciation.
 * Lexicon lines and looked-up words go through the same key folding, and a change to it on one
 * side alone would make entries unreachable. The model is created with the ONNX Runtime
 * environment held beside it, which therefore has to be built first and destroyed last.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rules.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/oov-onnx-g2p.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStressedEi = "ˈeɪ";
constexpr std::string_view kStressedA = "ˈɑ";
constexpr std::string_view kMinus = "mˈaɪnəs";

// 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. Bytes of multi-byte
// UTF-8 characters never match, so a token is not cut inside one.
bool is_token_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The next run of bytes that are not ASCII white space at or after `at`;
// empty at the end of the text.
std::string_view next_token(std::string_view text, size_t& at) {
    while (at < text.size() && is_token_space(text[at])) ++at;
    // Leading white space is already skipped, so the result is empty only when the text is used
    // up; text_to_ipa ends its loop on that. `at` is left just past the token for the next call.
    const size_t begin = at;
    while (at < text.size() && !is_token_space(text[at])) ++at;
    return text.substr(begin, at - begin);
}

// The API pointer is checked before anything from ONNX Runtime is used, so an unavailable runtime
// gives a readable error. The returned Ort::Env owns the raw handle and releases it.
Ort::Env make_english_env() {
    const OrtApi* api = ostrevane_ort_api();
    if (api == nullptr) throw std::runtime_error("English G2P: ONNX Runtime API version 23 is not available");
    OrtEnv* env = nullptr;
    if (OrtStatus* status = ort_create_env(api, ORT_LOGGING_LEVEL_WARNING, "ostrevane_tts_en", &env)) {
        // The message belongs to the status object, so it is copied before ReleaseStatus frees it.
        const std::string message = api->GetErrorMessage(status);
        const OrtErrorCode code = api->GetErrorCode(status);
        api->ReleaseStatus(status);
        throw Ort::Exception(std::string(message), code);
    }
    return Ort::Env(env);
}

// FNV-1a with a final mix, so that the low bits (the slot) and the high
// bits (the tag) both spread.
uint64_t key_hash(std::string_view key) {
    uint64_t hash = 14695981039346656037ull;
    // The cast to unsigned char gives the same hash whether plain char is signed or not.
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
}

// Removes spaces and tabs at the end but only spaces at the start: the caller cuts the line at its
// first tab, so no tab can be left in the word. A word of spaces alone becomes empty and build
// skips the line.
std::string trim_word_edges(std::string_view word) {
    size_t b = 0;
    size_t e = word.size();
    while (e > b && (word[e - 1] == ' ' || word[e - 1] == '\t')) --e;
    while (b < e && word[b] == ' ') ++b;
    return std::string(word.substr(b, e - b));
}

}  // namespace

// Lowers ASCII letters only; other UTF-8 bytes stay as they are. "Read(2)" becomes "read(2)", the
// bracket is found at 4, the text inside is "2", and the key is cut to "read". "read()" keeps its
// brackets because nothing stands inside them, and "a(b)(2)" is kept whole because the search
// starts at the first bracket and "b)(2" is not all digits.
void lexicon_key_into(std::string_view word, std::string& key) {
    key.assign(word);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!key.empty() && key.back() == ')') {
        const size_t open = key.find('(');
        if (open != std::string::npos && open + 1 < key.size() - 1) {
            const std::string_view inside = std::string_view(key).substr(open + 1, key.size() - 2 - open);
            if (std::all_of(inside.begin(), inside.end(), [](char c) { return c >= '0' && c <= '9'; }))
                key.resize(open);
        }
    }
}

std::string lexicon_key(std::string_view word) {
    std::string key;
    lexicon_key_into(word, key);
    return key;
}

// Opened as binary so the bytes arrive unchanged; build strips the carriage returns itself. The
// local text may go away afterwards because build copies what it keeps.
PronunciationDict::PronunciationDict(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open dictionary: " + ostrevane::path_to_utf8(path));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    build(text);
}

PronunciationDict PronunciationDict::from_text(std::string_view text) {
    PronunciationDict dict;
    dict.build(text);
    return dict;
}

// Parses the lines, sorts them, writes one record per key and then indexes the records. It appends
// to bytes_ without clearing it, so it must run once, on an empty dictionary.
void PronunciationDict::build(std::string_view text) {
    struct Line {
        std::string key;
        // Points into the text given to build, which has to stay alive until the records are
        // written.
        std::string_view reading;
    };
    std::vector<Line> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string word = trim_word_edges(line.substr(0, tab));
        // Everything after the first tab is the reading, including any further tab inside it.
        std::string_view pronunciation = line.substr(tab + 1);
        while (!pronunciation.empty() && (pronunciation.back() == ' ' || pronunciation.back() == '\t'))
            pronunciation.remove_suffix(1);
        if (word.empty() || pronunciation.empty()) continue;
        lines.push_back({lexicon_key(word), pronunciation});
    }
    // Sorting brings equal keys together for the grouping below, puts readings in the byte order
    // that LexiconReadings promises, and makes duplicates neighbours, which std::unique needs in
    // order to find them.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.key != b.key ? a.key < b.key : a.reading < b.reading;
    });
    lines.erase(std::unique(lines.begin(), lines.end(),
                            [](const Line& a, const Line& b) { return a.key == b.key && a.reading == b.reading; }),
                lines.end());

    // Records first, then the table over them.
    std::vector<std::pair<uint64_t, uint32_t>> records;  // offset, reading count
    // Writes the number in the machine's own byte order, which is enough because the block is read
    // back only through memcpy in this process. The range is checked before the cast, so a large
    // length throws instead of wrapping.
    const auto put_u32 = [&](size_t value) {
        if (value > std::numeric_limits<uint32_t>::max())
            throw std::runtime_error("English G2P: a dictionary entry is too large");
        const auto v = static_cast<uint32_t>(value);
        const char* p = reinterpret_cast<const char*>(&v);
        bytes_.insert(bytes_.end(), p, p + sizeof v);
    };
    // Each turn takes the run of lines that share a key, from i up to end. For "read" with
    // readings of 6 and 7 bytes the record is 8 bytes of header, 8 of lengths, 4 of key and 13 of
    // readings: 33 bytes, padded to 36.
    for (size_t i = 0; i < lines.size();) {
        size_t end = i + 1;
        while (end < lines.size() && lines[end].key == lines[i].key) ++end;
        records.emplace_back(bytes_.size(), 0);
        put_u32(lines[i].key.size());
        put_u32(end - i);
        for (size_t j = i; j < end; ++j) put_u32(lines[j].reading.size());
        bytes_.insert(bytes_.end(), lines[i].key.begin(), lines[i].key.end());
        for (size_t j = i; j < end; ++j) bytes_.insert(bytes_.end(), lines[j].reading.begin(), lines[j].reading.end());
        // Rounds up to a multiple of 4, so a slot can store the offset divided by 4 and 32 bits
        // reach four times as far.
        bytes_.resize((bytes_.size() + 3) / 4 * 4);
        records.back().second = static_cast<uint32_t>(end - i);
        i = end;
    }
    // Slots hold the offset / 4 plus 1, so this bound keeps the largest such value within 32 bits.
    if (bytes_.size() / 4 >= std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("English G2P: the dictionary is too large");
    bytes_.shrink_to_fit();

    size_ = records.size();
    // Doubling from 16 until at least twice the record count keeps the size a power of two, which
    // the masks need, and leaves half the slots or more free. 20 records give 64 slots; an empty
    // dictionary still gets 16.
    size_t capacity = 16;
    while (capacity < 2 * size_) capacity *= 2;
    slots_.assign(capacity, Slot{});
    for (const auto& [record, count] : records) {
        uint32_t key_length = 0;
        std::memcpy(&key_length, bytes_.data() + record, sizeof key_length);
        // The key follows the two header numbers (8 bytes) and one 4-byte length per reading.
        const char* key = bytes_.data() + record + 8 + 4 * size_t(count);
        const uint64_t hash = key_hash(std::string_view(key, key_length));
        size_t i = hash & (capacity - 1);
        while (slots_[i].record != 0) i = (i + 1) & (capacity - 1);
        // The added 1 keeps the record at offset 0 apart from a free slot; a record at offset 36
        // is stored as 10.
        slots_[i] = Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(record / 4 + 1)};
    }
}

LexiconReadings PronunciationDict::lookup(std::string_view key) const {
    // A default-constructed dictionary has no slots, and the mask below would be wrong for it.
    if (slots_.empty()) return {};
    const uint64_t hash = key_hash(key);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = slots_.size() - 1;
    // The loop has no end test of its own: it stops at a free slot, and build leaves at least half
    // of them free. Probing steps and wraps just as the insertion does, so a free slot proves the
    // key absent.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.record == 0) return {};
        // A different tag rules the slot out without reading its record. Equal tags prove nothing,
        // as two keys can share them, so the full key is compared below; the empty key skips
        // memcmp, because its data pointer may be null.
        if (slot.tag != tag) continue;
        const char* record = bytes_.data() + 4 * size_t(slot.record - 1);
        uint32_t header[2] = {};  // key length, reading count
        std::memcpy(header, record, sizeof header);
        if (header[0] == key.size() &&
            (key.empty() || std::memcmp(record + 8 + 4 * size_t(header[1]), key.data(), key.size()) == 0))
            return {record, header[1]};
    }
}

// i must be below size(); there is no check, and an empty object has a null record. The start is
// found by adding up the lengths before it: with 2 readings, a 4-byte key and a first reading of 6
// bytes, reading 0 starts at 8 + 8 + 4 = 20 and reading 1 at 26.
std::string_view LexiconReadings::operator[](size_t i) const {
    uint32_t key_length = 0;
    std::memcpy(&key_length, record_, sizeof key_length);
    size_t at = 8 + 4 * size_t(count_) + key_length;
    uint32_t length = 0;
    for (size_t j = 0;; ++j) {
        std::memcpy(&length, record_ + 8 + 4 * j, sizeof length);
        if (j == i) return {record_ + at, length};
        at += length;
    }
}

std::vector<std::string_view> LexiconReadings::all() const {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < count_; ++i) out.push_back((*this)[i]);
    return out;
}

std::string_view choose_pronunciation(const LexiconReadings& pronunciations, bool british) {
    const std::vector<std::string_view> all = pronunciations.all();
    // The result points into the dictionary's block, not into the local vector, so it stays valid
    // after the return.
    return choose_pronunciation(std::span<const std::string_view>(all), british);
}

// An empty list gives an empty view, and a single reading is returned whatever the dialect. With
// "təmˈeɪtoʊ" and "təmˈɑtoʊ", American takes the first and British the second. If one of the two
// kinds is absent, both dialects get the first in byte order.
std::string_view choose_pronunciation(std::span<const std::string_view> pronunciations, bool british) {
    if (pronunciations.empty()) return {};
    if (pronunciations.size() == 1) return pronunciations[0];
    std::vector<std::string_view> sorted(pronunciations.begin(), pronunciations.end());
    std::sort(sorted.begin(), sorted.end());
    const auto has_ei = [](std::string_view p) { return p.find(kStressedEi) != std::string_view::npos; };
    // A reading that holds both sounds counts as an "ˈeɪ" one, so the two searches can never
    // settle on the same reading.
    const auto has_a_only = [&](std::string_view p) { return p.find(kStressedA) != std::string_view::npos && !has_ei(p); };
    const auto ei = std::find_if(sorted.begin(), sorted.end(), has_ei);
    const auto a = std::find_if(sorted.begin(), sorted.end(), has_a_only);
    if (ei != sorted.end() && a != sorted.end()) return british ? *a : *ei;
    return sorted.front();
}

std::string choose_pronunciation(std::span<const std::string> pronunciations, bool british) {
    const std::vector<std::string_view> views(pronunciations.begin(), pronunciations.end());
    return std::string(choose_pronunciation(std::span<const std::string_view>(views), british));
}

bool is_british_dialect(std::string_view dialect) {
    const std::string normal = normalize_dialect_id(dialect);
    return normal == "en-gb" || normal == "british";
}

struct EnglishRuleG2p::Impl {
    // Declared first so that it is destroyed last, after the model created with it.
    Ort::Env env;
    std::unique_ptr<PronunciationDict> lexicon;
    std::unique_ptr<OovOnnxG2p> oov;
};

// This constructor and the next differ only in which alternative of the variant they fill; the
// private one does the work.
EnglishRuleG2p::EnglishRuleG2p(std::string lexicon_text, std::optional<fs::path> model_path,
                               std::optional<OovModelBuffers> buffers, bool british,
                               const std::vector<std::string>& providers, const std::string& coreml_cache_dir)
    : EnglishRuleG2p(british, model_path, std::move(buffers), providers, coreml_cache_dir, std::move(lexicon_text)) {}

EnglishRuleG2p::EnglishRuleG2p(const fs::path& lexicon_path, std::optional<fs::path> model_path,
                               std::optional<OovModelBuffers> buffers, bool british,
                               const std::vector<std::string>& providers, const std::string& coreml_cache_dir)
    : EnglishRuleG2p(british, model_path, std::move(buffers), providers, coreml_cache_dir, lexicon_path) {}

// The environment is created in the initializer, before the body can pass it to the model. Any
// exception from here on leaves no converter behind.
EnglishRuleG2p::EnglishRuleG2p(bool british, const std::optional<fs::path>& model_path,
                               std::optional<OovModelBuffers> buffers, const std::vector<std::string>& providers,
                               const std::string& coreml_cache_dir, std::variant<std::string, fs::path> lexicon)
    : impl_(std::make_unique<Impl>(Impl{make_english_env(), nullptr, nullptr})), british_(british) {
    if (auto* text = std::get_if<std::string>(&lexicon)) {
        if (text->empty()) throw std::runtime_error("English G2P: empty dictionary buffer");
        impl_->lexicon = std::make_unique<PronunciationDict>(PronunciationDict::from_text(*text));
    } else {
        const fs::path& path = std::get<fs::path>(lexicon);
        if (!regular_file_exists(path))
            throw std::runtime_error("English G2P: dictionary not found at " + ostrevane::path_to_utf8(path));
        impl_->lexicon = std::make_unique<PronunciationDict>(path);
    }
    // Buffers win over the file, but only when both are non-empty. If neither branch is taken, oov
    // stays null and unknown words go to the letter rules.
    if (buffers && !buffers->model.empty() && !buffers->config.empty()) {
        const nlohmann::json config = nlohmann::json::parse(buffers->config);
        impl_->oov = std::make_unique<OovOnnxG2p>(impl_->env, buffers->model.data(), buffers->model.size(), config,
                                                  providers, coreml_cache_dir);
    } else if (model_path && regular_file_exists(*model_path)) {
        impl_->oov = std::make_unique<OovOnnxG2p>(impl_->env, *model_path, providers, coreml_cache_dir);
    }
}

EnglishRuleG2p::~EnglishRuleG2p() {
    // impl_ is null after a move. Otherwise the model is released while its environment still
    // exists.
    if (!impl_) return;
    impl_->oov.reset();
    impl_->lexicon.reset();
}

// The source is left without impl_: it can be destroyed or assigned to, has_model gives false and
// model_runs 0, while text_to_ipa throws std::logic_error.
EnglishRuleG2p::EnglishRuleG2p(EnglishRuleG2p&& other) noexcept
    : impl_(std::move(other.impl_)), british_(other.british_) {}

EnglishRuleG2p& EnglishRuleG2p::operator=(EnglishRuleG2p&& other) noexcept {
    // Without this test, assigning an object to itself would destroy its own model and lexicon.
    if (this == &other) return *this;
    if (impl_) {
        impl_->oov.reset();
        impl_->lexicon.reset();
    }
    impl_ = std::move(other.impl_);
    british_ = other.british_;
    return *this;
}

bool EnglishRuleG2p::has_model() const { return impl_ && impl_->oov; }

uint64_t EnglishRuleG2p::model_runs() const { return has_model() ? impl_->oov->runs() : 0; }

// Trace records are appended to words, so one vector can collect several calls; null turns tracing
// off. Tokens are views into text, which must not change once the loop has begun.
std::string EnglishRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) {
    text = clean_utf8_text(std::move(text));
    if (!impl_) throw std::logic_error("English G2P: the converter was moved from");
    std::string out;
    std::string normal;
    std::string key;
    // What the model (or the rules after it) gave each word of this text: a
    // word met again costs no further runs.
    std::unordered_map<std::string, std::pair<std::string, int32_t>> unknown_words;
    bool first = true;
    size_t at = 0;
    for (std::string_view token = next_token(text, at); !token.empty(); token = next_token(text, at)) {
        size_t front = 0;
        normalize_word_into(token, normal, front);
        if (normal.empty()) {
            // Such a token is traced, but it adds no separator either, so punctuation standing
            // alone leaves no doubled space.
            if (words) words->push_back({std::string(token), "", kEnglishNoWord, ""});
            continue;
        }
        lexicon_key_into(normal, key);
        if (!first) out.push_back(' ');
        first = false;
        // Taken after the separator, so the traced IPA does not include the space.
        const size_t piece_start = out.size();
        int32_t source = kEnglishLetterRules;
        // Numbers are tried before the lexicon and on the normalized word, not on the key.
        if (std::optional<std::string> number = english_number_to_ipa(normal)) {
            // A minus sign before the digits is read, not dropped with the
            // other edge punctuation.
            if (front > 0 && token[front - 1] == '-') {
                out += kMinus;
                out += "ˌ";
            }
            out += *number;
            source = kEnglishNumber;
        } else if (const LexiconReadings readings = impl_->lexicon->lookup(key); !readings.empty()) {
            if (readings.size() == 1) {
                out += readings.front();
                source = kEnglishLexicon;
            } else {
                out += choose_pronunciation(readings, british_);
                source = kEnglishLexiconChoice;
            }
        } else {
            // Keyed by the folded key, so "Foo" and "foo" share one entry. The source is stored
            // with the IPA, so a repeated word is traced like its first occurrence.
            auto known = unknown_words.find(key);
            if (known == unknown_words.end()) {
                std::vector<std::string> phonemes;
                // No model and an empty prediction end the same way: the letter rules give the
                // piece and source keeps its starting value.
                if (impl_->oov) phonemes = impl_->oov->predict(key);
                std::string piece;
                if (!phonemes.empty()) {
                    for (const std::string& phoneme : phonemes) piece += phoneme;
                    source = kEnglishModel;
                } else {
                    piece = rule_pronunciation(key);
                }
                known = unknown_words.emplace(key, std::pair(std::move(piece), source)).first;
            }
            out += known->second.first;
            source = known->second.second;
        }
        if (words) words->push_back({std::string(token), key, source, out.substr(piece_start)});
    }
    return out;
}

std::vector<std::string> EnglishRuleG2p::dialect_ids() {
    return normalize_dialect_ids({"en_us", "en-US", "en-us", "english", "en", "en_gb", "en-GB", "en-gb", "british"});
}

// Must accept the British forms that is_british_dialect knows; the other three accepted forms are
// treated as American.
bool EnglishRuleG2p::matches_dialect(std::string_view dialect) {
    const std::string normal = normalize_dialect_id(dialect);
    return normal == "en-gb" || normal == "british" || normal == "en-us" || normal == "english" || normal == "en";
}

}  // namespace ostrevane_tts
