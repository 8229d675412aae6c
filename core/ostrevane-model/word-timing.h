#pragma once

// Word timing from a decoder's cross-attention: normalised, median-filtered,
// averaged over layers and heads, aligned to the encoder frames by dynamic
// time warping, and read off per word at the tokenizer's word-start mark.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BinTokenizer;

struct WordTiming {
    std::string text;         // as the tokenizer spells it, trimmed
    float start = 0.0f;       // seconds from the start of the audio given to the model
    float end = 0.0f;         // seconds
    float confidence = 1.0f;  // always 1.0
};

// attention: layers x heads x T x F floats, row t being the query whose
// output is text token t. tokens: the whole decoded sequence, start token
// first; its last entry is dropped only when it is end_id. Empty for a null
// array, no rows, no frames, no layers or no heads.
std::vector<WordTiming> align_words_from_cross_attention(const float* attention, int32_t layers, int32_t heads,
                                                         int32_t T, int32_t F, const std::vector<int32_t>& tokens,
                                                         float seconds_per_frame, const BinTokenizer& tokenizer,
                                                         int32_t end_id);

// Median filter along each of outer_count x row_count rows of row_length
// values, mirrored at the ends; an even width is raised by one, a width below
// 2 changes nothing.
void median_filter_rows(float* data, size_t outer_count, size_t row_count, size_t row_length, int32_t width);

// The monotonic path through a T x F cost matrix (row-major) from (0, 0) to
// (T - 1, F - 1); ties prefer the diagonal, then the row above.
struct DtwPath {
    std::vector<int32_t> rows;
    std::vector<int32_t> columns;
};
DtwPath dtw_path(const std::vector<float>& cost, int32_t T, int32_t F);
