#include "core/ostrevane-tts/src/lang-specific/japanese-words.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/japanese-kana.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/per-thread.h"

namespace ostrevane_tts {

namespace {

template <class Test>
bool all_code_points(std::string_view word, Test&& test) {
    const std::u32string code_points = utf8_to_utf32(word);
    if (code_points.empty()) return false;
    return std::all_of(code_points.begin(), code_points.end(), test);
}

bool is_single_kanji(std::string_view word) {
    const std::u32string code_points = utf8_to_utf32(word);
    return code_points.size() == 1 && is_kanji_code_point(code_points[0]);
}
bool is_all_kanji(std::string_view word) { return all_code_points(word, is_kanji_code_point); }
bool is_hiragana(char32_t c) { return c >= 0x3040 && c <= 0x309F; }
bool is_katakana(char32_t c) { return c >= 0x30A0 && c <= 0x30FF; }
bool is_all_hiragana(std::string_view word) { return all_code_points(word, is_hiragana); }
bool is_all_katakana(std::string_view word) { return all_code_points(word, is_katakana); }

bool is_noun_tag(std::string_view tag) { return tag == "NOUN" || tag == "PROPN"; }
bool is_inflected_tag(std::string_view tag) { return tag == "VERB" || tag == "ADJ"; }

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed_view(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

using WordKind = JapaneseWordKind;

bool in_kanji_blocks(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

WordKind kind_of(std::string_view word) {
    size_t count = 0;
    bool kanji = true;
    bool hiragana = true;
    bool katakana = true;
    uint32_t c = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(word, i, c, length); i += length) {
        ++count;
        kanji = kanji && in_kanji_blocks(c);
        hiragana = hiragana && is_hiragana(c);
        katakana = katakana && is_katakana(c);
    }
    if (count == 0) return WordKind::other;
    if (kanji) return count == 1 ? WordKind::single_kanji : WordKind::kanji;
    if (hiragana) return WordKind::hiragana;
    return katakana ? WordKind::katakana : WordKind::other;
}

}  // namespace

bool is_kanji_code_point(char32_t c) { return in_kanji_blocks(c); }

namespace {

// What the tagged text and the reader ask of a code point, as bits.
enum CodePointFlag : uint8_t {
    kNfkcKept = 1,   // NFKC keeps it (never a NUL, which nfc_normalize drops)
    kNfcKept = 2,    // NFC keeps it (so does every code point NFKC keeps)
    kScript = 4,     // a kanji of the main block, a hiragana or a katakana
    kKanaText = 8,   // is_kana_text_code_point
    kKanji = 16,     // in_kanji_blocks
    kHiragana = 32,
    kKatakana = 64,
};

// The flags of every code point of the Basic Multilingual Plane, built once
// (cold, so that the reading of a flag inlines where it is read); none holds
// beyond the plane.
class CodePointFlags {
public:
    [[gnu::cold]] CodePointFlags() {
        const KeptFormTable& kept = kept_form_table();
        for (char32_t c = 1; c < kEnd; ++c) {
            uint8_t f = 0;
            if (c < 0x80 || kept.keeps(KeptForm::nfkc, c)) f = kNfkcKept | kNfcKept;
            else if (kept.keeps(KeptForm::nfc, c)) f = kNfcKept;
            if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF)) f |= kScript;
            if (is_kana_text_code_point(c)) f |= kKanaText;
            if (in_kanji_blocks(c)) f |= kKanji;
            if (is_hiragana(c)) f |= kHiragana;
            if (is_katakana(c)) f |= kKatakana;
            table_[c] = f;
        }
    }
    uint8_t operator()(uint32_t c) const { return c < kEnd ? table_[c] : 0; }

private:
    static constexpr char32_t kEnd = 0x10000;
    std::array<uint8_t, kEnd> table_{};
};

const CodePointFlags& code_point_flags() {
    static const CodePointFlags flags;
    return flags;
}

// The forms and the kind of a word from its code points in order.
class CodePointReading {
public:
    // Code point `c` from byte `at` to byte `end` of the word.
    void add(uint32_t c, size_t at, size_t end) {
        const uint8_t f = flags_(c);
        if ((all_ & kKanaText) != 0 && (f & kKanaText) == 0) kana_end_ = at;
        if (script_end_ == 0 && (f & kScript) != 0) script_end_ = end;
        all_ &= f;
        ++count_;
    }
    // Those of the word, `size` bytes long.
    void finish(size_t size, JapaneseWordForms& forms) const {
        forms.nfc_kept = (all_ & kNfcKept) != 0;
        forms.nfkc_kept = (all_ & kNfkcKept) != 0;
        forms.script_end = script_end_;
        forms.kana_ended = (all_ & kKanaText) == 0;
        forms.kana_end = forms.kana_ended ? kana_end_ : size;
    }
    WordKind kind() const {
        if (count_ == 0) return WordKind::other;
        if ((all_ & kKanji) != 0) return count_ == 1 ? WordKind::single_kanji : WordKind::kanji;
        if ((all_ & kHiragana) != 0) return WordKind::hiragana;
        return (all_ & kKatakana) != 0 ? WordKind::katakana : WordKind::other;
    }

private:
    const CodePointFlags& flags_ = code_point_flags();
    uint8_t all_ = 0xFF;
    size_t count_ = 0;
    size_t script_end_ = 0;
    size_t kana_end_ = 0;
};

}  // namespace

