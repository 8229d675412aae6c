/*
 * Checks the wording of knowledge notes, the line patterns and the ranking on items made in
 * memory, without a database or a model. SoulKnowledge::score turns vectors into hits, choose_hit
 * picks one by score and trust, knowledge_note words it as a bracketed instruction, and gate_note
 * or help_offer_note may put a quest in its place. A hit points to its item and does not own it,
 * so the tests keep their items as locals that outlive the hits.
 */
#include <gtest/gtest.h>

#include "app/souls/knowledge.h"

namespace ostrevane {
namespace {

KnowledgeItem item(std::string id, std::string trust = "open", std::string kind = "fact", std::string answer = "A.") {
    KnowledgeItem i;
    i.item_id = std::move(id);
    i.trust = std::move(trust);
    i.kind = std::move(kind);
    i.answer = std::move(answer);
    return i;
}

constexpr std::string_view kNothing =
    "[If they asked about something in particular, you know nothing of it: say so in your own way, briefly, without "
    "inventing a fact, a name or a place. A greeting, thanks or small talk needs no knowledge; answer it naturally.]";

TEST(KnowledgeNotes, NothingKnown) {
    // A null hit is valid input and means that nothing scored high enough.
    const KnowledgeNote n = knowledge_note(nullptr, 0, "");
    EXPECT_EQ(n.note, kNothing);
    EXPECT_EQ(n.why, "nothing above tau");
    EXPECT_EQ(n.item_id, "");
    EXPECT_FALSE(n.gateable);
    // A gate never replaces it.
    EXPECT_EQ(gate_note(n, 3, "q", "offer", false, "").note, kNothing);
}

TEST(KnowledgeNotes, WithheldComesBeforeTaboo) {
    KnowledgeItem taboo = item("t1", "confided", "taboo");
    taboo.price_what = "a drink";
    taboo.withheld = "Change the subject.";
    const KnowledgeHit hit{&taboo, 0.9f, ""};
    // The item is both confided and taboo, and at level 1 the trust check wins, so the note does
    // not reveal that the matter is forbidden talk.
    const KnowledgeNote n = knowledge_note(&hit, 1, "");
    EXPECT_EQ(n.note,
              "[You know something about this but will not tell them yet; they are not trusted enough. What would "
              "loosen your tongue: a drink. Deflect along these lines: Change the subject.]");
    EXPECT_EQ(n.why, "withheld t1 (confided)");
    // A withheld taboo item is not gateable, so the gate below leaves it as it is. The withheld
    // plain fact in the Gates test is replaced.
    EXPECT_FALSE(n.gateable);
    EXPECT_EQ(gate_note(n, 2, "q", "", false, "").why, "withheld t1 (confided)");

    // An unknown trust word counts as not trusted enough, even at level 2. With no price and no
    // deflection given, both of those sentences drop out.
    KnowledgeItem bare = item("b", "nonsense");
    const KnowledgeHit bare_hit{&bare, 0.9f, ""};
    EXPECT_EQ(knowledge_note(&bare_hit, 2, "").note,
              "[You know something about this but will not tell them yet; they are not trusted enough.]");
}

TEST(KnowledgeNotes, TabooStripsStageDirections) {
    EXPECT_EQ(strip_brackets("He spat. [spits] Never say that name."), "He spat. Never say that name.");
    // A closing bracket without an opening one is dropped too. The spaces around a removed piece
    // shrink to one and the ends are trimmed, while the tab inside the text survives.
    EXPECT_EQ(strip_brackets("]  a  [b] c\t d  "), "a c\t d");
    const KnowledgeItem taboo = item("t", "open", "taboo", "He spat. [spits] Never.");
    const KnowledgeHit hit{&taboo, 0.9f, ""};
    const KnowledgeNote n = knowledge_note(&hit, 0, "");
    EXPECT_EQ(n.note,
              "[Nobody of 1403 asks this; it is dangerous talk. You are shocked and shut it down, more or less so: He "
              "spat. Never. You do not answer the question itself or debate it, and speak only, no gestures.]");
    EXPECT_EQ(n.why, "taboo t");
}

TEST(KnowledgeNotes, TalesFactsAndMore) {
    std::string tale_text;
    // The first word gets no leading space, so the text is exactly 120 words, the number the note
    // must state.
    for (int i = 0; i < 120; ++i) tale_text += (i ? " w" : "w");
    // The kind is "fact", so it is the id's "tale:" prefix that makes this a tale.
    const KnowledgeItem tale = item("tale:fox", "open", "fact", tale_text);
    const KnowledgeHit hit{&tale, 0.7f, ""};
    const KnowledgeNote told = knowledge_note(&hit, 0, "");
    EXPECT_TRUE(told.tale);
    EXPECT_NE(told.note.find("(120 words)"), std::string::npos);
    EXPECT_EQ(told.note.rfind("[Tell this tale whole", 0), 0u);
    EXPECT_EQ(told.why, "used tale:fox");

    // "chose" puts a sentence in front of the usual tale instruction, whereas "more" below
    // replaces that instruction and clears the tale flag for the same item.
    const KnowledgeNote chosen = knowledge_note(&hit, 0, "chose");
    EXPECT_EQ(chosen.note.rfind("[They have chosen this from what you offered; go straight on with it. Tell", 0), 0u);
    EXPECT_EQ(chosen.why, "chose tale:fox");

    const KnowledgeNote more = knowledge_note(&hit, 0, "more");
    EXPECT_EQ(more.note.rfind("[They want more on the same matter.", 0), 0u);
    EXPECT_FALSE(more.tale);
    EXPECT_EQ(more.why, "more on tale:fox");

    const KnowledgeItem fact = item("mill", "open", "fact", "It grinds.");
    const KnowledgeHit fact_hit{&fact, 0.7f, ""};
    const KnowledgeNote used = knowledge_note(&fact_hit, 0, "");
    EXPECT_EQ(used.note,
              "[What you know about this: It grinds. Say it in your own words if it answers what they asked, keeping "
              "every particular and adding none; if it does not answer them, say you cannot help with that.]");
    EXPECT_TRUE(used.gateable);
}

TEST(KnowledgeNotes, Gates) {
    const KnowledgeItem withheld = item("w", "confided");
    const KnowledgeHit hit{&withheld, 0.9f, ""};
    const KnowledgeNote n = knowledge_note(&hit, 0, "");
    // Stage 0 means no gate, and the note passes through unchanged.
    EXPECT_EQ(gate_note(n, 0, "q", "o", false, "").why, n.why);

    const KnowledgeNote asking = gate_note(n, 1, "q7", "Find my ring.", false, "");
    // The gated note keeps the reason it displaced, reworded from "withheld" to "would have
    // withheld", so the log shows both decisions.
    EXPECT_EQ(asking.why, "gated (asking), would have withheld w (confided)");
    EXPECT_EQ(asking.item_id, "quest:q7");
    EXPECT_NE(asking.note.find("no sums, names or places it does not give: Find my ring. You ask;"), std::string::npos);
    EXPECT_FALSE(asking.gateable);

    // The true says that the request was already made, so the note refers back to it and does not
    // ask afresh.
    const KnowledgeNote asked = gate_note(n, 1, "q7", "Find my ring.", true, "");
    EXPECT_EQ(asked.note.rfind("[They ask you something you may well know, but you will not be drawn on it: you have "
                               "asked them for help already",
                               0),
              0u);
    const KnowledgeNote owed = gate_note(n, 2, "q7", "", false, "");
    EXPECT_TRUE(owed.note.ends_with(" in a word, inventing nothing.]"));
    // Unlike the asking stage, this one leaves the item id empty, so the turn is not recorded as a
    // quest request.
    EXPECT_EQ(owed.item_id, "");
    // The last argument supplies the particulars the speaker may give. When it is empty, as above,
    // the note tells them to invent nothing.
    EXPECT_TRUE(gate_note(n, 2, "q7", "", false, "The ring.").note.ends_with(
        ", every particular from this and nothing added: The ring.]"));
    EXPECT_EQ(gate_note(n, 3, "q7", "", false, "").why, "gated (shut), would have withheld w (confided)");
}

TEST(KnowledgeNotes, HelpOffers) {
    // Without a quest id, or at stage 0, there is nothing to ask, and the item id stays empty.
    EXPECT_EQ(help_offer_note("", "x", 5, 1).why, "no quest to ask");
    EXPECT_EQ(help_offer_note("q", "x", 5, 0).item_id, "");
    const KnowledgeNote ask = help_offer_note("q", "Find my ring.", 0, 1);
    EXPECT_EQ(ask.why, "quest q");
    EXPECT_EQ(ask.item_id, "quest:q");
    // A reward of 0 leaves money unmentioned. With 10 the note says that there is money but never
    // passes on the sum.
    EXPECT_EQ(ask.note.find("There is money"), std::string::npos);
    EXPECT_NE(help_offer_note("q", "Find my ring.", 10, 1).note.find(
                  "Find my ring. There is money in it for them, which you say without naming a sum. You ask;"),
              std::string::npos);
    EXPECT_EQ(help_offer_note("q", "o", 0, 2).why, "quest q (again)");
    EXPECT_EQ(help_offer_note("q", "o", 0, 3).why, "quest q (settled)");
}

TEST(KnowledgeNotes, LinePatterns) {
    EXPECT_TRUE(is_follow_up("And the second one?"));
    EXPECT_TRUE(is_follow_up("what ABOUT it"));
    EXPECT_FALSE(is_follow_up("go on"));
    // Patterns match whole words regardless of case, so the "other" inside "otherwise" does not
    // count.
    EXPECT_FALSE(is_follow_up("otherwise"));
    EXPECT_TRUE(is_help_offer("What ails you?"));
    EXPECT_TRUE(is_help_offer("Is there anything else I can do"));
    EXPECT_TRUE(is_help_offer("I need a task"));
    EXPECT_FALSE(is_help_offer("Nice weather."));
}

TEST(KnowledgeRanking, BestRowPerItemAndPrefixFilter) {
    SoulKnowledge k;
    // Against the query (1, 0) the first row scores 0.6 and the second 1.0. The item must appear
    // once, with the better score and that row's text.
    k.add(item("tale:a"), {"answer", "question"}, {std::vector<float>{0.6f, 0.8f}, std::vector<float>{1.0f, 0.0f}});
    k.add(item("mill"), {"m"}, {std::vector<float>{0.0f, 1.0f}});
    // The first vector added set the length to 2, so this one yields no row, and neither does the
    // missing vector below. That leaves 2 + 1 rows, though all four items are kept.
    k.add(item("short"), {"s"}, {std::vector<float>{1.0f}});  // another length: no row
    k.add(item("none"), {"n"}, {std::nullopt});
    EXPECT_EQ(k.rows.size(), 3u);
    EXPECT_NE(k.find("none"), nullptr);

    const std::vector<float> q{1.0f, 0.0f};
    const auto hits = k.score(q, {}, 12);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].item->item_id, "tale:a");
    EXPECT_EQ(hits[0].text, "question");
    EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
    const std::vector<std::string_view> tales{"tale:"};
    EXPECT_EQ(k.score(q, tales, 12).size(), 1u);
    EXPECT_EQ(k.score(q, {}, 1).size(), 1u);
    // A query shorter than the stored vectors cannot be compared and gives no hits.
    EXPECT_TRUE(k.score(std::vector<float>{1.0f}, {}, 12).empty());
    // A longer query is cut to the stored length and made unit length again.
    const auto cut = k.score(std::vector<float>{3.0f, 0.0f, 4.0f}, {}, 12);
    // (3, 0, 4) is cut to (3, 0) and scaled to (1, 0), which scores 1. Scaling before the cut
    // would have left 0.6.
    EXPECT_FLOAT_EQ(cut[0].score, 1.0f);
}

