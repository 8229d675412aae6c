#include "core/ostrevane-tts/src/lang-specific/arabic-rule-g2p.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/per-thread.h"

namespace ostrevane_tts {

namespace {

namespace fs = std::filesystem;

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// With a null options pointer only the folder is read.
std::unique_ptr<ArabicDiacOnnx> make_diacritizer(const OstrevaneG2POptions* options, fs::path model_dir,
                                                 bool use_cuda) {
    return std::make_unique<ArabicDiacOnnx>(options, kArabicBundleKey, std::move(model_dir), use_cuda);
}

ArabicRuleG2p::Lexicon lexicon_of_text(const std::string& text) {
    std::istringstream in(text);
    return ArabicRuleG2p::load_lexicon(in);
}

}  // namespace

ArabicRuleG2p::ArabicRuleG2p(const OstrevaneG2POptions* options, fs::path model_dir, fs::path lexicon_path,
                             bool use_cuda)
    : diacritizer_(make_diacritizer(options, std::move(model_dir), use_cuda)),
      label_harakat_(diacritizer_->ordered_label_marks()),
      lexicon_(load_lexicon_file(lexicon_path)) {}

ArabicRuleG2p::ArabicRuleG2p(const OstrevaneG2POptions* options, fs::path model_dir, std::string lexicon_text,
                             bool use_cuda)
    : diacritizer_(make_diacritizer(options, std::move(model_dir), use_cuda)),
      label_harakat_(diacritizer_->ordered_label_marks()),
      lexicon_(lexicon_of_text(lexicon_text)) {}

ArabicRuleG2p::ArabicRuleG2p(fs::path model_dir, fs::path lexicon_path, bool use_cuda)
    : ArabicRuleG2p(nullptr, std::move(model_dir), std::move(lexicon_path), use_cuda) {}

ArabicRuleG2p::ArabicRuleG2p(fs::path model_dir, std::string lexicon_text, bool use_cuda)
    : ArabicRuleG2p(nullptr, std::move(model_dir), std::move(lexicon_text), use_cuda) {}

std::vector<std::string> ArabicRuleG2p::dialect_ids() {
    return normalize_dialect_ids({"ar", "ar-MSA", "ar_msa", "ar-msa", "arabic", "Arabic", "msa"});
}

bool ArabicRuleG2p::matches_dialect(std::string_view id) {
    return normal_dialect_is_one_of(id, {"ar", "ar-msa", "arabic", "msa"});
}

ArabicRuleG2p::Lexicon ArabicRuleG2p::load_lexicon(std::istream& in) {
    Lexicon lexicon;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view view = line;
        if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
        const size_t first = view.find_first_not_of(" \t");
        if (first == std::string_view::npos || view[first] == '#') continue;
        const size_t tab = view.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view word = trim_ascii(view.substr(0, tab));
        if (word.empty()) continue;
        const std::string_view field = trim_ascii(view.substr(tab + 1));
        size_t end = 0;
        while (end < field.size() && !is_ascii_space(field[end])) ++end;
        if (end == 0) continue;
        lexicon.emplace(std::string(word), std::string(field.substr(0, end)));
    }
    return lexicon;
}

ArabicRuleG2p::Lexicon ArabicRuleG2p::load_lexicon_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return load_lexicon(in);
}

namespace {

void append_without_syllable_dots(std::string& out, const std::string& pronunciation) {
    for (const char c : pronunciation)
        if (c != '.') out.push_back(c);
}

}  // namespace

// What one call reads of its words before the diacritizer runs, in buffers
// that every word shares; a thread keeps them for its next call.
struct ArabicRuleG2p::WordsRead {
    static constexpr size_t kNone = static_cast<size_t>(-1);
    struct Word {
        const std::string* pronunciation = nullptr;  // from the lexicon
        size_t unknown = kNone;                      // index among the diacritizer's texts
        char32_t sun_letter = 0;
    };
    std::vector<Word> words;  // those with a code point of the Arabic block
    std::vector<ArabicWordRead> found;
    std::u32string stripped;  // the diacritizer's texts, one after another
    std::vector<std::u32string_view> texts;  // into stripped, each taken once its word is read
    ArabicDiacOnnx::LabeledTexts labeled;
    std::u32string marked;
    std::string key;
    ArabicLetterScratch scratch;

    // Emptied for a call of `bytes` bytes of text, the buffers of a long
    // text's call released.
    void start(size_t bytes) {
        constexpr size_t kMostKept = size_t{1} << 16;
        if (stripped.capacity() > kMostKept || labeled.text.capacity() > kMostKept || words.capacity() > kMostKept ||
            found.capacity() > kMostKept)
            *this = WordsRead{};
        words.clear();
        found.clear();
        stripped.clear();
        texts.clear();
        // A code point takes at least a byte, a word at least two with its blank.
        stripped.reserve(bytes);
        words.reserve(bytes / 2 + 1);
        found.reserve(bytes / 2 + 1);
        texts.reserve(bytes / 2 + 1);
    }
};

ArabicRuleG2p::WordsRead& ArabicRuleG2p::thread_words_read() {
    static ostrevane::PerThread<WordsRead> per_thread;
    return per_thread.get();
}