void JapaneseWordForms::join(size_t size, const JapaneseWordForms& next) {
    nfc_kept = nfc_kept && next.nfc_kept;
    nfkc_kept = nfkc_kept && next.nfkc_kept;
    if (script_end == 0 && next.script_end != 0) script_end = size + next.script_end;
    if (!kana_ended) kana_end = size + next.kana_end;
    kana_ended = kana_ended || next.kana_ended;
    well_formed = next.well_formed;
    if (size == 0) first = next.first;
}

namespace {

// The forms of the word and what the merge passes ask of it, in one reading.
JapaneseWordForms forms_of(std::string_view word, WordKind& kind) {
    CodePointReading reading;
    bool well_formed = true;
    uint32_t first = 0;
    uint32_t c = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(word, i, c, length); i += length) {
        if (i == 0) first = c;
        reading.add(c, i, i + length);
        // U+FFFD stands for an ill-formed sequence unless it is its own
        // three bytes.
        if (c == 0xFFFD && !(length == 3 && word[i] == '\xEF')) well_formed = false;
    }
    JapaneseWordForms forms;
    reading.finish(word.size(), forms);
    forms.well_formed = well_formed;
    forms.first = first;
    kind = reading.kind();
    return forms;
}

JapaneseWordForms forms_of(std::string_view word) {
    WordKind kind = WordKind::other;
    return forms_of(word, kind);
}

}  // namespace

namespace {

// What the tagged text writes for a code point: U+FFFD for a surrogate or a
// value past U+10FFFF.
char32_t as_written(char32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c; }

}  // namespace

