/*
 * Checks the wording of what a character remembers: phrases for elapsed time, the text about
 * earlier meetings, and the prompt that folds old talk into one paragraph. Records are lists of
 * notes in which a gap note opens a meeting, p and n notes hold the lines of the two speakers, and
 * sum holds a folded paragraph. The last gap opens the present meeting, which is neither told nor
 * folded. Several tests sit right at a word or time limit, so small changes to the notes can turn
 * their result.
 */
#include "app/game/memory_text.h"

#include <gtest/gtest.h>

#include "app/game/memory_fold.h"
#include "tests/support/comma_locale.h"

namespace ostrevane {
namespace {

constexpr double kDay = 86400.0;

// Gives exactly n words with no space at either end, so tests can hit word limits precisely.
std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += i ? " w" : "w";
    return out;
}

MemoryNote note(std::string kind, double time, std::string text) { return {std::move(kind), time, std::move(text)}; }

TEST(TimePhrases, Table) {
    // Times are in seconds, and several rows sit on a limit: 3599 against 3600, and 129599 against
    // 1.5 days, which is 129600. A negative time gives no phrase.
    const std::vector<std::pair<double, std::string>> since = {
        {-1, ""},
        {3599, "less than an hour ago"},
        {3600, "a few hours ago"},
        {21600, "earlier today"},
        {129599, "yesterday"},
        {1.5 * kDay, "two days ago"},
        {6.5 * kDay, "a week ago"},
        {11 * kDay, "two weeks ago"},
        {45 * kDay, "two months ago"},
        {330 * kDay, "a year ago"},
        {550 * kDay, "two years ago"},
        {13 * 365 * kDay, "13 years ago"},
    };
    for (const auto& [s, text] : since) EXPECT_EQ(since_text(s), text) << s;
    EXPECT_EQ(later_text(-5), "");
    // 71999 is one second short of 20 hours. This scale differs from the one above, which calls a
    // time of over a day yesterday.
    EXPECT_EQ(later_text(71999), "later that day");
    EXPECT_EQ(later_text(30 * 3600), "the next day");
    EXPECT_EQ(later_text(3 * kDay), "three days later");
    EXPECT_EQ(span_text(kDay), "a day");
    EXPECT_EQ(count_text(0, "day", "days"), "no days");
    // Twelve is still spelled out, while the 13 years in the table are given in digits.
    EXPECT_EQ(count_text(12, "day", "days"), "twelve days");
    EXPECT_EQ(capitalise("yesterday"), "Yesterday");
    EXPECT_EQ(capitalise(""), "");
}

// A Turkish host's C library upper-cases no 'i'; the notes' text does all
// the same, and leaves a first byte that is no ASCII letter alone.
TEST(MemoryText, CapitalisesInAsciiUnderAHostsTurkishLocale) {
    testing::TurkishLocale turkish;
    SKIP_IF_MISSING(!turkish.active(), turkish.missing());
    EXPECT_EQ(capitalise("in two days"), "In two days");
    EXPECT_EQ(capitalise("\xC4\xB1"), "\xC4\xB1");
}

TEST(OneLine, SquashesWhiteSpace) {
    EXPECT_EQ(one_line(" a\t  b\nc \r\n"), "a b c");
    EXPECT_EQ(one_line("  \n "), "");
}

TEST(MemoryRecords, LengthIsOfTheJoinedText) {
    // White space is squashed before counting: 12 characters, one space and 12 more make 25.
    // Counting the raw text would give a length that does not match what follows the colon.
    EXPECT_EQ(memory_line("smith", 7, 12, "You met him.\n  He was kind."),
              "@memory smith compact 7 12 25:You met him. He was kind.");
    EXPECT_EQ(said_line(""), "@said 0:");
    EXPECT_EQ(said_line(" Good\tday \n"), "@said 8:Good day");
}

TEST(MeetingsText, TellsEarlierMeetingsWithTheirAge) {
    SoulRecord r;
    // The count includes the present meeting, so 3 is told as twice before.
    r.met = 3;
    const double now = 10 * kDay;
    // The gap carries the time and hour of its meeting; the spoken notes have -1 and need no time.
    // 30 hours ago reads as yesterday and 3 hours ago as a few hours ago.
    r.notes = {note("gap", now - 30 * 3600, "hour=8 x=1"), note("p", -1, "Good  day."), note("n", -1, "Well\nmet."),
               note("gap", now - 3 * 3600, "hour=23"), note("p", -1, "Again."),
               note("gap", now, "hour=9"), note("p", -1, "Present meeting, not told.")};
    EXPECT_EQ(meetings_text(r, "Zezaz"),
              "You have spoken with Zezaz twice before."
              "\n\nYesterday, in the morning, Zezaz came to you:\nZezaz: Good day.\nYou: Well met."
              "\n\nA few hours ago, at night, Zezaz came to you:\nZezaz: Again.");
}

TEST(MeetingsText, WithoutGapsEverythingIsEarlier) {
    SoulRecord r;
    r.met = 14;
    // Without a gap nothing marks the present meeting, so everything is told. The times 5 and 6 on
    // the spoken notes are not used to date it.
    r.notes = {note("p", 5, "Hello."), note("n", 6, "Hi.")};
    EXPECT_EQ(meetings_text(r, "Zezaz"),
              "You have spoken with Zezaz 13 times before.\n\nAnother time, Zezaz came to you:\nZezaz: Hello.\nYou: Hi.");
    // With no count to go by, the sentence leaves the number out and does not say minus one times.
    r.met = 0;
    EXPECT_EQ(meetings_text(r, "Zezaz").substr(0, 35), "You have spoken with Zezaz before.\n");
    EXPECT_EQ(meetings_text(SoulRecord{}, "Zezaz"), "");
}

TEST(MeetingsText, WindowKeepsSixHundredWordsAndOlderSummaries) {
    SoulRecord r;
    r.met = 5;
    // The second and third meetings have 299 + 1 = 300 words each and fill the window of 600
    // exactly; the first no longer fits. The older summary is kept regardless.
    r.notes = {note("sum", 1, "Old paragraph."), note("gap", 2, ""), note("p", -1, words(300) + " first"),
               note("gap", 3, ""), note("p", -1, words(299) + " second"),
               note("gap", 4, ""), note("p", -1, words(299) + " third"), note("gap", 5, "")};
    const std::string text = meetings_text(r, "Z");
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("second"), std::string::npos);
    EXPECT_NE(text.find("third"), std::string::npos);
    EXPECT_EQ(text.find("You have spoken with Z four times before.\n\nOld paragraph.\n\n"), 0u);