// The word's lexicon entry, or its text for the diacritizer.
void ArabicRuleG2p::read_word(std::string_view word, WordsRead& read) const {
    const size_t begin = read.stripped.size();
    char32_t sun_letter = 0;
    if (!read_arabic_word(word, read.stripped, sun_letter, read.scratch)) return;
    enter_word(ArabicWordRead{0, 0, begin, read.stripped.size() - begin, sun_letter, true}, word, read);
}

// The lexicon is keyed by the words as written without their marks: a clean
// word that had none is its own key.
void ArabicRuleG2p::enter_word(const ArabicWordRead& word, std::string_view bytes, WordsRead& read) const {
    WordsRead::Word& entry = read.words.emplace_back();
    if (!lexicon_.empty()) {
        read.key.clear();
        if (word.had_marks) {
            for (size_t i = 0; i < word.stripped_size; ++i) append_utf8(read.key, read.stripped[word.stripped_begin + i]);
        } else {
            read.key.assign(bytes);
        }
        const auto found = lexicon_.find(read.key);
        if (found != lexicon_.end()) {
            entry.pronunciation = &found->second;
            return;
        }
    }
    entry.unknown = read.texts.size();
    read.texts.push_back(std::u32string_view(read.stripped).substr(word.stripped_begin, word.stripped_size));
    entry.sun_letter = word.sun_letter;
}

// The readings of the words read, joined by single spaces, in word order, so
// that the first word that fails is the one whose error comes out.
std::string ArabicRuleG2p::readings(WordsRead& read) const {
    diacritizer_->label_each(read.texts, read.labeled);
    const ArabicDiacOnnx::LabeledTexts& labeled = read.labeled;
    // The readings are written through a pointer into room for twelve bytes
    // a letter and a blank a word, and the string cut to them at the end;
    // the full path and the lexicon append to the string cut to what is
    // written.
    std::string out(read.stripped.size() * kMostArabicLetterBytes + read.words.size() + 16, '\0');
    size_t used = 0;
    const auto room = [&](size_t bytes) {
        if (out.size() < used + bytes) out.resize(std::max(used + bytes, 2 * out.size()));
    };
    for (const WordsRead::Word& word : read.words) {
        const size_t blank = used != 0 ? 1 : 0;
        if (word.pronunciation == nullptr) {
            const size_t k = word.unknown;
            if (labeled.errors[k]) std::rethrow_exception(labeled.errors[k]);
            const std::u32string_view letters = labeled.text_of(k);
            if (word.sun_letter == 0) {
                room(blank + letters.size() * kMostArabicLetterBytes);
                char* const start = out.data() + used + blank;
                const char* const end = put_plain_labeled_word_ipa(letters, labeled.mark_at_of(k), label_harakat_, start);
                if (end != nullptr) {
                    if (end != start) {
                        if (blank != 0) out[used] = ' ';
                        used = static_cast<size_t>(end - out.data());
                    }
                    continue;
                }
            }
        }
        out.resize(used);
        if (blank != 0) out.push_back(' ');
        const size_t start = out.size();
        if (word.pronunciation != nullptr) {
            append_without_syllable_dots(out, *word.pronunciation);
        } else {
            const size_t k = word.unknown;
            read.marked.clear();
            diacritizer_->append_marked(labeled.text_of(k), labeled.mark_at_of(k), read.marked);
            append_marked_word_ipa(read.marked, word.sun_letter, read.scratch, out);
        }
        if (out.size() == start) out.resize(used);
        used = out.size();
    }
    out.resize(used);
    return out;
}

std::string ArabicRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* /*words*/) {
    WordsRead& read = thread_words_read();
    read.start(text.size());
    // A clean text is split and decoded in the one pass that finds it clean.
    if (!read_arabic_words(text, read.stripped, read.found, read.scratch)) {
        text = clean_utf8_text(std::move(text));
        read.start(text.size());
        read_arabic_words(text, read.stripped, read.found, read.scratch);
    }
    for (const ArabicWordRead& word : read.found)
        enter_word(word, std::string_view(text).substr(word.bytes_begin, word.bytes_size), read);
    return readings(read);
}

std::string ArabicRuleG2p::word_to_ipa(std::string_view input) const {
    const std::string_view word = trim_ascii(input);
    if (word.empty()) return "";
    WordsRead& read = thread_words_read();
    read.start(word.size());
    read_word(word, read);
    return readings(read);
}

std::optional<RuleG2pSelection> try_make_arabic_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    if (!ArabicRuleG2p::matches_dialect(dialect)) return std::nullopt;
    // The bundle is checked before the lexicon, so a missing bundle is what
    // is reported when both are missing.
    fs::path model_dir = require_model_bundle(options, RuleG2pBackend::Arabic);
    LexiconSource lexicon = find_lexicon(options, "ar_msa/dict.tsv", "Arabic", "arabic_dict_path");
    RuleG2pSelection selection;
    if (auto* text = std::get_if<std::string>(&lexicon)) {
        selection.g2p = std::make_unique<ArabicRuleG2p>(&options, std::move(model_dir), std::move(*text), options.use_cuda);
    } else {
        selection.g2p = std::make_unique<ArabicRuleG2p>(&options, std::move(model_dir),
                                                        std::get<fs::path>(std::move(lexicon)), options.use_cuda);
    }
    selection.dialect = "ar-MSA";
    selection.backend = RuleG2pBackend::Arabic;
    return selection;
}

}  // namespace ostrevane_tts