// Every code point is written whole, so the word is well-formed.
void JapaneseTaggedText::append_word(std::u32string_view code_points, std::string_view tag) {
    const size_t start = text.size();
    text.resize(start + 4 * code_points.size());
    char* const base = text.data() + start;
    char* p = base;
    Word& word = words.emplace_back();
    CodePointReading reading;
    for (char32_t c : code_points) {
        const auto at = static_cast<size_t>(p - base);
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else {
            c = as_written(c);
            if (c < 0x800) {
                *p++ = static_cast<char>(0xC0 | (c >> 6));
            } else if (c < 0x10000) {
                *p++ = static_cast<char>(0xE0 | (c >> 12));
                *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            } else {
                *p++ = static_cast<char>(0xF0 | (c >> 18));
                *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        reading.add(c, at, static_cast<size_t>(p - base));
    }
    const auto size = static_cast<size_t>(p - base);
    text.resize(start + size);
    reading.finish(size, word.forms);
    if (!code_points.empty()) word.forms.first = as_written(code_points.front());
    word.end = text.size();
    word.tag = tag;
    word.read = true;
    word.kind = reading.kind();
}

JapaneseWordReader::KeyIndex::KeyIndex(const Lexicon& lexicon) {
    struct Entry {
        char32_t first;
        std::string_view key;
        std::string_view reading;
    };
    std::vector<Entry> entries;
    entries.reserve(lexicon.size());
    for (const auto& [key, reading] : lexicon) {
        // A key that does not begin with a well-formed code point never
        // stands in a word, which always does.
        uint32_t c = 0;
        size_t length = 0;
        if (!decode_utf8_at(key, 0, c, length)) continue;
        std::string first;
        append_utf8(first, c);
        if (key.compare(0, length, first) == 0) entries.push_back(Entry{c, key, reading});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.key.size() != b.key.size()) return a.key.size() > b.key.size();
        return a.key < b.key;
    });
    keys_.reserve(entries.size());
    for (const Entry& entry : entries) {
        if (groups_.empty() || groups_.back().first != entry.first)
            groups_.push_back(Group{entry.first, keys_.size(), keys_.size()});
        keys_.push_back(Key{bytes_.size(), entry.key.size(), entry.reading.size()});
        bytes_ += entry.key;
        bytes_ += entry.reading;
        groups_.back().end = keys_.size();
    }
    // Most lexicons begin their keys within a span of code points small
    // enough for a table by code point, which one load reads.
    if (!groups_.empty() && groups_.back().first - groups_.front().first < kMostTableEntries) {
        table_first_ = groups_.front().first;
        table_.assign(groups_.back().first - table_first_ + 1, 0);
        for (size_t g = 0; g < groups_.size(); ++g) table_[groups_[g].first - table_first_] = static_cast<uint32_t>(g + 1);
    }
}

const JapaneseWordReader::KeyIndex::Group* JapaneseWordReader::KeyIndex::group_of(char32_t first) const {
    if (!table_.empty()) {
        if (first < table_first_ || first - table_first_ >= table_.size()) return nullptr;
        const uint32_t g = table_[first - table_first_];
        return g == 0 ? nullptr : &groups_[g - 1];
    }
    const auto it = std::lower_bound(groups_.begin(), groups_.end(), first,
                                     [](const Group& g, char32_t c) { return g.first < c; });
    return it != groups_.end() && it->first == first ? &*it : nullptr;
}

const JapaneseWordReader::KeyIndex::Key* JapaneseWordReader::KeyIndex::find_in(size_t begin, size_t end,
                                                                               std::string_view text) const {
    const auto it = std::lower_bound(keys_.begin() + static_cast<std::ptrdiff_t>(begin),
                                     keys_.begin() + static_cast<std::ptrdiff_t>(end), text,
                                     [&](const Key& k, std::string_view t) { return key(k) < t; });
    return it != keys_.begin() + static_cast<std::ptrdiff_t>(end) && key(*it) == text ? &*it : nullptr;
}

// The end of the run of keys from `begin` (within the group's `end`) that
// are longer than `size`, the group being longest first.
size_t JapaneseWordReader::KeyIndex::after_longer(size_t begin, size_t end, size_t size) const {
    const auto it = std::partition_point(keys_.begin() + static_cast<std::ptrdiff_t>(begin),
                                         keys_.begin() + static_cast<std::ptrdiff_t>(end),
                                         [&](const Key& k) { return k.key_size > size; });
    return static_cast<size_t>(it - keys_.begin());
}

// A group of a few keys is read longest first, one key after another; a
// larger one is searched by length and bytes. Keys are distinct, so either
// way at most one key of a length matches.
bool JapaneseWordReader::KeyIndex::find(std::string_view text, char32_t first, std::string_view& found) const {
    const Group* group = group_of(first);
    if (group == nullptr) return false;
    if (group->end - group->begin <= kScannedKeys) {
        for (size_t k = group->begin; k < group->end && keys_[k].key_size >= text.size(); ++k)
            if (keys_[k].key_size == text.size() && key(keys_[k]) == text) {
                found = reading(keys_[k]);
                return true;
            }
        return false;
    }
    const size_t begin = after_longer(group->begin, group->end, text.size());
    const Key* k = find_in(begin, after_longer(begin, group->end, text.size() - 1), text);
    if (k == nullptr) return false;
    found = reading(*k);
    return true;
}