    SoulRecord big;
    // 901 words in one stretch exceed the window and are told all the same, so the latest talk is
    // not lost for being long.
    big.notes = {note("p", -1, words(900) + " big")};
    EXPECT_NE(meetings_text(big, "Z").find("big"), std::string::npos);
}

TEST(MeetingsText, SummaryLastTellsWhenTheyLastSpoke) {
    SoulRecord r;
    r.met = 2;
    // After a summary no dated meeting follows, so a closing sentence gives the age instead: 7200
    // seconds from the first gap to the present one.
    r.notes = {note("gap", 100, ""), note("p", -1, "x"), note("sum", 200, "Folded."), note("gap", 100 + 2 * 3600, "")};
    EXPECT_EQ(meetings_text(r, "Z"),
              "You have spoken with Z once before.\n\nA few hours ago, Z came to you:\nZ: x\n\nFolded."
              "\n\nYou last spoke a few hours ago.");
    // The summary's own time is not used for that sentence: 4800 seconds would read as a few hours
    // ago, yet without an earlier gap nothing is said.
    r.notes = {note("sum", 200, "Folded."), note("gap", 5000, "")};
    EXPECT_EQ(meetings_text(r, "Z"), "You have spoken with Z once before.\n\nFolded.");
}

TEST(FoldPrompt, OnlyWhenEnoughEarlierTalk) {
    SoulRecord r;
    EXPECT_FALSE(fold_prompt(r, "Smith", "Zezaz"));
    r.notes = {note("p", -1, words(700))};  // no gap at all
    EXPECT_FALSE(fold_prompt(r, "Smith", "Zezaz"));
    r.notes = {note("gap", 1, ""), note("p", -1, words(700))};  // all of it is the present meeting
    EXPECT_FALSE(fold_prompt(r, "Smith", "Zezaz"));
    // Earlier talk is 300 + 300 = 600 words, which is not yet enough; the 500 of the summary are
    // left out of the count.
    r.notes = {note("sum", 0, words(500)), note("gap", 1, ""), note("p", -1, words(300)), note("gap", 2, ""),
               note("p", -1, words(300)), note("gap", 3, "")};
    EXPECT_FALSE(fold_prompt(r, "Smith", "Zezaz"));  // 600 words; the summary does not count
    // One more word makes 601 and tips it over.
    r.notes[2].text += " w";
    const auto request = fold_prompt(r, "Smith", "Zezaz");
    ASSERT_TRUE(request);
    // The five notes are the summary, two gaps and two spoken lines. The final gap is not among
    // them, since it opens the present meeting.
    EXPECT_EQ(request->replaced, 5u);
    ASSERT_EQ(request->messages.size(), 2u);
    EXPECT_EQ(request->messages[0].role, "system");
    EXPECT_EQ(request->messages[1].role, "user");
    // The old summary goes into the request first, because the new paragraph replaces it and would
    // otherwise lose what it held.
    EXPECT_EQ(request->messages[1].content.find("What you already remembered:\n" + words(500) + "\n\n"), 0u);
}

