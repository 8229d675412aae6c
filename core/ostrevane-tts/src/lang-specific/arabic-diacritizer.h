#pragma once

// The Arabic diacritizer: the token classifier of the bundle
// "ar_msa/arabertv02_tashkeel_brenik_onnx" gives every token the Arabic name
// of a diacritic ("فتحة"), and the marks it names are written after the last
// Arabic letter of that token. Marks the input carried are removed first, so
// every mark of the result is the model's. Messages begin with
// "ArabicDiacOnnx: " and the tokenizer's with "Arabic WordPiece: ".
//
// Built once, read-only afterwards (see TokenClassifierModel); each thread
// keeps the buffers of its calls for its next.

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

    // The same runs, their results left as labels: each text as the tokenizer
    // normalized it and, for each of its code points, the label whose marks
    // follow it (-1 for none). A text the model does not read is empty, as is
    // one whose tokenizing or run failed. `out`'s buffers are reused.
    struct LabeledTexts {
        std::u32string text;                            // the normalized texts one after another
        std::vector<int32_t> mark_at;                   // one for each code point of text
        std::vector<std::pair<size_t, size_t>> spans;   // offset and length of each text
        std::vector<std::exception_ptr> errors;         // one for each text
        std::u32string_view text_of(size_t k) const {
            return std::u32string_view(text).substr(spans[k].first, spans[k].second);
        }
        const int32_t* mark_at_of(size_t k) const { return mark_at.data() + spans[k].first; }
    };
    void label_each(const std::vector<std::u32string_view>& stripped, LabeledTexts& out) const;
    // For each label id, the marks it names in NFC's order (empty for none).
    const std::vector<std::u32string>& ordered_label_marks() const { return ordered_marks_; }
    // Appends a labeled text with its marks, in NFC: mark_each's result for it.
    void append_marked(std::u32string_view text, const int32_t* mark_at, std::u32string& out) const;

    const TokenClassifierModel& model() const { return model_; }

private:
    // For each label id, the marks it names as the table lists them (empty
    // when it names none).
    static std::vector<std::u32string> listed_marks_of(const std::vector<std::string>& labels);
    static std::vector<std::u32string> ordered(std::vector<std::u32string> marks);

    TokenClassifierModel model_;
    const std::vector<std::u32string> listed_marks_;
    const std::vector<std::u32string> ordered_marks_;
};

}  // namespace ostrevane_tts
