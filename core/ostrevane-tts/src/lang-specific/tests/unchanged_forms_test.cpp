#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <optional>
#include <random>

#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/tests/utf8proc_mapped.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {
namespace {

// utf8proc_map itself, apart from the forms' own short road.
std::u32string mapped(const std::u32string& text, int options) {
    const std::string utf8 = code_points_to_utf8(text);
    const std::optional<std::string> result = utf8proc_mapped(utf8, options);
    EXPECT_TRUE(result) << utf8;
    return result ? utf8_to_utf32(*result) : U"";
}

std::u32string full_form(const std::u32string& text, bool compose) {
    return mapped(text, UTF8PROC_STABLE | (compose ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE));
}

std::u32string compatibility_form(const std::u32string& text) {
    return mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
}

// The chunk cutter counts at most one token for each code point NFC keeps,
// and exactly one for a kept ideograph: the tokenizer's whole normalisation,
// with case and accents folded, leaves at most one code point of it.
TEST(UnchangedForms, KeptCodePointsNormalizeToAtMostOne) {
    const WordPieceSettings settings;
    for (char32_t c = 1; c < KeptFormTable::kEnd; ++c) {
        if (!nfc_keeps(c)) continue;
        const std::u32string normalized =
            strip_accent_marks(lower_case_code_points(nfc_code_points(clean_text(std::u32string(1, c)))));
        if (wordpiece_break(c, settings) == WordPieceBreak::ideograph) {
            EXPECT_EQ(normalized.size(), 1u) << std::hex << static_cast<uint32_t>(c);
        } else {
            EXPECT_LE(normalized.size(), 1u) << std::hex << static_cast<uint32_t>(c);
        }
    }
}

// Texts of kept code points (some with marks of their own that sort around
// the vowel marks), vowel marks and the marks that do compose or sort (madda
// and hamza above, the superscript alef, a Latin acute, the kana sound mark):
// the quick forms agree with the full ones.
TEST(UnchangedForms, QuickFormsAgreeWithTheFullOnes) {
    const std::u32string pool = U"aZ~é\u00ff\u0627\u0648\u064a\u0622\u0640\u064b\u064e\u0650\u0651\u0652\u0653"
                                U"\u0654\u0670\u0301\u304b\u3099\u30a6\u4e00\u3001\uff21\u201c\u2014\u302a\u302b"
                                U"\u01d6\u1e69\u2260\u05d0\u05b0\u06cc\u0439\uff76\uff9e\uac00";
    std::mt19937 rng(1602);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(1, 12);
    for (int i = 0; i < 5000; ++i) {
        std::u32string text;
        for (int k = length(rng); k > 0; --k) text.push_back(pool[pick(rng)]);
        std::u32string quick = text;
        if (nfc_by_ordering_harakat(quick)) {
            EXPECT_EQ(quick, full_form(text, true)) << code_points_to_utf8(text);
        }
        EXPECT_EQ(nfc_code_points(text), full_form(text, true)) << code_points_to_utf8(text);
        if (nfd_keeps_all(text)) {
            EXPECT_EQ(text, full_form(text, false));
        }
        EXPECT_EQ(nfc_keeps_all(text), nfc_keeps_all_utf8(code_points_to_utf8(text)));
        if (nfkc_keeps_all_utf8(code_points_to_utf8(text))) {
            EXPECT_EQ(compatibility_form(text), text);
        }
    }
    EXPECT_FALSE(nfc_keeps_all_utf8(std::string("a\0b", 3)));
    EXPECT_FALSE(nfc_keeps_all_utf8("a\xC3"));
}

}  // namespace
}  // namespace ostrevane_tts
