/*
 * Turns Chinese words into IPA from a lexicon of words and their readings, a few fixed rules for
 * characters with several readings, and numbers spelled out as numeral characters. Each
 * constructor loads the lexicon, rejects an empty one and then indexes it, in that order, because
 * the readers trust the index instead of searching the lexicon first. Input comes either as raw
 * text, which next_run cuts into runs, or as words already tagged, and both end in
 * append_word_ipa. There a word is tried as a lone character, a whole lexicon entry, a string of
 * characters, a number and last as Latin letters, until one attempt succeeds.
 */
#include "core/ostrevane-tts/src/lang-specific/chinese-rule-g2p.h"

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

using TagSet = std::set<std::string, std::less<>>;

// The position is the digit's value, so '7' - '0' = 7 picks 七; the order must not change.
constexpr std::array<std::string_view, 10> kDigitChars = {"零", "一", "二", "三", "四",
                                                          "五", "六", "七", "八", "九"};
// Indexed by groups of four decimal digits counted from the right: none, 10^4, 10^8, 10^12. Four
// groups hold values up to 10^16 - 1, and the limit below is the first value that no longer fits.
constexpr std::array<std::string_view, 4> kSectionUnits = {"", "万", "亿", "兆"};
constexpr uint64_t kDigitByDigitFrom = 10'000'000'000'000'000ULL;

// Each code point from here to the last takes exactly three bytes in UTF-8, which
// three_byte_table_character relies on. The table built over the range has 0x6C00 = 27648 entries.
constexpr uint32_t kFirstTableCharacter = 0x3400;
constexpr uint32_t kLastTableCharacter = 0x9FFF;
// The one block of the table's range that is_han_char leaves out.
constexpr uint32_t kFirstNonHanInTable = 0x4DC0;
constexpr uint32_t kLastNonHanInTable = 0x4DFF;

// skip_pos_tags().contains(tag), without the set.
inline bool is_skip_tag(std::string_view tag) {
    // Must list the same tags as skip_pos_tags(): a tag added there has no effect on
    // append_word_ipa until it is added here, under the case for its length.
    switch (tag.size()) {
        case 1: return tag == "X";
        case 2: return tag == "PU" || tag == "SP" || tag == "EM";
        case 3: return tag == "URL" || tag == "NOI" || tag == "SYM";
        case 5: return tag == "PUNCT";
        default: return false;
    }
}