bool JapaneseWordReader::KeyIndex::longest_prefix(std::string_view text, char32_t first, std::string_view& found,
                                                  size_t& length) const {
    const Group* group = group_of(first);
    if (group == nullptr) return false;
    if (group->end - group->begin <= kScannedKeys) {
        for (size_t k = group->begin; k < group->end; ++k) {
            const size_t size = keys_[k].key_size;
            if (size <= text.size() && key(keys_[k]) == text.substr(0, size)) {
                found = reading(keys_[k]);
                length = size;
                return true;
            }
        }
        return false;
    }
    for (size_t begin = after_longer(group->begin, group->end, text.size()); begin < group->end;) {
        const size_t size = keys_[begin].key_size;
        const size_t stop = size == 0 ? group->end : after_longer(begin, group->end, size - 1);
        if (const Key* k = find_in(begin, stop, text.substr(0, size))) {
            found = reading(*k);
            length = size;
            return true;
        }
        begin = stop;
    }
    return false;
}

JapaneseWordReader::JapaneseWordReader(Lexicon lexicon)
    : lexicon_(std::move(lexicon)), prefix_index_(build_prefix_index(lexicon_)), keys_(lexicon_) {
    for (const auto& [key, reading] : lexicon_) longest_key_ = std::max(longest_key_, key.size());
    // A particle reads as the word it is, else as kana; a particle's own
    // reading may take a shorter particle's, so the shortest come first.
    const std::vector<std::string>& particles = japanese_particles();
    particle_readings_.resize(particles.size());
    for (size_t k = particles.size(); k-- > 0;) {
        std::string reading = word_to_ipa(particles[k]);
        particle_readings_[k] = reading.empty() ? kana_to_ipa(particles[k]) : std::move(reading);
    }
}

JapaneseWordReader JapaneseWordReader::from_text(std::string text) {
    std::istringstream in(std::move(text));
    Lexicon lexicon;
    parse_lexicon(in, lexicon);
    return JapaneseWordReader(std::move(lexicon));
}

JapaneseWordReader JapaneseWordReader::from_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("JapaneseOnnxG2p: cannot open dict " + ostrevane::path_to_utf8(path));
    Lexicon lexicon;
    parse_lexicon(in, lexicon);
    return JapaneseWordReader(std::move(lexicon));
}

void JapaneseWordReader::parse_lexicon(std::istream& in, Lexicon& lexicon) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = trim_blanks(std::string_view(line).substr(0, tab));
        if (key.empty() || lexicon.contains(key)) continue;
        std::istringstream field(trim_blanks(std::string_view(line).substr(tab + 1)));
        std::string reading;
        if (!(field >> reading)) continue;
        lexicon.emplace(std::move(key), std::move(reading));
    }
}

JapaneseWordReader::PrefixIndex JapaneseWordReader::build_prefix_index(const Lexicon& lexicon) {
    PrefixIndex index;
    for (const auto& [key, reading] : lexicon) {
        if (key.empty()) continue;
        uint32_t c = 0;
        size_t length = 1;
        decode_utf8_at(key, 0, c, length);
        index[key.substr(0, length)].push_back(key);
    }
    for (auto& [first, keys] : index)
        std::stable_sort(keys.begin(), keys.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return index;
}

namespace {

// The three passes of merge_single_kanji_runs, merge_katakana_kanji_nouns
// and merge_kanji_okurigana in place over any list of words, each word read
// once (a run of single kanji is all kanji, a katakana noun with its kanji
// none of the kinds); `kind(i)` is where the kind of words[i] is kept (as
// kind_of gives it), moved along with the words, and `join(a, b)` appends
// word b to word a.
template <class Word, class TagOf, class KindAt, class Join>
void merge_in_place(std::vector<Word>& words, TagOf&& tag_of, KindAt&& kind, Join&& join) {
    size_t n = 0;
    bool in_run = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const bool single = kind(i) == WordKind::single_kanji;
        if (single && in_run) {
            join(words[n - 1], words[i]);
            kind(n - 1) = WordKind::kanji;
        } else {
            const WordKind k = kind(i);
            if (n != i) words[n] = std::move(words[i]);
            kind(n++) = k;
        }
        in_run = single;
    }

    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        const WordKind k = kind(i);
        if (m != i) words[m] = std::move(words[i]);
        kind(m) = k;
        if (i + 1 < n && k == WordKind::katakana && is_noun_tag(tag_of(words[m])) &&
            kind(i + 1) == WordKind::single_kanji && is_noun_tag(tag_of(words[i + 1]))) {
            join(words[m], words[++i]);
            kind(m) = WordKind::other;
        }
        ++m;
    }

    n = 0;
    for (size_t i = 0; i < m; ++i) {
        const WordKind k = kind(i);
        if (n != i) words[n] = std::move(words[i]);
        const bool kanji = k == WordKind::single_kanji || k == WordKind::kanji;
        if (kanji && is_inflected_tag(tag_of(words[n])))
            while (i + 1 < m && kind(i + 1) == WordKind::hiragana) join(words[n], words[++i]);
        ++n;
    }
    words.resize(n);
}

}  // namespace

