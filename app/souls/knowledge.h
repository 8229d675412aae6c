#pragma once

// What a soul draws on for one turn: the item of its knowledge that bears on
// the player's line, and the bracketed note that tells the model about it.

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/llm.h"
#include "app/souls/knowledge_db.h"

namespace ostrevane {

struct KnowledgeNote {
    std::string note;     // the bracketed note for the model; may be empty
    std::string why;      // a short phrase for the log
    std::string item_id;  // an item id, "quest:" + a quest id, or empty
    bool tale = false;    // a tale to be told whole
    bool gateable = false;  // a knowledge item an errand gate may hold back
};

// One earlier answered turn of the conversation.
struct KnowledgeTurn {
    std::string item_id;  // what the turn used; empty for nothing
    std::string reply;    // the soul's reply
};

// Mode is empty, "chose" (picked from what a hub offered) or "more".
KnowledgeNote knowledge_note(const KnowledgeHit* hit, int32_t trust, std::string_view mode);
KnowledgeNote gate_note(KnowledgeNote note, int32_t gate, std::string_view quest_id,
                        std::string_view offer, bool asked, std::string_view reminder);
// Ask state: 0 no errand to ask, 1 not asked yet, 2 asked already, 3 settled.
KnowledgeNote help_offer_note(std::string_view quest_id, std::string_view offer, int32_t reward,
                              int32_t ask_state);
std::string strip_brackets(std::string_view text);

bool is_hub(const KnowledgeItem& item);
std::vector<std::string_view> hub_prefixes(std::string_view item_id);
bool is_follow_up(std::string_view line);
bool is_help_offer(std::string_view line);
std::vector<float> fit_query(std::span<const float> query, int32_t dim);
// Hits sorted best first; null when none is strong enough.
const KnowledgeHit* choose_hit(const std::vector<KnowledgeHit>& hits, int32_t trust);

// Owns neither the embedder nor the database; both must outlive it. Every
// public operation holds one lock for its whole length, embedding included.
class KnowledgeBase {
public:
    KnowledgeBase(Embedder& embedder, const KnowledgeDb& db);
    KnowledgeBase(const KnowledgeBase&) = delete;
    KnowledgeBase& operator=(const KnowledgeBase&) = delete;

    size_t item_count(const std::string& soul_name);
    // Turns oldest first; trust 0 open, 1 friendly, 2 confided.
    KnowledgeNote notes_for(const std::string& soul_name, std::string_view line, int32_t trust,
                            const std::vector<KnowledgeTurn>& turns);
    // At most 12, best first. The hits point into the soul's cached record,
    // which stays until six other souls have been loaded after it.
    std::vector<KnowledgeHit> rank(const std::string& soul_name, std::string_view question);
    // Whether the line offers help; the best cosine against the stock asks
    // goes to `best` when given.
    bool closest_ask(std::string_view line, float* best = nullptr);

private:
    SoulKnowledge& soul(const std::string& soul_name);  // lock held
    void embed_asks();                                   // lock held

    Embedder& embedder_;
    const KnowledgeDb& db_;
    std::mutex mutex_;
    std::map<std::string, SoulKnowledge> cache_;
    std::vector<std::string> load_order_;
    std::vector<std::vector<float>> ask_vectors_;
};

}  // namespace ostrevane
