/*
 * Steers a decoder towards key terms by raising the logits of tokens that would begin or continue
 * one. insert builds the trie in one flat vector whose nodes refer to each other by index. A
 * decode then calls reset_state once, apply before each token is chosen and advance after it, with
 * active_states carrying the progress between calls. next_states and pending_boosts are working
 * buffers kept as members so that their memory is reused.
 */
#include "core/keyterm-biasing/keyterm-biasing.h"

#include <algorithm>
#include <cmath>

#include "core/ostrevane-utils/string-utils.h"

KeytermBiasing::KeytermBiasing() { clear(); }

void KeytermBiasing::clear() {
    nodes.assign(1, KeytermNode{});
    max_depth = 0;
    term_count = 0;
    bonus_table.clear();
    // Old places would index nodes that no longer exist, so the active set must be reset together
    // with the trie.
    active_states.assign(1, 0);
}

void KeytermBiasing::insert(const std::vector<int32_t>& ids) {
    if (ids.empty()) return;
    int32_t cur = 0;
    for (int32_t id : ids) {
        // Nodes are reached by index each time, never through a kept reference, because the
        // push_back below may move them all.
        auto found = nodes[static_cast<size_t>(cur)].children.find(id);
        if (found != nodes[static_cast<size_t>(cur)].children.end()) {
            cur = found->second;
            continue;
        }
        const int32_t index = static_cast<int32_t>(nodes.size());
        const int32_t depth = nodes[static_cast<size_t>(cur)].depth + 1;
        nodes[static_cast<size_t>(cur)].children.emplace(id, index);
        KeytermNode node;
        node.depth = depth;
        nodes.push_back(std::move(node));
        max_depth = std::max(max_depth, depth);
        cur = index;
    }
    ++term_count;
}

void KeytermBiasing::reset_state() { active_states.assign(1, 0); }

void KeytermBiasing::advance(int32_t token) {
    if (term_count == 0) return;
    // The root is put back first, so a term can begin at any token, even in the middle of another.
    next_states.assign(1, 0);
    for (int32_t s : active_states) {
        const auto& children = nodes[static_cast<size_t>(s)].children;
        auto found = children.find(token);
        if (found != children.end()) next_states.push_back(found->second);
    }
    active_states.swap(next_states);
}

float KeytermBiasing::bonus_for_depth(int32_t depth) const {
    if (depth < 1) return 0.0f;
    // ln(1) is 0, so depth 1 gives the plain boost. With boost 2, depth 2 gives (0.6931 + 1) x 2 =
    // 3.3863.
    return (std::log(static_cast<float>(depth)) + 1.0f) * boost;
}

float KeytermBiasing::token_bonus(int32_t token) const {
    float best = 0.0f;
    for (int32_t s : active_states) {
        const auto& children = nodes[static_cast<size_t>(s)].children;
        auto found = children.find(token);
        if (found == children.end()) continue;
        best = std::max(best, bonus_for_depth(nodes[static_cast<size_t>(found->second)].depth));
    }
    return best;
}

void KeytermBiasing::ensure_bonus_table() {
    // Indices run from 0 to max_depth + 1, because apply looks up depth + 1 even for a leaf at
    // max_depth, before it finds that the leaf has no children.
    const size_t wanted = static_cast<size_t>(max_depth) + 2;
    // boost is a public field that can change unannounced, so the value the table was built with
    // is compared too.
    if (bonus_table.size() == wanted && table_boost == boost) return;
    bonus_table.resize(wanted);
    for (size_t d = 0; d < wanted; ++d) bonus_table[d] = bonus_for_depth(static_cast<int32_t>(d));
    table_boost = boost;
}

void KeytermBiasing::apply(float* logits, int32_t count) {
    if (logits == nullptr || term_count == 0) return;
    ensure_bonus_table();
    pending_boosts.clear();
    for (int32_t s : active_states) {
        const KeytermNode& node = nodes[static_cast<size_t>(s)];
        const float b = bonus_table[static_cast<size_t>(node.depth) + 1];
        for (const auto& [token, child] : node.children) {
            const int32_t t = token;
            if (t < 0 || t >= count) continue;
            // A token may extend several active places. Adding at once would sum their bonuses, so
            // the largest is collected here and added after the loop.
            auto pending = std::find_if(pending_boosts.begin(), pending_boosts.end(),
                                        [t](const auto& entry) { return entry.first == t; });
            if (pending != pending_boosts.end()) {
                pending->second = std::max(pending->second, b);
            } else {
                pending_boosts.emplace_back(t, b);
            }
        }
    }
    for (const auto& [t, b] : pending_boosts) logits[t] += b;
}

std::vector<std::string> keyterm_variants(const std::string& term) {
    const std::string t = trim(term, " \t");
    if (t.empty()) return {};
    // The mark already stands for the word start, so such a term gets no second form with a space.
    if (t.starts_with("\xE2\x96\x81")) return {t};
    return {t, " " + t};
}
