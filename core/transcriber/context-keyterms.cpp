/*
 * Picks from a context text the words that the given counter splits into two or more tokens, most
 * frequent first. The text is cut into cleaned words, the words are tallied by exact spelling, and
 * spellings that differ only in case are merged into one group. Each group then offers its
 * commonest spelling, and the ranked list is cut to the limit. Nothing is kept between calls.
 */
#include "core/transcriber/context-keyterms.h"

#include "core/ostrevane-utils/string-utils.h"
#include "core/ostrevane-utils/utf8-decoder.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace {

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Counts UTF-8 characters, not bytes, so an accented letter counts once towards the minimum word
// length.
size_t character_count(const std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += decode_utf8_sequence(text, i).length) ++count;
    return count;
}

bool has_ascii_digit(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

struct FormTally {
    uint64_t occurrences = 0;
    uint64_t first_index = 0;
};

struct ContextTermCandidate {
    std::string term_text;
    // Occurrences of the spelling now in term_text, while total_count covers every spelling of the
    // group.
    uint64_t best_count = 0;
    uint64_t total_count = 0;
    uint64_t token_count = 0;
    uint64_t first_index = 0;
};

}  // namespace

std::string trim_apostrophes_and_hyphens(const std::string& word) { return trim(word, "'-"); }

std::string strip_possessive(const std::string& word) {
    if (ends_with(word, "'s") || ends_with(word, "'S")) return word.substr(0, word.size() - 2);
    if (ends_with(word, "'")) return word.substr(0, word.size() - 1);
    return word;
}

std::vector<std::string> split_context_words(const std::string& input) {
    std::string text = input;
    // Curly apostrophes must become straight ones first, because the possessive and trimming steps
    // know only the ASCII form.
    text = replace_all(text, "\xE2\x80\x99", "'");  // right single quotation mark
    text = replace_all(text, "\xE2\x80\x98", "'");  // left single quotation mark
    for (const char* separator : {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x93", "\xE2\x80\x94", "\xE2\x80\xA6", "\xC2\xA0"})
        text = replace_all(text, separator, " ");

    std::vector<std::string> words;
    std::string current;
    auto flush = [&]() {
        if (current.empty()) return;
        // The first trim removes quotes that would hide the ending: "'Anna's'" becomes "Anna's",
        // then "Anna". The second removes what the stripping lays bare, as in "rock-'s".
        std::string cleaned = trim_apostrophes_and_hyphens(strip_possessive(trim_apostrophes_and_hyphens(current)));
        current.clear();
        if (character_count(cleaned) >= 3 && !has_ascii_digit(cleaned)) words.push_back(std::move(cleaned));
    };
    for (unsigned char c : text) {
        // Bytes from 128 up belong to multi-byte characters and stay in the word, so letters
        // beyond ASCII do not split it.
        if (c >= 128 || is_ascii_alnum(c)) {
            current.push_back(static_cast<char>(c));
        } else if ((c == '\'' || c == '-') && !current.empty()) {
            current.push_back(static_cast<char>(c));
        } else {
            flush();
        }
    }
    // Text that ends without a separator still holds its last word.
    flush();
    return words;
}

std::vector<std::string> keyterms_from_context(const std::string& context, int32_t max_terms,
                                               const TokenCounter& count_tokens) {
    // A max_terms below 1 means the default of 200, not an empty list.
    const size_t limit = max_terms >= 1 ? static_cast<size_t>(max_terms) : 200;
    if (!count_tokens) return {};

    const std::vector<std::string> words = split_context_words(context);
    std::unordered_map<std::string, FormTally> forms;
    // Keeps the order of first appearance, which the unordered map does not.
    std::vector<std::string> form_order;
    for (size_t i = 0; i < words.size(); ++i) {
        auto [it, inserted] = forms.try_emplace(words[i]);
        if (inserted) {
            it->second.first_index = i;
            form_order.push_back(words[i]);
        }
        it->second.occurrences += 1;
    }

    std::map<std::string, ContextTermCandidate> groups;
    for (const std::string& form : form_order) {
        const FormTally& tally = forms.at(form);
        auto [it, is_new] = groups.try_emplace(to_lowercase(form));
        ContextTermCandidate& group = it->second;
        group.total_count += tally.occurrences;
        // The commonest spelling names the group, and on a tie the earlier one. With "Acme" twice,
        // "ACME" three times and "acme" once, the term is "ACME", best_count 3 and total_count 6.
        if (is_new || tally.occurrences > group.best_count ||
            (tally.occurrences == group.best_count && tally.first_index < group.first_index)) {
            group.term_text = form;
            group.best_count = tally.occurrences;
            group.first_index = tally.first_index;
        }
    }

    std::vector<ContextTermCandidate> kept;
    for (auto& [key, group] : groups) {
        // Counted with a space in front, as the word would stand inside a sentence. Words that fit
        // in one token are dropped.
        group.token_count = count_tokens(" " + group.term_text);
        if (group.token_count >= 2) kept.push_back(group);
    }
    std::sort(kept.begin(), kept.end(), [](const ContextTermCandidate& a, const ContextTermCandidate& b) {
        if (a.total_count != b.total_count) return a.total_count > b.total_count;
        if (a.token_count != b.token_count) return a.token_count > b.token_count;
        // No two groups share a first index, so the order is fully determined although std::sort
        // is not stable.
        return a.first_index < b.first_index;
    });

    std::vector<std::string> terms;
    for (size_t i = 0; i < kept.size() && i < limit; ++i) terms.push_back(kept[i].term_text);
    return terms;
}
