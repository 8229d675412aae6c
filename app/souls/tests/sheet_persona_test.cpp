/*
 * Checks how a persona is put together from a soul: the labelled sections of its sheet, its
 * greeting and the remarks it may be offered. The first tests load through a temporary database
 * with load_persona; the others build a Soul in memory and hand it to make_persona. Sections are
 * compared by label and order as well as by text, because which ones appear depends on how much is
 * written about the soul.
 */
#include <gtest/gtest.h>

// Rows are written with designated initializers that leave most fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "app/souls/scene.h"
#include "app/souls/sheet.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

// ThreeShapes compares this section word for word, so a change to the wording must be made here
// too. It stands in for a soul that has neither a bio nor a card.
constexpr std::string_view kUnwritten =
    "That is all that is known of you. You have little to say about yourself, and nothing to say of any trade, "
    "errand or affair that is not named here: keep to small matters and to what is said to you.";

std::vector<std::string> labels(const Persona& p) {
    std::vector<std::string> out;
    for (const SheetPart& part : p.parts) out.push_back(part.label);
    return out;
}

// The marker for a missing label lets a test tell an absent section from one that is present but
// empty.
std::string part(const Persona& p, std::string_view label) {
    for (const SheetPart& part : p.parts) {
        if (part.label == label) return part.text;
    }
    return "<none>";
}

// Leaves the activity, quest facts and quest states empty, so the result depends on the soul, the
// approach, the memory and whether written lines are wanted.
Persona persona_of(const Soul& soul, const Approach& approach = {}, bool written = true,
                   const std::string& memory = "") {
    return make_persona(soul, approach, Activity{}, written, QuestFacts{}, memory, QuestStates{});
}

TEST(SheetLoad, StrangerKeepsMemoryAndScene) {
    // Declared first so that it is destroyed last, after the builder and the database that use a
    // file inside it.
    testing::TempDir dir;
    testing::PersonaDbBuilder build(dir / "npcs.sqlite");
    build.activity("FishVAR", "fishing", "fishing");
    build.close();
    const PersonaDb db(dir / "npcs.sqlite");
    Approach met;
    met.met = true;
    const Persona p = load_persona(db, "nobody", met, "FishVAR", true, {}, "You met him once.", {});
    EXPECT_EQ(p.name, "Stranger");
    EXPECT_EQ(p.sheet,
              "You are a commoner going about your day. You do not know the person speaking to you, and have little "
              "to say about yourself.\n\nYou met him once.\n\n" +
                  scene_text(met, "fishing"));
    // The scene closes the sheet text above but is not listed as a part here, while a known soul
    // has it under "approach".
    EXPECT_EQ(labels(p), (std::vector<std::string>{"who", "memory"}));
    EXPECT_EQ(p.clause, "fishing");
    // The approach says they have met, yet a soul that is not in the database does not carry that
    // over.
    EXPECT_FALSE(p.met);
    EXPECT_EQ(p.greeting, "");
}

TEST(SheetLoad, KnownSoulFromTheDatabase) {
    testing::TempDir dir;
    testing::PersonaDbBuilder build(dir / "npcs.sqlite");
    build.soul(testing::SoulRow{.soul_name = "hana", .occupation = "varlet", .gender = "female",
                                .greeting_stranger = "Who goes there?"});
    build.close();
    const PersonaDb db(dir / "npcs.sqlite");
    const Persona p = load_persona(db, "hana", {}, "", true, {}, "", {});
    // The row sets no full name, so the name falls back to Stranger, and the occupation "varlet"
    // is put into plainer words.
    EXPECT_EQ(part(p, "who"), "You are Stranger, a hired hand.");
    EXPECT_EQ(p.greeting, "Who goes there?");
    EXPECT_FALSE(p.voice.empty());
    EXPECT_EQ(labels(p), (std::vector<std::string>{"who", "unwritten", "approach"}));
}

TEST(Sheet, WhoSentence) {
    Soul s;
    s.full_name = "Hana";
    EXPECT_EQ(part(persona_of(s), "who"), "You are Hana, a commoner.");
    s.occupation = "Archer";
    s.settlement = "Talmberg";
    EXPECT_EQ(part(persona_of(s), "who"), "You are Hana, a Archer in Talmberg.");
}

TEST(Sheet, KinSentences) {
    Soul s;
    s.full_name = "Hana";
    // The relations are listed out of order on purpose: the sentence goes by closeness, wife
    // before sons before brother. The two sons share one plural and keep their listed order.
    s.relations = {{"brother", "Bert"}, {"son", "Sam"}, {"wife", "Wanda"}, {"son", "Sid"}};
    EXPECT_EQ(part(persona_of(s), "kin"), "Your wife is Wanda, your sons Sam and Sid and your brother Bert.");
    s.relations = {{"wife", "Ada"}, {"wife", "Bea"}};
    EXPECT_EQ(part(persona_of(s), "kin"), "Your wives are Ada and Bea.");
    // An empty relation is treated like an acquaintance. With no closer kin the sentence opens
    // "You know"; with some, as in the next case, acquaintances follow in a sentence of their own.
    s.relations = {{"acquaintance", "Ada"}, {"", "Bea"}};
    EXPECT_EQ(part(persona_of(s), "kin"), "You know Ada and Bea.");
    s.relations = {{"acquaintance", "Ada"}, {"father", "Fred"}};
    EXPECT_EQ(part(persona_of(s), "kin"), "Your father is Fred. You also know Ada.");
    // Only the six closest count.
    s.relations = {{"cousin", "C1"}, {"neighbour", "N"}, {"servant", "S"}, {"master", "M"}, {"acquaintance", "A"},
                   {"sister", "S1"}, {"sister", "S2"}, {"uncle", "U"}, {"wife", "W"}};
    // Nine people are given and the limit counts names, not relations: wife, two sisters, master,
    // servant and neighbour make six. The uncle, the cousin and the acquaintance fall off whatever
    // their place in the list.
    EXPECT_EQ(part(persona_of(s), "kin"),
              "Your wife is W, your sisters S1 and S2, your master M, your servant S and your neighbour N.");
}