inline bool is_latin_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What trim_blanks takes off: spaces and bytes 9-13.
bool is_trimmed_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Narrower than is_trimmed_blank: bytes 11 and 12 are not counted, so text_to_ipa would pass over
// them without writing a space.
bool is_run_blank(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `word` is one character of the table's range in its three bytes,
// which `c` then takes: the only spelling a strict decode reads as such a
// character, and most of the words a tagger gives.
bool three_byte_table_character(std::string_view word, uint32_t& c) {
    if (word.size() != 3) return false;
    const auto b0 = static_cast<unsigned char>(word[0]);
    const auto b1 = static_cast<unsigned char>(word[1]);
    const auto b2 = static_cast<unsigned char>(word[2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
    // The bytes E4 B8 80 give 0x4000 | 0xE00 | 0 = U+4E00, 一. The range check that follows also
    // throws out overlong spellings, since those decode below U+0800.
    const uint32_t decoded = (uint32_t{b0} & 0x0F) << 12 | (uint32_t{b1} & 0x3F) << 6 | (uint32_t{b2} & 0x3F);
    if (decoded < kFirstTableCharacter || decoded > kLastTableCharacter) return false;
    c = decoded;
    return true;
}

// Zero belongs to no class of characters that next_run looks for, so a position with nothing to
// decode ends a run without a separate test.
uint32_t code_point_or_zero(std::string_view text, size_t offset) {
    const std::optional<uint32_t> c = code_point_at(text, offset);
    return c ? *c : 0;
}

size_t length_at(std::string_view text, size_t offset) {
    // The length starts at 1 so that next_run's loops have a step to advance by from the outset.
    uint32_t c = 0;
    size_t length = 1;
    decode_utf8_at(text, offset, c, length);
    return length;
}

// Appends `piece` with one space before it unless `out` is empty or ends in
// one.
void append_spaced(std::string& out, std::string_view piece) {
    // text_to_ipa writes a space of its own where the text has blanks, so the check keeps a blank
    // followed by a word from giving two.
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
    out += piece;
}

// ASCII digits, or nothing when the text holds another byte; "" is none.
std::optional<uint64_t> parse_u64(std::string_view digits) {
    // The loop does not test whether a byte is a digit, so the text must have passed
    // all_ascii_digits first, as in number_to_words. An empty text gives 0.
    uint64_t value = 0;
    for (const char c : digits) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it can happen. With value 1844674407370955161 a next digit 5
        // gives exactly UINT64_MAX and is accepted, while a 6 lowers the bound to ...160 and the
        // number is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// True for an empty text, which number_to_words needs: a number without a fraction passes the same
// check as one with it.
bool all_ascii_digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The bytes must be ASCII digits, because each one becomes an index into kDigitChars unchecked.
void append_digit_chars(std::string& out, std::string_view digits) {
    for (const char c : digits) out += kDigitChars[static_cast<size_t>(c - '0')];
}

void check_not_empty(const ChineseRuleG2p::Lexicon& lexicon, const std::string& message) {
    if (lexicon.empty()) throw std::runtime_error(message);
}

}  // namespace

ChineseRuleG2p::ChineseRuleG2p(std::string lexicon_text) : dialect_("zh-Hans") {
    {
        // The inner block ends the stream's life, and with it the lexicon's raw text, before the
        // index is built.
        std::istringstream in(std::move(lexicon_text));
        load_lexicon(in, lexicon_);
    }
    check_not_empty(lexicon_, "Chinese G2P: empty lexicon (in-memory)");
    index_characters();
}

ChineseRuleG2p::ChineseRuleG2p(const std::filesystem::path& lexicon_path) : dialect_("zh-Hans") {
    // Tested apart from opening, so that a missing file and one that exists but cannot be read
    // give different messages.
    if (!regular_file_exists(lexicon_path))
        throw std::runtime_error("Chinese G2P: lexicon not found: " + ostrevane::path_to_utf8(lexicon_path));
    // Binary mode leaves a carriage return at the end of a line; load_lexicon trims it off.
    std::ifstream in(lexicon_path, std::ios::binary);
    if (!in) throw std::runtime_error("Chinese G2P: failed to open " + ostrevane::path_to_utf8(lexicon_path));
    load_lexicon(in, lexicon_);
    check_not_empty(lexicon_, "Chinese G2P: empty lexicon: " + ostrevane::path_to_utf8(lexicon_path));
    index_characters();
}

// Rebuilds the lookup structures from lexicon_. several_readings_ keeps pointers into the
// lexicon's own vectors, so lexicon_ must stay unchanged afterwards or be indexed again.
void ChineseRuleG2p::index_characters() {
    characters_.assign(kLastTableCharacter - kFirstTableCharacter + 1, 0);
    first_readings_.clear();
    several_readings_.clear();
    first_bytes_ = {};
    word_starts_.assign((characters_.size() + 63) / 64, 0);
    for (const auto& [word, readings] : lexicon_) {
        const auto lead = static_cast<unsigned char>(word.front());
        // A set of 256 bits in four words: the top two bits of the byte choose the word, the low
        // six the bit. Lead byte 0x41 sets bit 1 of word 1. word.front() needs a nonempty key,
        // which load_lexicon guarantees.
        first_bytes_[lead >> 6] |= uint64_t{1} << (lead & 63);
        uint32_t c = 0;
        size_t length = 0;
        decode_utf8_at(word, 0, c, length);
        const bool in_table = c >= kFirstTableCharacter && c <= kLastTableCharacter;
        // Marks characters that begin a longer key. Keys of one character are left out, as
        // append_word_ipa answers those from the table before it looks at these bits.
        if (in_table && length != word.size()) {
            const uint32_t index = c - kFirstTableCharacter;
            word_starts_[index / 64] |= uint64_t{1} << (index % 64);
        }
        // A strict decode gives a code point of the range only for its
        // well-formed spelling, so that alone is the character's key.
        if (!in_table || length != word.size() || readings.empty()) continue;
        CharacterEntry& entry = characters_[c - kFirstTableCharacter];
        const std::string& first = readings.front();
        // A sole short reading is copied into one shared string. The low byte of its entry holds
        // the length plus one, so an entry is never 0, the mark of an absent character, and the
        // inline limit must keep that byte below 0xFF, the mark of the other kind. A first reading
        // of 5 bytes gets 0 << 8 | 6 = 6, and a next one of 4 bytes gets 5 << 8 | 5 = 1285.
        if (readings.size() == 1 && first.size() <= kLongestInline &&
            first_readings_.size() + first.size() < kMostInlineBytes) {
            entry = static_cast<CharacterEntry>((first_readings_.size() << 8) | (first.size() + 1));
            first_readings_ += first;
        } else {
            // Also taken by a single reading that is too long or finds the shared string full, so
            // a list behind such an entry may have just one element.
            entry = static_cast<CharacterEntry>((several_readings_.size() << 8) | 0xFF);
            several_readings_.push_back(&readings);
        }
    }
}

// Null means the character lies outside the table and the lexicon itself must be asked. A pointer
// to 0 means it lies inside and the lexicon has no reading for it.
inline const ChineseRuleG2p::CharacterEntry* ChineseRuleG2p::character_entry(uint32_t c) const {
    if (c < kFirstTableCharacter || c > kLastTableCharacter) return nullptr;
    return &characters_[c - kFirstTableCharacter];
}

// The entry must not be 0: the length would wrap around and the view would cover the whole shared
// string. The view borrows from the index or the lexicon and lasts as long as they stay unchanged.
std::string_view ChineseRuleG2p::character_first_reading(CharacterEntry entry) const {
    if ((entry & 0xFF) == 0xFF) return several_readings_[entry >> 8]->front();
    return std::string_view(first_readings_).substr(entry >> 8, (entry & 0xFF) - 1);
}

void ChineseRuleG2p::append_character_reading(std::string& out, std::string_view word, std::string_view tag,
                                              CharacterEntry entry) const {
    if (entry == 0) return;
    // Only an entry with a list behind it can depend on the tag; an inline entry has one reading,
    // so the rules are skipped.
    const std::string_view reading = (entry & 0xFF) == 0xFF
                                         ? std::string_view(chosen_reading(word, tag, *several_readings_[entry >> 8]))
                                         : character_first_reading(entry);
    if (!reading.empty()) append_spaced(out, reading);
}

std::vector<std::string> ChineseRuleG2p::dialect_ids() {
    return normalize_dialect_ids({"zh", "zh-Hans", "zh_CN", "zh-CN", "zh_hans", "zt", "cmn", "Chinese"});
}

bool ChineseRuleG2p::matches_dialect(std::string_view dialect) {
    // The list is kept by hand beside dialect_ids, so a name added to one needs its counterpart in
    // the other.
    return normal_dialect_is_one_of(dialect, {"zh", "zh-hans", "zh-cn", "zt", "cmn", "chinese"});
}

void ChineseRuleG2p::load_lexicon(std::istream& in, Lexicon& lexicon) {
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = trim_blanks(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const size_t tab = trimmed.find('\t');
        // The line was trimmed as a whole first, so "word, tab, nothing" has lost its tab by now
        // and is skipped here. For the same reason a line that gets past this test has text on
        // both sides of the tab, and no empty reading is stored.
        if (tab == std::string::npos) continue;
        std::string word = trim_blanks(std::string_view(trimmed).substr(0, tab));
        if (word.empty()) continue;
        // A word on several lines collects its readings in file order, and the first is the
        // default when no rule picks another. Only the first tab divides the line; later ones stay
        // inside the reading.
        lexicon[std::move(word)].push_back(trim_blanks(std::string_view(trimmed).substr(tab + 1)));
    }
}

void ChineseRuleG2p::append_reading(std::string& out, const std::string& word, std::string ipa,
                                    std::vector<G2pWordTrace>* trace) const {
    if (!ipa.empty()) append_spaced(out, ipa);
    // A word that yields nothing is still recorded, with an empty reading, so the trace keeps one
    // record per word. The reading is moved away here, hence the append to out comes before it.
    if (trace != nullptr) trace->push_back(G2pWordTrace{word, word, 2, std::move(ipa)});
}

std::string ChineseRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) {
    text = clean_utf8_text(std::move(text));
    std::string out;
    size_t i = 0;
    uint32_t c = 0;
    size_t length = 0;
    // The loop ends when nothing more decodes. Every pass moves i forward: over a stretch of
    // blanks, a run, or a single character.
    while (decode_utf8_at(text, i, c, length)) {
        if (is_run_blank(c)) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            while (decode_utf8_at(text, i, c, length) && is_run_blank(c)) i += length;
            continue;
        }
        // A stretch of Han characters counts as one word however long it is, since no tagger has
        // cut it: it is looked up whole and otherwise read character by character.
        if (const std::optional<size_t> end = next_run(text, i)) {
            const std::string run = text.substr(i, *end - i);
            append_reading(out, run, word_to_ipa(run), trace);
            i = *end;
            continue;
        }
        // A character that starts no run, such as punctuation, is dropped without a space in its
        // place.
        i += length;
    }
    // Blanks at the end of the text may have left a space behind.
    return trim_blanks(out);
}

std::string ChineseRuleG2p::tagged_words_to_ipa(const TaggedWords& words, std::vector<G2pWordTrace>* trace) const {
    std::string out;
    if (trace != nullptr) {
        // The trace needs each reading as a string of its own; without one the words are written
        // straight into out.
        for (const auto& [word, tag] : words) append_reading(out, word, word_to_ipa(word, tag), trace);
        return out;
    }
    for (const auto& [word, tag] : words) append_word_ipa(out, word, tag);
    return out;
}

std::string ChineseRuleG2p::word_to_ipa(std::string_view word, std::string_view tag) const {
    std::string out;
    append_word_ipa(out, word, tag);
    return out;
}

void ChineseRuleG2p::append_word_ipa(std::string& out, std::string_view word, std::string_view tag) const {
    std::string_view trimmed = word;
    uint32_t first = 0;
    size_t first_length = 0;
    // Settles the commonest words without trimming or a general decode; a word that matches cannot
    // begin or end with a blank.
    if (!three_byte_table_character(word, first)) {
        // A tagger's words have no blanks around them.
        if (word.empty() || is_trimmed_blank(word.front()) || is_trimmed_blank(word.back()))
            trimmed = trim_blanks_view(word);
        if (trimmed.empty()) return;
        decode_utf8_at(trimmed, 0, first, first_length);
    } else {
        first_length = word.size();
    }
    const CharacterEntry* const first_entry = character_entry(first);
    // True also for a three-byte word matched above. A single character outside the table, such as
    // a letter or an ASCII digit, goes on to the general steps.
    if (first_length == trimmed.size() && first_entry != nullptr) {
        // One character of the table (most of what a tagger gives): its
        // entry stands for the lexicon's. The range holds a block that is not
        // Han (U+4DC0 to U+4DFF), which is never read.
        const bool han = first < kFirstNonHanInTable || first > kLastNonHanInTable;
        if (!han || (!tag.empty() && is_skip_tag(tag))) return;
        // A Han character the lexicon lacks has no other reading.
        append_character_reading(out, trimmed, tag, *first_entry);
        return;
    }
    bool readable = false;
    bool has_digit = false;
    bool all_han = true;
    bool all_letters = true;
    // One pass collects what the later steps ask. A word with no Han character, digit or Latin
    // letter is left unread, even if the lexicon lists it.
    for_each_code_point(trimmed, [&](uint32_t c, size_t, size_t) {
        has_digit = has_digit || is_digit_char(c);
        readable = readable || is_han_char(c) || has_digit || is_latin_letter(c);
        all_han = all_han && is_han_char(c);
        all_letters = all_letters && is_latin_letter(c);
    });
    if (!readable) return;
    if (!tag.empty() && is_skip_tag(tag)) return;
    const auto lead = static_cast<unsigned char>(trimmed.front());
    // A cheap test that spares most lookups that would miss. It may say yes for a word the lexicon
    // lacks, but not no for one it holds, because index_characters set the bit for every key that
    // can reach this point.
    const bool may_be_word = first_entry != nullptr
                                 ? ((word_starts_[(first - kFirstTableCharacter) / 64] >>
                                     ((first - kFirstTableCharacter) % 64)) & 1) != 0
                                 : ((first_bytes_[lead >> 6] >> (lead & 63)) & 1) != 0;
    if (may_be_word) {
        if (const auto it = lexicon_.find(trimmed); it != lexicon_.end()) {
            const std::string& reading = chosen_reading(trimmed, tag, it->second);
            if (!reading.empty()) append_spaced(out, reading);
            return;
        }
    }
    // On failure append_characters_ipa leaves out as it was, so the next attempts start clean. The
    // word's tag is not passed on here.
    if (all_han && append_characters_ipa(out, trimmed)) return;
    // A readable word without a digit holds a Han character or a letter,
    // which no number has.
    if (has_digit) {
        // "12" becomes 十二, and the lexicon's readings of 十 and 二 are then appended. If either is
        // missing, nothing is written.
        if (const std::optional<std::string> numerals = number_to_words(trimmed)) {
            if (append_characters_ipa(out, *numerals)) return;
        }
    }
    // Letters the lexicon does not know are passed through as they are, in lower case.
    if (all_letters) {
        if (!out.empty() && out.back() != ' ') out.push_back(' ');
        for (const char ch : trimmed) out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    }
}

std::string ChineseRuleG2p::characters_to_ipa(std::string_view text) const {
    std::string out;
    append_characters_ipa(out, text);
    return out;
}

// All or nothing: one character without a reading cuts out back to its earlier size, the
// separating space included, and gives false. Otherwise the readings are joined by single spaces.
bool ChineseRuleG2p::append_characters_ipa(std::string& out, std::string_view text) const {
    const size_t size = out.size();
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
    const size_t begin = out.size();
    uint32_t c = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(text, i, c, length); i += length) {
        // Without a tag every character takes its first reading.
        std::string_view reading;
        if (const CharacterEntry* entry = character_entry(c)) {
            if (*entry == 0) {
                out.resize(size);
                return false;
            }
            reading = character_first_reading(*entry);
        } else {
            std::string character;
            append_utf8(character, c);
            const auto it = lexicon_.find(character);
            if (it == lexicon_.end() || it->second.empty()) {
                out.resize(size);
                return false;
            }
            // An empty tag fits no step of the rules, so this is the first reading too.
            reading = chosen_reading(character, {}, it->second);
        }
        if (out.size() > begin) out.push_back(' ');
        out += reading;
    }
    // An empty text wrote only the separator, which is taken back.
    if (out.size() == begin) {
        out.resize(size);
        return false;
    }
    return true;
}

