/*
 * Runs the stored knowledge against real SQLite files in temporary folders, then the ranking and
 * note choice built on it with a small real embedding model. Items and questions find their
 * vectors through a key, either in a vectors file attached beside the database or in the database
 * itself. The first tests need SQLite alone. Those on the KnowledgeBaseTest fixture also load the
 * model, and use aimed to store vectors whose scores against real query embeddings are known
 * beforehand. In these tests the builder finishes writing before KnowledgeDb opens the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <sqlite3.h>

#include "app/models/llama_embedder.h"
#include "app/souls/knowledge.h"
#include "app/souls/voice_choice.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::KnowledgeRowSpec;
using testing::PersonaDbBuilder;
using testing::TempDir;

const std::filesystem::path kEmbedModel = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "tiny-embed.gguf";

// The sha is the key that ties the item to a stored vector, so it must match the key given to the
// builder's vector call. Fields not set here keep the defaults of KnowledgeRowSpec.
KnowledgeRowSpec item_row(std::string owner, std::string id, std::string answer, std::string sha,
                      std::string trust = "open") {
    KnowledgeRowSpec k;
    k.owner = std::move(owner);
    k.item_id = std::move(id);
    k.answer = std::move(answer);
    k.answer_sha = std::move(sha);
    k.trust = std::move(trust);
    return k;
}

// Needs at least one nonzero component, since a zero vector would be divided by zero and turn into
// NaN.
std::vector<float> unit(std::vector<float> v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    for (float& x : v) x /= std::sqrt(sum);
    return v;
}

TEST(KnowledgeDb, VectorsFileBesideTheDatabase) {
    TempDir dir;
    PersonaDbBuilder build(dir / "npcs.sqlite");
    // The owners are added in neither alphabetical nor loading order on purpose: load must put the
    // soul's own items first and then the other owners by name, here hana, alpha, zeta.
    build.kb_owner("hana", "zeta").kb_owner("hana", "hana").kb_owner("hana", "alpha");
    // The upper-case key must still find the vector stored below as aa01.
    build.kb_item(item_row("alpha", "a1", "From alpha.", "AA01"));
    build.kb_item(item_row("hana", "h1", "Her own.", "aa02"));
    build.kb_item(item_row("zeta", "z1", "From zeta.", "aa03"));
    // An item with an empty answer is not loaded, and its question goes with it, which leaves
    // three items from the four written.
    build.kb_item(item_row("hana", "empty", "", "aa04"));
    build.kb_question("hana", "h1", "What is yours?", "aa05", 1);
    build.kb_question("hana", "empty", "Never loaded?", "aa06", 1);
    build.vector("aa01", unit({1, 0, 0, 0}));
    build.vector("aa02", unit({0, 1, 0, 0}));
    build.vector("aa05", unit({0, 0, 1, 0}));
    build.vector_i8("aa03", {0, 0, 3, 4}, 0.5);
    build.close();

    const KnowledgeDb db(dir / "npcs.sqlite");
    EXPECT_EQ(db.vector_schema(), "vec");
    EXPECT_EQ(db.error(), "");
    EXPECT_TRUE(db.has_tables());
    // Three owner rows name the same soul, so the count is of distinct souls and not of rows.
    EXPECT_EQ(db.soul_count(), 1);

    const SoulKnowledge k = db.load("hana");
    ASSERT_EQ(k.items.size(), 3u);
    EXPECT_EQ(k.items[0]->item_id, "h1");
    EXPECT_EQ(k.items[1]->item_id, "a1");
    EXPECT_EQ(k.items[2]->item_id, "z1");
    EXPECT_EQ(k.dim, 4);
    // The four rows are h1's answer, h1's question, a1 and z1, so a question follows its item's
    // answer. Their vectors lie end to end in one array, row r starting at r * dim; z1 is row 3,
    // hence the 3 * 4 below. Its stored 3 and 4 have length 5 and become 0.6 and 0.8.
    ASSERT_EQ(k.rows.size(), 4u);
    EXPECT_EQ(k.rows[1].text, "What is yours?");
    // The byte vector is scaled to unit length.
    EXPECT_FLOAT_EQ(k.vectors[3 * 4 + 2], 0.6f);
    EXPECT_FLOAT_EQ(k.vectors[3 * 4 + 3], 0.8f);
    EXPECT_TRUE(db.load("nobody").items.empty());
}

TEST(KnowledgeDb, OneFileLayoutAndNoVectors) {
    TempDir dir;
    {
        PersonaDbBuilder build(dir / "npcs.sqlite");
        build.kb_owner("hana", "hana").kb_item(item_row("hana", "h1", "Mine.", "plain-key"));
        // In the one-file layout the key is matched as plain text; "plain-key" would not pass as
        // hexadecimal.
        build.main_vector("plain-key", {0.0f, 1.0f});
    }
    const KnowledgeDb db(dir / "npcs.sqlite");
    EXPECT_EQ(db.vector_schema(), "main");
    EXPECT_EQ(db.error(), "");
    EXPECT_TRUE(db.has_tables());
    EXPECT_EQ(db.load("hana").rows.size(), 1u);

    // A second folder is needed, because the database in the first one already holds vectors of
    // its own.
    TempDir bare;
    { PersonaDbBuilder build(bare / "npcs.sqlite"); }
    const KnowledgeDb none(bare / "npcs.sqlite");
    // Lacking vectors is not a failure to open: the connection stands, and error() names the file
    // that was looked for. A database that does not exist, checked below, is not connected at all.
    EXPECT_TRUE(none.connected());
    EXPECT_EQ(none.vector_schema(), "");
    EXPECT_EQ(none.error(), "no npcs-vectors.sqlite beside it");
    EXPECT_FALSE(none.has_tables());
    EXPECT_EQ(none.soul_count(), 0);

    const KnowledgeDb missing(bare / "absent.sqlite");
    EXPECT_FALSE(missing.connected());
    EXPECT_FALSE(missing.error().empty());
}

TEST(KnowledgeDb, VectorsFileThatIsNoDatabase) {
    TempDir dir;
    { PersonaDbBuilder build(dir / "npcs.sqlite"); }
    // A page full of x lacks the SQLite header, so attaching it must fail while the main database
    // stays usable for queries about its state.
    testing::write_file(dir / "npcs-vectors.sqlite", std::string(4096, 'x'));
    const KnowledgeDb db(dir / "npcs.sqlite");
    EXPECT_EQ(db.vector_schema(), "");
    // rfind from position 0 compared with 0 means "starts with". The rest of the message comes
    // from SQLite and is left unpinned.
    EXPECT_EQ(db.error().rfind("cannot attach " + (dir / "npcs-vectors.sqlite").string() + ": ", 0), 0u) << db.error();
    EXPECT_FALSE(db.has_tables());
}

// A quote could end an SQL string early if the path were pasted into ATTACH unescaped, and SQLite
// takes its file names as UTF-8. The folder name tries both, and the u8 literal makes the path
// read as UTF-8 whatever the narrow encoding is.
TEST(KnowledgeDb, PathsWithQuotesAndNonAsciiNamesOpenAndAttach) {
    TempDir dir;
#ifdef _WIN32
    // Windows allows no double quote in a name.
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Bohem\u00e9 'x dir");
#else
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Bohem\u00e9 'x\" dir");
#endif
    std::filesystem::create_directories(folder);
    {
        PersonaDbBuilder build(folder / "npcs.sqlite");
        build.kb_owner("hana", "hana").kb_item(item_row("hana", "h1", "Mine.", "aa01"));
        build.vector("aa01", {1.0f});
    }
    const KnowledgeDb db(folder / "npcs.sqlite");
    EXPECT_EQ(db.error(), "");
    EXPECT_EQ(db.vector_schema(), "vec");
    EXPECT_EQ(db.load("hana").rows.size(), 1u);
}

TEST(KnowledgeDb, StoredVectorForms) {
    // A dimension of zero is refused even though a blob is present.
    EXPECT_FALSE(decode_vector(0, 1.0, reinterpret_cast<const unsigned char*>("a"), 1));
    const unsigned char bytes[] = {3, 0xfc, 0};  // 3, -4, 0
    // As many bytes as dimensions means signed bytes. They are brought to unit length, so the
    // scale of 2.0 leaves no trace: 3, -4, 0 has length 5 and gives 0.6, -0.8, 0.
    const auto small = decode_vector(3, 2.0, bytes, 3);
    ASSERT_TRUE(small);
    EXPECT_FLOAT_EQ((*small)[0], 0.6f);
    EXPECT_FLOAT_EQ((*small)[1], -0.8f);
    EXPECT_FALSE(decode_vector(2, 1.0, bytes, 3));  // dim + 1 bytes
    // A corrupt row's dim must not be taken as a size to allocate.
    EXPECT_FALSE(decode_vector(int64_t{1} << 60, 1.0, bytes, 3));
    // A scale of zero leaves nothing to divide by, and the result is a zero vector, not NaN.
    const auto zero = decode_vector(3, 0.0, bytes, 3);
    EXPECT_EQ(*zero, (std::vector<float>{0.0f, 0.0f, 0.0f}));
    const std::vector<unsigned char> floats = testing::float_bytes({2.0f, -1.5f, 9.0f});
    // Floats are returned as stored, without being made unit length. Twelve bytes for two
    // dimensions are accepted, and the third float is ignored.
    const auto f = decode_vector(2, 1.0, floats.data(), floats.size());
    EXPECT_EQ(*f, (std::vector<float>{2.0f, -1.5f}));
}

// aa01 is loaded first and sets the dimension to 2, so the three-float vector of aa02 yields no
// row. The key zz is not hexadecimal and abc has an odd number of digits, so neither finds a
// vector. All four items stay listed and can be found by id; they just cannot be ranked.
TEST(KnowledgeDb, BadKeysAndOtherLengthsGiveNoRows) {
    TempDir dir;
    {
        PersonaDbBuilder build(dir / "npcs.sqlite");
        build.kb_owner("hana", "hana");
        build.kb_item(item_row("hana", "a", "A.", "aa01"));
        build.kb_item(item_row("hana", "b", "B.", "aa02"));
        build.kb_item(item_row("hana", "c", "C.", "zz"));
        build.kb_item(item_row("hana", "d", "D.", "abc"));
        build.vector("aa01", {1.0f, 0.0f});
        build.vector("aa02", {1.0f, 0.0f, 0.0f});
    }
    const KnowledgeDb db(dir / "npcs.sqlite");
    const SoulKnowledge k = db.load("hana");
    EXPECT_EQ(k.items.size(), 4u);
    EXPECT_EQ(k.rows.size(), 1u);
    EXPECT_EQ(k.dim, 2);
    EXPECT_NE(k.find("d"), nullptr);
}

// gtest builds a new fixture for each test, so the model is loaded afresh and the folder starts
// empty. A test's own KnowledgeDb and KnowledgeBase are locals and are destroyed before the
// embedder and the folder.
class KnowledgeBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test goes on with a null
        // embedder.
        ASSERT_TRUE(std::filesystem::exists(kEmbedModel)) << "build the fixture_gguf target";
        embedder = std::make_unique<LlamaEmbedder>(kEmbedModel);
    }

    // The true marks the text as a query, as opposed to the false used for stored texts. Vectors
    // aimed at these results score as planned just when the code under test embeds the same text
    // in the same way.
    std::vector<float> query(std::string_view text) { return embedder->embed(text, true); }

    std::unique_ptr<LlamaEmbedder> embedder;
    TempDir dir;
};

// A unit vector whose dot product with each of the unit queries is the score
// given for it: the queries of the tiny model lie close together, so the
// vectors are built in the queries' own span and filled up orthogonally.
std::vector<float> aimed(const std::vector<std::vector<float>>& queries, const std::vector<double>& scores) {
    const size_t n = queries.front().size();
    std::vector<std::vector<double>> basis;
    std::vector<double> coef;
    // Gram-Schmidt: each query, less its parts along the earlier axes, gives a new axis e. Later
    // axes are orthogonal to this query, so a coefficient once set stays right. For q0 = (1, 0,
    // 0), q1 = (0.6, 0.8, 0) and scores 0.3 and 0.5, the coefficients are 0.3 and (0.5 - 0.18) /
    // 0.8 = 0.4.
    for (size_t j = 0; j < queries.size(); ++j) {
        std::vector<double> e(queries[j].begin(), queries[j].end());
        for (const auto& b : basis) {
            double d = 0;
            for (size_t i = 0; i < n; ++i) d += b[i] * queries[j][i];
            for (size_t i = 0; i < n; ++i) e[i] -= d * b[i];
        }
        // The queries must be linearly independent. One that lies within the span of the earlier
        // ones leaves a length near zero, and the division then gives noise or NaN.
        double norm = 0;
        for (double x : e) norm += x * x;
        norm = std::sqrt(norm);
        for (double& x : e) x /= norm;
        basis.push_back(e);
        // v . q_j = sum over earlier basis of coef_i (e_i . q_j) + coef_j (e_j . q_j)
        double known = 0;
        for (size_t k = 0; k < j; ++k) {
            double d = 0;
            for (size_t i = 0; i < n; ++i) d += basis[k][i] * queries[j][i];
            known += coef[k] * d;
        }
        // This is how much of the query points along its own new axis. It is small for queries
        // close together, which makes the coefficient large and is what the check on used catches.
        double self = 0;
        for (size_t i = 0; i < n; ++i) self += e[i] * queries[j][i];
        coef.push_back((scores[j] - known) / self);
    }
    // The squared coefficients add up to the squared length already spent inside the span. Above 1
    // no unit vector can have these scores; in the example 0.09 + 0.16 leaves 0.75 to fill.
    double used = 0;
    for (double c : coef) used += c * c;
    EXPECT_LE(used, 1.0) << "the queries lie too close together for these scores";
    // Looks for a direction orthogonal to the queries by removing their span from one coordinate
    // axis after another. The first with a squared remainder above 0.1 is taken, since scaling up
    // a tiny remainder would magnify rounding errors. If no axis qualifies, rest stays zero and
    // the result falls short of unit length.
    std::vector<double> rest(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        std::vector<double> t(n, 0.0);
        t[k] = 1.0;
        for (const auto& b : basis) {
            double d = 0;
            for (size_t i = 0; i < n; ++i) d += b[i] * t[i];
            for (size_t i = 0; i < n; ++i) t[i] -= d * b[i];
        }
        double tn = 0;
        for (double x : t) tn += x * x;
        if (tn > 0.1) {
            for (size_t i = 0; i < n; ++i) rest[i] = t[i] / std::sqrt(tn);
            break;
        }
    }
    // Rounding can push used slightly above 1, and the clamp keeps the square root from turning
    // that into NaN.
    const double fill = std::sqrt(std::max(0.0, 1.0 - used));
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        double x = fill * rest[i];
        for (size_t k = 0; k < basis.size(); ++k) x += coef[k] * basis[k][i];
        v[i] = static_cast<float>(x);
    }
    return v;
}

TEST_F(KnowledgeBaseTest, NotesForOneTurn) {
    const std::string line = "Tell me about the mill.";
    const std::string go_on = "go on";
    const std::vector<float> q = query(line);
    const std::vector<float> short_line = query(go_on);
    {
        PersonaDbBuilder build(dir / "npcs.sqlite");
        // quiet is mapped to an owner without items, so it is known to the owner table and still
        // has no knowledge.
        build.kb_owner("hana", "hana").kb_owner("eva", "eva").kb_owner("quiet", "nobody");
        build.kb_item(item_row("hana", "mill", "It grinds.", "01"));
        build.kb_item(item_row("hana", "well", "It is deep.", "02"));
        build.kb_item(item_row("eva", "well", "It is deep.", "03"));
        // Storing the query's own embedding makes the mill score 1 for this line, against the 0.3
        // aimed for the well.
        build.vector("01", q);
        build.vector("02", aimed({q}, {0.3}));
        // eva's item scores 0.3 against both lines, too low to be used on its own merit, so what
        // "go on" returns for her depends on the history alone.
        build.vector("03", aimed({q, short_line}, {0.3, 0.3}));
    }
    const KnowledgeDb db(dir / "npcs.sqlite");
    KnowledgeBase base(*embedder, db);

    EXPECT_EQ(base.item_count("hana"), 2u);
    EXPECT_EQ(base.item_count("quiet"), 0u);
    const KnowledgeNote none = base.notes_for("quiet", line, 0, {});
    EXPECT_EQ(none.why, "no knowledge base for this soul");
    EXPECT_EQ(none.note, "");

    const KnowledgeNote used = base.notes_for("hana", line, 0, {});
    EXPECT_EQ(used.why, "used mill");
    EXPECT_EQ(used.item_id, "mill");

    const auto ranked = base.rank("hana", line);
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].item->item_id, "mill");
    EXPECT_NEAR(ranked[0].score, 1.0f, 1e-4);
    EXPECT_EQ(ranked[0].text, "It grinds.");
    EXPECT_NEAR(ranked[1].score, 0.3f, 1e-4);
    EXPECT_TRUE(base.rank("quiet", line).empty());

    // A short line that scores nothing asks for more of the item told last.
    const std::vector<KnowledgeTurn> after_well{{"well", "It is deep."}};
    EXPECT_EQ(base.notes_for("eva", go_on, 0, after_well).why, "more on well");
    // A quest entry in the history is no knowledge item, so there is nothing to tell more of, just
    // as with an empty history.
    EXPECT_EQ(base.notes_for("eva", go_on, 0, {{"quest:q1", "Find it."}}).why, "nothing above tau");
    EXPECT_EQ(base.notes_for("eva", go_on, 0, {}).why, "nothing above tau");
}

TEST_F(KnowledgeBaseTest, ChoiceFromAHubsList) {
    const std::string reply = "I know the fox tale and the bear tale.";
    const std::string line = "the second one";
    const std::vector<float> plain = query(line);
    // Must be the same text that notes_for embeds when a list was offered: the reply, a space,
    // then the line. The scores aimed at it below hold for that vector alone.
    const std::vector<float> with_list = query(reply + " " + line);
    const std::vector<float> go_on = query("go on");
    {
        PersonaDbBuilder build(dir / "npcs.sqlite");
        build.kb_owner("hana", "hana");
        build.kb_item(item_row("hana", "hub:tales", "I know tales.", "01"));
        build.kb_item(item_row("hana", "tale:bear", "A bear came.", "02"));
        build.kb_item(item_row("hana", "tale:fox", "A fox came.", "03"));
        build.vector("01", aimed({plain, with_list, go_on}, {0.3, 0.3, 0.3}));
        // Against the bare line both tales score too low to be used, 0.45 and 0.4. With the list
        // in front they reach 0.7 and 0.55, so the bear is chosen by score and the fox is next
        // once the bear is passed over.
        build.vector("02", aimed({plain, with_list, go_on}, {0.45, 0.7, 0.3}));
        build.vector("03", aimed({plain, with_list, go_on}, {0.4, 0.55, 0.3}));
    }
    const KnowledgeDb db(dir / "npcs.sqlite");
    KnowledgeBase base(*embedder, db);

    const KnowledgeNote chose = base.notes_for("hana", line, 0, {{"hub:tales", reply}});
    EXPECT_EQ(chose.why, "chose tale:bear");
    EXPECT_TRUE(chose.tale);

    // Two turns on, the tale told last is passed over.
    const std::vector<KnowledgeTurn> later{{"hub:tales", reply}, {"tale:bear", "A bear came."}};
    EXPECT_EQ(base.notes_for("hana", line, 0, later).why, "chose tale:fox");
    // Without a follow-up word it is more of the last tale.
    EXPECT_EQ(base.notes_for("hana", "go on", 0, later).why, "more on tale:bear");
}

TEST_F(KnowledgeBaseTest, HelpOffersAndTheCacheOfSix) {
    const std::filesystem::path file = dir / "npcs.sqlite";
    {
        PersonaDbBuilder build(file);
        for (int i = 1; i <= 7; ++i) {
            const std::string soul = "s" + std::to_string(i);
            build.kb_owner(soul, soul).kb_item(item_row(soul, "i", "Answer.", "01"));
        }
        build.vector("01", {1.0f});
    }
    const KnowledgeDb db(file);
    KnowledgeBase base(*embedder, db);

    // Starts outside the range of a dot product of unit vectors, so a value left unwritten would
    // show. The upper bound leaves room for rounding.
    float best = -5.0f;
    EXPECT_TRUE(base.closest_ask("What ails you?", &best));
    EXPECT_GE(best, -1.0f);
    EXPECT_LE(best, 1.0001f);

    // Loads six souls, which fills the cache in the order s1 to s6.
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(base.item_count("s" + std::to_string(i)), 1u);
    {
        // A second connection adds an item to s1 behind the cache's back. No vector is stored for
        // it, which does not matter because item_count counts items and not rows.
        sqlite3* w = nullptr;
        ASSERT_EQ(sqlite3_open(file.string().c_str(), &w), SQLITE_OK);
        sqlite3_exec(w, "INSERT INTO npc_kb_item VALUES ('s1', 'j', 's', 't', 'fact', 'j', 'open', '', '', 'More.', '', '')",
                     nullptr, nullptr, nullptr);
        sqlite3_close(w);
    }
    EXPECT_EQ(base.item_count("s1"), 1u);  // still cached
    EXPECT_EQ(base.item_count("s7"), 1u);  // drops s1, the first loaded
    // The read of s1 two lines up did not save it: eviction goes by order of loading, not by last
    // use. Under the latter s2 would have gone and this would still be 1.
    EXPECT_EQ(base.item_count("s1"), 2u);
}

// The real embedder, failing one chosen call.
class FailingOnce : public Embedder {
public:
    // The wrapped embedder is held by reference and must outlive this object. fail_at counts calls
    // from 1.
    FailingOnce(Embedder& real, int fail_at) : real_(real), fail_at_(fail_at) {}
    std::vector<float> embed(std::string_view text, bool is_query) override {
        // The counter moves before the throw, so the failed call is counted and a repeat goes
        // through to the real embedder.
        if (++calls_ == fail_at_) throw std::runtime_error("embedding failed");
        return real_.embed(text, is_query);
    }
    int32_t dimensions() const override { return real_.dimensions(); }
    std::string describe() const override { return real_.describe(); }

private:
    Embedder& real_;
    int fail_at_;
    int calls_ = 0;
};

TEST_F(KnowledgeBaseTest, AFailedEmbeddingOfTheAsksIsRedoneWhole) {
    // Taking the last stock ask as the line puts its best match outside the first four, which is
    // what tells a complete set from a partial one.
    const std::string line(stock_asks.back());
    const std::vector<float> q = query(line);
    float all = -1.0f;
    float first_four = -1.0f;
    // Works out the expected maximum by hand, once over all asks and once over the first four,
    // embedding them as stored texts and not as queries.
    for (size_t i = 0; i < stock_asks.size(); ++i) {
        const std::vector<float> v = embedder->embed(stock_asks[i], false);
        float dot = 0.0f;
        for (size_t k = 0; k < v.size(); ++k) dot += v[k] * q[k];
        all = std::max(all, dot);
        if (i < 4) first_four = std::max(first_four, dot);
    }
    // If the two were equal, a set left half filled by the failure would give the same score and
    // the test would prove nothing.
    ASSERT_NE(all, first_four);

    // This file is not created, because matching against the stock asks needs no database.
    const KnowledgeDb db(dir / "none.sqlite");
    // The fifth call fails, so at most four asks can be done by then. The second closest_ask must
    // not take those for the whole set.
    FailingOnce failing(*embedder, 5);
    KnowledgeBase base(failing, db);
    EXPECT_THROW(base.closest_ask(line), std::runtime_error);
    float best = -5.0f;
    base.closest_ask(line, &best);
    EXPECT_FLOAT_EQ(best, all);
}

}  // namespace
}  // namespace ostrevane
