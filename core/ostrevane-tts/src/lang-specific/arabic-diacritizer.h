#pragma once

// The Arabic diacritizer: the token classifier of the bundle
// "ar_msa/arabertv02_tashkeel_brenik_onnx" gives every token the Arabic name
// of a diacritic ("فتحة"), and the marks it names are written after the last
// Arabic letter of that token. Marks the input carried are removed first, so
// every mark of the result is the model's. Messages begin with
// "ArabicDiacOnnx: " and the tokenizer's with "Arabic WordPiece: ".
//
// Built once, read-only afterwards (see TokenClassifierModel).

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"

namespace ostrevane_tts {

// The sixteen labels and the combining marks each stands for ("X" for none).
std::unordered_map<std::string, std::string> arabic_diacritic_marks_table();

class ArabicDiacOnnx {
public:
    // `use_cuda` is accepted and not read: the providers come from the
    // options. With a null options pointer or an empty prefix only the model
    // folder is read. Throws as TokenClassifierModel does.
    ArabicDiacOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                   std::filesystem::path model_dir, bool use_cuda);
    ArabicDiacOnnx(std::filesystem::path model_dir, bool use_cuda);

    // The text with its marks restored, in NFC; "" for a blank text or one of
    // marks only (without a model run). A text longer than the model's window
    // is marked only at its beginning.
    std::string diacritize(std::string_view text) const;

    // What diacritize gives each text, or the error it meets.
    struct Result {
        std::string text;
        std::exception_ptr error;
    };
    // diacritize over several texts in order, those the model reads run
    // together: each run takes as many whole sequences as fit in
    // max_sequence_length positions (padding included), or one when the
    // model's batch dimension is fixed at 1. A text whose tokenizing fails
    // carries its own error; a failed run gives its error to each of its
    // texts. Each sequence is masked and positioned as if run alone.
    std::vector<Result> diacritize_each(const std::vector<std::string_view>& texts) const;
    // The inputs of the runs diacritize_each makes for the texts; tokenizer
    // errors pass through.
    std::vector<ClassifierInputs> run_inputs(const std::vector<std::string_view>& texts) const;

    // What diacritize_each gives, as code points, for texts that are trimmed
    // and without their Arabic marks (strip_arabic_marks), as diacritize
    // reads its text: the same runs, each result a view into `text`.
    struct MarkedTexts {
        std::u32string text;                            // the results one after another
        std::vector<std::pair<size_t, size_t>> spans;   // offset and length of each result
        std::vector<std::exception_ptr> errors;         // one for each text
        std::u32string_view of(size_t k) const {
            return std::u32string_view(text).substr(spans[k].first, spans[k].second);
        }
    };
    MarkedTexts mark_each(const std::vector<std::u32string_view>& stripped) const;

    const TokenClassifierModel& model() const { return model_; }

private:
    // For each label id: the marks it names as the table lists them, and in
    // NFC's order (both empty when it names none).
    struct LabelMarks {
        std::u32string listed;
        std::u32string ordered;
    };
    static std::vector<LabelMarks> marks_of_labels(const std::vector<std::string>& labels);

    // Appends a normalized text with the marks that the run's sequence
    // `sequence` gives its tokens (spans[0] to spans[tokens - 1], [CLS] and
    // [SEP] included), in NFC; `mark_at` is scratch.
    void append_marked(std::u32string_view text, const WordPieceSpan* spans, size_t tokens,
                       const ClassifierLogits& logits, int64_t sequence, std::vector<int32_t>& mark_at,
                       std::u32string& out) const;

    TokenClassifierModel model_;
    const std::vector<LabelMarks> label_marks_;
};

}  // namespace ostrevane_tts