// Gives the end of the run that begins at start, or nothing when none begins there. A run found is
// at least one character long, which keeps text_to_ipa moving forward.
std::optional<size_t> ChineseRuleG2p::next_run(std::string_view text, size_t start) {
    const uint32_t first = code_point_or_zero(text, start);
    if (start >= text.size()) return std::nullopt;
    size_t i = start;
    if (is_han_char(first)) {
        while (i < text.size() && is_han_char(code_point_or_zero(text, i))) i += length_at(text, i);
        return i;
    }
    // A sign belongs to the number only with a digit right after it. It is one byte, so start + 1
    // is the next character.
    const bool signed_number = (first == '+' || first == '-') && is_digit_char(code_point_or_zero(text, start + 1)) &&
                               start + 1 < text.size();
    if (is_digit_char(first) || signed_number) {
        if (signed_number) ++i;
        while (i < text.size()) {
            const uint32_t c = code_point_or_zero(text, i);
            // Underscores stay in the run; number_to_words removes them.
            if (!is_digit_char(c) && c != '_') break;
            i += length_at(text, i);
        }
        // A comma or dot is taken once, and only before a digit: "3.5" is one run, while the dot
        // that ends a sentence after "3" stays outside.
        if (i < text.size() && (text[i] == ',' || text[i] == '.') && i + 1 < text.size() &&
            is_digit_char(code_point_or_zero(text, i + 1))) {
            ++i;
            while (i < text.size() && is_digit_char(code_point_or_zero(text, i))) i += length_at(text, i);
        }
        return i;
    }
    if (is_latin_letter(first)) {
        while (i < text.size() && is_latin_letter(static_cast<unsigned char>(text[i]))) ++i;
        return i;
    }
    return std::nullopt;
}

