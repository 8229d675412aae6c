/*
 * Turns the attention weights of a decode into a start and end time per word.
 * align_words_from_cross_attention works on its own copy: it normalises each row, smooths it with
 * median_filter_rows, averages the layer and head planes into one negated cost matrix and lets
 * dtw_path match text rows to frames. Tokens are then gathered into groups of consecutive rows,
 * and the frames the path visits in a group's rows become the word's span. No state is kept
 * between calls.
 */
#include "core/ostrevane-model/word-timing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/bin-tokenizer/bin-tokenizer.h"

namespace {

// An id outside the table is no word start, so it joins the current group. The three bytes are the
// ones ostrevane-streaming-model.cpp passes to the tokenizer as kSpaceMarker.
bool is_word_start(const BinTokenizer& tokenizer, int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= tokenizer.tokens.size()) return false;
    const std::vector<uint8_t>& piece = tokenizer.tokens[static_cast<size_t>(id)];
    return piece.size() >= 3 && piece[0] == 0xE2 && piece[1] == 0x96 && piece[2] == 0x81;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string word_text(const BinTokenizer& tokenizer, const std::vector<int32_t>& ids) {
    std::string text;
    try {
        text = tokenizer.tokens_to_text(ids, true);
    } catch (const std::exception&) {
        return {};  // an id the tokenizer does not know makes no word
    }
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    if (begin == end) return text;
    return text.substr(begin, end - begin);
}

}  // namespace

void median_filter_rows(float* data, size_t outer_count, size_t row_count, size_t row_length, int32_t width) {
    if (data == nullptr || width < 2 || row_length == 0) return;
    // An even width has no middle element: 4 becomes 5, with half 2 on each side.
    if (width % 2 == 0) ++width;
    const size_t half = static_cast<size_t>(width / 2);
    const size_t w = static_cast<size_t>(width);
    std::vector<float> padded(row_length + 2 * half);
    std::vector<float> window(w);
    std::vector<float> filtered(row_length);
    for (size_t r = 0; r < outer_count * row_count; ++r) {
        float* row = data + r * row_length;
        // The mirror leaves out the edge value itself: with half 3, a row a b c d is padded to d c
        // b a b c d c b a. The clamps here and below keep the index inside rows shorter than the
        // filter.
        for (size_t k = 0; k < half; ++k) padded[k] = row[std::min(half - k, row_length - 1)];
        std::copy(row, row + row_length, padded.begin() + static_cast<std::ptrdiff_t>(half));
        for (size_t k = 0; k < half; ++k) {
            const int64_t index = std::max<int64_t>(static_cast<int64_t>(row_length) - 2 - static_cast<int64_t>(k), 0);
            padded[half + row_length + k] = row[index];
        }
        for (size_t i = 0; i < row_length; ++i) {
            std::copy(padded.begin() + static_cast<std::ptrdiff_t>(i),
                      padded.begin() + static_cast<std::ptrdiff_t>(i + w), window.begin());
            // Only the middle element has to be in place, so a full sort is not needed: at width 7
            // the fourth smallest value lands at index 3.
            std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(half), window.end());
            filtered[i] = window[half];
        }
        std::copy(filtered.begin(), filtered.end(), row);
    }
}

