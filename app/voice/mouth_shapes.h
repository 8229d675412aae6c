#pragma once

// Mouth shapes from timed words: each word's phonemes come from the
// pronouncing lexicon ("lexicon.tsv" beside the voices) or from English
// letter rules, each phoneme maps to one of fifteen shapes with a weight, and
// the word's time is shared among its shapes.
//
// lexicon.tsv: one entry a line, the word, a tab, its IPA (UTF-8). A trailing
// CR is ignored; lines without a tab, with nothing before or after it, or
// whose word normalises to nothing are skipped.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

// One timed word, seconds from the start of the line.
struct WordSpan {
    std::string word;
    double start = 0;
    double end = 0;
};

// A shape holds from its time until the next one's.
struct MouthShape {
    double time = 0;  // seconds from the start of the line
    std::string shape;
};

class Lexicon {
public:
    // Replaces the entries with those of the file. True when it holds at
    // least one; a missing file leaves the lexicon as it was.
    bool load(const std::filesystem::path& path);
    // The phonemes of the word (the first entry of the file wins; "dog's"
    // falls back to "dog" + "z"); empty when not found.
    std::string lookup(std::string_view word) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string word;  // normalised
        std::string phonemes;
    };
    std::vector<Entry> entries_;  // stably sorted by word
};

// Curly apostrophes become straight ones, capitals lower case; only a-z and
// the apostrophe are kept.
std::string normalize_lexicon_word(std::string_view text);

// English letter rules for a word the lexicon lacks.
std::string letters_to_phonemes(std::string_view word);

// One phoneme text per word: the lexicon's, else the letter rules'.
std::vector<std::string> word_phonemes(const Lexicon& lexicon, const std::vector<WordSpan>& words);

// IPA split into phoneme tokens (diphthongs and affricates joined, length
// marks kept with their sound; stress, combining marks and spaces dropped).
std::vector<std::string> split_phonemes(std::string_view phonemes);

struct ShapeWeight {
    std::string_view shape;  // empty for a token not in the table
    double weight = 0;
};

struct MouthShapeRow {
    std::string_view phoneme;
    std::string_view shape;
    double weight;
};

// The 63 rows of phoneme to shape and relative duration.
const std::vector<MouthShapeRow>& mouth_shape_table();
ShapeWeight mouth_shape_of(std::string_view token);

// The shapes of the words in time order: segments shorter than `shortest`
// dropped (never PBM, FV or SIL), a SIL at gaps of `gap` or more and at the end.
std::vector<MouthShape> mouth_timeline(const std::vector<WordSpan>& words, const std::vector<std::string>& phonemes,
                                       double shortest, double gap);

}  // namespace ostrevane
