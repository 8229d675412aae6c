/*
 * Pins the rules that turn free text into people and that put lists of people and quests in order.
 * Name lookups take a label or spoken line and give back words, a key or the matching souls, and
 * they depend on capital letters and whole words. The ordering and filtering calls change the
 * caller's vector in place, so those tests build a list, run the call once and read the same list
 * again.
 */
#include <gtest/gtest.h>

#include "app/souls/people.h"

namespace ostrevane {
namespace {

TEST(People, NameWordsAndGivenNames) {
    // The possessive "'s" is cut away altogether, while a hyphen stays inside its word and a
    // double space adds no empty word.
    EXPECT_EQ(name_words("Jost's mill"), (std::vector<std::string>{"Jost", "mill"}));
    EXPECT_EQ(name_words("Anna-Marie  Kral"), (std::vector<std::string>{"Anna-Marie", "Kral"}));
    EXPECT_EQ(given_name("Brother Jost"), "Jost");
    // "Brother" is skipped in favour of the name after it, but here no better word follows, so
    // "Old" is kept rather than nothing.
    EXPECT_EQ(given_name("Old Lady"), "Old");
    EXPECT_EQ(given_name("12 ?"), "");
    EXPECT_EQ(name_key("Sir Jost the Younger"), "name:jost");
}

TEST(People, WhichLabelsNameSomebody) {
    // A possessive phrase counts even with the noun in lower case, as in "The miller's wife", but
    // a bare relation such as "His brother" does not.
    const std::pair<std::string_view, bool> cases[] = {
        {"", false},          {"Hunting boars", false}, {"The mill", false}, {"The miller's wife", true},
        {"Jost", true},       {"mill", false},          {"His brother", false},
    };
    for (const auto& [label, names] : cases) EXPECT_EQ(names_someone(label), names) << label;
}

TEST(People, PersonKeyPrefersACapitalisedCircleMember) {
    const std::vector<NamedPerson> circle{{"soul_jost", "Jost"}, {"soul_anna", "Anna"}};
    EXPECT_EQ(person_key_for("Old Jost's debts", circle), "soul_jost");
    // Lower-case "anna" does not reach soul_anna, so the first capitalised word makes the key;
    // with no capital at all the key is empty.
    EXPECT_EQ(person_key_for("Talk of anna", circle), "name:talk");
    EXPECT_EQ(person_key_for("the anna affair", circle), "");
    EXPECT_EQ(person_key_for("Martin the smith", circle), "name:martin");
}

TEST(People, SoulsNamedAsWholeWords) {
    const std::vector<NamedPerson> people{{"k_jan", "Jan"}, {"k_eva", "Eva"}, {"k_jan2", "Jan"}, {"k_none", ""}};
    EXPECT_TRUE(souls_named_in("Janek came by", people).empty());
    EXPECT_TRUE(souls_named_in("HaJan is here", people).empty());
    // Matches come out in the order of the people list, not of the sentence, and both souls called
    // Jan are kept.
    EXPECT_EQ(souls_named_in("Have you seen Janek or Jan, or Eva", people),
              (std::vector<std::string>{"k_jan", "k_eva", "k_jan2"}));
    EXPECT_EQ(souls_named_in("ask Jan", people), (std::vector<std::string>{"k_jan", "k_jan2"}));
}

TEST(People, RelationsByKinRankKeepDatabaseOrderWithinARank) {
    // "Wife" with a capital gets no rank and stays with neighbour and cousin at the end in input
    // order; B1 before B2 needs a stable sort.
    std::vector<Relation> r{{"neighbour", "N"}, {"wife", "W"}, {"cousin", "C"}, {"son", "S"},
                            {"brother", "B1"},  {"Wife", "X"},  {"brother", "B2"}};
    order_relations(r);
    std::vector<std::string> names;
    for (const Relation& x : r) names.push_back(x.full_name);
    EXPECT_EQ(names, (std::vector<std::string>{"W", "S", "B1", "B2", "N", "C", "X"}));
}

TEST(People, RemarksKeepTheirPlaceOrAnywhere) {
    std::vector<Remark> r{{"a", "r", "t", false, ""}, {"b", "r", "t", false, "fishing"},
                          {"c", "r", "t", false, "sleeping"}};
    keep_remarks_for(r, "fishing");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].remark_key, "a");
    EXPECT_EQ(r[1].remark_key, "b");
}

QuestListEntry entry(std::string id, std::string after, std::string settlement, std::string giver,
                     std::string name = "") {
    QuestListEntry e;
    e.quest_id = std::move(id);
    e.after_quest_id = std::move(after);
    e.giver_settlement = std::move(settlement);
    e.giver_name = std::move(giver);
    e.name = std::move(name);
    return e;
}

TEST(People, DealtQuestsKeepChainsTogether) {
    // Roots sort by quest name (apple, bread, cake) and each chain follows its root, so b2 sits
    // under b1 despite being called "second". An unknown predecessor makes a root of depth 0, and
    // a quest with no settlement goes last, although Aaron sorts before Hana.
    std::vector<QuestListEntry> list{
        entry("q_nowhere", "", "", "Aaron"),      entry("b2", "b1", "Town", "Hana", "second"),
        entry("a1", "", "Town", "Hana", "apple"), entry("b1", "", "Town", "Hana", "bread"),
        entry("a2", "a1", "Town", "Hana"),        entry("b3", "b2", "Town", "Hana"),
        entry("orphan", "missing", "Town", "Hana", "cake"),
    };
    order_quest_list(list);
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.quest_id + ":" + std::to_string(e.depth));
    EXPECT_EQ(ids, (std::vector<std::string>{"a1:0", "a2:1", "b1:0", "b2:1", "b3:2", "orphan:0", "q_nowhere:0"}));
}

TEST(People, ChainWalkStopsAfterSixteenSteps) {
    // x and y each come after the other, so no root exists and only the step limit ends the walk.
    std::vector<QuestListEntry> list{entry("x", "y", "T", "G"), entry("y", "x", "T", "G")};
    order_quest_list(list);
    EXPECT_EQ(list[0].depth, 16);
    EXPECT_EQ(list[1].depth, 16);
}

}  // namespace
}  // namespace ostrevane
