// The Italian and Portuguese word scanners classify letters above U+007F
// without the process locale: converting on several threads at once leaves
// the host's LC_CTYPE as it was, and the results do not depend on it.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/italian-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/portuguese-rule-g2p.h"

namespace ostrevane_tts {
namespace {

const std::string kItalian = "Perché la città è così «bella»? L’Ωμέγα, Жук e ٣٤ 12-14";
const std::string kPortuguese = "Não há ação sem coração: pão, mãe, avô… «Ωμέγα» Жук ٣٤ 16";

struct Converters {
    ItalianRuleG2p italian{std::string(), RuleG2pFlags{true, true, true}};
    PortugueseRuleG2p brazilian{std::string(), false, PortugueseG2pFlags{}};
    PortugueseRuleG2p european{std::string(), true, PortugueseG2pFlags{}};

    std::vector<std::string> run(std::vector<G2pWordTrace>* trace = nullptr) {
        return {italian.text_to_ipa(kItalian, trace), brazilian.text_to_ipa(kPortuguese, trace),
                european.text_to_ipa(kPortuguese, nullptr)};
    }
};

TEST(RomanceLocale, ThreadsLeaveTheHostLocaleAlone) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);

    Converters converters;
    constexpr int kThreads = 8;
    std::vector<std::vector<std::string>> results(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) results[t] = converters.run();
            });
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    for (const auto& result : results) EXPECT_EQ(result, results[0]);

    // Letters and digits of other scripts are words; signs are copied.
    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(converters.run(&trace), results[0]);
    std::vector<std::string> words;
    for (const G2pWordTrace& record : trace) words.push_back(record.word);
    const std::vector<std::string> expected = {
        "Perché", "la", "città", "è", "così", "bella", "L’Ωμέγα", "Жук", "e", "٣٤", "dodici", "-", "quattordici",
        "Não", "há", "ação", "sem", "coração", "pão", "mãe", "avô", "Ωμέγα", "Жук", "٣٤", "dezesseis"};
    EXPECT_EQ(words, expected);

    // The same under a UTF-8 host locale, which stays set.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        EXPECT_EQ(converters.run(), results[0]);
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
}  // namespace ostrevane_tts
