/*
 * Pins the JSON text written for a soul at two levels: json_quote and json_number by exact output,
 * then the whole write_soul_json document by parsing it back. sample_soul supplies the data and
 * report wraps it in fixed surroundings, so a test changes just the part it is about. Parsing goes
 * through ordered_json, which keeps keys in written order and so lets their sequence be compared.
 * Layout that a parser discards, such as indentation and the last newline, is checked by searching
 * the raw text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/souls/soul_json.h"
#include "tests/support/comma_locale.h"

namespace ostrevane {
namespace {

using nlohmann::ordered_json;

TEST(JsonWriter, Quote) {
    EXPECT_EQ(json_quote("a\tb\nc\rd\"e\\f"), R"("a\tb\nc\rd\"e\\f")");
    EXPECT_EQ(json_quote(std::string_view("\x01\b\f", 3)), R"("\u0001\u0008\u000c")");
    EXPECT_EQ(json_quote("\x7f \xc3\xa9"), "\"\x7f \xc3\xa9\"");
}

// A sequence that was valid until it broke off gives one mark for the whole piece, while bytes
// that cannot belong to a sequence give one each. So E2 80 gives one mark, but ED A0 80 gives
// three, because A0 may not follow ED. In the table, "a\xFF" "b" is split because the hex escape
// would otherwise swallow the b.
TEST(JsonWriter, QuoteReplacesWhatIsNotUtf8) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        const char* given;
        std::string quoted;
    } cases[] = {
        {"\xF0\x9F\x8D\xBA \xE2\x80\x94 \xC3\xA9", "\xF0\x9F\x8D\xBA \xE2\x80\x94 \xC3\xA9"},  // valid stays
        {"a\xFF" "b", "a" + r + "b"},                      // a byte that leads nothing
        {"\x80\x80", r + r},                              // stray continuations, one each
        {"\xE2\x80", r},                                  // cut at the end: one for the piece
        {"\xE2\x80x", r + "x"},                           // cut before a letter
        {"\xC0\xAF", r + r},                              // overlong
        {"\xED\xA0\x80", r + r + r},                      // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},              // past U+10FFFF
    };
    for (const auto& c : cases) {
        const std::string quoted = json_quote(c.given);
        EXPECT_EQ(quoted, "\"" + c.quoted + "\"") << c.given;
        // The parser refuses ill-formed UTF-8, so this holds the output to the standard
        // independently of the expected strings above.
        EXPECT_TRUE(nlohmann::json::accept(quoted)) << c.given;
    }
}

TEST(JsonWriter, Numbers) {
    EXPECT_EQ(json_number(1.0), "1");
    EXPECT_EQ(json_number(0.95), "0.95");
    EXPECT_EQ(json_number(-2.5e-7), "-2.5e-07");
    // The sum is really 0.30000000000000004. Sixteen significant digits round that away and the
    // trailing zeros are dropped, at the price that such a value does not read back bit for bit.
    EXPECT_EQ(json_number(0.1 + 0.2), "0.3");  // would need 17 digits
    EXPECT_EQ(json_number(1.0 / 3.0), "0.3333333333333333");
    // JSON has no spelling for infinity or NaN, so null keeps the document parseable.
    EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(std::nan("")), "null");
}

// JSON has one spelling of a number, whatever locale a host has set.
TEST(JsonWriter, NumbersKeepTheirPointUnderAHostsCommaLocale) {
    testing::CommaLocale comma;
    // Without a comma locale in force the checks below would pass even for a writer that follows
    // the locale, so this has to come first.
    SKIP_IF_MISSING(!comma.active(), comma.missing());
    EXPECT_EQ(json_number(0.95), "0.95");
    EXPECT_EQ(json_number(-2.5e-7), "-2.5e-07");
    EXPECT_EQ(json_number(1.0 / 3.0), "0.3333333333333333");
}

// The quotes in the full name and the tab in the greeting send escaped characters through the
// whole document. The single routine point at the origin is what the distance test measures from,
// and the one relation and the hook return as source.kin and source.trouble.
Soul sample_soul() {
    Soul s;
    s.soul_name = "hana";
    s.full_name = "Hana \"the Bold\"";
    s.occupation = "varlet";
    s.trade = "hired hand";
    s.greeting_stranger = "Who\tare you?";
    s.routine_points = {{0.0, 0.0}};
    s.relations = {{"wife", "Wanda"}};
    s.hook = "Debts.";
    return s;
}

// The literal 45 comes back as options.buffer_chars, so changing it here breaks that check.
std::string report(const Soul& soul, const Approach& approach = {}, const QuestFacts& facts = {},
                   const Options& options = {}) {
    return write_soul_json(soul, "The world.", approach, Activity{"sawing", "working"}, options, 45, true, facts,
                           "", QuestStates{});
}

TEST(JsonReport, SoulWithoutQuestParsesInOrder) {
    const std::string text = report(sample_soul());
    const ordered_json doc = ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"found", "soul", "name", "met", "prose", "daypart", "sky", "clause",
                                              "activity", "away", "system", "prefix", "sheet", "world", "speaking",
                                              "parts", "greeting", "greeting_exact", "quest", "scripted",
                                              "say_written", "approached", "greetings", "options", "source"}));
    EXPECT_EQ(doc["name"], "Hana \"the Bold\"");
    // The field takes three values: the string "unknown" when the Approach is left at its
    // defaults, otherwise a boolean.
    EXPECT_EQ(doc["away"], "unknown");
    EXPECT_TRUE(doc["quest"].is_null());
    EXPECT_EQ(doc["system"], doc["prefix"].get<std::string>() + doc["sheet"].get<std::string>());
    // Pins the byte length of the fixed speaking text, so rewording that text means updating this
    // number.
    EXPECT_EQ(doc["speaking"].get<std::string>().size(), 1293u);
    EXPECT_EQ(doc["parts"][0]["label"], "who");
    EXPECT_EQ(doc["greetings"]["first"], "Who\tare you?");
    EXPECT_EQ(doc["scripted"]["ask_reply"], "");
    EXPECT_EQ(doc["scripted"]["trust"], "open");
    EXPECT_EQ(doc["options"]["temperature"], 1);
    EXPECT_EQ(doc["options"]["top_p"], 0.95);
    EXPECT_EQ(doc["options"]["buffer_chars"], 45);
    EXPECT_FALSE(doc["options"].contains("cpu_only"));
    EXPECT_EQ(doc["source"]["kin"], 1);
    EXPECT_EQ(doc["source"]["trouble"], "Debts.");

    // These searches cover what parsing cannot see: two-space indentation, empty arrays kept on
    // one line and the closing newline.
    EXPECT_NE(text.find("  \"quest\": null,\n  \"scripted\": {\n"), std::string::npos);
    EXPECT_NE(text.find("    \"topics\": [],\n    \"remarks\": []\n  },\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("    \"trouble\": \"Debts.\"\n  }\n}\n"));
}

// The limit belongs to the near side: 300 units from the routine point at (0, 0) is still not
// away, 301 is.
TEST(JsonReport, AwayFromRoutine) {
    Approach near;
    near.at_x = 300.0;
    near.at_y = 0.0;
    EXPECT_EQ(ordered_json::parse(report(sample_soul(), near))["away"], false);
    Approach far = near;
    far.at_x = 301.0;
    EXPECT_EQ(ordered_json::parse(report(sample_soul(), far))["away"], true);
}

TEST(JsonReport, QuestBlockAndFacts) {
    Soul s = sample_soul();
    Quest q;
    q.quest_id = "q1";
    q.kind = "find";
    q.role = kRoleTarget;
    q.giver_soul = "jost";
    q.target_soul = "hana";
    q.item_name = "ring";
    s.quests = {q};
    s.quest = q;
    s.knowledge = {{"mill", "The mill", "open", "It grinds.", "", "", ""}};
    s.remarks = {{"r", "Nice day.", "It is.", false, ""}};

    Approach a;
    // The count travels from the Approach into quest.facts.have. With a default Approach, as in
    // the last check of this test, it is -1.
    a.have = 3;
    const ordered_json doc = ordered_json::parse(report(s, a));
    const auto& quest = doc["quest"];
    EXPECT_EQ(quest["id"], "q1");
    EXPECT_EQ(quest["role"], "target");
    EXPECT_EQ(quest["facts"]["have"], 3);
    // An empty how is left out of the facts altogether; once it is set below, how and wrote are
    // both written.
    EXPECT_FALSE(quest["facts"].contains("how"));
    EXPECT_TRUE(quest.contains("directives"));
    EXPECT_EQ(doc["scripted"]["ask_reply"], "Ask, then.");
    EXPECT_EQ(doc["scripted"]["topics"][0]["intent"], "ask:mill");
    EXPECT_EQ(doc["scripted"]["topics"][0]["row"], "Tell me about the mill.");
    EXPECT_EQ(doc["scripted"]["remarks"][0]["intent"], "say:r");

    // Raising one item's trust to "confided" removes its topic from the scripted list. The reply
    // line stays although no topic is left, unlike for the plain sample soul, where it is empty.
    Soul wary = s;
    wary.knowledge[0].trust = "confided";
    const ordered_json withheld = ordered_json::parse(report(wary, a));
    EXPECT_TRUE(withheld["scripted"]["topics"].empty());
    EXPECT_EQ(withheld["scripted"]["ask_reply"], "Ask, then.");

    QuestFacts how;
    how.how = "truth";
    how.wrote = "12";
    const std::string text = report(s, Approach{}, how);
    EXPECT_NE(text.find("\"keepsake\": false, \"how\": \"truth\", \"wrote\": \"12\" }"), std::string::npos);
    EXPECT_EQ(ordered_json::parse(text)["quest"]["facts"]["have"], -1);
}

TEST(JsonReport, NonFiniteSettingsStillMakeJson) {
    Options o;
    o.temperature = std::numeric_limits<double>::infinity();
    o.top_p = std::nan("");
    const ordered_json doc = ordered_json::parse(report(sample_soul(), {}, {}, o));
    EXPECT_TRUE(doc["options"]["temperature"].is_null());
    EXPECT_TRUE(doc["options"]["top_p"].is_null());
}

}  // namespace
}  // namespace ostrevane
