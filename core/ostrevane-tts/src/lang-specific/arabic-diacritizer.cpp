#include "core/ostrevane-tts/src/lang-specific/arabic-diacritizer.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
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

namespace {

// A text made ready for the model: its encoding, cut to the window.
struct Prepared {
    bool runs = false;  // false: the result is "" without a run
    WordPieceEncoding encoding;
    std::exception_ptr error;
};

Prepared prepare(std::string_view input, const TokenClassifierModel& model) {
    Prepared prepared;
    const std::string trimmed = trim_blanks(input);
    if (trimmed.empty()) return prepared;
    const std::u32string stripped = strip_arabic_marks(utf8_to_utf32(trimmed));
    if (stripped.empty()) return prepared;
    prepared.runs = true;
    try {
        prepared.encoding = encode_wordpiece(stripped, model.tokenizer());
        std::vector<int64_t>& ids = prepared.encoding.ids;
        std::vector<WordPieceSpan>& spans = prepared.encoding.offsets;
        const auto limit = static_cast<size_t>(model.max_sequence_length());
        if (ids.size() > limit) {
            // [CLS], the first limit - 2 pieces, [SEP]: the rest gets no marks.
            ids[limit - 1] = ids.back();
            spans[limit - 1] = spans.back();
            ids.resize(limit);
            spans.resize(limit);
        }
    } catch (...) {
        prepared.error = std::current_exception();
    }
    return prepared;
}

// Calls `run(indexes)` for each group of prepared texts that one run takes,
// in order: whole sequences while the run's positions stay within the window
// (a sequence alone always goes).
template <class Run>
void for_each_run(const std::vector<Prepared>& prepared, const TokenClassifierModel& model, Run&& run) {
    const int64_t window = model.max_sequence_length();
    std::vector<size_t> group;
    int64_t longest = 0;
    for (size_t k = 0; k < prepared.size(); ++k) {
        if (!prepared[k].runs || prepared[k].error) continue;
        const auto length = static_cast<int64_t>(prepared[k].encoding.ids.size());
        const int64_t wider = std::max(longest, length);
        const auto rows = static_cast<int64_t>(group.size()) + 1;
        if (!group.empty() &&
            (!model.takes_several_rows() || rows * model.positions_for(wider) > std::max(window, model.positions_for(length)))) {
            run(group);
            group.clear();
            longest = 0;
        }
        group.push_back(k);
        longest = std::max(longest, length);
    }
    if (!group.empty()) run(group);
}

std::vector<const std::vector<int64_t>*> sequences_of(const std::vector<Prepared>& prepared,
                                                      const std::vector<size_t>& group) {
    std::vector<const std::vector<int64_t>*> sequences;
    sequences.reserve(group.size());
    for (const size_t k : group) sequences.push_back(&prepared[k].encoding.ids);
    return sequences;
}

std::vector<Prepared> prepare_all(const std::vector<std::string_view>& texts, const TokenClassifierModel& model) {
    std::vector<Prepared> prepared;
    prepared.reserve(texts.size());
    for (const std::string_view text : texts) prepared.push_back(prepare(text, model));
    return prepared;
}

}  // namespace

std::string ArabicDiacOnnx::marked_text(const WordPieceEncoding& encoding, const ClassifierLogits& logits,
                                        int64_t sequence) const {
    const std::vector<int64_t>& ids = encoding.ids;
    const std::vector<WordPieceSpan>& spans = encoding.offsets;
    const std::u32string& text = encoding.text;
    std::unordered_map<int32_t, const std::string*> marks_at;
    for (size_t i = 1; i + 1 < ids.size(); ++i) {
        const std::string& label = model_.labels()[static_cast<size_t>(
            arg_max_class(logits.row(sequence, static_cast<int64_t>(i)), logits.classes))];
        if (label == "X") continue;
        const auto marks = marks_table_.find(label);
        if (marks == marks_table_.end() || marks->second.empty()) continue;
        int32_t last_letter = -1;
        for (int32_t p = spans[i].begin; p < spans[i].end && static_cast<size_t>(p) < text.size(); ++p)
            if (is_arabic_letter(text[static_cast<size_t>(p)])) last_letter = p;
        if (last_letter >= 0) marks_at[last_letter] = &marks->second;
    }

    if (nfc_keeps_all(text)) {
        // Letters NFC keeps and the marks of the table, which compose with
        // nothing: only the order within each letter's marks may change.
        std::u32string marked;
        marked.reserve(text.size() * 2);
        for (size_t p = 0; p < text.size(); ++p) {
            marked.push_back(text[p]);
            const auto marks = marks_at.find(static_cast<int32_t>(p));
            if (marks != marks_at.end()) marked += utf8_to_utf32(*marks->second);
        }
        if (nfc_by_ordering_harakat(marked)) return code_points_to_utf8(marked);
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

std::vector<ArabicDiacOnnx::Result> ArabicDiacOnnx::diacritize_each(const std::vector<std::string_view>& texts) const {
    const std::vector<Prepared> prepared = prepare_all(texts, model_);
    std::vector<Result> results(texts.size());
    for (size_t k = 0; k < prepared.size(); ++k) results[k].error = prepared[k].error;
    for_each_run(prepared, model_, [&](const std::vector<size_t>& group) {
        try {
            const ClassifierLogits logits = model_.run(model_.inputs_for(sequences_of(prepared, group)));
            for (size_t row = 0; row < group.size(); ++row)
                results[group[row]].text = marked_text(prepared[group[row]].encoding, logits, static_cast<int64_t>(row));
        } catch (...) {
            for (const size_t k : group) results[k].error = std::current_exception();
        }
    });
    return results;
}

std::vector<ClassifierInputs> ArabicDiacOnnx::run_inputs(const std::vector<std::string_view>& texts) const {
    const std::vector<Prepared> prepared = prepare_all(texts, model_);
    for (const Prepared& one : prepared)
        if (one.error) std::rethrow_exception(one.error);
    std::vector<ClassifierInputs> inputs;
    for_each_run(prepared, model_, [&](const std::vector<size_t>& group) {
        inputs.push_back(model_.inputs_for(sequences_of(prepared, group)));
    });
    return inputs;
}

std::string ArabicDiacOnnx::diacritize(std::string_view input) const {
    Result result = std::move(diacritize_each({input}).front());
    if (result.error) std::rethrow_exception(result.error);
    return std::move(result.text);
}

}  // namespace ostrevane_tts
