/*
 * Tags Japanese text by running a token classifier over it in chunks and giving each of the
 * tokenizer's word groups one class. For each group, best_class picks the class from the tokens'
 * scores and span_of finds the group's code points in the normalized text. tag returns the words
 * as separate strings, while tag_text lays them end to end in storage the caller can reuse. Both
 * take the tag from a table built once in the constructor.
 */
#include "core/ostrevane-tts/src/lang-specific/japanese-tok-pos.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// These values are positional and must follow the field order of TokenClassifierTraits.
constexpr TokenClassifierTraits kTraits{"JapaneseTokPosOnnx", "ostrevane_japanese_tok_pos", 1, true,
                                        "Japanese WordPiece: ", false, true};

}  // namespace

JapaneseTokPosOnnx::JapaneseTokPosOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                                       std::filesystem::path model_dir, bool /*use_cuda*/)
    : model_(kTraits, options, asset_prefix, std::move(model_dir)) {
    // tags_ runs parallel to the model's labels, so a class number indexes it directly. It must
    // not change later, as tag_text hands out views into it.
    tags_.reserve(model_.labels().size());
    for (const std::string& label : model_.labels()) tags_.push_back(normalize_upos_label(label));
}

JapaneseTokPosOnnx::JapaneseTokPosOnnx(std::filesystem::path model_dir, bool use_cuda)
    : JapaneseTokPosOnnx(nullptr, "", std::move(model_dir), use_cuda) {}

// The group must hold at least one token. Averaging lets a clear score outweigh a weak one: tokens
// scoring (1, 4) and (4, 2) on two classes have means 2.5 and 3, so class 1 wins although the
// second token alone prefers class 0.
size_t JapaneseTokPosOnnx::best_class(const std::vector<int32_t>& group, const ClassifierLogits& logits,
                                      std::vector<double>& means) {
    // One token's scores are its means; a float and its double compare
    // alike.
    if (group.size() == 1) return static_cast<size_t>(arg_max_class(logits.row(group.front()), logits.classes));
    const auto classes = static_cast<size_t>(logits.classes);
    // The buffer only grows, so entries past `classes` may be left from earlier use; the final
    // scan stops before them.
    if (means.size() < classes) means.resize(classes);
    double* sums = means.data();
    const auto count = static_cast<double>(group.size());
    // Each class's sum takes the tokens in order from 0.0, as a loop over
    // the tokens would, a block of classes held in registers over all of
    // them; a float widens to its double exactly.
    size_t k = 0;
#if defined(__SSE2__)
    const __m128d divisor = _mm_set1_pd(count);
    // With 21 classes this loop takes 0 to 15, the next one 16 to 19 and the scalar loop the last.
    for (; k + 8 <= classes; k += 8) {
        __m128d s0 = _mm_setzero_pd();
        __m128d s1 = _mm_setzero_pd();
        __m128d s2 = _mm_setzero_pd();
        __m128d s3 = _mm_setzero_pd();
        for (const int32_t token : group) {
            const float* row = logits.row(token) + k;
            const __m128 a = _mm_loadu_ps(row);
            const __m128 b = _mm_loadu_ps(row + 4);
            // The conversion widens only the lower two floats, so movehl first brings the upper
            // two down: s0 gets classes k and k+1, s1 gets k+2 and k+3.
            s0 = _mm_add_pd(s0, _mm_cvtps_pd(a));
            s1 = _mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(a, a)));
            s2 = _mm_add_pd(s2, _mm_cvtps_pd(b));
            s3 = _mm_add_pd(s3, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
        }
        _mm_storeu_pd(sums + k, _mm_div_pd(s0, divisor));
        _mm_storeu_pd(sums + k + 2, _mm_div_pd(s1, divisor));
        _mm_storeu_pd(sums + k + 4, _mm_div_pd(s2, divisor));
        _mm_storeu_pd(sums + k + 6, _mm_div_pd(s3, divisor));
    }
    for (; k + 4 <= classes; k += 4) {
        __m128d s0 = _mm_setzero_pd();
        __m128d s1 = _mm_setzero_pd();
        for (const int32_t token : group) {
            const __m128 a = _mm_loadu_ps(logits.row(token) + k);
            s0 = _mm_add_pd(s0, _mm_cvtps_pd(a));
            s1 = _mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(a, a)));
        }
        _mm_storeu_pd(sums + k, _mm_div_pd(s0, divisor));
        _mm_storeu_pd(sums + k + 2, _mm_div_pd(s1, divisor));
    }
#endif
    // Takes the classes left over, or all of them without SSE2. It adds in the same token order,
    // so a mean does not depend on which loop computed it.
    for (; k < classes; ++k) {
        double sum = 0.0;
        for (const int32_t token : group) sum += logits.row(token)[k];
        sums[k] = sum / count;
    }
    // On a tie the lowest class stays: means 2.0, 3.5, 3.5 give class 1.
    size_t best = 0;
    for (k = 1; k < classes; ++k)
        if (sums[k] > sums[best]) best = k;
    return best;
}

// Where a word group's text lies in the normalized text.
std::pair<size_t, size_t> JapaneseTokPosOnnx::span_of(const WordPieceEncoding& encoding,
                                                      const std::vector<int32_t>& group) {
    const WordPieceSpan first = encoding.offsets[static_cast<size_t>(group.front())];
    const WordPieceSpan last = encoding.offsets[static_cast<size_t>(group.back())];
    const auto begin = static_cast<size_t>(first.begin);
    // Offsets count code points. The end is cut to the text and never falls below the begin, so
    // end - begin cannot wrap: in a text of 10, a group from 8 to 12 gives {8, 10}.
    const auto stop = std::min(static_cast<size_t>(last.end), encoding.text.size());
    return {begin, std::max(begin, stop)};
}

TaggedWords JapaneseTokPosOnnx::tag(std::string_view input) const {
    return tag_in_chunks(model_, input, [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits,
                                            TaggedWords& result) {
        std::vector<double> means;
        // Only the first chunk reserves; an exact reserve for every later chunk could force a
        // reallocation each time.
        if (result.empty()) result.reserve(encoding.words.size());
        for (const std::vector<int32_t>& group : encoding.words) {
            const size_t best = best_class(group, logits, means);
            const auto [begin, end] = span_of(encoding, group);
            auto& [word, tag] = result.emplace_back();
            for (size_t i = begin; i < end; ++i) append_utf8(word, encoding.text[i]);
            tag = tags_[best];
        }
    });
}

// Clearing keeps the capacity, so a caller that passes the same `out` again saves the allocations.
void JapaneseTokPosOnnx::tag_text(std::string_view input, JapaneseTaggedText& out) const {
    out.text.clear();
    out.words.clear();
    // The words hold the input's code points, most of them as they stand.
    out.text.reserve(input.size() + input.size() / 4);
    std::vector<double> means;
    run_in_chunks(model_, input, [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits) {
        // Room for this chunk's words, grown by doubling over many chunks.
        const size_t words = out.words.size() + encoding.words.size();
        // With a capacity of 100, needing 130 words reserves 200 and needing 250 reserves 250, so
        // many small chunks cause few reallocations.
        if (out.words.capacity() < words) out.words.reserve(std::max(words, 2 * out.words.capacity()));
        for (const std::vector<int32_t>& group : encoding.words) {
            const size_t best = best_class(group, logits, means);
            const auto [begin, end] = span_of(encoding, group);
            // The tag is passed as a view into tags_, so the words in `out` may be read only while
            // this tagger lives.
            out.append_word(std::u32string_view(encoding.text).substr(begin, end - begin), tags_[best]);
        }
    });
}

}  // namespace ostrevane_tts
