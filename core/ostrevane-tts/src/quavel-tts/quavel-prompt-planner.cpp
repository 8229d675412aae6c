/*
 * Cuts a text into pieces whose token counts, measured on the form that will be spoken, stay
 * within a limit. Sentences are first packed greedily up to a smaller budget; pieces still over
 * the limit then go through a work stack that cuts them in two until each half fits or is a single
 * code point. The stack is kept with the earliest text on top, which is what preserves the order
 * of the text. The returned pieces are the plain text, not the prepared form they were measured
 * in.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-text-normalizer.h"

namespace ostrevane_tts {

namespace {

// Bytes from 0x80 up are never spaces here, so splitting cannot break a UTF-8 sequence.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Capitals and an added full stop can change the count, so the prepared form is what gets
// measured.
int count_prepared(const TokenCounter& count_tokens, std::string_view text) {
    return count_tokens(prepare_prompt(text).text);
}

// The cut after word i with the smallest |total - 2 cum[i]| among those that
// qualify; the earlier on a tie. None: words.size().
template <typename Qualifies>
size_t nearest_middle(const std::vector<uint32_t>& cum, Qualifies qualifies) {
    // Needs at least one word. With cum = {2, 5, 9} the distances are |9 - 4| = 5 and |9 - 10| =
    // 1, so the cut falls after the second word.
    const int64_t total = cum.back();
    size_t best = cum.size();
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    // The last word is left out, as a cut after it would leave nothing on the right.
    for (size_t i = 0; i + 1 < cum.size(); ++i) {
        if (!qualifies(i)) continue;
        const int64_t distance = std::llabs(total - 2 * static_cast<int64_t>(cum[i]));
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

// Closing quotes and brackets are skipped first, so a word ending in a full stop and a quote still
// counts as a sentence end. A word made only of such marks does not.
bool ends_with_one_of(const std::string& word, std::string_view set) {
    size_t end = word.size();
    while (end > 0 && (word[end - 1] == '"' || word[end - 1] == '\'' || word[end - 1] == ')' || word[end - 1] == ']'))
        --end;
    return end > 0 && set.find(word[end - 1]) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> split_on_ascii_whitespace(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
        const size_t begin = i;
        while (i < text.size() && !is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
        if (i > begin) words.emplace_back(text.substr(begin, i - begin));
    }
    return words;
}

std::string join_words(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out.push_back(' ');
        out.append(words[i]);
    }
    return out;
}

PreparedPrompt prepare_prompt(std::string_view text) {
    PreparedPrompt prepared;
    const std::vector<std::string> words = split_on_ascii_whitespace(text);
    prepared.word_count = words.size();
    // Leaves the text empty and keeps front() and back() below from touching an empty string.
    if (words.empty()) return prepared;
    std::u32string points = utf8_to_utf32(join_words(words, 0, words.size()));
    char32_t& first = points.front();
    // Upper case lies 0x20 below in both ranges: U+00E9 becomes U+00C9. U+00F7 is the division
    // sign, not a letter, and U+00FF has no capital at that distance.
    if ((first >= U'a' && first <= U'z') || (first >= 0x00E0 && first <= 0x00FE && first != 0x00F7)) first -= 0x20;
    if (is_word_character(points.back())) points.push_back(U'.');
    prepared.text = utf32_to_utf8(points);
    return prepared;
}

// Callers must pass at least two words. Both sides of the cut are then non-empty, which the
// splitting loop needs in order to finish. The words are counted one by one, so the sums may
// differ from the count of the joined text.
size_t choose_word_split(const std::vector<std::string>& words, int side_minimum, const TokenCounter& count_tokens) {
    const size_t n = words.size();
    std::vector<uint32_t> cum(n);
    uint32_t running = 0;
    for (size_t i = 0; i < n; ++i) {
        running += static_cast<uint32_t>(count_tokens(words[i]));
        cum[i] = running;
    }
    const int32_t total = static_cast<int32_t>(running);
    // A sentence end wins over a clause end even when the clause end lies nearer the middle.
    for (std::string_view set : {std::string_view(".!?"), std::string_view(",;:")}) {
        const size_t found = nearest_middle(cum, [&](size_t i) {
            const int32_t before = static_cast<int32_t>(cum[i]);
            // With a total of 230 and a minimum of 50, a cut qualifies when 50 to 180 tokens come
            // before it.
            return ends_with_one_of(words[i], set) && before >= side_minimum && total - before >= side_minimum;
        });
        if (found < n) return found + 1;
    }
    if (n == 2) return 1;
    return nearest_middle(cum, [](size_t) { return true; }) + 1;
}

std::vector<std::string> split_into_prompts(std::string_view text, const TokenCounter& count_tokens,
                                            int merge_budget, int prompt_limit) {
    // Checked up front, so an empty counter throws even for a text without sentences.
    if (!count_tokens) throw std::bad_function_call();
    UtteranceSplitOptions options;
    options.language = "en";
    options.split_on_colon = false;
    options.min_codepoints = 0;

    std::vector<std::string> packed;
    std::string current;
    int total = 0;
    for (const std::string& sentence : split_utterances(text, options)) {
        const std::string s = trim_blanks(sentence);
        if (s.empty()) continue;
        const int n = count_prepared(count_tokens, s);
        // A sentence opens a prompt whatever its size; one over the budget is left to the limit
        // check further down.
        if (current.empty()) {
            current = s;
            total = n;
        } else if (total + n <= merge_budget) {
            // The total adds up separate counts. With a budget of 50, sentences of 20 and 25
            // tokens join at 45, and one of 10 more would make 55 and starts a new prompt.
            current.push_back(' ');
            current.append(s);
            total += n;
        } else {
            packed.push_back(std::move(current));
            current = s;
            total = n;
        }
    }
    if (!current.empty()) packed.push_back(std::move(current));

    std::vector<std::string> result;
    // Reversed, so that popping from the back takes the earliest piece first.
    std::vector<std::string> work(packed.rbegin(), packed.rend());
    // A quarter of the limit, rounded up: 50 for a limit of 200.
    const int side_minimum = (prompt_limit + 3) / 4;
    while (!work.empty()) {
        std::string piece = std::move(work.back());
        work.pop_back();
        if (count_prepared(count_tokens, piece) <= prompt_limit) {
            result.push_back(std::move(piece));
            continue;
        }
        const std::vector<std::string> words = split_on_ascii_whitespace(piece);
        if (words.size() >= 2) {
            const size_t k = choose_word_split(words, side_minimum, count_tokens);
            // The right part goes on first, so the left part is popped next and the order holds.
            work.push_back(join_words(words, k, words.size()));
            work.push_back(join_words(words, 0, k));
            continue;
        }
        const std::u32string points = utf8_to_utf32(piece);
        // A single code point cannot be cut further and is accepted over the limit, or the loop
        // would never end.
        if (points.size() < 2) {
            result.push_back(std::move(piece));
            continue;
        }
        // Halving by code points keeps UTF-8 sequences whole; seven points give three and four.
        const size_t half = points.size() / 2;
        work.push_back(utf32_to_utf8(std::u32string_view(points).substr(half)));
        work.push_back(utf32_to_utf8(std::u32string_view(points).substr(0, half)));
    }
    return result;
}

}  // namespace ostrevane_tts
