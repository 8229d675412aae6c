/*
 * Turns Japanese text into IPA: the text is cleaned and brought to NFC, the tagger cuts it into
 * tagged words, and the word reader merges and reads them. JapaneseOnnxG2p does this over storage
 * kept per thread; JapaneseRuleG2p owns one such engine and hands its text on. The factory at the
 * end turns away other dialects, finds the model and then the lexicon, as text or as a path, and
 * picks the matching constructor.
 */
#include "core/ostrevane-tts/src/lang-specific/japanese-rule-g2p.h"

#include "core/ostrevane-tts/src/lang-specific/japanese-kana.h"
#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "core/ostrevane-utils/per-thread.h"

namespace ostrevane_tts {

namespace fs = std::filesystem;

namespace {

// Whether cleaning and NFC both give the text back as it is, as
// nfc_keeps_all_utf8 (which refuses a NUL and every ill-formed sequence)
// tells, with kana and kanji decoded in place.
bool nfc_keeps_as_it_is(std::string_view text) {
    uint32_t c = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(text, i, c, length); i += length)
        if (c == 0 || !nfc_keeps(c)) return false;
    return true;
}

}  // namespace

// The tagger is built before the lexicon is read, so its failures come first.
JapaneseOnnxG2p::JapaneseOnnxG2p(const OstrevaneG2POptions* options, fs::path model_dir, fs::path lexicon_path,
                                 bool use_cuda)
    : tagger_(options, kJapaneseBundleKey, std::move(model_dir), use_cuda),
      reader_(JapaneseWordReader::from_file(lexicon_path)) {}

// The order of tagger and lexicon rests on tagger_ being declared before reader_ in the class, not
// on the order of this list.
JapaneseOnnxG2p::JapaneseOnnxG2p(const OstrevaneG2POptions* options, fs::path model_dir, std::string lexicon_text,
                                 bool use_cuda)
    : tagger_(options, kJapaneseBundleKey, std::move(model_dir), use_cuda),
      reader_(JapaneseWordReader::from_text(std::move(lexicon_text))) {}

JapaneseOnnxG2p::JapaneseOnnxG2p(fs::path model_dir, fs::path lexicon_path, bool use_cuda)
    : JapaneseOnnxG2p(nullptr, std::move(model_dir), std::move(lexicon_path), use_cuda) {}

// The type of the second argument picks the source: a std::string is parsed as the lexicon itself,
// so a file name held in one must be made an fs::path first.
JapaneseOnnxG2p::JapaneseOnnxG2p(fs::path model_dir, std::string lexicon_text, bool use_cuda)
    : JapaneseOnnxG2p(nullptr, std::move(model_dir), std::move(lexicon_text), use_cuda) {}

std::string JapaneseOnnxG2p::text_to_ipa(std::string text) const {
    // Most lines are clean and in NFC already: one reading tells, and they
    // are trimmed where they lie.
    std::string clean;
    std::string normalized;
    // Points into text, clean or normalized, whichever holds the final form, so all three must
    // outlive the tagging.
    std::string_view trimmed;
    if (nfc_keeps_as_it_is(text)) {
        trimmed = trim_blanks_view(text);
    } else {
        clean = clean_utf8_text(std::move(text));
        trimmed = trim_blanks_view(clean);
        // Cleaning may have been all the text needed; normalization runs only when it was not.
        if (!nfc_keeps_all_utf8(trimmed)) {
            normalized = nfc_normalize(trimmed);
            trimmed = normalized;
        }
    }
    if (trimmed.empty()) return "";
    // The thread keeps the tagged text between calls, short of a very long
    // text's.
    static ostrevane::PerThread<JapaneseTaggedText> per_thread;
    JapaneseTaggedText& tagged = per_thread.get();
    // Runs on return, once the result is built, and also when tagging or reading throws. The
    // limits are 65536 bytes of text and 4096 words: a text of 60000 bytes makes tag_text reserve
    // at least 75000, so its storage is dropped, while that of ordinary lines is reused.
    struct Release {
        JapaneseTaggedText& tagged;
        ~Release() {
            constexpr size_t kKept = size_t{1} << 16;
            if (tagged.text.capacity() > kKept || tagged.words.capacity() > kKept / 16) tagged = JapaneseTaggedText{};
        }
    } release{tagged};
    // tag_text replaces whatever the last call left here. The reader then merges the words in
    // place, so `tagged` no longer holds the tagger's own words afterwards.
    tagger_.tag_text(trimmed, tagged);
    return reader_.merged_text_to_ipa(tagged);
}