JapaneseWordReader::TaggedWords JapaneseWordReader::merge_tagged_words(TaggedWords words) {
    using Pair = std::pair<std::string, std::string>;
    std::vector<WordKind> kinds;
    kinds.reserve(words.size());
    for (const Pair& word : words) kinds.push_back(kind_of(word.first));
    merge_in_place(
        words, [](const Pair& word) -> std::string_view { return word.second; },
        [&](size_t i) -> WordKind& { return kinds[i]; }, [](Pair& word, const Pair& next) { word.first += next.first; });
    return words;
}

JapaneseWordReader::TaggedWords JapaneseWordReader::merge_single_kanji_runs(const TaggedWords& words) {
    TaggedWords out;
    bool in_run = false;
    for (const auto& pair : words) {
        const bool single = is_single_kanji(pair.first);
        if (single && in_run) {
            out.back().first += pair.first;
        } else {
            out.push_back(pair);
        }
        in_run = single;
    }
    return out;
}

JapaneseWordReader::TaggedWords JapaneseWordReader::merge_katakana_kanji_nouns(const TaggedWords& words) {
    TaggedWords out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i + 1 < words.size() && is_all_katakana(words[i].first) && is_noun_tag(words[i].second) &&
            is_single_kanji(words[i + 1].first) && is_noun_tag(words[i + 1].second)) {
            out.emplace_back(words[i].first + words[i + 1].first, words[i].second);
            ++i;
        } else {
            out.push_back(words[i]);
        }
    }
    return out;
}

JapaneseWordReader::TaggedWords JapaneseWordReader::merge_kanji_okurigana(const TaggedWords& words) {
    TaggedWords out;
    for (size_t i = 0; i < words.size(); ++i) {
        out.push_back(words[i]);
        if (!is_all_kanji(words[i].first) || !is_inflected_tag(words[i].second)) continue;
        while (i + 1 < words.size() && is_all_hiragana(words[i + 1].first)) out.back().first += words[++i].first;
    }
    return out;
}

