#include "core/ostrevane-tts/src/ostrevane-g2p/kept-forms.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <initializer_list>
#include <optional>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/tests/utf8proc_mapped.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {
namespace {

std::string text_of(std::initializer_list<uint32_t> code_points) {
    std::string text;
    for (const uint32_t c : code_points) append_utf8(text, c);
    return text;
}

struct Form {
    int options;
    bool (*keeps)(char32_t);
};
const Form kForms[] = {{UTF8PROC_STABLE | UTF8PROC_COMPOSE, nfc_keeps},
                       {UTF8PROC_STABLE | UTF8PROC_DECOMPOSE, nfd_keeps},
                       {UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT, nfkc_keeps}};

// The forms skip utf8proc for a text of kept code points; whatever stands
// beside a code point, the result must be utf8proc's, and a text of code
// points a form keeps must be its own form. What NFD keeps is never a
// non-spacing mark besides, and what NFD or NFKC keeps NFC keeps too (the
// tokenizer and the Japanese reader test for those alone).
TEST(KeptForms, FormsAreUtf8procsNextToAnyNeighbour) {
    // Every code point meets, on either side: marks of several classes and
    // starters that compose with what stands before them (the half-width
    // sound mark only under NFKC), letters that others compose onto, and
    // composed letters whose marks sort around others. Each pair that
    // composes has one side here.
    const std::vector<uint32_t> neighbours = {
        'a',    0x0000, 0x0301, 0x0323, 0x0338, 0x0345, 0x05B0, 0x064E, 0x0654, 0x0627, 0x0418, 0x0B47, 0x0B3E,
        0x0BBE, 0x0CD5, 0x1100, 0x1161, 0x11A8, 0xAC00, 0x3099, 0x304B, 0xFF9E, 0x00E9, 0x1E69, 0xFA0E};
    for (uint32_t c = 0; c < KeptFormTable::kEnd; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string one = text_of({c});
        ASSERT_TRUE(nfc_keeps(c) || (!nfd_keeps(c) && !nfkc_keeps(c))) << std::hex << c;
        for (const Form& form : kForms) {
            const bool kept = form.keeps(c);
            ASSERT_EQ(unicode_form(one, form.options), utf8proc_mapped(one, form.options)) << std::hex << c;
            if (kept) {
                ASSERT_EQ(utf8proc_mapped(one, form.options), one) << std::hex << c;
                ASSERT_FALSE(form.keeps == nfd_keeps && utf8proc_category(static_cast<utf8proc_int32_t>(c)) ==
                                                            UTF8PROC_CATEGORY_MN)
                    << std::hex << c;
            }
            std::vector<std::pair<std::string, bool>> texts = {{text_of({c, c}), kept}};
            for (const uint32_t n : neighbours) {
                texts.emplace_back(text_of({c, n}), kept && form.keeps(n));
                texts.emplace_back(text_of({n, c}), kept && form.keeps(n));
            }
            for (const auto& [text, all_kept] : texts) {
                const std::optional<std::string> mapped = utf8proc_mapped(text, form.options);
                ASSERT_EQ(unicode_form(text, form.options), mapped) << std::hex << c << " " << text;
                if (all_kept) {
                    ASSERT_EQ(mapped, text) << std::hex << c;
                }
            }
        }
    }
    std::mt19937 random(41);
    const std::string words[] = {"\u0440\u0443\u0441", "\u02C8\u026A\u02B2", "e\u0301", "e\u0323\u0302",
                                 "\u0439\u0457", "ı\u011F", "x", "\u1161", "\u0B47", "\u0BBE", "\u00C5\u212B",
                                 "\u0627\u0651\u064E", "\u304B\u3099", "\uFF76\uFF9E", "<\u0338", "\u0000"};
    for (int k = 0; k < 20000; ++k) {
        std::string text;
        const int pieces = 1 + static_cast<int>(random() % 6);
        for (int p = 0; p < pieces; ++p) {
            if (random() % 2 == 0) {
                text += words[random() % std::size(words)];
            } else {
                append_utf8(text, static_cast<uint32_t>(random() % KeptFormTable::kEnd));
            }
        }
        if (!is_well_formed_utf8(text)) continue;
        for (const Form& form : kForms)
            ASSERT_EQ(unicode_form(text, form.options), utf8proc_mapped(text, form.options)) << text;
    }
}

TEST(KeptForms, IllFormedTextAndItsStandInAreNeverKept) {
    for (const char* text : {"a\xC3", "\xEF\xBF\xBD", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\x80"}) {
        EXPECT_FALSE(utf8_form_keeps_all(text, KeptForm::nfc)) << text;
        EXPECT_EQ(unicode_form(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE),
                  utf8proc_mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    }
}

}  // namespace
}  // namespace ostrevane_tts