JapaneseRuleG2p::JapaneseRuleG2p(const OstrevaneG2POptions* options, fs::path model_dir, fs::path lexicon_path,
                                 bool use_cuda)
    : engine_(std::make_unique<JapaneseOnnxG2p>(options, std::move(model_dir), std::move(lexicon_path), use_cuda)) {}

JapaneseRuleG2p::JapaneseRuleG2p(const OstrevaneG2POptions* options, fs::path model_dir, std::string lexicon_text,
                                 bool use_cuda)
    : engine_(std::make_unique<JapaneseOnnxG2p>(options, std::move(model_dir), std::move(lexicon_text), use_cuda)) {}

JapaneseRuleG2p::JapaneseRuleG2p(fs::path model_dir, fs::path lexicon_path, bool use_cuda)
    : JapaneseRuleG2p(nullptr, std::move(model_dir), std::move(lexicon_path), use_cuda) {}

JapaneseRuleG2p::JapaneseRuleG2p(fs::path model_dir, std::string lexicon_text, bool use_cuda)
    : JapaneseRuleG2p(nullptr, std::move(model_dir), std::move(lexicon_text), use_cuda) {}

std::vector<std::string> JapaneseRuleG2p::dialect_ids() {
    return normalize_dialect_ids({"ja", "ja-JP", "ja_JP", "japanese", "Japanese"});
}

// Neither this list nor the one in dialect_ids is derived from the other, so a new id has to be
// added to both; here it is written in lower case.
bool JapaneseRuleG2p::matches_dialect(std::string_view id) {
    return normal_dialect_is_one_of(id, {"ja", "ja-jp", "japanese"});
}

// The engine cleans the text itself.
std::string JapaneseRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* /*words*/) {
    return engine_->text_to_ipa(std::move(text));
}

fs::path japanese_default_dict_path(const fs::path& root) { return fs::absolute(root) / "ja" / "dict.tsv"; }
fs::path japanese_default_model_dir(const fs::path& root) {
    return fs::absolute(root) / "ja" / "roberta_japanese_char_luw_upos_onnx";
}

std::optional<RuleG2pSelection> try_make_japanese_rule_g2p(std::string_view dialect,
                                                           const OstrevaneG2POptions& options) {
    // Another dialect gives nullopt before any model or lexicon is looked for, so a missing
    // Japanese asset cannot fail a request for another language.
    if (!JapaneseRuleG2p::matches_dialect(dialect)) return std::nullopt;
    // The bundle is checked before the lexicon.
    fs::path model_dir = require_model_bundle(options, RuleG2pBackend::Japanese);
    LexiconSource lexicon = find_lexicon(options, "ja/dict.tsv", "Japanese", "japanese_dict_path");
    RuleG2pSelection selection;
    // A lexicon already in memory is moved out of the variant rather than copied; otherwise the
    // variant holds a path, which the constructor opens.
    if (auto* text = std::get_if<std::string>(&lexicon)) {
        selection.g2p =
            std::make_unique<JapaneseRuleG2p>(&options, std::move(model_dir), std::move(*text), options.use_cuda);
    } else {
        selection.g2p = std::make_unique<JapaneseRuleG2p>(&options, std::move(model_dir),
                                                          std::get<fs::path>(std::move(lexicon)), options.use_cuda);
    }
    // Reported in this one spelling whichever accepted id was asked for, "ja" and "japanese"
    // included.
    selection.dialect = "ja-JP";
    selection.backend = RuleG2pBackend::Japanese;
    return selection;
}

}  // namespace ostrevane_tts
