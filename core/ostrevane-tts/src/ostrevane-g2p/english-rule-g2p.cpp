#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rules.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/oov-onnx-g2p.h"

namespace ostrevane_tts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStressedEi = "ˈeɪ";
constexpr std::string_view kStressedA = "ˈɑ";
constexpr std::string_view kMinus = "mˈaɪnəs";

bool is_token_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::vector<std::string_view> split_on_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_token_space(text[i])) ++i;
        const size_t begin = i;
        while (i < text.size() && !is_token_space(text[i])) ++i;
        if (i > begin) tokens.push_back(text.substr(begin, i - begin));
    }
    return tokens;
}

Ort::Env make_english_env() {
    const OrtApi* api = ostrevane_ort_api();
    if (api == nullptr) throw std::runtime_error("English G2P: ONNX Runtime API version 23 is not available");
    OrtEnv* env = nullptr;
    if (OrtStatus* status = ort_create_env(api, ORT_LOGGING_LEVEL_WARNING, "ostrevane_tts_en", &env)) {
        const std::string message = api->GetErrorMessage(status);
        const OrtErrorCode code = api->GetErrorCode(status);
        api->ReleaseStatus(status);
        throw Ort::Exception(std::string(message), code);
    }
    return Ort::Env(env);
}

std::string trim_word_edges(std::string_view word) {
    size_t b = 0;
    size_t e = word.size();
    while (e > b && (word[e - 1] == ' ' || word[e - 1] == '\t')) --e;
    while (b < e && word[b] == ' ') ++b;
    return std::string(word.substr(b, e - b));
}

}  // namespace

std::string lexicon_key(std::string_view word) {
    std::string key(word);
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
    return key;
}

PronunciationDict::PronunciationDict(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open dictionary: " + path.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    add_text(text);
}

PronunciationDict PronunciationDict::from_text(std::string_view text) {
    PronunciationDict dict;
    dict.add_text(text);
    return dict;
}

void PronunciationDict::add_text(std::string_view text) {
    std::unordered_map<std::string, std::set<std::string>> sets;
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
        std::string_view pronunciation = line.substr(tab + 1);
        while (!pronunciation.empty() && (pronunciation.back() == ' ' || pronunciation.back() == '\t'))
            pronunciation.remove_suffix(1);
        if (word.empty() || pronunciation.empty()) continue;
        sets[lexicon_key(word)].emplace(pronunciation);
    }
    entries_.reserve(entries_.size() + sets.size());
    for (auto& [key, readings] : sets) {
        std::set<std::string>& merged = readings;
        if (const auto old = entries_.find(key); old != entries_.end()) merged.insert(old->second.begin(), old->second.end());
        entries_[key] = std::vector<std::string>(merged.begin(), merged.end());
    }
}

const std::vector<std::string>* PronunciationDict::lookup(std::string_view key) const {
    const auto found = entries_.find(std::string(key));
    return found == entries_.end() ? nullptr : &found->second;
}

std::string choose_pronunciation(std::span<const std::string> pronunciations, bool british) {
    if (pronunciations.empty()) return {};
    if (pronunciations.size() == 1) return pronunciations[0];
    std::vector<std::string> sorted(pronunciations.begin(), pronunciations.end());
    std::sort(sorted.begin(), sorted.end());
    const auto has_ei = [](const std::string& p) { return p.find(kStressedEi) != std::string::npos; };
    const auto has_a_only = [&](const std::string& p) { return p.find(kStressedA) != std::string::npos && !has_ei(p); };
    const auto ei = std::find_if(sorted.begin(), sorted.end(), has_ei);
    const auto a = std::find_if(sorted.begin(), sorted.end(), has_a_only);
    if (ei != sorted.end() && a != sorted.end()) return british ? *a : *ei;
    return sorted.front();
}

bool is_british_dialect(std::string_view dialect) {
    const std::string normal = normalize_dialect_id(dialect);
    return normal == "en-gb" || normal == "british";
}

struct EnglishRuleG2p::Impl {
    Ort::Env env;
    std::unique_ptr<PronunciationDict> lexicon;
    std::unique_ptr<OovOnnxG2p> oov;
};

EnglishRuleG2p::EnglishRuleG2p(std::string lexicon_text, std::optional<fs::path> model_path,
                               std::optional<OovModelBuffers> buffers, bool british,
                               const std::vector<std::string>& providers, const std::string& coreml_cache_dir)
    : EnglishRuleG2p(british, model_path, std::move(buffers), providers, coreml_cache_dir, std::move(lexicon_text)) {}