// ---- Reading choice ----

const TagSet& ChineseRuleG2p::skip_pos_tags() {
    static const TagSet tags = {"PU", "SP", "URL", "EM", "NOI", "PUNCT", "SYM", "X"};
    return tags;
}

const TagSet& ChineseRuleG2p::nominal_pos_tags() {
    // Mixes Chinese Treebank tags (NN, NR) with Universal POS tags (NOUN, PROPN), so the rules
    // work with either tagset. No tag is in both this set and the verbal one.
    static const TagSet tags = {"NN", "NR", "NT", "LC",   "OD",    "M",   "CD",  "DT",
                                "PN", "NOUN", "PROPN", "ADJ", "DET", "PRON", "NUM"};
    return tags;
}

const TagSet& ChineseRuleG2p::verbal_pos_tags() {
    static const TagSet tags = {"VV",  "VA",  "VE",  "VC",  "LB",   "BA",  "SB", "MSP",
                                "AS",  "DER", "DEV", "DEC", "VERB", "AUX", "ADV"};
    return tags;
}

namespace {

bool contains(std::string_view reading, std::string_view fragment) {
    return reading.find(fragment) != std::string_view::npos;
}

bool tag_is_one_of(std::string_view tag, std::initializer_list<std::string_view> tags) {
    for (const std::string_view t : tags)
        if (tag == t) return true;
    return false;
}

// One step of a character's rule: when the tag fits, the first reading
// that meets the condition.
template <class Condition>
const std::string* first_reading(const std::vector<std::string>& readings, bool tag_fits, Condition&& condition) {
    // Null, whether the tag does not fit or no reading meets the condition, lets the next step
    // try.
    if (!tag_fits) return nullptr;
    for (const std::string& reading : readings)
        if (condition(reading)) return &reading;
    return nullptr;
}

}  // namespace