DtwPath dtw_path(const std::vector<float>& cost, int32_t T, int32_t F) {
    DtwPath path;
    if (T < 1 || F < 1 || cost.size() < static_cast<size_t>(T) * static_cast<size_t>(F)) return path;
    const size_t rows = static_cast<size_t>(T);
    const size_t cols = static_cast<size_t>(F);
    const float inf = std::numeric_limits<float>::infinity();
    // The extra row and column of infinity, with only D[0] at 0, force each path to begin in cell
    // (0, 0). In the first row only the left neighbour can be finite, in the first column only the
    // one above, which also keeps the walk back inside the matrix.
    std::vector<float> D((rows + 1) * (cols + 1), inf);
    std::vector<uint8_t> trace(rows * cols, 0);
    D[0] = 0.0f;
    for (size_t i = 1; i <= rows; ++i) {
        for (size_t j = 1; j <= cols; ++j) {
            const float c0 = D[(i - 1) * (cols + 1) + j - 1];
            const float c1 = D[(i - 1) * (cols + 1) + j];
            const float c2 = D[i * (cols + 1) + j - 1];
            float taken;
            uint8_t step;
            if (c1 >= c0 && c2 >= c0) {
                taken = c0;
                step = 0;
            } else if (c0 >= c1 && c2 >= c1) {
                taken = c1;
                step = 1;
            } else {
                taken = c2;
                step = 2;
            }
            D[i * (cols + 1) + j] = taken + cost[(i - 1) * cols + j - 1];
            trace[(i - 1) * cols + j - 1] = step;
        }
    }
    int64_t i = T - 1;
    int64_t j = F - 1;
    while (i >= 0 && j >= 0) {
        path.rows.push_back(static_cast<int32_t>(i));
        path.columns.push_back(static_cast<int32_t>(j));
        if (i == 0 && j == 0) break;
        const uint8_t step = trace[static_cast<size_t>(i) * cols + static_cast<size_t>(j)];
        if (step == 0) {
            --i;
            --j;
        } else if (step == 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(path.rows.begin(), path.rows.end());
    std::reverse(path.columns.begin(), path.columns.end());
    return path;
}

std::vector<WordTiming> align_words_from_cross_attention(const float* attention, int32_t layers, int32_t heads,
                                                         int32_t T, int32_t F, const std::vector<int32_t>& tokens,
                                                         float seconds_per_frame, const BinTokenizer& tokenizer,
                                                         int32_t end_id) {
    std::vector<WordTiming> words;
    if (attention == nullptr || T < 1 || F < 1 || layers < 1 || heads < 1) return words;
    const size_t planes = static_cast<size_t>(layers) * static_cast<size_t>(heads);
    const size_t rows = static_cast<size_t>(T);
    const size_t cols = static_cast<size_t>(F);
    std::vector<float> a(attention, attention + planes * rows * cols);

    for (size_t r = 0; r < planes * rows; ++r) {
        float* row = a.data() + r * cols;
        float sum = 0.0f;
        for (size_t f = 0; f < cols; ++f) sum += row[f];
        const float mean = sum / static_cast<float>(F);
        float squares = 0.0f;
        for (size_t f = 0; f < cols; ++f) squares += (row[f] - mean) * (row[f] - mean);
        float deviation = std::sqrt(squares / static_cast<float>(F));
        // A row of equal values has deviation 0, and 0 / 0 would put NaN into the cost of every
        // frame in that row.
        if (deviation == 0.0f) deviation = 1e-10f;
        for (size_t f = 0; f < cols; ++f) row[f] = (row[f] - mean) / deviation;
    }
    median_filter_rows(a.data(), planes, rows, cols, 7);

    const float scale = 1.0f / static_cast<float>(planes);
    std::vector<float> cost(rows * cols, 0.0f);
    for (size_t t = 0; t < rows; ++t) {
        for (size_t f = 0; f < cols; ++f) {
            float total = 0.0f;
            for (size_t p = 0; p < planes; ++p) total += a[(p * rows + t) * cols + f];
            // dtw_path looks for the smallest sum, so strong attention has to be cheap: a mean
            // score of 2.5 costs -2.5.
            cost[t * cols + f] = -(total * scale);
        }
    }
    const DtwPath path = dtw_path(cost, T, F);

    if (tokens.size() < 2) return words;
    // The end token closes the list only when decoding reached it; a line cut
    // by the length limit, or a speculative decode, ends on a real token.
    const size_t text_end = tokens.back() == end_id ? tokens.size() - 1 : tokens.size();
    struct Group {
        std::vector<int32_t> ids;
        int32_t first_row = 0;
        int32_t last_row = -1;
    };
    std::vector<Group> groups;
    for (size_t i = 1; i < text_end; ++i) {
        // tokens[0] is the start token, so tokens[i] belongs to row i - 1. With tokens {1, 20, 21,
        // 2} and end_id 2, text_end is 3 and rows 0 and 1 are grouped.
        const int32_t t = static_cast<int32_t>(i - 1);
        if (groups.empty() || (is_word_start(tokenizer, tokens[i]) && !groups.back().ids.empty())) {
            groups.push_back(Group{});
            groups.back().first_row = t;
        }
        groups.back().ids.push_back(tokens[i]);
        groups.back().last_row = t;
    }
    for (const Group& group : groups) {
        WordTiming word;
        word.text = word_text(tokenizer, group.ids);
        if (word.text.empty()) continue;
        int32_t first = F;
        int32_t last = -1;
        // The span runs from the lowest to the highest frame visited in the group's rows. Frames 5
        // to 10 at 0.02 seconds each give 0.1 to 0.22, the end being the far edge of the last
        // frame.
        for (size_t p = 0; p < path.rows.size(); ++p) {
            if (path.rows[p] < group.first_row || path.rows[p] > group.last_row) continue;
            first = std::min(first, path.columns[p]);
            last = std::max(last, path.columns[p]);
        }
        if (last >= 0) {
            word.start = static_cast<float>(first) * seconds_per_frame;
            word.end = static_cast<float>(last + 1) * seconds_per_frame;
        }
        word.confidence = 1.0f;
        words.push_back(std::move(word));
    }
    // The path may go down a row without leaving its frame, so neighbouring words can share one.
    // If the first ends on frame 10 and the second begins there, their times are 11 and 10 frames,
    // and both move to 10.5.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i - 1].end > words[i].start) {
            const float middle = (words[i - 1].end + words[i].start) * 0.5f;
            words[i - 1].end = middle;
            words[i].start = middle;
        }
    }
    return words;
}
