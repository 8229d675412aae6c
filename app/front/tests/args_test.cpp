/*
 * Checks the command line at two levels. The parse helper calls parse_args within the test and
 * compares the fields of Args, while run_app starts the real program and compares exit code,
 * standard output and standard error. Refusals and the usage text go through the program, so that
 * the message, its prefix and the stream it lands on are checked together. The words of
 * --quest-state are also tested directly through parse_quest_state.
 */
#include "app/front/args.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/comma_locale.h"

namespace ostrevane {
namespace {

using testing::run_app;

// Puts the program name in front, as parse_args expects of an argv. The pointers refer to strings
// in words, which lives until the call has returned. No null pointer closes the list, so the count
// alone marks its end, and the help flag is dropped.
Args parse(std::vector<std::string> words) {
    std::vector<const char*> argv = {"ostrevane_app"};
    for (const auto& w : words) argv.push_back(w.c_str());
    bool help = false;
    return parse_args(static_cast<int>(argv.size()), argv.data(), help);
}

TEST(Args, DefaultsAndRewarm) {
    const Args a = parse({});
    EXPECT_EQ(a.world, "setting.txt");
    EXPECT_EQ(a.host, "http://127.0.0.1:11434");
    EXPECT_EQ(a.buffer, 45u);
    EXPECT_EQ(a.rewarm, 0);
    EXPECT_TRUE(a.written_greetings);
    EXPECT_EQ(a.approach.hour, -1.0);

    // The default depends on --ollama: 0 without it, 120 with it. An explicit 0 is respected,
    // while a negative number gives 0 alone and 120 when --ollama follows.
    EXPECT_EQ(parse({"--ollama"}).rewarm, 120);
    EXPECT_EQ(parse({"--ollama", "--rewarm", "0"}).rewarm, 0);
    EXPECT_EQ(parse({"--rewarm", "-5"}).rewarm, 0);
    EXPECT_EQ(parse({"--rewarm", "-5", "--ollama"}).rewarm, 120);
}

TEST(Args, ServeOriginsAccumulate) {
    EXPECT_TRUE(parse({}).serve_origins.empty());
    // Another option between the two does not break the list, and the origins keep the order in
    // which they were given.
    const auto origins = parse({"--serve-origin", "http://a.test:1", "--serve", "8080", "--serve-origin", "http://b.test:2"}).serve_origins;
    EXPECT_EQ(origins, (std::vector<std::string>{"http://a.test:1", "http://b.test:2"}));
    // The two ends of the accepted range; 0 and 65536 are refused further down.
    EXPECT_EQ(parse({"--serve", "1"}).serve_port, 1);
    EXPECT_EQ(parse({"--serve", "65535"}).serve_port, 65535);
}

TEST(Args, NumbersKeepTheirPointUnderAHostsCommaLocale) {
    // Set before parsing, since a reader that follows the locale would stop at the point and turn
    // 18.5 into 18. The test is skipped where the host has no such locale.
    testing::CommaLocale comma;
    SKIP_IF_MISSING(!comma.active(), comma.missing());
    EXPECT_EQ(parse({"--hour", "18.5"}).approach.hour, 18.5);
    EXPECT_EQ(parse({"--charisma", "0.25"}).approach.charisma, 0.25);
}

TEST(Args, ValuesAreTakenWhateverTheyLookLike) {
    // The word after an option that needs a value is taken as it stands, so "--game" becomes the
    // world's name and the game mode stays off.
    EXPECT_EQ(parse({"--world", "--game"}).world, "--game");
    EXPECT_FALSE(parse({"--world", "--game"}).game);
    // Numbers are read as far as they go and the rest is ignored, so 18.5abc gives 18.5 and 12x
    // gives 12. A charisma of 5 is kept without being cut to a range.
    EXPECT_EQ(parse({"--hour", "18.5abc"}).approach.hour, 18.5);
    EXPECT_EQ(parse({"--charisma", "5"}).approach.charisma, 5.0);
    EXPECT_EQ(parse({"--buffer", "12x"}).buffer, 12u);
    // The largest value that 32 unsigned bits hold; one more is refused in the cases below.
    EXPECT_EQ(parse({"--buffer", "4294967295"}).buffer, 4294967295u);
    EXPECT_EQ(parse({"--world", "a", "--world", "b"}).world, "b");

    const Args voice = parse({"--voice", "tarvo"});
    EXPECT_EQ(voice.voice, "tarvo");
    EXPECT_TRUE(voice.voice_given);
    // Of two opposite options the later one wins, whichever it is.
    EXPECT_TRUE(parse({"--generated-greetings", "--written-greetings"}).written_greetings);
    EXPECT_FALSE(parse({"--written-greetings", "--generated-greetings"}).written_greetings);
    EXPECT_FALSE(parse({"--gpu"}).options.cpu_only);
    EXPECT_FALSE(parse({"--keep-thinking"}).options.disable_thinking);
}

// Each situation option lands in its own field and in no other: each row is
// given alone, then all of them together, every one with a value of its own.
TEST(Args, SituationOptionsSetTheirOwnFields) {
    // Turns numbers and flags alike into text, so that one table can hold every kind of field.
    // Both sides of a comparison go through it: 55 reads "55.000000" and a set flag "1.000000".
    const auto number = [](double v) { return std::to_string(v); };
    struct Option {
        std::vector<std::string> words;
        std::function<std::string(const Args&)> field;
        std::string value;  // as the field reads back
    };
    const std::vector<Option> options = {
        {{"--charisma", "0.11"}, [&](const Args& a) { return number(a.approach.charisma); }, number(0.11)},
        {{"--blood", "0.22"}, [&](const Args& a) { return number(a.approach.blood); }, number(0.22)},
        {{"--dirt", "0.33"}, [&](const Args& a) { return number(a.approach.dirt); }, number(0.33)},
        {{"--drink", "0.44"}, [&](const Args& a) { return number(a.approach.drink); }, number(0.44)},
        {{"--health", "55"}, [&](const Args& a) { return number(a.approach.health); }, number(55)},
        {{"--hour", "6.5"}, [&](const Args& a) { return number(a.approach.hour); }, number(6.5)},
        {{"--rain", "0.77"}, [&](const Args& a) { return number(a.approach.rain); }, number(0.77)},
        {{"--have", "8"}, [&](const Args& a) { return number(a.approach.have); }, number(8)},
        {{"--armed"}, [&](const Args& a) { return number(a.approach.armed); }, number(1)},
        {{"--met"}, [&](const Args& a) { return number(a.approach.met); }, number(1)},
        {{"--asleep"}, [&](const Args& a) { return number(a.approach.asleep); }, number(1)},
        {{"--chatting"}, [&](const Args& a) { return number(a.approach.chatting); }, number(1)},
        {{"--doing", "SittingIdle"}, [](const Args& a) { return a.doing; }, "SittingIdle"},
        {{"--quest", "q_fish"}, [](const Args& a) { return a.quest; }, "q_fish"},
        {{"--before", "lied"}, [](const Args& a) { return a.before; }, "lied"},
        {{"--memory", "bridge.txt"}, [](const Args& a) { return a.memory; }, "bridge.txt"},
        {{"--quest-state", "handed"}, [&](const Args& a) { return number(a.quest_facts.handed); }, number(1)},
    };
    const Args defaults = parse({});
    std::vector<std::string> all;
    for (const Option& given : options) {
        SCOPED_TRACE(given.words.front());
        all.insert(all.end(), given.words.begin(), given.words.end());
        const Args a = parse(given.words);
        // Comparing addresses finds the row that was given. That row must show its new value and
        // all the others their defaults, which makes 17 times 17 checks and exposes an option that
        // writes to a neighbour's field.
        for (const Option& o : options)
            EXPECT_EQ(o.field(a), &o == &given ? o.value : o.field(defaults)) << "read from " << o.words.front();
    }
    // Given together, the options must not undo one another, which the single runs above cannot
    // show.
    const Args together = parse(all);
    for (const Option& o : options) EXPECT_EQ(o.field(together), o.value) << o.words.front();
}

TEST(Args, HelpStopsAtOnce) {
    // --game stands before --help and must still count, while the unknown word after it would be
    // refused if it were read.
    std::vector<const char*> argv = {"ostrevane_app", "--game", "--help", "--no-such-thing"};
    bool help = false;
    ::testing::internal::CaptureStdout();
    const Args a = parse_args(4, argv.data(), help);
    const std::string usage = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(help);
    EXPECT_TRUE(a.game);
    // Searching backwards from position 0 can match only at the very start, so this tests what the
    // text begins with.
    EXPECT_EQ(usage.rfind("ostrevane_app -- hold a conversation with one NPC\n\n  --game", 0), 0u);
}

TEST(QuestState, WordsSetTheirFlags) {
    // done brings accepted with it, while handed, below, leaves it unset.
    const QuestFacts done = parse_quest_state("done");
    EXPECT_TRUE(done.done);
    EXPECT_TRUE(done.accepted);

    const QuestFacts handed = parse_quest_state("handed");
    EXPECT_TRUE(handed.handed);
    EXPECT_FALSE(handed.accepted);

    // This word counts its repeats instead of setting a flag.
    EXPECT_EQ(parse_quest_state("checked,checked").checked, 2);
    // A trailing comma is allowed here, although an empty word at the front or in the middle is
    // refused.
    EXPECT_TRUE(parse_quest_state("accepted,").accepted);
    EXPECT_TRUE(parse_quest_state("gone").gone);

    // None of these words is accepted, named or rebuffed, yet all three flags come out set along
    // with letin.
    const QuestFacts how = parse_quest_state("letin,how:truth,wrote:17");
    EXPECT_TRUE(how.rebuffed && how.named && how.letin && how.accepted);
    EXPECT_EQ(how.how, "truth");
    EXPECT_EQ(how.wrote, "17");
    // Stored as the way the quest ended, just as how:denounced would be written out in full.
    EXPECT_EQ(parse_quest_state("denounced").how, "denounced");
    EXPECT_EQ(parse_quest_state("how:").how, "");
}

// The second option starts from fresh facts: even accepted, which done had set, is gone again.
TEST(QuestState, ASecondOptionReplacesTheFirst) {
    const Args a = parse({"--quest-state", "done", "--quest-state", "handed"});
    EXPECT_TRUE(a.quest_facts.handed);
    EXPECT_FALSE(a.quest_facts.done);
    EXPECT_FALSE(a.quest_facts.accepted);
}

// Shared by the three list cases below; it has to match the program's text letter for letter.
const char* const kQuestStateMessage =
    "--quest-state takes none, accepted, handed, done, broker, apologised, refused, seen, beaten, prayed, "
    "left, heard, looted, cursed, directed, ambushed, dead, checked, onward, keepsake, rebuffed, named, "
    "letin, keyed, denounced, abandoned, unlearned, how:<how> or wrote:<digits>, joined by commas";

// Every refusal, through the real program: the text after "ostrevane_app: "
// on standard error, and exit code 1.
TEST(Args, ProgramRefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Words are read from left to right, so --bogus is refused before --help is reached. A blank
    // after a comma belongs to the next word and spoils it. The number cases sit just outside the
    // 32-bit limits: -2147483649 is one below the smallest signed value and 4294967296 one above
    // the largest unsigned. For --serve, unreadable and oversized numbers get the port message
    // instead, with the value quoted as typed.
    const std::vector<Case> cases = {
        {{"--world"}, "--world needs a value"},
        {{"--canned", "--buffer"}, "--buffer needs a value"},
        {{"--world=x"}, "unknown argument --world=x"},
        {{"-w", "x"}, "unknown argument -w"},
        {{"--GAME"}, "unknown argument --GAME"},
        {{"--bogus", "--help"}, "unknown argument --bogus"},
        {{"--standing", "Known"}, "--standing takes stranger, vouched or known"},
        {{"--quest-state", "accepted, handed"}, kQuestStateMessage},
        {{"--quest-state", "accepted,,done"}, kQuestStateMessage},
        {{"--quest-state", ",done"}, kQuestStateMessage},
        {{"--hour", "late"}, "invalid stod argument"},
        {{"--rain", "1e999"}, "stod argument out of range"},
        {{"--have", "some"}, "invalid stoi argument"},
        {{"--serve", "0"}, "--serve takes a port from 1 to 65535, not 0"},
        {{"--serve", "-1"}, "--serve takes a port from 1 to 65535, not -1"},
        {{"--serve", "abc"}, "--serve takes a port from 1 to 65535, not abc"},
        {{"--serve", "65536"}, "--serve takes a port from 1 to 65535, not 65536"},
        {{"--serve", "2147483648"}, "--serve takes a port from 1 to 65535, not 2147483648"},
        {{"--hear", "-2147483649"}, "stoi argument out of range"},
        {{"--rewarm", "99999999999"}, "stoi argument out of range"},
        {{"--buffer", "x"}, "invalid stoul argument"},
        {{"--buffer", "4294967296"}, "stoul argument out of range"},
        {{"--buffer", "-1"}, "stoul argument out of range"},
        {{"--buffer", " -x"}, "invalid stoul argument"},
        {{"--speak", ""}, "--speak needs a line to say"},
        {{"--speak", " \t\n", "--canned"}, "--speak needs a line to say"},
    };
    for (const auto& c : cases) {
        // Some cases have a single word, so the second is added to the trace only when it exists.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const auto run = run_app(c.args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "ostrevane_app: " + c.message + "\n");
        // A refusal must leave standard output empty, so nothing may be printed before the whole
        // command line has been accepted.
        EXPECT_EQ(run.out, "");
    }
}

TEST(Args, ProgramPrintsUsageForHelp) {
    for (const char* flag : {"-h", "--help"}) {
        // The unknown word after the flag shows that reading stops at help in the real program
        // too.
        const auto run = run_app({flag, "--no-such-thing"});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind("ostrevane_app -- hold a conversation with one NPC\n\n", 0), 0u);
        // The columns: text at column 19, two blanks after a long option,
        // continuation lines indented by 18.
        EXPECT_NE(run.out.find("\n  --game          follow kcd.log and answer the mod, instead of the terminal\n"),
                  std::string::npos);
        EXPECT_NE(run.out.find("\n  --generated-greetings  generate the opening line even where one was written,\n"
                               "                  to hear what a model says in its place (and wait for it);\n"),
                  std::string::npos);
        EXPECT_NE(run.out.find("\n  --host URL      where Ollama is (default http://127.0.0.1:11434)\n"),
                  std::string::npos);
        EXPECT_NE(run.out.find("menu's\n                  \"Say something else\" row is typed into only\n"),
                  std::string::npos);
        const std::string last = "  --keep-thinking do not send think=false, for a model that has no switch\n";
        // Ends the test here if the output is too short, because the unsigned subtraction below
        // would wrap round and substr would throw.
        ASSERT_GE(run.out.size(), last.size());
        // Finding the last option's line at the very end shows that the usage text was printed to
        // its end, with nothing after it.
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
    }
}

}  // namespace
}  // namespace ostrevane