std::string ChineseRuleG2p::choose_reading(std::string_view word, std::string_view tag,
                                           const std::vector<std::string>& readings) {
    return chosen_reading(word, tag, readings);
}

// Returns a reference into readings, or to the static empty string when there are none, so the
// list must outlive the result; choose_reading hands out a copy.
const std::string& ChineseRuleG2p::chosen_reading(std::string_view word, std::string_view tag,
                                                  const std::vector<std::string>& readings) {
    static const std::string none;
    if (readings.empty()) return none;
    if (readings.size() == 1) return readings.front();
    const bool nominal = nominal_pos_tags().contains(tag);
    const bool verbal = verbal_pos_tags().contains(tag);
    using R = const std::string&;
    const std::string* chosen = nullptr;
    const auto step = [&](bool tag_fits, auto&& condition) {
        // The first step that finds a reading wins and the later ones do nothing, so the order of
        // steps decides for a tag that fits two of them.
        if (chosen == nullptr) chosen = first_reading(readings, tag_fits, condition);
    };
    if (word == "行") {
        step(nominal, [](R r) { return contains(r, "xɑŋ") || contains(r, "xɤŋ"); });
        step(verbal, [](R r) { return contains(r, "ɕɪŋ"); });
    } else if (word == "了") {
        // append_word_ipa drops words tagged SP beforehand, so that tag counts here for callers
        // that choose a reading directly.
        step(tag_is_one_of(tag, {"AS", "SP", "ETC", "PART"}), [](R r) { return contains(r, "lɤ") && !contains(r, "ljɑʊ"); });
        step(tag_is_one_of(tag, {"VV", "VERB"}), [](R r) { return contains(r, "ljɑʊ"); });
    } else if (word == "没") {
        step(verbal, [](R r) { return contains(r, "meɪ") || r.starts_with("mɤ"); });
        step(nominal, [](R r) { return contains(r, "mɔ"); });
    } else if (word == "着") {
        step(verbal, [](R r) { return contains(r, "ʈʂɑʊ"); });
        step(tag_is_one_of(tag, {"AS", "MSP", "ETC", "PART"}), [](R r) { return contains(r, "ʈʂɤ") || contains(r, "ʈʂuɔ"); });
    } else if (word == "地") {
        step(tag_is_one_of(tag, {"DEV", "ADV"}), [](R r) { return contains(r, "tɤ"); });
        step(nominal, [](R r) { return contains(r, "ti˥˩"); });
    } else if (word == "得") {
        // DER, DEV and AS are also in the verbal set, so this step must precede the next for them
        // to get the light reading when the lexicon has it.
        step(tag_is_one_of(tag, {"DER", "DEV", "AS", "PART"}), [](R r) { return contains(r, "tɤ") || contains(r, "tə"); });
        step(verbal, [](R r) { return contains(r, "teɪ"); });
    } else if (word == "长") {
        step(verbal, [](R r) { return contains(r, "ʈʂʰɑŋ"); });
        step(nominal, [](R r) { return contains(r, "ʈʂɑŋ") && !contains(r, "ʂʰ"); });
    } else if (word == "数") {
        // The letters of the two readings are the same here, and the tone letters alone tell them
        // apart.
        step(verbal, [](R r) { return contains(r, "ʂu˨˩˦"); });
        step(nominal, [](R r) { return r.starts_with("ʂu˥˩") && !contains(r, "ʂuɔ") && !contains(r, "tsʰ"); });
    }
    return chosen != nullptr ? *chosen : readings.front();
}

