#include "core/ostrevane-tts/src/lang-specific/arabic-diacritizer.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/per-thread.h"

namespace ostrevane_tts {

namespace {

constexpr TokenClassifierTraits kTraits{"ArabicDiacOnnx", "ostrevane_ar_diac", 0, false, "Arabic WordPiece: ", false,
                                        false};

bool is_arabic_letter(char32_t c) {
    return (c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A) || (c >= 0x0671 && c <= 0x0673);
}

bool is_blank_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

std::vector<std::u32string> ArabicDiacOnnx::listed_marks_of(const std::vector<std::string>& labels) {
    const std::unordered_map<std::string, std::string> table = arabic_diacritic_marks_table();
    std::vector<std::u32string> marks(labels.size());
    for (size_t id = 0; id < labels.size(); ++id) {
        const auto found = table.find(labels[id]);
        if (found != table.end()) marks[id] = utf8_to_utf32(found->second);
    }
    return marks;
}

std::vector<std::u32string> ArabicDiacOnnx::ordered(std::vector<std::u32string> marks) {
    // Marks written after a letter NFC keeps: only their order may change.
    for (std::u32string& listed : marks) nfc_by_ordering_harakat(listed);
    return marks;
}

ArabicDiacOnnx::ArabicDiacOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                               std::filesystem::path model_dir, bool /*use_cuda*/)
    : model_(kTraits, options, asset_prefix, std::move(model_dir)),
      listed_marks_(listed_marks_of(model_.labels())),
      ordered_marks_(ordered(listed_marks_)) {}

ArabicDiacOnnx::ArabicDiacOnnx(std::filesystem::path model_dir, bool use_cuda)
    : ArabicDiacOnnx(nullptr, "", std::move(model_dir), use_cuda) {}

namespace {

// The texts of one call made ready for the model, cut to the window: each
// text's ids and spans, and its normalized text one after another with the
// others', so that the encoder's buffers serve every text. Reused across
// calls: only the first `count` texts are the call's.
struct Prepared {
    struct Text {
        bool runs = false;  // false: the result is "" without a run
        std::vector<int64_t> ids;
        std::vector<WordPieceSpan> spans;  // one for each id
        size_t text_at = 0;   // into text
        size_t text_size = 0;
        std::exception_ptr error;
    };
    std::vector<Text> texts;
    size_t count = 0;
    std::u32string text;
};

void prepare_all(const std::vector<std::u32string_view>& stripped, const TokenClassifierModel& model,
                 WordPieceEncoding& encoding, Prepared& prepared) {
    prepared.count = stripped.size();
    if (prepared.texts.size() < stripped.size()) prepared.texts.resize(stripped.size());
    prepared.text.clear();
    // Cleaning and NFC seldom change a text's length: room enough for most
    // calls at once.
    size_t code_points = 0;
    for (const std::u32string_view text : stripped) code_points += text.size();
    prepared.text.reserve(code_points);
    const auto limit = static_cast<size_t>(model.max_sequence_length());
    for (size_t k = 0; k < stripped.size(); ++k) {
        Prepared::Text& text = prepared.texts[k];
        text.runs = !stripped[k].empty();
        text.ids.clear();
        text.spans.clear();
        text.text_at = text.text_size = 0;
        // Most texts never held an error: no pointer to drop.
        if (text.error) text.error = nullptr;
        if (!text.runs) continue;
        try {
            encode_wordpiece(stripped[k], model.tokenizer(), encoding, WordPieceGrouping::none);
            std::vector<int64_t>& ids = encoding.ids;
            std::vector<WordPieceSpan>& spans = encoding.offsets;
            if (ids.size() > limit) {
                // [CLS], the first limit - 2 pieces, [SEP]: the rest gets no marks.
                ids[limit - 1] = ids.back();
                spans[limit - 1] = spans.back();
                ids.resize(limit);
                spans.resize(limit);
                // The text keeps these buffers: a long text's room goes.
                ids.shrink_to_fit();
                spans.shrink_to_fit();
            }
            // The encoder fills the text's former buffers next.
            text.ids.swap(ids);
            text.spans.swap(spans);
            text.text_at = prepared.text.size();
            text.text_size = encoding.text.size();
            prepared.text += encoding.text;
        } catch (...) {
            text.error = std::current_exception();
        }
    }
}

// Calls `run(indexes)` for each group of prepared texts that one run takes,
// in order: whole sequences while the run's positions stay within the window
// (a sequence alone always goes). `group` is scratch.
template <class Run>
void for_each_run(const Prepared& prepared, const TokenClassifierModel& model, std::vector<size_t>& group, Run&& run) {
    const int64_t window = model.max_sequence_length();
    group.clear();
    int64_t longest = 0;
    for (size_t k = 0; k < prepared.count; ++k) {
        const Prepared::Text& text = prepared.texts[k];
        if (!text.runs || text.error) continue;
        const auto length = static_cast<int64_t>(text.ids.size());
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

void sequences_of(const Prepared& prepared, const std::vector<size_t>& group,
                  std::vector<const std::vector<int64_t>*>& sequences) {
    sequences.clear();
    for (const size_t k : group) sequences.push_back(&prepared.texts[k].ids);
}

// What label_each keeps of one thread's calls for its next: the buffers grow
// to the longest call and stay, unless that call was a long text.
struct LabelBuffers {
    WordPieceEncoding encoding;
    Prepared prepared;
    std::vector<size_t> group;
    std::vector<const std::vector<int64_t>*> sequences;
};
constexpr size_t kMostKeptCodePoints = size_t{1} << 16;

// The texts as diacritize reads them: trimmed, their code points without the
// Arabic marks, one after another in `points`.
std::vector<std::u32string_view> stripped_texts(const std::vector<std::string_view>& texts, std::u32string& points) {
    std::vector<std::pair<size_t, size_t>> spans;
    spans.reserve(texts.size());
    for (std::string_view text : texts) {
        while (!text.empty() && is_blank_byte(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_blank_byte(text.back())) text.remove_suffix(1);
        const size_t begin = points.size();
        for_each_code_point(text, [&](uint32_t c, size_t, size_t) {
            if (!is_arabic_mark(c)) points.push_back(c);
        });
        spans.emplace_back(begin, points.size() - begin);
    }
    std::vector<std::u32string_view> views;
    views.reserve(texts.size());
    for (const auto& [begin, length] : spans) views.push_back(std::u32string_view(points).substr(begin, length));
    return views;
}

// Sets mark_at[p] to the label of each token of a run's sequence `sequence`
// (spans[0] to spans[tokens - 1], [CLS] and [SEP] included) that names marks,
// at the token's last Arabic letter of `text`.
void label_letters(std::u32string_view text, const WordPieceSpan* spans, size_t tokens, const ClassifierLogits& logits,
                   int64_t sequence, const std::vector<std::u32string>& marks, int32_t* mark_at) {
    for (size_t i = 1; i + 1 < tokens; ++i) {
        const auto label = static_cast<int32_t>(
            arg_max_class(logits.row(sequence, static_cast<int64_t>(i)), logits.classes));
        if (marks[static_cast<size_t>(label)].empty()) continue;
        const int32_t end = std::min(spans[i].end, static_cast<int32_t>(text.size()));
        for (int32_t p = end - 1; p >= spans[i].begin; --p) {
            if (is_arabic_letter(text[static_cast<size_t>(p)])) {
                mark_at[p] = label;
                break;
            }
        }
    }
}

}  // namespace

void ArabicDiacOnnx::append_marked(std::u32string_view text, const int32_t* mark_at, std::u32string& out) const {
    // Letters NFC keeps and the marks of the table, which compose with
    // nothing: the marks in their canonical order make the NFC.
    if (std::all_of(text.begin(), text.end(), arabic_nfc_keeps)) {
        for (size_t p = 0; p < text.size(); ++p) {
            out.push_back(text[p]);
            if (mark_at[p] >= 0) out += ordered_marks_[static_cast<size_t>(mark_at[p])];
        }
        return;
    }
    std::u32string marked;
    marked.reserve(text.size() * 3);
    for (size_t p = 0; p < text.size(); ++p) {
        marked.push_back(text[p]);
        if (mark_at[p] >= 0) marked += listed_marks_[static_cast<size_t>(mark_at[p])];
    }
    out += nfc_code_points(marked);
}

void ArabicDiacOnnx::label_each(const std::vector<std::u32string_view>& stripped, LabeledTexts& out) const {
    static ostrevane::PerThread<LabelBuffers> per_thread;
    LabelBuffers& buffers = per_thread.get();
    Prepared& prepared = buffers.prepared;
    prepare_all(stripped, model_, buffers.encoding, prepared);
    // The normalized texts stay where they are; the former buffer of `out`
    // serves the thread's next call.
    out.text.swap(prepared.text);
    out.mark_at.assign(out.text.size(), -1);
    out.spans.assign(stripped.size(), {0, 0});
    // Copied only where it differs from what the buffer holds, mostly none.
    out.errors.resize(stripped.size());
    for (size_t k = 0; k < stripped.size(); ++k)
        if (out.errors[k] != prepared.texts[k].error) out.errors[k] = prepared.texts[k].error;
    for_each_run(prepared, model_, buffers.group, [&](const std::vector<size_t>& group) {
        try {
            sequences_of(prepared, group, buffers.sequences);
            const ClassifierLogits logits = model_.run(buffers.sequences);
            for (size_t row = 0; row < group.size(); ++row) {
                const Prepared::Text& text = prepared.texts[group[row]];
                label_letters(std::u32string_view(out.text).substr(text.text_at, text.text_size),
                              text.spans.data(), text.ids.size(), logits,
                              static_cast<int64_t>(row), listed_marks_, out.mark_at.data() + text.text_at);
                out.spans[group[row]] = {text.text_at, text.text_size};
            }
        } catch (...) {
            for (const size_t k : group) out.errors[k] = std::current_exception();
        }
    });
    if (prepared.text.capacity() > kMostKeptCodePoints ||
        prepared.texts.size() > kMostKeptCodePoints || buffers.encoding.offsets.capacity() > kMostKeptCodePoints)
        buffers = LabelBuffers{};
}

ArabicDiacOnnx::MarkedTexts ArabicDiacOnnx::mark_each(const std::vector<std::u32string_view>& stripped) const {
    LabeledTexts labeled;
    label_each(stripped, labeled);
    MarkedTexts marked;
    marked.spans.assign(stripped.size(), {0, 0});
    marked.errors = std::move(labeled.errors);
    // Each mark follows a letter: at most two a letter.
    marked.text.reserve(labeled.text.size() * 3);
    for (size_t k = 0; k < stripped.size(); ++k) {
        if (labeled.spans[k].second == 0) continue;
        const size_t begin = marked.text.size();
        append_marked(labeled.text_of(k), labeled.mark_at_of(k), marked.text);
        marked.spans[k] = {begin, marked.text.size() - begin};
    }
    return marked;
}

std::vector<ArabicDiacOnnx::Result> ArabicDiacOnnx::diacritize_each(const std::vector<std::string_view>& texts) const {
    std::u32string points;
    const MarkedTexts marked = mark_each(stripped_texts(texts, points));
    std::vector<Result> results(texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        results[k].error = marked.errors[k];
        for (const char32_t c : marked.of(k)) append_utf8(results[k].text, c);
    }
    return results;
}

std::vector<ClassifierInputs> ArabicDiacOnnx::run_inputs(const std::vector<std::string_view>& texts) const {
    std::u32string points;
    WordPieceEncoding encoding;
    Prepared prepared;
    prepare_all(stripped_texts(texts, points), model_, encoding, prepared);
    for (size_t k = 0; k < prepared.count; ++k)
        if (prepared.texts[k].error) std::rethrow_exception(prepared.texts[k].error);
    std::vector<ClassifierInputs> inputs;
    std::vector<size_t> group;
    std::vector<const std::vector<int64_t>*> sequences;
    for_each_run(prepared, model_, group, [&](const std::vector<size_t>& run) {
        sequences_of(prepared, run, sequences);
        inputs.push_back(model_.inputs_for(sequences));
    });
    return inputs;
}

std::string ArabicDiacOnnx::diacritize(std::string_view input) const {
    Result result = std::move(diacritize_each({input}).front());
    if (result.error) std::rethrow_exception(result.error);
    return std::move(result.text);
}

}  // namespace ostrevane_tts