TEST(FoldPrompt, LabelsAndInstruction) {
    SoulRecord r;
    // The spoken notes have 401, 151, 101 and 1 words, 654 together, enough for a fold. The first
    // gap has no known time, so neither it nor the next can be placed; later ones are told by
    // their distance from the one before, 30 hours and then 3 days.
    r.notes = {note("gap", -1, "hour=10"), note("p", -1, "a " + words(400)), note("gap", 1000, ""),
               note("n", -1, "b " + words(150)), note("gap", 1000 + 30 * 3600, ""), note("p", -1, "c " + words(100)),
               note("gap", 1000 + 30 * 3600 + 3 * kDay, ""), note("p", -1, "d"), note("gap", 1e9, "")};
    const auto request = fold_prompt(r, "Smith", "Zezaz");
    ASSERT_TRUE(request);
    const std::string& user = request->messages[1].content;
    EXPECT_EQ(user.find("One day, in the late morning, Zezaz came to you:\nZezaz: a w"), 0u);
    EXPECT_NE(user.find("\n\nAnother time, Zezaz came to you:\nYou: b w"), std::string::npos);
    EXPECT_NE(user.find("\n\nThe next day, Zezaz came to you:\nZezaz: c w"), std::string::npos);
    EXPECT_NE(user.find("\n\nThree days later, Zezaz came to you:\nZezaz: d"), std::string::npos);
    // The instruction is compared whole, so a change to the prompt's wording has to be made here
    // as well.
    EXPECT_EQ(request->messages[0].content,
              "You keep the memories of Smith, a character in a game set in Bohemia in 1403. Below is what Smith "
              "remembers of earlier meetings with Zezaz: perhaps a paragraph already remembered, then conversations "
              "as they were spoken, with Smith's own lines marked \"You:\".\n\nFold all of it into one paragraph of "
              "at most 120 words that Smith could be told before the next meeting. Write in the second person to "
              "Smith and in the past tense (\"Zezaz came to you while you were working and asked...\"). Keep what "
              "was asked, promised, given, refused or learned, and what Smith made of Zezaz. Do not quote lines, do "
              "not invent names or events, and write nothing but the paragraph.");
}

TEST(CheckFold, Reasons) {
    // The prompt asks for at most 120 words, but the check allows up to 199. You: counts as a
    // transcript at the start of a line and not inside one, and the phrases for a model speaking
    // as itself are matched in any case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \n \n", "the model wrote nothing"},
        {words(199), ""},
        {words(200), "too long at 200 words"},
        {"You: I said hello.", "reads as a transcript, not a memory"},
        {"He came.\nYou: Hello.", "reads as a transcript, not a memory"},
        {"He said you: go away.", ""},
        {"As An Ai I cannot.", "the model spoke as itself"},
        {"I am a LANGUAGE MODEL.", "the model spoke as itself"},
        {"Zezaz came to you and asked for work.", ""},
    };
    for (const auto& [paragraph, reason] : cases) EXPECT_EQ(check_fold(paragraph), reason) << paragraph;
    EXPECT_EQ(count_words(" a\tb\n\vc  "), 3);
    EXPECT_EQ(count_words(""), 0);
    // The fold sets its own length and sampling values but keeps the model of the options it was
    // given.
    const Options o = fold_options(Options{});
    EXPECT_EQ(o.reply_tokens, 256);
    EXPECT_DOUBLE_EQ(o.temperature, 0.3);
    EXPECT_DOUBLE_EQ(o.top_p, 0.9);
    EXPECT_EQ(o.model, Options{}.model);
}

}  // namespace
}  // namespace ostrevane
