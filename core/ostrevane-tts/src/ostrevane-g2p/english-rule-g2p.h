#pragma once

// The English converter (American and British). Each word is read, in this
// order, by the number reader, the pronunciation lexicon (choosing among
// several readings by dialect), the model for words the lexicon lacks, and
// the letter rules.
//
// The lexicon file is UTF-8, one "word<TAB>pronunciation" a line; "#" lines,
// empty lines and lines without a tab are skipped; "word(2)" adds a reading to
// "word". Built once and read-only afterwards.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

// How a word's IPA was found, in its trace record.
enum EnglishTraceSource : int32_t {
    kEnglishNoWord = 0,         // no word characters; contributes nothing
    kEnglishLexicon = 3,        // the lexicon's one reading
    kEnglishLexiconChoice = 5,  // one of the lexicon's readings, chosen by dialect
    kEnglishModel = 6,          // the model for words the lexicon lacks
    kEnglishNumber = 9,         // the number reader
    kEnglishLetterRules = 10,   // the letter rules
};

// A-Z lowered; a final "(digits)" cut off ("read(2)" gives "read").
std::string lexicon_key(std::string_view word);
// The same into a buffer the caller reuses.
void lexicon_key_into(std::string_view word, std::string& key);

// The readings of one lexicon key, in ascending byte order; the views live as
// long as the dictionary.
class LexiconReadings {
public:
    LexiconReadings() = default;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](size_t i) const;
    std::string_view front() const { return (*this)[0]; }
    std::vector<std::string_view> all() const;

private:
    friend class PronunciationDict;
    LexiconReadings(const char* record, uint32_t count) : record_(record), count_(count) {}
    const char* record_ = nullptr;
    uint32_t count_ = 0;
};

// Word key to its readings: each list non-empty, without duplicates, in
// ascending byte order. Each key and its readings sit in one record of one
// block, found through an open-addressed table, so a lookup touches the table
// and then one record.
class PronunciationDict {
public:
    PronunciationDict() = default;
    // Throws std::runtime_error "failed to open dictionary: <path>".
    explicit PronunciationDict(const std::filesystem::path& path);
    static PronunciationDict from_text(std::string_view text);
    PronunciationDict(PronunciationDict&&) noexcept = default;
    PronunciationDict& operator=(PronunciationDict&&) noexcept = default;
    PronunciationDict(const PronunciationDict&) = delete;
    PronunciationDict& operator=(const PronunciationDict&) = delete;

    // Exact byte match on a key made by lexicon_key; empty when absent.
    LexiconReadings lookup(std::string_view key) const;
    size_t size() const { return size_; }

private:
    struct Slot {
        uint32_t tag = 0;     // high half of the key's hash
        uint32_t record = 0;  // offset of the record in bytes_ / 4, plus 1; 0 marks a free slot
    };
    void build(std::string_view text);

    // Records, each at a multiple of 4: key length and reading count (32 bits
    // each), the reading lengths (32 bits each), the key, the readings. Moves
    // keep them in place.
    std::vector<char> bytes_;
    std::vector<Slot> slots_;  // a power of two, at most half full
    size_t size_ = 0;
};

// The "ˈeɪ" reading for American English and the "ˈɑ" one for British when a
// word has both; otherwise the first reading in byte order.
std::string choose_pronunciation(std::span<const std::string> pronunciations, bool british);
std::string_view choose_pronunciation(std::span<const std::string_view> pronunciations, bool british);
std::string_view choose_pronunciation(const LexiconReadings& pronunciations, bool british);

// True for the normal forms "en-gb" and "british".
bool is_british_dialect(std::string_view dialect);

// The model in memory: the ORT file's bytes and its onnx-config.json text.
struct OovModelBuffers {
    std::vector<uint8_t> model;
    std::string config;
};

class EnglishRuleG2p : public RuleBasedG2p {
public:
    // The lexicon as text or as a file. The model is built from the buffers
    // when both are non-empty, else from the model file when the path names
    // one (its onnx-config.json beside it); without either the converter works
    // without a model. Throws "English G2P: empty dictionary buffer",
    // "English G2P: dictionary not found at <path>", and the model's errors.
    EnglishRuleG2p(std::string lexicon_text, std::optional<std::filesystem::path> model_path,
                   std::optional<OovModelBuffers> buffers, bool british, const std::vector<std::string>& providers,
                   const std::string& coreml_cache_dir);
    EnglishRuleG2p(const std::filesystem::path& lexicon_path, std::optional<std::filesystem::path> model_path,
                   std::optional<OovModelBuffers> buffers, bool british, const std::vector<std::string>& providers,
                   const std::string& coreml_cache_dir);
    ~EnglishRuleG2p() override;
    EnglishRuleG2p(EnglishRuleG2p&& other) noexcept;
    EnglishRuleG2p& operator=(EnglishRuleG2p&& other) noexcept;

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) override;

    // "en_us", "english", "en", "en_gb", "british".
    static std::vector<std::string> dialect_ids();
    // The normal forms "en-gb", "british", "en-us", "english" and "en".
    static bool matches_dialect(std::string_view dialect);

    bool has_model() const;
    // Graph runs of the model so far (0 without one).
    uint64_t model_runs() const;

    struct Impl;

private:
    EnglishRuleG2p(bool british, const std::optional<std::filesystem::path>& model_path,
                   std::optional<OovModelBuffers> buffers, const std::vector<std::string>& providers,
                   const std::string& coreml_cache_dir, std::variant<std::string, std::filesystem::path> lexicon);

    std::unique_ptr<Impl> impl_;
    bool british_ = false;
};

}  // namespace ostrevane_tts
