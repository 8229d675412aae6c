// The knowledge base in a turn: the help check over the real tiny embedding
// model, and a knowledge base that fails, which never stops a turn.

#include <regex>
#include <stdexcept>

#include "app/conversation/tests/session_fixture.h"
#include "app/models/llama_embedder.h"
#include "app/souls/knowledge.h"
#include "tests/support/persona_db.h"

namespace ostrevane::testing {
namespace {

// The embedding model fails the way llama.cpp's does.
class BrokenEmbedder : public Embedder {
public:
    // Only embedding fails. The dimensions and the description still answer, so the knowledge base
    // can be built and the error comes in the middle of a turn, where the test wants it.
    std::vector<float> embed(std::string_view, bool) override {
        throw std::runtime_error("the embedding model returned no pooled vector");
    }
    int32_t dimensions() const override { return 4; }
    std::string describe() const override { return "broken, 4 dimensions"; }
};

class BrokenKnowledge : public SessionTest {
protected:
    BrokenKnowledge() {
        {
            // The inner block ends the builder's life before KnowledgeDb opens the same file, so
            // the database is complete when it is read.
            PersonaDbBuilder builder(dir / "npcs.sqlite");
            SoulRow soul;
            soul.soul_name = "anna";
            soul.full_name = "Anna";
            builder.soul(soul);
            // The owner id "o1" ties the item below to anna; the item itself names only the owner,
            // not the soul.
            builder.kb_owner("anna", "o1");
            KnowledgeRowSpec item;
            item.owner = "o1";
            item.item_id = "tale:mill";
            item.answer = "The mill is older than the church.";
            builder.kb_item(item);
        }
        db = std::make_unique<KnowledgeDb>(dir / "npcs.sqlite");
        base = std::make_unique<KnowledgeBase>(embedder, *db);
        session->set_knowledge(base.get());
    }

    // The base is built from the embedder and the database, so it is declared after both and
    // destroyed before them.
    BrokenEmbedder embedder;
    std::unique_ptr<KnowledgeDb> db;
    std::unique_ptr<KnowledgeBase> base;
};

TEST_F(BrokenKnowledge, FailuresAreReportedAndTheTurnGoesOnWithoutANote) {
    session->set_menu(false);
    persona.greeting = "Well?";
    begin();
    llm.replies = {"It is old, the mill."};
    said("How old is the mill?");
    std::size_t reported = 0;
    // Compared as a whole line, so a sentence that merely contains the error isn't counted.
    for (const std::string& line : logs)
        if (line == "knowledge: the embedding model returned no pooled vector") ++reported;
    EXPECT_EQ(reported, 2u) << all_logs();  // the help check and the note
    // The question reaches the model bare: a failed lookup must leave no half-made note in the
    // message.
    EXPECT_EQ(llm.last_user(), "How old is the mill?");
    EXPECT_EQ(session->history().back().content, "It is old, the mill.");
}

// The stock question itself is the closest of the stock questions.
class HelpCheck : public SessionTest {};

TEST_F(HelpCheck, StockQuestionOffersHelpAndIsAnsweredWithTheOffer) {
    const auto model = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "tiny-embed.gguf";
    ASSERT_TRUE(std::filesystem::exists(model)) << "build the fixture_gguf target";
    LlamaEmbedder embedder(model);
    // No such file is made, so this soul has no knowledge of its own and the match can come only
    // from the stock questions.
    const KnowledgeDb db(dir / "none.sqlite");
    KnowledgeBase base(embedder, db);
    session->set_knowledge(&base);

    persona.greeting = "Well?";
    // The quest, its errand and its offer are set before begin() because the loader copies the
    // persona when the talk opens; set later, this talk wouldn't have them.
    persona.quest.quest_id = "q1";
    persona.quest.role = 1;
    persona.errand.question = "Did this person just agree to find the ring?";
    persona.errand.on_yes = "accept";
    persona.offer.offer = "Find my ring, I beg you.";
    persona.offer.accept_row = "I'll find it.";
    begin();
    said("Do you need help?");
    bool found = false;
    // The score depends on the model file, so the pattern accepts any number with two decimals,
    // below zero too. regex_match needs the whole sentence to fit, not a part of it.
    const std::regex sentence(R"re("Do you need help\?" offers help \(-?[0-9]+\.[0-9]{2}\), so the quest comes before anything they know)re");
    for (const std::string& line : logs) found = found || std::regex_match(line, sentence);
    EXPECT_TRUE(found) << all_logs();
    EXPECT_TRUE(logged("picked as help, answered with the offer as written"));
    EXPECT_EQ(session->history().back().content, "Find my ring, I beg you.");
    // This covers the opening as well, which was the written greeting "Well?" and needed no model
    // call.
    EXPECT_TRUE(llm.calls.empty()) << "neither the judge nor the model is asked";
}

}  // namespace
}  // namespace ostrevane::testing
