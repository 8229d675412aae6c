#include "core/ostrevane-tts/src/lang-specific/arabic-rule-g2p.h"

#include <fstream>
#include <sstream>

#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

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
      lexicon_(load_lexicon_file(lexicon_path)) {}

ArabicRuleG2p::ArabicRuleG2p(const OstrevaneG2POptions* options, fs::path model_dir, std::string lexicon_text,
                             bool use_cuda)
    : diacritizer_(make_diacritizer(options, std::move(model_dir), use_cuda)),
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

bool has_arabic_block_code_point(const std::u32string& points) {
    for (const char32_t c : points)
        if (c >= 0x0600 && c <= 0x06FF) return true;
    return false;
}

std::string without_syllable_dots(const std::string& pronunciation) {
    std::string ipa;
    for (const char c : pronunciation)
        if (c != '.') ipa.push_back(c);
    return ipa;
}

}  // namespace

// The words the lexicon does not hold go to the diacritizer together; the
// readings are then made in word order, so the first word that fails is the
// one whose error comes out.
std::string ArabicRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* /*words*/) {
    text = clean_utf8_text(std::move(text));
    const std::string_view rest = trim_ascii(text);
    std::vector<std::string_view> words;
    for (size_t i = 0; i < rest.size();) {
        while (i < rest.size() && is_ascii_space(rest[i])) ++i;
        const size_t begin = i;
        while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
        if (i > begin) words.push_back(rest.substr(begin, i - begin));
    }
    // For each word: its pronunciation from the lexicon, or the index of its
    // diacritized form, or nothing at all.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<const std::string*> from_lexicon(words.size(), nullptr);
    std::vector<size_t> diacritized_at(words.size(), kNone);
    std::vector<std::string_view> unknown;
    for (size_t k = 0; k < words.size(); ++k) {
        const std::u32string points = utf8_to_utf32(words[k]);
        if (!has_arabic_block_code_point(points)) continue;
        const auto entry =
            lexicon_.empty() ? lexicon_.end() : lexicon_.find(code_points_to_utf8(strip_arabic_marks(points)));
        if (entry != lexicon_.end()) {
            from_lexicon[k] = &entry->second;
        } else {
            diacritized_at[k] = unknown.size();
            unknown.push_back(words[k]);
        }
    }
    const std::vector<ArabicDiacOnnx::Result> diacritized = diacritizer_->diacritize_each(unknown);

    std::vector<std::string> pieces;
    for (size_t k = 0; k < words.size(); ++k) {
        std::string ipa;
        if (from_lexicon[k] != nullptr) {
            ipa = without_syllable_dots(*from_lexicon[k]);
        } else if (diacritized_at[k] != kNone) {
            const ArabicDiacOnnx::Result& result = diacritized[diacritized_at[k]];
            if (result.error) std::rethrow_exception(result.error);
            ipa = diacritized_word_to_ipa(normalize_diacritized(result.text), words[k]);
        }
        if (!ipa.empty()) pieces.push_back(std::move(ipa));
    }
    return join_words(pieces);
}

std::string ArabicRuleG2p::word_to_ipa(std::string_view input) const {
    const std::string_view word = trim_ascii(input);
    if (word.empty()) return "";
    const std::u32string points = utf8_to_utf32(word);
    if (!has_arabic_block_code_point(points)) return "";

    const auto entry = lexicon_.find(code_points_to_utf8(strip_arabic_marks(points)));
    if (entry != lexicon_.end()) return without_syllable_dots(entry->second);
    const std::string normalized = normalize_diacritized(diacritizer_->diacritize(word));
    return diacritized_word_to_ipa(normalized, word);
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
