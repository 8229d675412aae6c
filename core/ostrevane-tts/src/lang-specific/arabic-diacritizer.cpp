#include "core/ostrevane-tts/src/lang-specific/arabic-diacritizer.h"

#include <unordered_map>

#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr TokenClassifierTraits kTraits{"ArabicDiacOnnx", "ostrevane_ar_diac", 0, false, "Arabic WordPiece: ", false,
                                        false};

bool is_arabic_letter(char32_t c) {
    return (c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A) || (c >= 0x0671 && c <= 0x0673);
}

}  // namespace

std::unordered_map<std::string, std::string> arabic_diacritic_marks_table() {
    return {
        {"X", ""},
        {"تطويل", "\u0640"},
        {"سكون", "\u0652"},
        {"شدة", "\u0651"},
        {"شدة ضمة", "\u0651\u064F"},
        {"شدة ضمتان", "\u0651\u064C"},
        {"شدة فتحة", "\u0651\u064E"},
        {"شدة فتحتان", "\u0651\u064B"},
        {"شدة كسرة", "\u0651\u0650"},
        {"شدة كسرتان", "\u0651\u064D"},
        {"ضمة", "\u064F"},
        {"ضمتان", "\u064C"},
        {"فتحة", "\u064E"},
        {"فتحتان", "\u064B"},
        {"كسرة", "\u0650"},
        {"كسرتان", "\u064D"},
    };
}

ArabicDiacOnnx::ArabicDiacOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                               std::filesystem::path model_dir, bool /*use_cuda*/)
    : marks_table_(arabic_diacritic_marks_table()), model_(kTraits, options, asset_prefix, std::move(model_dir)) {}

ArabicDiacOnnx::ArabicDiacOnnx(std::filesystem::path model_dir, bool use_cuda)
    : ArabicDiacOnnx(nullptr, "", std::move(model_dir), use_cuda) {}

std::string ArabicDiacOnnx::diacritize(std::string_view input) const {
    const std::string trimmed = trim_blanks(input);
    if (trimmed.empty()) return "";
    const std::u32string stripped = strip_arabic_marks(utf8_to_utf32(trimmed));
    if (stripped.empty()) return "";

    WordPieceEncoding encoding = encode_wordpiece(stripped, model_.tokenizer());
    std::vector<int64_t>& ids = encoding.ids;
    std::vector<WordPieceSpan>& spans = encoding.offsets;
    const auto limit = static_cast<size_t>(model_.max_sequence_length());
    if (ids.size() > limit) {
        // [CLS], the first limit - 2 pieces, [SEP]: the rest gets no marks.
        ids[limit - 1] = ids.back();
        spans[limit - 1] = spans.back();
        ids.resize(limit);
        spans.resize(limit);
    }
    const ClassifierLogits logits = model_.run(ids);

    const std::u32string& text = encoding.text;
    std::unordered_map<int32_t, const std::string*> marks_at;
    for (size_t i = 1; i + 1 < ids.size(); ++i) {
        const std::string& label =
            model_.labels()[static_cast<size_t>(arg_max_class(logits.row(static_cast<int64_t>(i)), logits.classes))];
        if (label == "X") continue;
        const auto marks = marks_table_.find(label);
        if (marks == marks_table_.end() || marks->second.empty()) continue;
        int32_t last_letter = -1;
        for (int32_t p = spans[i].begin; p < spans[i].end && static_cast<size_t>(p) < text.size(); ++p)
            if (is_arabic_letter(text[static_cast<size_t>(p)])) last_letter = p;
        if (last_letter >= 0) marks_at[last_letter] = &marks->second;
    }

    std::string out;
    out.reserve(text.size() * 4);
    for (size_t p = 0; p < text.size(); ++p) {
        append_utf8(out, text[p]);
        const auto marks = marks_at.find(static_cast<int32_t>(p));
        if (marks != marks_at.end()) out += *marks->second;
    }
    return code_points_to_utf8(nfc_code_points(utf8_to_utf32(out)));
}

}  // namespace ostrevane_tts
