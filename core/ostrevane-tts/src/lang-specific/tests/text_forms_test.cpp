/*
 * Checks nfc_form, nfd_form and nfkc_form against utf8proc_mapped, which serves as the reference.
 * A table pairs each function with the utf8proc options for the same form, and both tests loop
 * over it. One feeds short random texts, some of them malformed, and the other very long runs of
 * combining marks.
 */
#include <gtest/gtest.h>

#include <utf8proc.h>

#include <optional>
#include <random>
#include <string>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/tests/utf8proc_mapped.h"

namespace ostrevane_tts {
namespace {

void append(std::string& text, char32_t c) {
    utf8proc_uint8_t bytes[4];
    // utf8proc_encode_char returns the number of bytes written, at most 4, and adds no terminator,
    // so that count bounds the append.
    text.append(reinterpret_cast<const char*>(bytes),
                static_cast<size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes)));
}

struct Form {
    const char* name;
    std::optional<std::string> (*form)(std::string_view);
    int options;
};
const Form kForms[] = {{"nfc", nfc_form, UTF8PROC_STABLE | UTF8PROC_COMPOSE},
                       {"nfd", nfd_form, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE},
                       {"nfkc", nfkc_form, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT}};

TEST(TextForms, AsUtf8procMapsThem) {
    // starters, marks of several combining classes, Hangul jamo and
    // syllables, compatibility forms, composition exclusions, singletons
    const char32_t pool[] = {'a',    'e',    'A',    ' ',    '1',    0x301,  0x323,  0x308,  0x327,  0x334,
                             0x345,  0x5B0,  0x5BC,  0x93C,  0x94D,  0x915,  0x1100, 0x1161, 0x11A8, 0xAC00,
                             0x3099, 0x304B, 0xFF76, 0xFF9E, 0x212B, 0x1E0A, 0xFB01, 0x2000, 0xE9,   0x1F80,
                             0x3B1,  0x313,  0x342,  0xFB2C, 0x1D15E, 0xF73, 0xF71,  0xF72,  0x344,  0x958};
    std::mt19937 rng(9105);
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
    for (int trial = 0; trial < 3000; ++trial) {
        std::string text;
        // The length is drawn once, from 0 to 23 code points, so empty texts are compared too.
        for (int k = static_cast<int>(rng() % 24); k > 0; --k) append(text, pool[pick(rng)]);
        if (trial % 40 == 0) text += "\xFF";          // malformed: refused
        if (trial % 55 == 0) text += "\xED\xA0\x80";  // a surrogate: refused
        for (const Form& f : kForms) ASSERT_EQ(f.form(text), utf8proc_mapped(text, f.options)) << f.name << " " << text;
    }
}

TEST(TextForms, LongRunsOfMarksInLinearTime) {
    // marks of classes 230 and 220 in turn: every pair out of order
    std::string run = "a";
    for (int i = 0; i < 3000; ++i) run += "\xCC\x81\xCC\xA3";
    for (const Form& f : kForms) EXPECT_EQ(f.form(run), utf8proc_mapped(run, f.options)) << f.name;
    std::string longer = "a";
    // Canonical order moves each U+0323 (220) ahead of all the U+0301 (230) before it: about 20
    // billion swaps if done pair by pair.
    for (int i = 0; i < 200000; ++i) longer += "\xCC\x81\xCC\xA3";
    const std::optional<std::string> decomposed = nfd_form(longer);
    ASSERT_TRUE(decomposed.has_value());
    // Five bytes are the "a" and two marks of two bytes each, both now of class 220; the text must
    // end in class 230.
    EXPECT_EQ(decomposed->substr(0, 5), "a\xCC\xA3\xCC\xA3");
    EXPECT_EQ(decomposed->substr(decomposed->size() - 2), "\xCC\x81");
}

}  // namespace
}  // namespace ostrevane_tts
