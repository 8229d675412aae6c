#pragma once

// Reading spoken spelling: one heard line is one spelled item (a letter, a
// digit or number, a punctuation mark, a space) or a command. The tables are
// built once per process on first use and only read afterwards, so every
// function here may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct SpellingPrediction;

enum class SpellingAction : int32_t {
    None = 0,   // nothing recognised
    Text = 1,   // the line stands for the result's text
    Stop = 2,
    Clear = 3,
    Undo = 4,
};

struct SpellingResult {
    SpellingAction action = SpellingAction::None;
    std::string text;  // only for Text
};

class SpellingVocabulary {
public:
    SpellingVocabulary();

    // The reading of one heard line.
    SpellingResult interpret(const std::string& text) const;
    // What one spelled item (normalised) stands for, or none.
    std::optional<std::string> token_to_text(const std::string& phrase) const;
    // The letter of an explanation such as "b as in boy", or none.
    std::optional<std::string> parse_letter_as_in(const std::string& phrase) const;
    bool is_okay_word(const std::string& text) const;

    const std::unordered_map<std::string, std::string>& letter_words;
    const std::unordered_set<std::string>& case_words;
    const std::vector<std::string>& case_words_by_length;  // longest first
    const std::unordered_set<std::string>& undo_words;
    const std::unordered_set<std::string>& clear_words;
    const std::unordered_set<std::string>& stop_words;
    const std::unordered_set<std::string>& okay_words;
};

// The final reading from the heard text, its reading and the classifier's
// prediction (null when there is none).
SpellingResult resolve_spelling(const std::string& heard_text, const SpellingResult& text_result,
                                const SpellingPrediction* prediction, const SpellingVocabulary& vocabulary);

// English number words from 10 to 1000, or none.
std::optional<int32_t> parse_number_words(const std::string& phrase);
// Lower-case ASCII without ".,!?\"'" and curly quotes, white space runs made
// one space, none at either end.
std::string normalize_spoken_text(const std::string& text);
// Words between runs of ASCII white space.
std::vector<std::string> split_words(const std::string& text);

bool is_all_digits(const std::string& text);
bool is_all_letters(const std::string& text);
bool is_single_letter(const std::string& text);
// The letter in upper case when both are single ASCII letters and the heard
// one is upper case; else the letter unchanged.
std::string match_letter_case(const std::string& letter, const std::string& heard);
// Removes " " at both ends, in place.
void trim_spaces(std::string& text);