// Keeps the order given, so callers list the best score first, as score() returns them.
std::vector<KnowledgeHit> hits_of(const std::vector<std::pair<const KnowledgeItem*, float>>& scored) {
    std::vector<KnowledgeHit> out;
    for (const auto& [i, s] : scored) out.push_back(KnowledgeHit{i, s, ""});
    return out;
}

TEST(KnowledgeRanking, Choice) {
    const KnowledgeItem hub = item("hub:tales"), tale = item("tale:a"), secret = item("s", "confided"),
                        plain = item("p", "friendly");
    // The threshold is 0.51 and is itself enough.
    EXPECT_EQ(choose_hit(hits_of({{&plain, 0.509f}}), 1), nullptr);
    EXPECT_EQ(choose_hit(hits_of({{&plain, 0.51f}}), 1)->item, &plain);
    // A hub gives way to a tale 0.02 behind it but not to one 0.04 behind, so a near tie favours
    // the story over the list of stories.
    EXPECT_EQ(choose_hit(hits_of({{&hub, 0.60f}, {&tale, 0.58f}}), 0)->item, &tale);
    EXPECT_EQ(choose_hit(hits_of({{&hub, 0.60f}, {&tale, 0.56f}}), 0)->item, &hub);
    // At level 1 the secret would be withheld, so a tellable item close behind is preferred; one
    // 0.10 behind is too far off. At level 0 the friendly item could not be told either, and the
    // best score stands.
    EXPECT_EQ(choose_hit(hits_of({{&secret, 0.70f}, {&plain, 0.68f}}), 1)->item, &plain);
    EXPECT_EQ(choose_hit(hits_of({{&secret, 0.70f}, {&plain, 0.60f}}), 1)->item, &secret);
    EXPECT_EQ(choose_hit(hits_of({{&secret, 0.70f}, {&plain, 0.68f}}), 0)->item, &secret);
}

}  // namespace
}  // namespace ostrevane