EnglishRuleG2p::EnglishRuleG2p(const fs::path& lexicon_path, std::optional<fs::path> model_path,
                               std::optional<OovModelBuffers> buffers, bool british,
                               const std::vector<std::string>& providers, const std::string& coreml_cache_dir)
    : EnglishRuleG2p(british, model_path, std::move(buffers), providers, coreml_cache_dir, lexicon_path) {}

EnglishRuleG2p::EnglishRuleG2p(bool british, const std::optional<fs::path>& model_path,
                               std::optional<OovModelBuffers> buffers, const std::vector<std::string>& providers,
                               const std::string& coreml_cache_dir, std::variant<std::string, fs::path> lexicon)
    : impl_(std::make_unique<Impl>(Impl{make_english_env(), nullptr, nullptr})), british_(british) {
    if (auto* text = std::get_if<std::string>(&lexicon)) {
        if (text->empty()) throw std::runtime_error("English G2P: empty dictionary buffer");
        impl_->lexicon = std::make_unique<PronunciationDict>(PronunciationDict::from_text(*text));
    } else {
        const fs::path& path = std::get<fs::path>(lexicon);
        if (!regular_file_exists(path)) throw std::runtime_error("English G2P: dictionary not found at " + path.string());
        impl_->lexicon = std::make_unique<PronunciationDict>(path);
    }
    if (buffers && !buffers->model.empty() && !buffers->config.empty()) {
        const nlohmann::json config = nlohmann::json::parse(buffers->config);
        impl_->oov = std::make_unique<OovOnnxG2p>(impl_->env, buffers->model.data(), buffers->model.size(), config,
                                                  providers, coreml_cache_dir);
    } else if (model_path && regular_file_exists(*model_path)) {
        impl_->oov = std::make_unique<OovOnnxG2p>(impl_->env, *model_path, providers, coreml_cache_dir);
    }
}

EnglishRuleG2p::~EnglishRuleG2p() {
    if (!impl_) return;
    impl_->oov.reset();
    impl_->lexicon.reset();
}

EnglishRuleG2p::EnglishRuleG2p(EnglishRuleG2p&& other) noexcept
    : impl_(std::move(other.impl_)), british_(other.british_) {}

EnglishRuleG2p& EnglishRuleG2p::operator=(EnglishRuleG2p&& other) noexcept {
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

std::string EnglishRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) {
    text = clean_utf8_text(std::move(text));
    if (!impl_) throw std::logic_error("English G2P: the converter was moved from");
    std::string out;
    bool first = true;
    for (std::string_view token : split_on_whitespace(text)) {
        size_t front = 0;
        const std::string normal = normalize_word(token, front);
        if (normal.empty()) {
            if (words) words->push_back({std::string(token), "", kEnglishNoWord, ""});
            continue;
        }
        const std::string key = lexicon_key(normal);
        std::string piece;
        int32_t source = kEnglishLetterRules;
        if (std::optional<std::string> number = english_number_to_ipa(normal)) {
            // A minus sign before the digits is read, not dropped with the
            // other edge punctuation.
            piece = front > 0 && token[front - 1] == '-' ? std::string(kMinus) + "ˌ" + *number : *number;
            source = kEnglishNumber;
        } else if (const std::vector<std::string>* readings = impl_->lexicon->lookup(key)) {
            if (readings->size() == 1) {
                piece = readings->front();
                source = kEnglishLexicon;
            } else {
                piece = choose_pronunciation(*readings, british_);
                source = kEnglishLexiconChoice;
            }
        } else {
            std::vector<std::string> phonemes;
            if (impl_->oov) phonemes = impl_->oov->predict(key);
            if (!phonemes.empty()) {
                for (const std::string& phoneme : phonemes) piece += phoneme;
                source = kEnglishModel;
            } else {
                piece = rule_pronunciation(key);
                source = kEnglishLetterRules;
            }
        }
        if (!first) out.push_back(' ');
        first = false;
        out += piece;
        if (words) words->push_back({std::string(token), key, source, piece});
    }
    return out;
}

std::vector<std::string> EnglishRuleG2p::dialect_ids() {
    return normalize_dialect_ids({"en_us", "en-US", "en-us", "english", "en", "en_gb", "en-GB", "en-gb", "british"});
}

bool EnglishRuleG2p::matches_dialect(std::string_view dialect) {
    const std::string normal = normalize_dialect_id(dialect);
    return normal == "en-gb" || normal == "british" || normal == "en-us" || normal == "english" || normal == "en";
}

}  // namespace ostrevane_tts