TEST(Sheet, NoKinMeansNoKinSection) {
    Soul s;
    s.full_name = "Hana";
    const Persona p = persona_of(s);
    EXPECT_EQ(part(p, "kin"), "<none>");
    // A section with no kin must not leave a lone full stop between blank lines.
    EXPECT_EQ(p.sheet.find("\n\n."), std::string::npos);
}

TEST(Sheet, ThreeShapes) {
    Soul s;
    s.full_name = "Hana";
    s.relations = {{"wife", "Wanda"}};
    s.hook = "Her roof leaks.";
    s.desire = "a new roof";
    const Persona plain = persona_of(s, {}, true, "We spoke.");
    EXPECT_EQ(labels(plain), (std::vector<std::string>{"who", "kin", "hook", "unwritten", "memory", "approach"}));
    EXPECT_EQ(part(plain, "hook"), "Her roof leaks. Hana wants a new roof");
    EXPECT_EQ(part(plain, "unwritten"), kUnwritten);

    // A bio takes the place of the kin, hook and unwritten sections, though their fields are still
    // set on the soul.
    s.bio = "Born here.";
    EXPECT_EQ(labels(persona_of(s, {}, true, "We spoke.")),
              (std::vector<std::string>{"who", "bio", "memory", "approach"}));

    // A card outranks the bio, which is still set but no longer shown. Kin comes back beside the
    // card; the hook does not.
    s.card = "Hana, roofer.";
    const Persona carded = persona_of(s);
    EXPECT_EQ(labels(carded), (std::vector<std::string>{"who", "card", "kin", "approach"}));
    EXPECT_EQ(carded.sheet, "You are Hana, a commoner.\n\nHana, roofer.\n\nYour wife is Wanda.\n\n" +
                                scene_text(Approach{}, ""));
}

TEST(Sheet, Greetings) {
    Soul s;
    s.greeting_stranger = "Who are you?";
    s.greeting_met = "You again.";
    Approach met;
    met.met = true;
    EXPECT_EQ(persona_of(s).greeting, "Who are you?");
    EXPECT_EQ(persona_of(s, met).greeting, "You again.");
    EXPECT_TRUE(persona_of(s, met).met);
    // With written lines turned off the greeting is empty, even though the soul has both.
    EXPECT_EQ(persona_of(s, met, false).greeting, "");
    // With no greeting for a returning player, the one for strangers is used instead.
    s.greeting_met.clear();
    EXPECT_EQ(persona_of(s, met).greeting, "Who are you?");
}

TEST(Sheet, DoneErrandClearsTheGiversWrittenGreetingUnlessAbandoned) {
    Soul s;
    s.soul_name = "hana";
    s.greeting_stranger = "Hello.";
    Quest q;
    q.quest_id = "q1";
    q.kind = "find";
    q.role = kRoleGiver;
    q.giver_soul = "hana";
    q.item_name = "ring";
    s.quests = {q};
    QuestFacts done;
    done.accepted = done.done = true;
    EXPECT_EQ(make_persona(s, {}, {}, true, done, "", {}).greeting, "");
    // An abandoned errand is done as well, but it leaves the written greeting in place.
    done.how = "abandoned";
    EXPECT_EQ(make_persona(s, {}, {}, true, done, "", {}).greeting, "Hello.");
    EXPECT_EQ(make_persona(s, {}, {}, true, {}, "", {}).quest.quest_id, "q1");
}

TEST(Sheet, RemarksByPlaceAndRoutine) {
    Soul s;
    s.routine_points = {{0.0, 0.0}, {1000.0, 1000.0}};
    s.remarks = {{"near", "Nice spot.", "It is.", true, ""},
                 {"fish", "Fish?", "Yes.", false, "fishing"},
                 {"any", "Hello.", "Hi.", false, ""}};
    // Builds a fresh persona for each approach from the same soul, so only the place and the
    // activity can change the list.
    const auto keys = [&](const Approach& a) {
        std::vector<std::string> out;
        for (const Remark& r : make_persona(s, a, {}, true, {}, "", {}).offer.remarks) out.push_back(r.remark_key);
        return out;
    };
    Approach a;
    a.at_x = 250.0;
    a.at_y = 0.0;
    EXPECT_EQ(keys(a), (std::vector<std::string>{"near", "any"}));
    // The first remark needs a routine point within 300. At 301 the first point is just out of
    // reach and the second is over 1200 away, so only the remark with no condition is left.
    a.at_x = 301.0;
    EXPECT_EQ(keys(a), (std::vector<std::string>{"any"}));
    a.at_x = -1.0;
    // The fishing remark appears only when the activity matches its own, and the remarks keep the
    // order they were written in.
    a.activity = "fishing";
    EXPECT_EQ(keys(a), (std::vector<std::string>{"near", "fish", "any"}));

    Approach edge;
    edge.at_x = 300.0;
    edge.at_y = 0.0;
    // Exactly 300 still counts as near.
    EXPECT_FALSE(far_from_routine(s, edge));
}

}  // namespace
}  // namespace ostrevane
