#include "core/ostrevane-tts/src/lang-specific/chinese-onnx-rule-g2p.h"

#include "core/ostrevane-tts/src/lang-specific/chinese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/chinese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace fs = std::filesystem;

namespace {

// Whether `c` is one of the characters most Chinese lines are made of:
// those of the main Han blocks, CJK punctuation and fullwidth forms,
// general punctuation (dashes, quotes, ellipsis). None of them decomposes or
// combines with another, so any string of them is NFC.
bool is_plain_chinese_character(uint32_t c) {
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x3029) || (c >= 0xFF01 && c <= 0xFF5E) ||
           (c >= 0x2010 && c <= 0x2027);
}

// Whether the text holds nothing but ASCII other than NUL and plain Chinese
// characters in their three bytes, as most lines do: such a text is clean,
// and NFC as it stands.
bool plain_chinese_text(std::string_view text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead == 0) return false;
            ++i;
            continue;
        }
        if ((lead & 0xF0) != 0xE0 || n - i < 3) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const auto third = static_cast<unsigned char>(text[i + 2]);
        if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) return false;
        // Every character of the set is past the overlong spellings and
        // outside the surrogates, so the three bytes are well-formed.
        if (!is_plain_chinese_character((uint32_t{lead} & 0x0F) << 12 | (uint32_t{second} & 0x3F) << 6 |
                                        (uint32_t{third} & 0x3F)))
            return false;
        i += 3;
    }
    return true;
}

}  // namespace

// The tagger is built before the rules, so its failures come first.
class ChineseOnnxRuleG2p::Impl {
public:
    template <class Lexicon>
    Impl(const OstrevaneG2POptions* options, fs::path model_dir, Lexicon lexicon, bool use_cuda)
        : tagger(options, kChineseBundleKey, std::move(model_dir), use_cuda), rules(std::move(lexicon)) {}

    // `text` is clean UTF-8; `nfc` when it is known to be NFC as well.
    std::string text_to_ipa(const std::string& text, std::vector<G2pWordTrace>* words, bool nfc) const {
        std::string_view normalized = trim_blanks_view(text);
        std::string composed;
        if (!nfc && !nfc_keeps_all_utf8(normalized)) {
            composed = nfc_normalize(normalized);
            normalized = composed;
        }
        if (normalized.empty()) return "";
        if (words != nullptr) return rules.tagged_words_to_ipa(tagger.tag(normalized), words);
        // Without a trace each word is read as the tagger gives it.
        std::string out;
        // Room for a reading of a few letters for each character.
        out.reserve(2 * normalized.size());
        tagger.tag_each(normalized,
                        [&](std::string_view word, std::string_view tag) { rules.append_word_ipa(out, word, tag); });
        return out;
    }

    ChineseTokPosOnnx tagger;
    ChineseRuleG2p rules;
};

ChineseOnnxRuleG2p::ChineseOnnxRuleG2p(const OstrevaneG2POptions* options, fs::path model_dir, fs::path lexicon_path,
                                       bool use_cuda)
    : impl_(std::make_unique<Impl>(options, std::move(model_dir), std::move(lexicon_path), use_cuda)) {}

ChineseOnnxRuleG2p::ChineseOnnxRuleG2p(const OstrevaneG2POptions* options, fs::path model_dir,
                                       std::string lexicon_text, bool use_cuda)
    : impl_(std::make_unique<Impl>(options, std::move(model_dir), std::move(lexicon_text), use_cuda)) {}

ChineseOnnxRuleG2p::ChineseOnnxRuleG2p(fs::path model_dir, fs::path lexicon_path, bool use_cuda)
    : ChineseOnnxRuleG2p(nullptr, std::move(model_dir), std::move(lexicon_path), use_cuda) {}

ChineseOnnxRuleG2p::ChineseOnnxRuleG2p(fs::path model_dir, std::string lexicon_text, bool use_cuda)
    : ChineseOnnxRuleG2p(nullptr, std::move(model_dir), std::move(lexicon_text), use_cuda) {}

ChineseOnnxRuleG2p::~ChineseOnnxRuleG2p() = default;

std::string ChineseOnnxRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) {
    if (plain_chinese_text(text)) return impl_->text_to_ipa(text, words, true);
    text = clean_utf8_text(std::move(text));
    return impl_->text_to_ipa(text, words, false);
}

fs::path chinese_default_dict_path(const fs::path& root) { return root / "zh_hans" / "dict.tsv"; }
fs::path chinese_default_model_dir(const fs::path& root) { return root / "zh_hans" / "roberta_chinese_base_upos_onnx"; }

std::optional<RuleG2pSelection> try_make_chinese_rule_g2p(std::string_view dialect,
                                                          const OstrevaneG2POptions& options) {
    if (!ChineseRuleG2p::matches_dialect(dialect)) return std::nullopt;
    // The bundle is checked before the lexicon.
    fs::path model_dir = require_model_bundle(options, RuleG2pBackend::Chinese);
    LexiconSource lexicon = find_lexicon(options, "zh_hans/dict.tsv", "Chinese", "chinese_dict_path");
    RuleG2pSelection selection;
    if (auto* text = std::get_if<std::string>(&lexicon)) {
        selection.g2p =
            std::make_unique<ChineseOnnxRuleG2p>(&options, std::move(model_dir), std::move(*text), options.use_cuda);
    } else {
        selection.g2p = std::make_unique<ChineseOnnxRuleG2p>(&options, std::move(model_dir),
                                                             std::get<fs::path>(std::move(lexicon)), options.use_cuda);
    }
    selection.dialect = "zh-Hans";
    selection.backend = RuleG2pBackend::Chinese;
    return selection;
}

}  // namespace ostrevane_tts
