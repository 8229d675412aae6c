/*
 * Checks the steps that turn attention into word times on small hand-made matrices, with no
 * recogniser involved. The warping path and the median filter are tested alone first, then the
 * alignment that takes attention rows and token ids and returns words with times. Its rows stand
 * for the tokens after the start token, without a closing end token. The only shared state is one
 * tokenizer, which supplies the word texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bin-tokenizer/bin-tokenizer.h"
#include "core/ostrevane-model/word-timing.h"
#include "tests/support/recognition_fixtures.h"

namespace fx = recognition_fixtures;

namespace {

// Built on the first call and reused by every later one, so the file is read once and not before
// the tests run.
const BinTokenizer& tokenizer() {
    static const BinTokenizer instance(fx::file("tiny", "tokenizer.bin").c_str(), "\xE2\x96\x81", 0);
    return instance;
}

// T rows of F frames; row t puts all its weight on frame columns[t].
std::vector<float> one_hot_rows(const std::vector<int>& columns, int F) {
    // Columns {0, 2, 4, 6} with F = 8 give 32 values with ones at 0, 10, 20 and 30. Each column
    // must lie in 0 to F - 1.
    std::vector<float> a(columns.size() * static_cast<size_t>(F), 0.0f);
    for (size_t t = 0; t < columns.size(); ++t) a[t * static_cast<size_t>(F) + static_cast<size_t>(columns[t])] = 1.0f;
    return a;
}

}  // namespace

TEST(DtwPath, RunsFromTheFirstToTheLastCell) {
    DtwPath single = dtw_path({5.0f}, 1, 1);
    EXPECT_EQ(single.rows, std::vector<int32_t>{0});
    EXPECT_EQ(single.columns, std::vector<int32_t>{0});
    // With a single row the path can only move sideways, so it visits all four columns.
    DtwPath row = dtw_path({1, 2, 3, 4}, 1, 4);
    EXPECT_EQ(row.rows, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(row.columns, (std::vector<int32_t>{0, 1, 2, 3}));
    // Zeros: diagonal back from the corner, then along the edge.
    DtwPath zeros = dtw_path(std::vector<float>(3 * 5, 0.0f), 3, 5);
    // With every cost equal, ties go to the diagonal. From (2,4) the way back is (1,3), (0,2),
    // then (0,1) and (0,0) along the top edge; the result is stored first cell first.
    EXPECT_EQ(zeros.rows, (std::vector<int32_t>{0, 0, 0, 1, 2}));
    EXPECT_EQ(zeros.columns, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(dtw_path({}, 0, 3).rows.empty());
}

TEST(MedianFilter, MirroredWindowsOfOddWidth) {
    std::vector<float> one = {4.0f};
    // The window is wider than the row, which must come back unchanged.
    median_filter_rows(one.data(), 1, 1, 1, 7);
    EXPECT_EQ(one, std::vector<float>{4.0f});
    const std::vector<float> row = {9, 1, 8, 2, 7, 3, 6, 4, 5, 0};
    std::vector<float> seven = row, six = row, unit = row;
    median_filter_rows(seven.data(), 1, 1, seven.size(), 7);
    // An even width acts as the next odd one, so 6 must match 7.
    median_filter_rows(six.data(), 1, 1, six.size(), 6);
    median_filter_rows(unit.data(), 1, 1, unit.size(), 1);
    EXPECT_EQ(seven, six);
    EXPECT_EQ(unit, row);
    // Padded: 2 8 1 | 9 1 8 2 7 3 6 4 5 0 | 5 4 6
    const std::vector<float> expected = {2, 7, 3, 6, 4, 5, 4, 5, 4, 5};
    // The first window, 2 8 1 9 1 8 2, sorts to 1 1 2 2 8 8 9 with median 2. The mirror leaves out
    // the edge value itself.
    EXPECT_EQ(seven, expected);
    // Two rows are filtered apart.
    std::vector<float> two = row;
    two.insert(two.end(), row.begin(), row.end());
    median_filter_rows(two.data(), 1, 2, row.size(), 7);
    // The second row matches only if its padding mirrors its own values and does not reach into
    // the row before it.
    EXPECT_EQ(std::vector<float>(two.begin() + 10, two.end()), expected);
}

TEST(AlignWords, WordsStartAtTheMarkAndTakeTheirTokensFrames) {
    // "▁go", "▁for", "w", "ard": "w" and "ard" join "for"; a first token
    // without the mark makes a word of its own.
    const int32_t w = tokenizer().text_to_tokens("w")[0];
    // The variable holds the piece for "a". It leads the list and forms the first word, and w
    // after piece 11 makes "forw".
    const int32_t ard = tokenizer().text_to_tokens("a")[0];
    const std::vector<int32_t> tokens = {1, ard, 15, 11, w, 2};
    const std::vector<float> a = one_hot_rows({0, 2, 4, 6}, 8);
    const std::vector<WordTiming> words = align_words_from_cross_attention(a.data(), 1, 1, 4, 8, tokens, 0.5f,
                                                                           tokenizer(), 2);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "a");
    EXPECT_EQ(words[1].text, "go");
    EXPECT_EQ(words[2].text, "forw");
    for (size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i - 1].end, words[i].start);
    // The path covers the first and last frame, so the words span all eight: 8 x 0.5 = 4.0 s.
    EXPECT_EQ(words[0].start, 0.0f);
    EXPECT_EQ(words[2].end, 4.0f);
}

TEST(AlignWords, TheLastTokenIsDroppedOnlyWhenItIsTheEnd) {
    const std::vector<float> a = one_hot_rows({0, 3}, 6);
    // Two rows go with two real tokens in both lists, so the end token must not change any time.
    const auto ended = align_words_from_cross_attention(a.data(), 1, 1, 2, 6, {1, 15, 16, 2}, 0.1f, tokenizer(), 2);
    const auto cut = align_words_from_cross_attention(a.data(), 1, 1, 2, 6, {1, 15, 16}, 0.1f, tokenizer(), 2);
    ASSERT_EQ(ended.size(), 2u);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].text, "forward");
    EXPECT_EQ(cut[1].start, ended[1].start);
    EXPECT_EQ(cut[1].end, ended[1].end);
    EXPECT_TRUE(align_words_from_cross_attention(a.data(), 1, 1, 2, 6, {1, 2}, 0.1f, tokenizer(), 2).empty());
    EXPECT_TRUE(align_words_from_cross_attention(a.data(), 1, 1, 2, 6, {1}, 0.1f, tokenizer(), 2).empty());
}

TEST(AlignWords, OverlapsMeetAtTheirMiddleAndEdgeCasesStayQuiet) {
    // One frame: both words sit in column 0 and meet at 0.5 frames.
    const std::vector<float> column = {1.0f, 1.0f};
    // Both words cover frames 0 to 1, so the shared edge is 0.5 x 0.2 = 0.1 s.
    const auto words = align_words_from_cross_attention(column.data(), 1, 1, 2, 1, {1, 15, 16, 2}, 0.2f, tokenizer(), 2);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_FLOAT_EQ(words[0].start, 0.0f);
    EXPECT_FLOAT_EQ(words[0].end, 0.1f);
    EXPECT_FLOAT_EQ(words[1].start, 0.1f);
    EXPECT_FLOAT_EQ(words[1].end, 0.2f);
    // A duration of 0 puts every word at 0.
    for (const WordTiming& word :
         align_words_from_cross_attention(column.data(), 1, 1, 2, 1, {1, 15, 16, 2}, 0.0f, tokenizer(), 2)) {
        EXPECT_EQ(word.start, 0.0f);
        EXPECT_EQ(word.end, 0.0f);
    }
    // A word of special pieces only is left out.
    const auto skipped = align_words_from_cross_attention(column.data(), 1, 1, 2, 1, {1, 0, 16, 2}, 0.2f, tokenizer(), 2);
    // Id 0 yields no text, but it still owns a row, so "forward" keeps the second one.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].text, "forward");
    // Constant rows normalise to zeros and still give a path.
    const std::vector<float> flat(2 * 4, 0.25f);
    // A constant row has no spread to divide by; the path still gives each token a place.
    EXPECT_EQ(align_words_from_cross_attention(flat.data(), 1, 1, 2, 4, {1, 15, 16}, 0.1f, tokenizer(), 2).size(), 2u);
    // Null weights, and a zero in the first count below, end in an empty list.
    EXPECT_TRUE(align_words_from_cross_attention(nullptr, 1, 1, 2, 4, {1, 15, 16}, 0.1f, tokenizer(), 2).empty());
    EXPECT_TRUE(align_words_from_cross_attention(flat.data(), 0, 1, 2, 4, {1, 15, 16}, 0.1f, tokenizer(), 2).empty());
}
