#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"

#include <gtest/gtest.h>

#include <random>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {
namespace {

std::u32string full_form(const std::u32string& text, bool compose) {
    const std::string utf8 = code_points_to_utf8(text);
    return utf8_to_utf32(*(compose ? nfc_form(utf8) : nfd_form(utf8)));
}

std::u32string compatibility_form(const std::u32string& text) {
    return utf8_to_utf32(*nfkc_form(code_points_to_utf8(text)));
}

TEST(UnchangedForms, EveryKeptCodePointIsItsOwnForm) {
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::u32string one(1, c);
        if (nfc_keeps(c)) {
            EXPECT_EQ(full_form(one, true), one) << std::hex << static_cast<uint32_t>(c);
        }
        if (nfd_keeps(c)) {
            EXPECT_EQ(full_form(one, false), one) << std::hex << static_cast<uint32_t>(c);
        }
        if (nfkc_keeps(c)) {
            EXPECT_EQ(compatibility_form(one), one) << std::hex << static_cast<uint32_t>(c);
        }
    }
}

// Texts of kept code points, vowel marks and the marks that do compose or
// sort (madda and hamza above, the superscript alef, a Latin acute, the kana
// sound mark): the quick forms agree with the full ones.
TEST(UnchangedForms, QuickFormsAgreeWithTheFullOnes) {
    const std::u32string pool = U"aZ~é\u00ff\u0627\u0648\u064a\u0622\u0640\u064b\u064e\u0650\u0651\u0652\u0653"
                                U"\u0654\u0670\u0301\u304b\u3099\u30a6\u4e00\u3001\uff21\u201c\u2014\u302a\u302b";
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
