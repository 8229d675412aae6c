#include "core/ostrevane-tts/src/lang-specific/japanese-words.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/japanese-kana.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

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
bool is_all_hiragana(std::string_view word) {
    return all_code_points(word, [](char32_t c) { return c >= 0x3040 && c <= 0x309F; });
}
bool is_all_katakana(std::string_view word) {
    return all_code_points(word, [](char32_t c) { return c >= 0x30A0 && c <= 0x30FF; });
}

bool is_noun_tag(std::string_view tag) { return tag == "NOUN" || tag == "PROPN"; }

std::string trimmed_nfc(std::string_view text) {
    std::string trimmed = trim_blanks(text);
    return nfc_keeps_all_utf8(trimmed) ? trimmed : nfc_normalize(trimmed);
}

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_kanji_code_point(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

JapaneseWordReader::JapaneseWordReader(Lexicon lexicon)
    : lexicon_(std::move(lexicon)), prefix_index_(build_prefix_index(lexicon_)) {
    for (const auto& [key, reading] : lexicon_) longest_key_ = std::max(longest_key_, key.size());
}

JapaneseWordReader JapaneseWordReader::from_text(std::string text) {
    std::istringstream in(std::move(text));
    Lexicon lexicon;
    parse_lexicon(in, lexicon);
    return JapaneseWordReader(std::move(lexicon));
}

JapaneseWordReader JapaneseWordReader::from_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("JapaneseOnnxG2p: cannot open dict " + path.string());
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

JapaneseWordReader::TaggedWords JapaneseWordReader::merge_tagged_words(TaggedWords words) {
    return merge_kanji_okurigana(merge_katakana_kanji_nouns(merge_single_kanji_runs(words)));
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
        if (!is_all_kanji(words[i].first) || (words[i].second != "VERB" && words[i].second != "ADJ")) continue;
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

std::string JapaneseWordReader::tagged_words_to_ipa(TaggedWords words) const {
    std::string out;
    for (const auto& [word, tag] : merge_tagged_words(std::move(words))) {
        const std::string ipa = word_to_ipa(word);
        if (ipa.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += ipa;
    }
    return out;
}

const std::string* JapaneseWordReader::trailing_particle(std::string_view word) {
    for (const std::string& particle : japanese_particles())
        if (word.size() > particle.size() && word.ends_with(particle)) return &particle;
    return nullptr;
}

std::string JapaneseWordReader::kana_or_segments(std::string_view word) const {
    return is_all_kana(word) ? kana_to_ipa(word) : segment(word);
}

// A word outside the lexicon that ends in a particle reads as its stem and
// the particle; the stem may end in a particle again. The chain of stems is
// walked without recursion, so a long run of particles costs no stack: each
// stem is a prefix of the word (a particle begins with a kana that composes
// with nothing before it, so the stem is in NFC already), looked up only when
// no longer than the longest key, and holds Japanese script exactly when it
// reaches past the word's first such code point.
std::string JapaneseWordReader::word_to_ipa(std::string_view raw) const {
    const std::string word = trimmed_nfc(raw);
    if (word.empty() || !has_japanese_script(word)) return "";
    size_t script_end = word.size();
    for (size_t i = 0; i < word.size();) {
        uint32_t c = 0;
        size_t length = 1;
        decode_utf8_at(word, i, c, length);
        i += std::max<size_t>(length, 1);
        if (has_japanese_script(std::string_view(word).substr(i - length, length))) {
            script_end = i;
            break;
        }
    }

    std::vector<std::pair<size_t, const std::string*>> levels;  // word length and particle, outermost first
    std::string_view current = word;
    std::string reading;
    while (true) {
        if (current.size() <= longest_key_) {
            if (const auto it = lexicon_.find(std::string(current)); it != lexicon_.end()) {
                reading = it->second;
                break;
            }
        }
        const std::string* particle = trailing_particle(current);
        if (particle == nullptr) {
            reading = kana_or_segments(current);
            break;
        }
        levels.emplace_back(current.size(), particle);
        std::string_view stem = current.substr(0, current.size() - particle->size());
        while (!stem.empty() && is_ascii_blank(stem.back())) stem.remove_suffix(1);
        if (stem.size() < script_end) break;  // the stem reads as nothing
        current = stem;
    }
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (reading.empty()) {
            reading = kana_or_segments(std::string_view(word).substr(0, level->first));
            continue;
        }
        const std::string particle_ipa = word_to_ipa(*level->second);
        reading += particle_ipa.empty() ? kana_to_ipa(*level->second) : particle_ipa;
    }
    return reading;
}

std::string JapaneseWordReader::segment(std::string_view word) const {
    std::string out;
    size_t i = 0;
    while (i < word.size()) {
        uint32_t c = 0;
        size_t length = 1;
        decode_utf8_at(word, i, c, length);
        const std::string_view first = word.substr(i, length);
        bool matched = false;
        if (const auto it = prefix_index_.find(std::string(first)); it != prefix_index_.end()) {
            for (const std::string& key : it->second) {
                if (word.substr(i, key.size()) != key) continue;
                out += lexicon_.at(key);
                i += key.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (is_all_kana(first)) out += kana_to_ipa(first);
        i += std::max<size_t>(length, 1);
    }
    return out;
}

}  // namespace ostrevane_tts
