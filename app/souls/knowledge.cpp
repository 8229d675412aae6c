/*
 * Finds the item of a soul's knowledge that bears on a line and words the bracketed note for the
 * model. A line is embedded, scored against the soul's vectors and narrowed to one hit; when
 * nothing is strong enough, a short line is read as a follow-up to the recent turns. The notes for
 * errands are plain functions of their arguments, and a gate note can replace a knowledge note
 * already made. Everything that touches the cache or the embedder runs under the one mutex, which
 * the private helpers expect to be held.
 */
#include "app/souls/knowledge.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "app/souls/trust.h"
#include "app/souls/voice_choice.h"

namespace ostrevane {

namespace {

constexpr size_t kMostHits = 12;
// The least score at which an item answers a line by itself.
constexpr float kTold = 0.51f;
// How far below the best hit another may lie and still take its place.
constexpr float kNear = 0.03f;
// Lower than kTold, because the search it applies to is already narrowed to what a hub offered.
constexpr float kChosen = 0.35f;
// A longer line that matched nothing is taken as a new question, not as a follow-up.
constexpr size_t kMostFollowUpWords = 7;
constexpr size_t kLookBack = 3;
// The least similarity to a stock ask that counts as an offer of help.
constexpr float kAsks = 0.62f;

// Unlike std::isspace this takes a negative char, which a UTF-8 byte may be, and does not depend
// on the locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Counts runs of non-space characters, so "what  about it?" is three words and a dash standing
// alone is one.
size_t word_count(std::string_view text) {
    size_t count = 0;
    bool in_word = false;
    for (char c : text) {
        if (is_space(c)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++count;
        }
    }
    return count;
}

// Compiled once, on first use. The word boundaries keep "other" from matching inside "brother" and
// "else" inside "elsewhere".
const std::regex& follow_up_regex() {
    static const std::regex re(
        R"(\b(other|another|the first|the second|the third|what about|and the|instead|else)\b)",
        std::regex::ECMAScript | std::regex::icase);
    return re;
}

const std::regex& help_regex() {
    static const std::regex re(
        R"(\b(what ails|anything (else )?i can (do|help)|need (any |a )?(help|hand)|work for me|looking for work|a (job|task|quest)|what('s| is) (wrong|the matter|troubling)|can i help|help you with)\b)",
        std::regex::ECMAScript | std::regex::icase);
    return re;
}

KnowledgeNote knows_nothing() { return knowledge_note(nullptr, 0, ""); }

}  // namespace

// Drops bracketed passages and tidies the spaces. Brackets do not nest: the first ']' closes, and
// a stray one is dropped, so "a [b [c] d] e" becomes "a d e". A '[' that is not closed drops the
// rest of the text.
std::string strip_brackets(std::string_view text) {
    std::string unbracketed;
    bool inside = false;
    for (char c : text) {
        if (inside) {
            if (c == ']') inside = false;
        } else if (c == '[') {
            inside = true;
        } else if (c != ']') {
            unbracketed += c;
        }
    }
    // A second pass is needed because removing a passage leaves the spaces from both its sides
    // next to each other. Only the blank itself is folded; tabs and line breaks stay.
    std::string out;
    for (char c : unbracketed) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The cases are tried in order and the first that fits writes the note: no item, not trusted
// enough, taboo, more of the same, and last the telling itself. Moving the trust test down would
// let a withheld answer into the note.
KnowledgeNote knowledge_note(const KnowledgeHit* hit, int32_t trust, std::string_view mode) {
    KnowledgeNote out;
    if (!hit || !hit->item) {
        out.note = "[If they asked about something in particular, you know nothing of it: say so in your own "
                   "way, briefly, without inventing a fact, a name or a place. A greeting, thanks or small talk "
                   "needs no knowledge; answer it naturally.]";
        out.why = "nothing above tau";
        return out;
    }
    const KnowledgeItem& item = *hit->item;
    out.item_id = item.item_id;
    // Set before the trust test, so a withheld item can still be gated. Taboo talk is refused
    // whatever the gate says, and the note for no item keeps the default false.
    out.gateable = item.kind != "taboo";

    // The answer itself stays out of this note; only the price and the line of deflection go in,
    // each when it is given.
    if (!trust_allows(trust, item.trust)) {
        out.note = "[You know something about this but will not tell them yet; they are not trusted enough.";
        if (!item.price_what.empty()) out.note += " What would loosen your tongue: " + item.price_what + ".";
        if (!item.withheld.empty()) out.note += " Deflect along these lines: " + item.withheld;
        out.note += "]";
        out.why = "withheld " + out.item_id + " (" + item.trust + ")";
        return out;
    }
    // The answer is stripped here because the note asks for speech only, without gestures.
    if (item.kind == "taboo") {
        out.note = "[Nobody of 1403 asks this; it is dangerous talk. You are shocked and shut it down, more or "
                   "less so: " + strip_brackets(item.answer) +
                   " You do not answer the question itself or debate it, and speak only, no gestures.]";
        out.why = "taboo " + out.item_id;
        return out;
    }
    // Stands before the tale branch, so asking for more after a tale does not have it told whole
    // again, and `tale` stays false.
    if (mode == "more") {
        out.note = "[They want more on the same matter. All you know of it is still this: " + item.answer +
                   " Say what of it bears on their question, or that that is all you know; nothing new.]";
        out.why = "more on " + out.item_id;
        return out;
    }
    // Only a hit picked from a hub's offer reaches this with a mode set; a direct hit has an empty
    // one.
    const std::string lead = mode.empty() ? "" : "They have chosen this from what you offered; go straight on with it. ";
    if (item.item_id.starts_with("tale:")) {
        // The word count gives the model a length to aim for, and the note lifts the usual limit
        // on sentences.
        out.note = "[" + lead + "Tell this tale whole, start to end and about as long as it is given here (" +
                   std::to_string(word_count(item.answer)) +
                   " words), not a summary of it; the two-or-three-sentence rule does not apply to a tale. Keep "
                   "every turn and name it has and add none: " + item.answer + "]";
        out.tale = true;
    } else {
        out.note = "[" + lead + "What you know about this: " + item.answer +
                   " Say it in your own words if it answers what they asked, keeping every particular and adding "
                   "none; if it does not answer them, say you cannot help with that.]";
    }
    out.why = (mode.empty() ? "used " : "chose ") + out.item_id;
    return out;
}

// Swaps a knowledge note for a refusal while an errand stands in the way. Gate 0 and notes that
// are not gateable pass through unchanged. The replacement has `gateable` and `tale` false, so a
// second pass would leave it as it is.
KnowledgeNote gate_note(KnowledgeNote note, int32_t gate, std::string_view quest_id,
                        std::string_view offer, bool asked, std::string_view reminder) {
    if (gate == 0 || !note.gateable) return note;
    KnowledgeNote out;
    // The log keeps what would have been told, though the note itself no longer shows it.
    out.why = "gated (" + std::string(gate_word(gate)) + "), would have " + note.why;
    if (gate == 1) {
        // Of the gates, only this one records the quest as what the turn used; the others leave
        // the id empty.
        out.item_id = "quest:" + std::string(quest_id);
        // The errand is put in full only once. A soul that has asked already, or has no offer
        // text, goes to the shorter refusal below.
        if (!asked && !offer.empty()) {
            out.note = "[They ask you something you may well know, but you will not be drawn on it yet: your own "
                       "trouble comes first. Say in a line that you will gladly tell them what you know once they "
                       "have helped you, then put what you want to them plainly in your own words, so that they "
                       "know exactly what is wanted: who, what, where, and why it matters to you. Every particular "
                       "comes from this and nothing is added, no sums, names or places it does not give: " +
                       std::string(offer) + " You ask; do not assume they have agreed.]";
        } else {
            out.note = "[They ask you something you may well know, but you will not be drawn on it: you have asked "
                       "them for help already and had no answer, and what you know is for those who help you. Say "
                       "so briefly, in your own words, and remind them in a word of what you asked; invent no fact, "
                       "name or place, and no second errand.]";
        }
    } else if (gate == 2) {
        // The sentence is left open at "agreed to", so that either ending below completes it, with
        // the reminder or without.
        out.note = "[They ask you something you may well know, but they have your errand in hand and nothing to "
                   "show for it yet; what you know is the help you promised them, and they shall have it when it "
                   "is done. Say so briefly, in your own words, and remind them of what they agreed to";
        if (reminder.empty()) out.note += " in a word, inventing nothing.]";
        else out.note += ", every particular from this and nothing added: " + std::string(reminder) + "]";
    } else {
        // Every other nonzero gate ends here, with a refusal that mentions no errand the player
        // could take up.
        out.note = "[They ask you something you may well know, but you will not be drawn on it: you have trouble "
                   "of your own and no mind for a stranger's questions. Put them off in a line, in your own way, "
                   "without inventing a fact, a name or a place.]";
    }
    return out;
}

// Answers an offer of help according to how the errand stands. An empty quest id counts as state
// 0, so a caller without a quest may pass any state.
KnowledgeNote help_offer_note(std::string_view quest_id, std::string_view offer, int32_t reward,
                              int32_t ask_state) {
    KnowledgeNote out;
    if (quest_id.empty() || ask_state == 0) {
        out.note = "[They are offering to help. You have no task to give them and ask nothing of them; say so in "
                   "your own way, as the person you are, what weighs on you may colour it, but do not invent an "
                   "errand.]";
        out.why = "no quest to ask";
        return out;
    }
    const std::string id(quest_id);
    out.item_id = "quest:" + id;
    // The offer text is left out here, because repeating it would ask anew for a favour already
    // taken up or done.
    if (ask_state == 3) {
        out.note = "[They are offering to help. The favour between you stands as you know it does, taken up or "
                   "done, and you have no new errand for them: say so, or speak of where that one stands, and "
                   "invent nothing to add to it.]";
        out.why = "quest " + id + " (settled)";
    } else if (ask_state == 2) {
        out.note = "[They are offering to help again. You have already asked them this and have nothing else to "
                   "ask; remind them of it briefly, in your own words, and invent no second errand: " +
                   std::string(offer) + "]";
        out.why = "quest " + id + " (again)";
    } else {
        // State 1 lands here, as does any value not tested above.
        out.note = "[They are offering to help, and you have something to ask. Put it to them plainly in your own "
                   "words, fitted to the talk so far, so that they know exactly what is wanted: who, what, where, "
                   "and why it matters to you. Every particular comes from this and nothing is added, no sums, "
                   "names or places it does not give: " + std::string(offer);
        // A reward of 12 adds this sentence but not the 12, so the model has no figure to let
        // slip.
        if (reward > 0) out.note += " There is money in it for them, which you say without naming a sum.";
        out.note += " You ask; do not assume they have agreed.]";
        out.why = "quest " + id;
    }
    return out;
}

bool is_hub(const KnowledgeItem& item) { return item.item_id.starts_with("hub:"); }

// Maps a hub to the id prefix of the items it offers, "hub:tales" to "tale:". notes_for also reads
// an empty result as "this turn was no hub", so a new kind of hub needs its line here before
// follow-ups to it work. The views point at literals and may outlive the argument.
std::vector<std::string_view> hub_prefixes(std::string_view item_id) {
    if (item_id == "hub:tales") return {"tale:"};
    if (item_id == "hub:life") return {"life:"};
    if (item_id == "hub:times") return {"view:"};
    return {};
}

bool is_follow_up(std::string_view line) {
    return std::regex_search(line.begin(), line.end(), follow_up_regex());
}

bool is_help_offer(std::string_view line) {
    return std::regex_search(line.begin(), line.end(), help_regex());
}

// Cuts a query to the stored dimension and brings it back to length one, since a cut vector is
// shorter and would score too low against the fixed thresholds. With dim 2, (3, 4, 12) is cut to
// (3, 4) and becomes (0.6, 0.8). A query that is not longer than dim comes back unchanged, and an
// all-zero cut is not divided.
std::vector<float> fit_query(std::span<const float> query, int32_t dim) {
    const size_t n = dim < 0 ? 0 : static_cast<size_t>(dim);
    if (query.size() <= n) return std::vector<float>(query.begin(), query.end());
    std::vector<float> out(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(n));
    float sum = 0.0f;
    for (float x : out) sum += x * x;
    if (sum != 0.0f) {
        const float norm = std::sqrt(sum);
        for (float& x : out) x /= norm;
    }
    return out;
}

// Scores every row by dot product and keeps the best row of each item, so an item with several
// questions appears once. With prefixes given, only items whose id starts with one of them take
// part.
std::vector<KnowledgeHit> SoulKnowledge::score(std::span<const float> query,
                                               std::span<const std::string_view> prefixes,
                                               size_t limit) const {
    std::vector<KnowledgeHit> hits;
    // A query shorter than the stored vectors cannot be compared and yields no hits.
    if (rows.empty() || dim <= 0 || query.size() < static_cast<size_t>(dim)) return hits;
    const std::vector<float> q = fit_query(query, dim);
    const size_t d = static_cast<size_t>(dim);

    // Lower than any dot product of two unit vectors, so even an item whose rows all score below
    // zero is recorded. An item without a row, or outside the prefixes, keeps a null best row and
    // is left out.
    std::vector<float> best(items.size(), -2.0f);
    std::vector<const KnowledgeRow*> best_row(items.size(), nullptr);
    for (size_t r = 0; r < rows.size(); ++r) {
        const KnowledgeRow& row = rows[r];
        if (!prefixes.empty()) {
            const std::string& id = items[row.item]->item_id;
            const bool wanted = std::any_of(prefixes.begin(), prefixes.end(),
                                            [&](std::string_view p) { return id.starts_with(p); });
            if (!wanted) continue;
        }
        // Rows and vectors run in parallel: with d = 4, the numbers of row 3 start at index 12.
        const float* v = vectors.data() + r * d;
        float dot = 0.0f;
        for (size_t i = 0; i < d; ++i) dot += v[i] * q[i];
        if (dot > best[row.item]) {
            best[row.item] = dot;
            best_row[row.item] = &row;
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // The hit points at an item the record owns, so it must not outlive the record.
        if (best_row[i]) hits.push_back(KnowledgeHit{items[i].get(), best[i], best_row[i]->text});
    }
    std::sort(hits.begin(), hits.end(), [](const KnowledgeHit& a, const KnowledgeHit& b) { return a.score > b.score; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
}

// Relies on hits sorted best first: the front is taken as the best, and the searches below stop at
// the first that fits.
const KnowledgeHit* choose_hit(const std::vector<KnowledgeHit>& hits, int32_t trust) {
    std::vector<const KnowledgeHit*> strong;
    for (const KnowledgeHit& h : hits) {
        if (h.item && h.score >= kTold) strong.push_back(&h);
    }
    if (strong.empty()) return nullptr;

    const KnowledgeHit* pick = strong.front();
    // A hub only offers a choice, so a concrete item close behind is preferred. With the hub at
    // 0.60, an item at 0.58 takes its place, while one at 0.56 does not.
    if (is_hub(*pick->item)) {
        for (size_t i = 1; i < strong.size(); ++i) {
            if (is_hub(*strong[i]->item)) continue;
            if (pick->score - strong[i]->score <= kNear) {
                pick = strong[i];
                break;
            }
        }
    }
    if (trust_allows(trust, pick->item->trust)) return pick;
    // The pick is not allowed at this trust, so a neighbour almost as good that may be told is
    // used instead.
    for (const KnowledgeHit* h : strong) {
        if (trust_allows(trust, h->item->trust) && !is_hub(*h->item) && pick->score - h->score <= kNear) return h;
    }
    // The forbidden pick is still returned, so that knowledge_note words a refusal instead of
    // claiming to know nothing.
    return pick;
}

KnowledgeBase::KnowledgeBase(Embedder& embedder, const KnowledgeDb& db) : embedder_(embedder), db_(db) {}

// Returns the cached record or loads it. Eviction goes by order of loading, not of use, so a hit
// does not keep a soul longer. The reference survives other insertions, as map nodes do not move,
// but ends when the soul is evicted.
SoulKnowledge& KnowledgeBase::soul(const std::string& soul_name) {
    auto it = cache_.find(soul_name);
    if (it != cache_.end()) return it->second;
    // Room is made before loading, so the cache holds at most six souls. One without any knowledge
    // takes a place too.
    while (load_order_.size() >= 6) {
        cache_.erase(load_order_.front());
        load_order_.erase(load_order_.begin());
    }
    // Loaded before the name is listed, so a load that throws leaves the list and the map in step.
    SoulKnowledge loaded = db_.load(soul_name);
    load_order_.push_back(soul_name);
    return cache_.emplace(soul_name, std::move(loaded)).first->second;
}

size_t KnowledgeBase::item_count(const std::string& soul_name) {
    std::lock_guard lock(mutex_);
    return soul(soul_name).items.size();
}

// Applies no threshold and no trust, unlike notes_for: weak and withheld items are listed as well.
std::vector<KnowledgeHit> KnowledgeBase::rank(const std::string& soul_name, std::string_view question) {
    std::lock_guard lock(mutex_);
    const SoulKnowledge& record = soul(soul_name);
    if (record.items.empty()) return {};
    const std::vector<float> q = embedder_.embed(question, true);
    return record.score(q, {}, kMostHits);
}

// Tries the line by itself, then as a choice from a hub offered lately, then as a wish for more on
// the last item. Each step runs only if the one before it gave nothing, and trust is checked on
// each, since all of them go through knowledge_note.
KnowledgeNote KnowledgeBase::notes_for(const std::string& soul_name, std::string_view line, int32_t trust,
                                       const std::vector<KnowledgeTurn>& turns) {
    std::lock_guard lock(mutex_);
    const SoulKnowledge& record = soul(soul_name);
    if (record.items.empty()) {
        // The note stays empty here and only the log phrase is set, unlike the "know nothing of
        // it" note.
        KnowledgeNote out;
        out.why = "no knowledge base for this soul";
        return out;
    }

    {
        const std::vector<float> q = embedder_.embed(line, true);
        const std::vector<KnowledgeHit> hits = record.score(q, {}, kMostHits);
        if (const KnowledgeHit* choice = choose_hit(hits, trust)) return knowledge_note(choice, trust, "");
    }

    // A follow-up needs a last turn that used something and a line of at most seven words: "and
    // the other one, what of that?" has seven and goes on.
    if (turns.empty() || turns.back().item_id.empty() || word_count(line) > kMostFollowUpWords) {
        return knows_nothing();
    }

    const size_t look = std::min(kLookBack, turns.size());
    const KnowledgeTurn* hub = nullptr;
    // Walks from the newest turn backwards, so the nearest hub wins.
    for (size_t back = 0; back < look; ++back) {
        const KnowledgeTurn& t = turns[turns.size() - 1 - back];
        if (!hub_prefixes(t.item_id).empty()) {
            hub = &t;
            break;
        }
    }
    const KnowledgeTurn* last = &turns.back();
    // A hub further back counts only if the line sounds like a further choice, such as "another";
    // otherwise the line belongs to the last turn. The pointers compare turns, not ids.
    if (hub && hub != last && !is_follow_up(line)) hub = nullptr;

    if (hub) {
        // What was used within the look-back, hubs aside, so that "another" does not bring the
        // same item again.
        std::vector<std::string_view> excluded;
        for (size_t back = 0; back < look; ++back) {
            const KnowledgeTurn& t = turns[turns.size() - 1 - back];
            if (!t.item_id.empty() && hub_prefixes(t.item_id).empty()) excluded.push_back(t.item_id);
        }
        const std::vector<std::string_view> prefixes = hub_prefixes(hub->item_id);
        // A line like "the second" says little alone; the hub's reply in front of it names what
        // was on offer.
        const std::vector<float> q = embedder_.embed(hub->reply + " " + std::string(line), true);
        std::vector<KnowledgeHit> hits = record.score(q, prefixes, kMostHits);
        if (hub != last) {
            std::erase_if(hits, [&](const KnowledgeHit& h) {
                return std::find(excluded.begin(), excluded.end(), h.item->item_id) != excluded.end();
            });
        }
        if (!hits.empty() && hits.front().score >= kChosen) return knowledge_note(&hits.front(), trust, "chose");
        // The last item is the hub itself, so there is no matter to say more about. After an older
        // hub the code goes on to the last item.
        if (hub == last) return knows_nothing();
    }

    // The last id may belong to no item of this soul, and then nothing is known. The score of 0 is
    // never read, since knowledge_note looks only at the item.
    if (const KnowledgeItem* item = record.find(last->item_id)) {
        const KnowledgeHit same{item, 0.0f, {}};
        return knowledge_note(&same, trust, "more");
    }
    return knows_nothing();
}

void KnowledgeBase::embed_asks() {
    if (!ask_vectors_.empty()) return;
    // Filled whole or not at all: an embedding that fails half way must not
    // leave a short list that is never completed.
    std::vector<std::vector<float>> asks;
    asks.reserve(stock_asks.size());
    for (std::string_view ask : stock_asks) asks.push_back(embedder_.embed(ask, false));
    ask_vectors_ = std::move(asks);
}

// Says yes on the wording or on the similarity, whichever holds. The embedding is made even when
// the wording alone would do, because the caller may want the best score.
bool KnowledgeBase::closest_ask(std::string_view line, float* best_out) {
    std::lock_guard lock(mutex_);
    embed_asks();
    const std::vector<float> q = embedder_.embed(line, true);
    float best = -1.0f;
    for (const std::vector<float>& v : ask_vectors_) {
        float score = 0.0f;
        // Vectors of different length cannot be compared; such an ask scores 0, well under kAsks.
        if (v.size() == q.size()) {
            for (size_t i = 0; i < v.size(); ++i) score += v[i] * q[i];
        }
        best = std::max(best, score);
    }
    if (best_out) *best_out = best;
    return is_help_offer(line) || best >= kAsks;
}

}  // namespace ostrevane