// ---- Numbers ----

std::optional<std::string> ChineseRuleG2p::number_to_words(std::string_view text) {
    const std::string trimmed = trim_blanks(text);
    if (trimmed.empty()) return std::nullopt;
    std::string cleaned;
    for (char32_t c : utf8_to_utf32(trimmed)) {
        // Fullwidth digits become ASCII ones: U+FF13 gives '3'. The checks below then deal with
        // one kind of digit.
        if (c >= 0xFF10 && c <= 0xFF19) c = U'0' + (c - 0xFF10);
        // Separators vanish before parsing, so "1,234" is read as 1234.
        if (c == U',' || c == U'_' || c == U' ') continue;
        append_utf8(cleaned, c);
    }
    bool negative = false;
    std::string_view number = cleaned;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    // Reached by a text of nothing but a sign or separators.
    if (number.empty()) return std::nullopt;
    const size_t dot = number.find('.');
    std::string_view integer = number;
    std::string_view fraction;
    if (dot != std::string_view::npos) {
        // A second dot, as in "1.2.3", means this is no number.
        if (number.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
        integer = number.substr(0, dot);
        fraction = number.substr(dot + 1);
        // ".5" is read as 0.5, 零点五. It also means that integer is never empty when parse_u64 gets
        // it.
        if (integer.empty()) integer = "0";
    }
    if (!all_ascii_digits(integer) || !all_ascii_digits(fraction)) return std::nullopt;

    std::string out = negative ? "负" : "";
    // A whole number with a leading zero is read digit by digit, so "007" gives 零零七. With a
    // fraction it goes by value: "007.5" gives 七点五.
    if (fraction.empty() && integer.size() >= 2 && integer[0] == '0') {
        append_digit_chars(out, integer);
        return out;
    }
    const std::optional<uint64_t> value = parse_u64(integer);
    if (!value) return std::nullopt;
    out += integer_to_words(*value);
    if (!fraction.empty()) {
        out += "点";
        // Digits after the point are read one by one: "-3.05" gives 负三点零五.
        append_digit_chars(out, fraction);
    }
    return out;
}

std::string ChineseRuleG2p::integer_to_words(uint64_t value) {
    if (value == 0) return std::string(kDigitChars[0]);
    if (value >= kDigitByDigitFrom) {
        std::string out;
        append_digit_chars(out, std::to_string(value));
        return out;
    }
    std::array<int, 4> sections{};
    // Splits the value into groups of four digits, lowest first: 10005 gives 5 and 1.
    for (int place = 0; place < 4; ++place) {
        sections[static_cast<size_t>(place)] = static_cast<int>(value % 10000);
        value /= 10000;
    }
    std::string out;
    bool zero_pending = false;
    for (int place = 3; place >= 0; --place) {
        const int section = sections[static_cast<size_t>(place)];
        if (section == 0) {
            // Empty groups leave one 零 at most, and only if a later group follows: 100000005 gives
            // 一亿零五, 20000 just 二万.
            if (!out.empty()) zero_pending = true;
            continue;
        }
        // A group below 1000 has a zero in front of its digits, which is spoken after a higher
        // group: 10500 gives 一万零五百.
        if (!out.empty() && (zero_pending || section < 1000)) out += kDigitChars[0];
        zero_pending = false;
        out += section_under_10000(section);
        out += kSectionUnits[static_cast<size_t>(place)];
    }
    return out;
}

std::string ChineseRuleG2p::section_under_10000(int value) {
    // Zero has no spelling here; integer_to_words skips empty groups before it calls.
    if (value < 1 || value > 9999) throw std::out_of_range("section_under_10000");
    std::string out;
    const int thousands = value / 1000;
    const int rest = value % 1000;
    if (thousands > 0) {
        out += kDigitChars[static_cast<size_t>(thousands)];
        out += "千";
        // Stands for the missing hundreds: 1050 gives 一千零五十. For 1005 it covers the missing tens
        // too, as the check further down needs a hundreds digit, so 零 is not doubled.
        if (rest > 0 && rest < 100) out += kDigitChars[0];
    }
    const int hundreds = rest / 100;
    const int r = rest % 100;
    if (hundreds > 0) {
        out += kDigitChars[static_cast<size_t>(hundreds)];
        out += "百";
        if (r > 0 && r < 10) out += kDigitChars[0];
    }
    const int tens = r / 10;
    const int units = r % 10;
    const bool ends_in_zero = std::string_view(out).ends_with(kDigitChars[0]);
    // Tells whether anything stands before the tens, which decides how a round ten is spelled: 10
    // gives 十, 110 gives 一百一十.
    const bool led = thousands > 0 || hundreds > 0 || ends_in_zero;
    if (tens == 0) {
        if (units > 0) out += kDigitChars[static_cast<size_t>(units)];
    } else if (tens == 1) {
        if (units == 0 ? led : ends_in_zero) out += kDigitChars[1];
        out += "十";
        if (units > 0) out += kDigitChars[static_cast<size_t>(units)];
    } else {
        out += kDigitChars[static_cast<size_t>(tens)];
        out += "十";
        if (units > 0) out += kDigitChars[static_cast<size_t>(units)];
    }
    return out;
}

}  // namespace ostrevane_tts