const std::vector<std::string>& JapaneseWordReader::japanese_particles() {
    static const std::vector<std::string> particles = [] {
        std::vector<std::string> list = {"について", "によって", "に対して", "では", "には", "から",
                                         "まで",     "へは",     "は",       "を",   "に",   "で",
                                         "と",       "が",       "も",       "か",   "や",   "へ"};
        std::stable_sort(list.begin(), list.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return list;
    }();
    return particles;
}

template <class WordAt, class FormsAt>
std::string JapaneseWordReader::merged_words_to_ipa(size_t count, size_t bytes, WordAt&& word_at,
                                                    FormsAt&& forms_at) const {
    std::string out;
    out.reserve(bytes);
    Scratch scratch;
    for (size_t i = 0; i < count; ++i) {
        const size_t before = out.size();
        if (before != 0) out.push_back(' ');
        const size_t start = out.size();
        append_word_ipa(out, word_at(i), scratch, forms_at(i));
        if (out.size() == start) out.resize(before);
    }
    return out;
}

std::string JapaneseWordReader::tagged_words_to_ipa(TaggedWords words) const {
    words = merge_tagged_words(std::move(words));
    // About as long as the words and their spaces.
    size_t bytes = 0;
    for (const auto& word : words) bytes += word.first.size() + 1;
    return merged_words_to_ipa(words.size(), bytes, [&](size_t i) -> std::string_view { return words[i].first; },
                               [](size_t) -> const WordForms* { return nullptr; });
}

std::string JapaneseWordReader::tagged_text_to_ipa(const JapaneseTaggedText& tagged) const {
    using Words = std::vector<JapaneseTaggedText::Word>;
    static ostrevane::PerThread<Words> per_thread;
    Words& words = per_thread.get();
    // A very long text leaves no list of its size behind.
    struct Release {
        Words& words;
        ~Release() {
            if (words.capacity() > (size_t{1} << 14)) words = Words();
        }
    } release{words};
    words.assign(tagged.words.begin(), tagged.words.end());
    return read_words_in_place(tagged.text, words);
}

std::string JapaneseWordReader::merged_text_to_ipa(JapaneseTaggedText& tagged) const {
    return read_words_in_place(tagged.text, tagged.words);
}

// Joined words are neighbours, so a word begins where the one before it
// ends, and a join only moves an end and joins the forms.
std::string JapaneseWordReader::read_words_in_place(std::string_view text,
                                                    std::vector<JapaneseTaggedText::Word>& words) const {
    using Word = JapaneseTaggedText::Word;
    const auto begin_of = [&](size_t i) { return i == 0 ? size_t{0} : words[i - 1].end; };
    for (size_t i = 0; i < words.size(); ++i) {
        Word& word = words[i];
        if (!word.read) {
            const size_t begin = begin_of(i);
            word.forms = forms_of(text.substr(begin, word.end - begin), word.kind);
            word.read = true;
        }
    }
    // `read` now says whether the forms are known of the word as merged.
    merge_in_place(
        words, [](const Word& word) { return word.tag; }, [&](size_t i) -> WordKind& { return words[i].kind; },
        [&](Word& word, const Word& next) {
            word.read = word.read && next.read && word.forms.well_formed;
            if (word.read) word.forms.join(word.end - begin_of(static_cast<size_t>(&word - words.data())), next.forms);
            word.end = next.end;
        });
    return merged_words_to_ipa(
        words.size(), text.size() + words.size(),
        [&](size_t i) {
            const size_t begin = begin_of(i);
            return text.substr(begin, words[i].end - begin);
        },
        [&](size_t i) { return words[i].read ? &words[i].forms : nullptr; });
}

std::optional<size_t> JapaneseWordReader::trailing_particle(std::string_view word) {
    // Every particle ends in a hiragana, whose three bytes are E3 81 xx or
    // E3 82 xx; the particles that end in the word's last hiragana are
    // listed by it, in their order.
    if (word.size() < 3 || word[word.size() - 3] != '\xE3') return std::nullopt;
    const auto slot_of = [](std::string_view text) -> std::optional<size_t> {
        const auto second = static_cast<unsigned char>(text[text.size() - 2]);
        const auto third = static_cast<unsigned char>(text.back());
        if ((second != 0x81 && second != 0x82) || (third & 0xC0) != 0x80) return std::nullopt;
        return static_cast<size_t>((second - 0x81) << 6 | (third & 0x3F));
    };
    using Slots = std::array<std::vector<std::pair<std::string_view, size_t>>, 128>;
    static const Slots slots = [&] {
        Slots table;
        const std::vector<std::string>& particles = japanese_particles();
        for (size_t k = 0; k < particles.size(); ++k)
            if (const std::optional<size_t> slot = slot_of(particles[k])) table[*slot].emplace_back(particles[k], k);
        return table;
    }();
    const std::optional<size_t> slot = slot_of(word);
    if (!slot) return std::nullopt;
    for (const auto& [particle, k] : slots[*slot])
        if (word.size() > particle.size() && word.ends_with(particle)) return k;
    return std::nullopt;
}

void JapaneseWordReader::append_kana_or_segments(std::string& out, std::string_view word, bool kept,
                                                 bool all_kana) const {
    if (kept) {
        if (all_kana) append_kept_kana_ipa(out, word);
        else append_segments(out, word, true);
    } else if (is_all_kana(word)) {
        append_kana_ipa(out, word);
    } else {
        append_segments(out, word, false);
    }
}

std::string JapaneseWordReader::word_to_ipa(std::string_view word) const {
    std::string out;
    Scratch scratch;
    append_word_ipa(out, word, scratch);
    return out;
}

// A word outside the lexicon that ends in a particle reads as its stem and
// the particle; the stem may end in a particle again. The chain of stems is
// walked without recursion, so a long run of particles costs no stack: each
// stem is a prefix of the word (a particle begins with a kana that composes
// with nothing before it, so the stem is in NFC already), looked up only when
// no longer than the longest key, and holds Japanese script exactly when it
// reaches past the word's first such code point.
void JapaneseWordReader::append_word_ipa(std::string& out, std::string_view raw, Scratch& scratch,
                                         const WordForms* known) const {
    std::string_view word = trimmed_view(raw);
    if (word.empty()) return;
    // A word that NFKC keeps as it is holds Japanese script where one of its
    // code points is in the blocks; others go through the forms.
    const WordForms forms = known != nullptr && word.size() == raw.size() ? *known : forms_of(word);
    size_t script_end = forms.script_end;
    std::string normalized;
    if (!forms.nfc_kept || !forms.nfkc_kept) {
        if (!forms.nfc_kept) {
            normalized = nfc_normalize(word);
            word = normalized;
        }
        if (word.empty() || !has_japanese_script(word)) return;
        script_end = word.size();
        for (size_t i = 0; i < word.size();) {
            uint32_t c = 0;
            size_t length = 1;
            decode_utf8_at(word, i, c, length);
            i += std::max<size_t>(length, 1);
            if (has_japanese_script(word.substr(i - length, length))) {
                script_end = i;
                break;
            }
        }
    } else if (script_end == 0) {
        return;
    }
    // Every stem of a kept word, a prefix without blanks at its end, is kept,
    // and all kana when it ends before the first code point that is not.
    const bool kept = forms.nfc_kept && forms.nfkc_kept;
    const auto all_kana = [&](std::string_view stem) { return kept && stem.size() <= forms.kana_end; };
    // Only a word whose first code point begins some key can be one.
    uint32_t first = forms.first;
    if (!normalized.empty()) {
        size_t first_length = 0;
        decode_utf8_at(word, 0, first, first_length);
    }
    const bool may_be_key = keys_.has_first(first);

    std::vector<std::pair<size_t, size_t>>& levels = scratch.levels;  // outermost first
    levels.clear();
    const size_t mark = out.size();
    std::string_view current = word;
    while (true) {
        if (may_be_key && current.size() <= longest_key_) {
            if (std::string_view reading; keys_.find(current, first, reading)) {
                out += reading;
                break;
            }
        }
        const std::optional<size_t> particle = trailing_particle(current);
        if (!particle) {
            append_kana_or_segments(out, current, kept, all_kana(current));
            break;
        }
        levels.emplace_back(current.size(), *particle);
        std::string_view stem = current.substr(0, current.size() - japanese_particles()[*particle].size());
        while (!stem.empty() && is_ascii_blank(stem.back())) stem.remove_suffix(1);
        if (stem.size() < script_end) break;  // the stem reads as nothing
        current = stem;
    }
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (out.size() == mark) {
            const std::string_view stem = word.substr(0, level->first);
            append_kana_or_segments(out, stem, kept, all_kana(stem));
        }
        else
            out += particle_readings_[level->second];
    }
}

void JapaneseWordReader::append_segments(std::string& out, std::string_view word, bool kept) const {
    size_t i = 0;
    while (i < word.size()) {
        uint32_t c = 0;
        size_t length = 1;
        decode_utf8_at(word, i, c, length);
        std::string_view reading;
        size_t key_length = 0;
        if (keys_.longest_prefix(word.substr(i), c, reading, key_length)) {
            out += reading;
            i += key_length;
            continue;
        }
        // A kana alone reads as itself (a space alone is trimmed to nothing).
        const std::string_view first = word.substr(i, length);
        if (kept || nfkc_keeps(c)) {
            if (c != 0x20 && is_kana_text_code_point(c)) append_kept_kana_ipa(out, first);
        } else if (is_all_kana(first)) {
            append_kana_ipa(out, first);
        }
        i += std::max<size_t>(length, 1);
    }
}

}  // namespace ostrevane_tts
