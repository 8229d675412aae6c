/*
 * Checks how a soul's quest, facts, saved states, topics, help answers and remarks become the
 * lines and rows offered in a conversation. Most tests go through make_offer_lines, either
 * directly or by way of offers_for, which fills in the speaker and the lists; the rest call the
 * key, topic and trust helpers on their own. Tests often change one field of the same facts or
 * states and ask again, so later expectations depend on the values set before them.
 */
#include <gtest/gtest.h>

#include "app/souls/dialogue_rows.h"

namespace ostrevane {
namespace {

// The target and item names are fixed here because the accept rows splice them in. Only the kind
// varies, so a difference between two rows comes from the kind alone.
Quest given_quest(std::string kind) {
    Quest q;
    q.quest_id = "q1";
    q.kind = std::move(kind);
    q.role = kRoleGiver;
    q.target_name = "Jost";
    q.item_name = "ring";
    q.offer = "Bring my ring back.";
    q.opener = "Any work?";
    q.agreed = "Good lad.";
    return q;
}

// The quest and its facts are passed twice, once as the errand in hand and once as one-element
// lists of the soul's quests, so both views agree.
OfferLines offers_for(const Quest& q, const QuestFacts& f = {}, const QuestStates& s = {},
                      const std::vector<KnowledgeTopic>& topics = {}, const std::vector<HelpAnswer>& help = {},
                      const std::vector<Remark>& remarks = {}) {
    return make_offer_lines("I am Hana.", "Still Hana.", topics, help, q, f, s, {q}, {f}, remarks, {});
}

TEST(Rows, KeysReadBack) {
    EXPECT_EQ(alms_gift(alms_key("money")), "money");
    EXPECT_EQ(alms_gift("alms:"), "");
    // A gift word that is not known reads back as empty, just like a key with nothing after the
    // colon.
    EXPECT_EQ(alms_gift("alms:gold"), "");
    EXPECT_EQ(ask_topic("ask:"), "");
    EXPECT_EQ(ask_topic(ask_key("mill")), "mill");
    EXPECT_EQ(say_text("say:"), "");
    EXPECT_EQ(say_text(say_key("rain")), "rain");
}

TEST(Rows, StockAnswersAndTopicRows) {
    EXPECT_EQ(ask_reply(0), "Ask, then.");
    EXPECT_EQ(ask_reply(7), "Ask, then, though I know little but my own story.");
    // The row is spoken to the soul, so a leading Her or His turns into "your". Other labels lose
    // their capital in mid-sentence, as "The mill" does, but a name such as Jost keeps it.
    const std::pair<std::string, std::string> labels[] = {
        {"Her husband", "Tell me about your husband."},
        {"His brother Jost", "Tell me about your brother Jost."},
        {"The mill", "Tell me about the mill."},
        {"Thinking aloud", "Tell me about thinking aloud."},
        {"Jost", "Tell me about Jost."},
    };
    for (const auto& [label, row] : labels) EXPECT_EQ(topic_row_text(TopicRow{"k", label, "", "", ""}), row);
}

TEST(Rows, TrustLadder) {
    QuestStates s;
    QuestFacts f;
    EXPECT_EQ(trust_level(s, f), 0);
    s.met = 2;
    EXPECT_EQ(trust_level(s, f), 1);
    // A finished errand does not lift two meetings above level 1. It stays set below, where a
    // third meeting brings the level to 2.
    f.done = true;
    EXPECT_EQ(trust_level(s, f), 1);
    s.met = 3;
    EXPECT_EQ(trust_level(s, f), 2);
    QuestStates trusted;
    // A stored trust of 0.5 reaches level 2 with no meetings or finished errand set.
    trusted.trust = 0.5;
    EXPECT_EQ(trust_level(trusted, QuestFacts{}), 2);
    EXPECT_TRUE(trust_allows(0, "open"));
    EXPECT_FALSE(trust_allows(1, "confided"));
    EXPECT_FALSE(trust_allows(2, ""));
}

TEST(Rows, AcceptRowByKind) {
    const std::pair<std::string, std::string> cases[] = {
        {"find", "I'll get you the ring you want."},
        {"travel", "I'll go and look in on Jost for you."},
        {"pray", "I'll go and say a prayer for you."},
        {"return", "I'll take your ring back to the place for you."},
        {"seek", "I'll go and look for your ring, and ask the neighbours."},
        {"ask", "I'll go to Jost and get the truth of it for you."},
        {"steal", "I'll get your ring back from Jost."},
    };
    for (const auto& [kind, row] : cases) {
        const OfferLines o = offers_for(given_quest(kind));
        EXPECT_EQ(o.accept_row, row) << kind;
        EXPECT_EQ(o.offer, "Bring my ring back.");
        EXPECT_EQ(o.accept_reply, "Good lad.");
        EXPECT_TRUE(o.help_is_errand);
        // The gate is 1 while the errand is on offer, 2 once it is accepted and 0 when it is done.
        EXPECT_EQ(o.kb_gate, 1);
    }
}

TEST(Rows, LetterDeliveryOffersToWriteOnlyWhenEveryPartIsWritten) {
    Quest q = given_quest("deliver");
    q.item_class = "letter";
    q.item_name = "letter";
    q.letter.dictate_begin = "b";
    q.letter.dictate_done = "d";
    q.letter.dictate = "Dictate.";
    // Filling both halves of each part makes the letter complete, which is what the offer to write
    // it down depends on.
    for (LetterPart& p : q.letter.parts) {
        p.dictate = "part";
        p.write = {"write it", "so"};
    }
    EXPECT_EQ(offers_for(q).accept_row, "I'll write your letter down for you and take it to Jost.");
    // One blank reply in one part is enough to lose the writing offer, and the row falls back to
    // carrying a letter.
    q.letter.parts[2].write.reply.clear();
    EXPECT_EQ(offers_for(q).accept_row, "I'll take your letter to Jost.");
}

TEST(Rows, AcceptedErrandRemindsAndGatesAsOwed) {
    QuestFacts f;
    f.accepted = true;
    const OfferLines o = offers_for(given_quest("find"), f);
    // Once accepted, the same text moves from the offer to the reminder, so the soul does not
    // offer the errand again.
    EXPECT_EQ(o.offer, "");
    EXPECT_EQ(o.remind, "Bring my ring back.");
    EXPECT_EQ(o.kb_gate, 2);
    // Accepted stays true here, so done has to outrank it for the gate to close.
    f.done = true;
    EXPECT_EQ(offers_for(given_quest("find"), f).kb_gate, 0);
}

TEST(Rows, HelpAnswerWalkStartsAtTheMeetingCount) {
    QuestStates s;
    // The walk starts at the meeting count less one, wrapped by the list length: 5 meetings and 3
    // answers give (5 - 1) % 3 = 1, the second answer, and 3 meetings give index 2, the third.
    s.met = 5;
    const std::vector<HelpAnswer> help{{"first", ""}, {"second", ""}, {"third", ""}};
    Quest none;
    EXPECT_EQ(make_offer_lines("", "", {}, help, none, {}, s, {}, {}, {}, {}).help, "second");
    s.met = 3;
    EXPECT_EQ(make_offer_lines("", "", {}, help, none, {}, s, {}, {}, {}, {}).help, "third");
    // A help answer about a quest that is no longer open is passed over.
    s.states["q9"] = "accepted";
    const std::vector<HelpAnswer> refers{{"about q9", "q9"}, {"plain", ""}};
    // One meeting starts at index 0, the answer tied to q9. That one is skipped because q9 is
    // already accepted, and the walk moves on to the plain answer.
    s.met = 1;
    const OfferLines o = make_offer_lines("", "", {}, refers, none, {}, s, {}, {}, {}, {});
    EXPECT_EQ(o.help, "plain");
    EXPECT_FALSE(o.help_is_errand);
}

TEST(Rows, AboutAnswerAfterTheFirstMeeting) {
    QuestStates s;
    s.met = 1;
    Quest none;
    EXPECT_EQ(make_offer_lines("I am Hana.", "Still Hana.", {}, {}, none, {}, s, {}, {}, {}, {}).about, "I am Hana.");
    s.met = 2;
    const OfferLines o = make_offer_lines("I am Hana.", "Still Hana.", {}, {}, none, {}, s, {}, {}, {}, {});
    EXPECT_EQ(o.about, "Still Hana.");
    EXPECT_TRUE(o.about_told);
}

TEST(Rows, TopicsByTrustClueAndSettledQuests) {
    Quest q = given_quest("find");
    QuestFacts f;
    f.accepted = true;
    QuestStates s;
    s.met = 2;  // friendly
    const std::vector<KnowledgeTopic> topics{
        {"mill", "The mill", "open", "It grinds.", "", "", ""},
        {"secret", "Her secret", "confided", "Hidden.", "", "", ""},
        {"clue", "the lost ring", "confided", "Under the bed.", "", "", "q1"},
        {"empty", "Nothing", "open", "", "", "", ""},
        {"Martin", "Martin's debts", "friendly", "He owes.", "", "", ""},
    };
    // Two meetings give level 1, so "mill" and "Martin" pass and "secret" does not. "clue" is also
    // confided, but it belongs to the accepted q1, so it is let through and comes first. "empty"
    // has no answer and is dropped.
    const OfferLines o = offers_for(q, f, s, topics);
    ASSERT_EQ(o.topics.size(), 3u);
    EXPECT_EQ(o.topics[0].key, "clue");
    EXPECT_EQ(o.topics[0].clue_quest, "q1");
    EXPECT_EQ(o.topics[1].key, "mill");
    EXPECT_EQ(o.topics[2].person, "name:martin");
    // The refused secret leaves no row, but this flag records that something was held back.
    EXPECT_TRUE(o.withheld);
    ASSERT_EQ(o.people.size(), 1u);
    EXPECT_EQ(o.people[0].name, "Martin");

    // Once the ring has been handed over, talk of it is not offered.
    f.handed = true;
    // The remark names the ring in capitals and is still dropped, so the match against the item
    // name ignores case.
    const OfferLines handed = offers_for(q, f, s, topics, {}, {{"r1", "Lost a RING?", "Yes.", false, ""}});
    for (const TopicRow& t : handed.topics) EXPECT_NE(t.key, "clue");
    EXPECT_TRUE(handed.remarks.empty());
}

}  // namespace
}  // namespace ostrevane
