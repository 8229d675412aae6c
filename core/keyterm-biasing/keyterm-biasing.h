#pragma once

// Key-term biasing for the streaming decoders: a trie of token-id sequences
// and the set of trie places that the tokens decoded so far have reached.
// Before each token is chosen, every token that carries one of those places
// one step deeper has its logit raised by boost x (ln(depth) + 1).
//
// The trie has no end-of-term marks: every prefix of an inserted sequence
// counts. While term_count is 0 the biasing does nothing. One object holds one
// decode's state at a time: the caller keeps decodes from sharing it and the
// trie from changing during a decode.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct KeytermNode {
    std::unordered_map<int32_t, int32_t> children;  // token id -> index in nodes
    int32_t depth = 0;                              // tokens from the root
};

class KeytermBiasing {
public:
    KeytermBiasing();

    // The trie back to the root alone; boost and table_boost stay.
    void clear();
    // Adds the sequence's nodes; term_count rises by one even when every node
    // existed. An empty sequence changes nothing.
    void insert(const std::vector<int32_t>& ids);
    // Only the root active: the start of each decode.
    void reset_state();
    // Moves the active places along the token; the root stays active.
    void advance(int32_t token);
    // Raises the logits of the tokens that extend an active place, each once,
    // by the bonus of the deepest place it reaches. Ids outside [0, count) are
    // never touched. Null logits or no terms: nothing.
    void apply(float* logits, int32_t count);

    // 0 below depth 1, else (ln(depth) + 1) x boost in single precision.
    float bonus_for_depth(int32_t depth) const;
    // The bonus that apply would give the token now; 0 when it extends nothing.
    float token_bonus(int32_t token) const;
    // Rebuilds bonus_table when max_depth or boost changed.
    void ensure_bonus_table();

    std::vector<KeytermNode> nodes;  // index 0 is the root
    std::vector<int32_t> active_states;
    std::vector<int32_t> next_states;
    std::vector<std::pair<int32_t, float>> pending_boosts;
    std::vector<float> bonus_table;  // by depth, max_depth + 2 entries once built
    float table_boost = 0.0f;
    int32_t max_depth = 0;
    uint64_t term_count = 0;  // sequences inserted since the last clear
    float boost = 2.0f;
};

// The texts to tokenize for one key term: none for a blank term; the term
// alone when it begins with the word-start mark U+2581; else the term and the
// term with one space in front (the tokenizer's form after other words).
std::vector<std::string> keyterm_variants(const std::string& term);
