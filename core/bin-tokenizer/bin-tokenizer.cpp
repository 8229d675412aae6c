/*
 * Turns the bytes of a vocabulary into a table of tokens, then encodes text to ids and joins ids
 * back into text. A constructor reads the records first, then lists the ids by first byte, and
 * last builds the index that the chosen encoding needs; a failure on the way throws, so no
 * half-built tokenizer exists. The encoding in force may differ from the one asked for, since a
 * header overrides it and a vocabulary without a byte block drops from byte-pair to longest match.
 * Encoding picks one of three algorithms by that value, while decoding is the same for all of
 * them.
 */
#include "core/bin-tokenizer/bin-tokenizer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <queue>
#include <stdexcept>

#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/open-file.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"
#include "core/ostrevane-utils/utf8-decoder.h"

namespace {

// Read as a record, the two FF bytes would announce a token of 255 * 128 + 127 = 32767 bytes,
// which keeps ordinary headerless data from looking like a header.
constexpr unsigned char kMagic[6] = {0xFF, 0xFF, 'B', 'T', 'O', 'K'};
constexpr size_t kHeaderSize = 16;

// Built from shifts, so the result does not depend on the machine's byte order or on alignment: 00
// 01 00 00 gives 256. The caller must have checked that four bytes are there.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Byte offsets of the characters' beginnings, then the end of the text.
std::vector<size_t> char_boundaries(const std::string& text) {
    std::vector<size_t> bounds;
    size_t i = 0;
    while (i < text.size()) {
        bounds.push_back(i);
        // The loop advances only by this length, so it must be at least 1 for malformed bytes too.
        i += decode_utf8_sequence(text, i).length;
    }
    // The closing entry lets bounds[i + 1] - bounds[i] give every character's length. "a" followed
    // by a 3-byte marker gives 0, 1, 4, and empty text gives just 0.
    bounds.push_back(text.size());
    return bounds;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string as_string(const std::vector<uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

BinTokenizer::BinTokenizer(const char* path, const char* space_marker, uint32_t default_encoding)
    : space_marker(space_marker != nullptr ? space_marker : ""), encoding(default_encoding) {
    // An empty marker would stop encode_unigram from advancing, because its search would find the
    // marker again at the same place. A null marker has become empty above and is refused here as
    // well.
    if (this->space_marker.empty()) throw std::runtime_error("Tokenizer space marker is empty");
    const std::vector<uint8_t> data = read_tokenizer_file(path);
    parse_data(data.data(), data.size(), path != nullptr ? path : "");
}

BinTokenizer::BinTokenizer(const void* data, size_t size, const char* space_marker, uint32_t default_encoding)
    : space_marker(space_marker != nullptr ? space_marker : ""), encoding(default_encoding) {
    if (data == nullptr || size == 0) throw std::runtime_error("Tokenizer data is nullptr or empty");
    if (this->space_marker.empty()) throw std::runtime_error("Tokenizer space marker is empty");
    parse_data(static_cast<const uint8_t*>(data), size, "tokenizer data");
}

std::vector<uint8_t> BinTokenizer::read_tokenizer_file(const char* path) {
    const std::filesystem::path name = ostrevane::path_from_utf8(path != nullptr ? path : "");
    FILE* file = path != nullptr ? ostrevane::open_file(name, "rb") : nullptr;
    // A folder opens on Linux, but holds no bytes to read.
    std::error_code error;
    // The overload with an error code reports a failed check as false instead of throwing, so the
    // open file is not leaked.
    if (file != nullptr && std::filesystem::is_directory(name, error)) {
        std::fclose(file);
        file = nullptr;
        // Set after fclose, which may change errno itself, so that perror below prints the reason.
        errno = EISDIR;
    }
    if (file == nullptr) {
        const std::string message = std::string("Failed to open tokenizer file at ") + (path != nullptr ? path : "");
        std::perror(message.c_str());
        throw std::runtime_error(message);
    }
    std::vector<uint8_t> bytes;
    constexpr size_t kBlock = 65536;
    while (true) {
        const size_t old_size = bytes.size();
        // The buffer grows by a block, is filled at its tail and is cut back to what arrived. A
        // file of 70000 bytes takes reads of 65536 and 4464; one of exactly 65536 needs a second
        // read that returns 0.
        bytes.resize(old_size + kBlock);
        const size_t got = std::fread(bytes.data() + old_size, 1, kBlock, file);
        bytes.resize(old_size + got);
        if (got < kBlock) break;
    }
    std::fclose(file);
    return bytes;
}

void BinTokenizer::parse_data(const uint8_t* data, size_t size, const std::string& name) {
    // All 256 lists exist even when no token begins with a byte, so the encoders can index by any
    // byte of the text without a check.
    first_byte_index.assign(256, {});
    size_t position = 0;
    // The size is tested first, so the comparison and the header fields read below stay inside the
    // data.
    if (size >= kHeaderSize && std::memcmp(data, kMagic, sizeof kMagic) == 0) {
        const uint8_t version = data[6];
        if (version != 1)
            throw std::runtime_error("Unsupported tokenizer format version " + std::to_string(version) + " in " + name);
        const uint8_t header_encoding = data[7];
        if (header_encoding > 2)
            throw std::runtime_error("Unknown tokenizer encoding " + std::to_string(header_encoding) + " in " + name);
        // The header wins over the default encoding given to the constructor.
        encoding = header_encoding;
        const uint32_t count = read_u32(data + 8);
        if (count == 0) throw std::runtime_error("No tokens found in " + name);
        // The cast turns the stored word FF FF FF FF into -1, the value for no unknown id.
        unknown_id = static_cast<int32_t>(read_u32(data + 12));
        position = kHeaderSize;
        read_token_records(data, size, &position, &count, name);
        if (encoding == 2) {
            // Divided rather than multiplied, so that no count can overflow.
            if ((size - position) / 4 < tokens.size())
                throw std::runtime_error("Truncated tokenizer data: missing scores in " + name);
            scores.resize(tokens.size());
            // Copied as bytes because the scores follow records of varying length and need not be
            // aligned for float.
            std::memcpy(scores.data(), data + position, tokens.size() * 4);
        }
    } else {
        // Without a header the records run to the end of the data, and there is no place for
        // scores: a default encoding of 2 therefore ends in the exception of prepare_unigram.
        read_token_records(data, size, &position, nullptr, name);
    }
    if (tokens.empty()) throw std::runtime_error("No tokens found in " + name);
    // A crafted header must not make the unigram encoder hand out ids that no
    // token has; the other encoders never read the word, so it is left alone.
    if (encoding == 2 && (unknown_id < -1 || unknown_id >= static_cast<int64_t>(tokens.size())))
        throw std::runtime_error("Unknown id " + std::to_string(unknown_id) + " is outside the " +
                                 std::to_string(tokens.size()) + " tokens of " + name);

    // Going up by id keeps every list increasing, which the encoders rely on to prefer the lowest
    // id among equal tokens. An empty token has no first byte and appears in no list, but it still
    // takes up its id.
    for (size_t id = 0; id < tokens.size(); ++id) {
        if (!tokens[id].empty()) first_byte_index[tokens[id][0]].push_back(static_cast<int32_t>(id));
    }
    // This call may set the encoding to 0, so the encoding must be read again afterwards and not
    // kept in a copy.
    if (encoding == 1) build_merge_index();
    if (encoding == 2) prepare_unigram();
}

void BinTokenizer::read_token_records(const uint8_t* data, size_t size, size_t* position, const uint32_t* expected,
                                      const std::string& name) {
    size_t pos = *position;
    // Every record takes at least one byte, so the data bounds the count that
    // a header may claim; the reservation is capped besides, since a crafted
    // count over a large file would still ask for far too much.
    if (expected != nullptr) tokens.reserve(std::min<size_t>({*expected, size - pos, size_t{1} << 18}));
    while (pos < size && (expected == nullptr || tokens.size() < *expected)) {
        const uint8_t first = data[pos++];
        size_t length = first;
        if (first >= 128) {
            if (pos >= size)
                throw std::runtime_error("Truncated tokenizer data: missing length byte at offset " +
                                         std::to_string(size) + " in " + name);
            // The second byte counts in steps of 128 and the first adds the rest: 0x85 0x02 gives
            // 2 * 128 + 5 = 261.
            length = static_cast<size_t>(data[pos++]) * 128 + (first - 128);
        }
        // Compared with what is left rather than by adding to pos, so the sum cannot wrap. A
        // length of 0 passes and stores an empty token, which keeps the later ids in place.
        if (length > size - pos)
            throw std::runtime_error("Truncated tokenizer data: token of " + std::to_string(length) +
                                     " bytes at offset " + std::to_string(pos) + " exceeds input size " +
                                     std::to_string(size) + " in " + name);
        tokens.emplace_back(data + pos, data + pos + length);
        pos += length;
    }
    // The loop also ends when the data runs out, so a short file is told apart from a complete one
    // here.
    if (expected != nullptr && tokens.size() < *expected)
        throw std::runtime_error("Truncated tokenizer data: header promises " + std::to_string(*expected) +
                                 " tokens, found " + std::to_string(tokens.size()) + " in " + name);
    *position = pos;
}

// Looks for 256 neighbouring tokens that are the single bytes 0 to 255 in order. With the block at
// s, byte b has the id s + b, so any text can be spelled out without a lookup. The first such
// block is taken.
void BinTokenizer::build_merge_index() {
    byte_fallback_start = -1;
    if (tokens.size() >= 256) {
        for (size_t s = 0; s + 256 <= tokens.size(); ++s) {
            bool block = true;
            for (size_t k = 0; k < 256 && block; ++k) {
                const auto& token = tokens[s + k];
                block = token.size() == 1 && token[0] == k;
            }
            if (block) {
                byte_fallback_start = static_cast<int32_t>(s);
                break;
            }
        }
    }
    if (byte_fallback_start < 0) {
        OSTREVANE_LOG(
            "No byte fallback block in this vocabulary, so it cannot be byte-pair encoded; falling back to "
            "longest-match encoding.\n");
        // Changed during construction, so text_to_tokens later goes to the longest-match encoder
        // and the merge index stays empty.
        encoding = 0;
        return;
    }
    // Only tokens after the block count as merges, and their ids are the merge priority. Those
    // before the block are never produced by encode_bpe. Of two equal tokens, emplace keeps the
    // first and so the lower id.
    for (size_t id = static_cast<size_t>(byte_fallback_start) + 256; id < tokens.size(); ++id) {
        if (!tokens[id].empty()) merge_index.emplace(as_string(tokens[id]), static_cast<int32_t>(id));
    }
}

void BinTokenizer::prepare_unigram() {
    if (scores.size() != tokens.size())
        throw std::runtime_error(
            "Unigram encoding needs a score per token, which only a tokenizer.bin with a header carries");
    byte_pieces.assign(256, -1);
    max_piece_length = 1;
    min_score = std::numeric_limits<float>::max();
    for (size_t id = 0; id < tokens.size(); ++id) {
        const auto& token = tokens[id];
        if (token.empty()) continue;
        // A token spelled like <0x0A> stands for the byte 10. It goes into byte_pieces only, so
        // the same six characters in a text do not match it as a piece, and its score does not
        // count towards min_score.
        if (token.size() == 6 && token[0] == '<' && token[1] == '0' && token[2] == 'x' && token[5] == '>' &&
            hex_value(token[3]) >= 0 && hex_value(token[4]) >= 0) {
            byte_pieces[hex_value(token[3]) * 16 + hex_value(token[4])] = static_cast<int32_t>(id);
            continue;
        }
        piece_index.emplace(as_string(token), static_cast<int32_t>(id));
        // Bounds the inner loop of encode_unigram_word; a value that is too small would hide
        // pieces from it.
        max_piece_length = std::max(max_piece_length, token.size());
        min_score = std::min(min_score, scores[id]);
    }
    // Reached when there are only byte pieces or empty tokens. Left at the largest float, the
    // score for unknown characters would be a huge reward instead of a penalty.
    if (min_score == std::numeric_limits<float>::max()) min_score = 0.0f;
}

// Puts no marker in front of the text, unlike encode_unigram: "a b" has one marker after this and
// two there.
std::string BinTokenizer::prepare(const std::string& text) const {
    return replace_all(text, " ", space_marker);
}

TokenIds BinTokenizer::text_to_tokens(const std::string& text) const {
    if (encoding == 1) return encode_bpe(text);
    if (encoding == 2) return encode_unigram(text);
    // Takes every other value as well, so a default above 2 for headerless data also means longest
    // match.
    return encode_longest_match(text);
}

// Byte-pair encoding merges, again and again, the adjacent pair whose joined
// text has the lowest id (the leftmost of equals). The symbols form a linked
// list over the text and every adjacent pair that has a merge waits in a
// priority queue; a pair whose symbols changed since it was queued is stale
// and skipped. The ids are those of rescanning every pair after each merge,
// in O(n log n).
TokenIds BinTokenizer::encode_bpe(const std::string& text) const {
    const std::string prepared = prepare(text);
    const std::vector<size_t> bounds = char_boundaries(prepared);
    // The bounds hold at least the end of the text, so this cannot go below zero; empty text gives
    // n = 0 and no ids.
    const size_t n = bounds.size() - 1;

    struct Symbol {
        size_t start;
        size_t length;  // 0 once merged into the symbol before it
        size_t prev;    // n: none
        size_t next;    // n: none
    };
    std::vector<Symbol> symbols(n);
    for (size_t i = 0; i < n; ++i) {
        // The last symbol gets next = n, which is the mark for none.
        symbols[i] = Symbol{bounds[i], bounds[i + 1] - bounds[i], i == 0 ? n : i - 1, i + 1};
    }

    // The lengths are recorded when the pair is queued. A symbol only grows or drops to 0, so an
    // equal length later proves that it is unchanged.
    struct Candidate {
        int32_t id;
        size_t left;  // symbol index; in text order, so the smaller is the leftmost
        size_t left_length;
        size_t right_length;
        bool operator>(const Candidate& other) const {
            return id != other.id ? id > other.id : left > other.left;
        }
    };
    // std::greater turns the queue around, so the lowest id comes out first.
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> queue;
    const std::string_view whole(prepared);
    auto offer = [&](size_t left) {
        // Also covers a call with the prev of the first symbol, which is n.
        if (left >= n) return;
        const size_t right = symbols[left].next;
        if (right >= n) return;
        const Symbol& a = symbols[left];
        const Symbol& b = symbols[right];
        // Linked symbols lie side by side in the text, so their joined text is a single view and
        // needs no copy.
        const auto found = merge_index.find(whole.substr(a.start, a.length + b.length));
        if (found != merge_index.end()) queue.push(Candidate{found->second, left, a.length, b.length});
    };
    for (size_t i = 0; i + 1 < n; ++i) offer(i);

    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[top.left];
        if (left.length != top.left_length || left.next >= n) continue;
        Symbol& right = symbols[left.next];
        // With "ab" at id 300 and "bc" at 290, the text "abc" merges "bc" first. The waiting "ab"
        // still records a right length of 1 while that symbol now has 2, so it is dropped.
        if (right.length != top.right_length) continue;
        left.length += right.length;
        right.length = 0;
        left.next = right.next;
        if (left.next < n) symbols[left.next].prev = top.left;
        // The merge made new neighbours on both sides, and only these two pairs can have changed.
        // The links must be mended before they are offered.
        offer(left.prev);
        offer(top.left);
    }

    TokenIds ids;
    // Symbol 0 has nothing before it to be merged into, so following next from there visits every
    // surviving symbol in text order.
    for (size_t i = 0; i < n; i = symbols[i].next) {
        const std::string_view symbol = whole.substr(symbols[i].start, symbols[i].length);
        auto found = merge_index.find(symbol);
        if (found != merge_index.end()) {
            ids.push_back(found->second);
        } else {
            // Only a single character can get here, since a merged symbol was found in the index
            // when it was queued. With the block at 3, the bytes C3 A9 become 3 + 195 = 198 and 3
            // + 169 = 172.
            for (unsigned char b : symbol) ids.push_back(static_cast<int64_t>(byte_fallback_start) + b);
        }
    }
    return ids;
}

// The lattice of one word, kept across the words of a text.
struct BinTokenizer::UnigramScratch {
    std::vector<size_t> bounds;
    // Entry j describes the first j characters: the best total score, with minus infinity for not
    // reached, then the character where the last piece begins and that piece's id.
    std::vector<float> best;
    std::vector<size_t> back;
    std::vector<int32_t> piece;
    std::vector<size_t> ends;
};

TokenIds BinTokenizer::encode_unigram(const std::string& text) const {
    // The marker before the text and in place of every blank.
    std::string prepared;
    // Empty text gives no ids rather than a lone marker.
    if (!text.empty()) {
        prepared.reserve(text.size() + space_marker.size() * 4);
        prepared = space_marker;
        for (const char c : text) {
            if (c == ' ') {
                prepared += space_marker;
            } else {
                prepared += c;
            }
        }
    }
    TokenIds ids;
    ids.reserve(prepared.size() / 2 + 1);
    UnigramScratch scratch;
    const std::string_view whole(prepared);
    const size_t marker = space_marker.size();
    size_t begin = 0;
    while (begin < whole.size()) {
        // The search starts behind the word's own marker, so each word keeps the marker it begins
        // with: "a b" splits into marker-a and marker-b. A piece with a marker after its beginning
        // can never match, because no word reaches past the next one.
        const size_t next = whole.find(space_marker, begin + marker);
        const size_t end = next == std::string_view::npos ? whole.size() : next;
        encode_unigram_word(whole.substr(begin, end - begin), scratch, &ids);
        begin = end;
    }
    return ids;
}

// Finds the split of the word with the highest sum of scores, going forward over the characters
// and then back along the chosen pieces. With "a" at -2, "b" at -3 and "ab" at -4, position 2 is
// reached with -4 from the start; the later try over "a" gives -5 and loses, so the result is
// "ab".
void BinTokenizer::encode_unigram_word(std::string_view word, UnigramScratch& scratch, TokenIds* out) const {
    std::vector<size_t>& bounds = scratch.bounds;
    bounds.clear();
    for (size_t i = 0; i < word.size();) {
        bounds.push_back(i);
        i += static_cast<unsigned char>(word[i]) < 0x80 ? 1 : decode_utf8_sequence(word, i).length;
    }
    bounds.push_back(word.size());
    const size_t n = bounds.size() - 1;
    const float minus_infinity = -std::numeric_limits<float>::infinity();
    std::vector<float>& best = scratch.best;
    std::vector<size_t>& back = scratch.back;
    std::vector<int32_t>& piece = scratch.piece;
    // Each buffer is refilled in full, since it still holds the values of the word before.
    best.assign(n + 1, minus_infinity);
    back.assign(n + 1, 0);
    piece.assign(n + 1, unknown_id);
    best[0] = 0.0f;
    // Ten below the worst piece, so a lowest score of -12.5 makes an unknown character cost -22.5.
    const float unknown_score = min_score - 10.0f;

    for (size_t i = 0; i < n; ++i) {
        if (best[i] == minus_infinity) continue;
        // The character alone is a piece when the first step finds it.
        bool known = false;
        for (size_t j = i + 1; j <= n; ++j) {
            const size_t length = bounds[j] - bounds[i];
            // Lengths grow with j, so no later end can fit either.
            if (length > max_piece_length) break;
            auto found = piece_index.find(word.substr(bounds[i], length));
            if (found == piece_index.end()) continue;
            if (j == i + 1) known = true;
            const float c = best[i] + scores[static_cast<size_t>(found->second)];
            // Strictly greater, so on a tie the earlier start stays, which means the longer last
            // piece.
            if (best[j] == minus_infinity || c > best[j]) {
                best[j] = c;
                back[j] = i;
                piece[j] = found->second;
            }
        }
        // A step over the single character is offered wherever no piece covers it, so the chain to
        // the end of the word has no gap.
        if (!known) {
            const float c = best[i] + unknown_score;
            if (best[i + 1] == minus_infinity || c > best[i + 1]) {
                best[i + 1] = c;
                back[i + 1] = i;
                piece[i + 1] = unknown_id;
            }
        }
    }

    std::vector<size_t>& ends = scratch.ends;
    ends.clear();
    // Every back entry lies before its end, so the walk stops at 0. It collects the ends last to
    // first, hence the reversed loop below.
    for (size_t e = n; e > 0; e = back[e]) ends.push_back(e);
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        const size_t e = *it;
        if (piece[e] != unknown_id) {
            out->push_back(piece[e]);
            continue;
        }
        const size_t from = bounds[back[e]];
        const size_t to = bounds[e];
        bool all_bytes = true;
        // It is all or nothing for a character: if one of its bytes has no piece, the whole
        // character becomes a single unknown id.
        for (size_t k = from; k < to; ++k) all_bytes = all_bytes && byte_pieces[static_cast<unsigned char>(word[k])] >= 0;
        if (all_bytes) {
            for (size_t k = from; k < to; ++k) out->push_back(byte_pieces[static_cast<unsigned char>(word[k])]);
        } else if (unknown_id == -1) {
            throw std::runtime_error("No piece or unknown id for text " + std::string(word));
        } else {
            out->push_back(unknown_id);
        }
    }
}

// Takes the longest token at each position and never goes back on a choice. With the tokens "ab",
// "abc" and "cd", the text "abcd" takes "abc" and then throws at "d", although "ab" and "cd" would
// have covered it.
TokenIds BinTokenizer::encode_longest_match(const std::string& text) const {
    const std::string prepared = prepare(text);
    TokenIds ids;
    size_t pos = 0;
    while (pos < prepared.size()) {
        const size_t remaining = prepared.size() - pos;
        const unsigned char first = static_cast<unsigned char>(prepared[pos]);
        int32_t best_id = -1;
        size_t best_length = 0;
        for (int32_t id : first_byte_index[first]) {
            const auto& token = tokens[static_cast<size_t>(id)];
            // The test against the remaining bytes must come before memcmp, which would otherwise
            // read past the text. Refusing equal lengths keeps the lowest id among duplicates.
            if (token.size() <= best_length || token.size() > remaining) continue;
            if (std::memcmp(token.data(), prepared.data() + pos, token.size()) == 0) {
                best_id = id;
                best_length = token.size();
            }
        }
        if (best_id < 0) {
            std::string message = "No match found for remaining bytes " + prepared.substr(pos) + " (";
            char hex[8];
            for (size_t k = pos; k < prepared.size(); ++k) {
                std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(prepared[k]));
                message += hex;
                message += ", ";
            }
            message += ")";
            std::fprintf(stderr, "%s\n", message.c_str());
            throw std::runtime_error(message);
        }
        ids.push_back(best_id);
        pos += best_length;
    }
    return ids;
}

// The raw text is compared with the tokens first, before blanks become markers, so a token that
// its encoder would split or never produce can still be found by its exact text. Among equal
// tokens the lowest id is returned.
int64_t BinTokenizer::text_to_token(const std::string& text) const {
    if (!text.empty()) {
        for (int32_t id : first_byte_index[static_cast<unsigned char>(text[0])]) {
            const auto& token = tokens[static_cast<size_t>(id)];
            if (token.size() == text.size() && std::memcmp(token.data(), text.data(), text.size()) == 0) return id;
        }
    }
    const TokenIds ids = text_to_tokens(text);
    if (ids.size() == 1) return ids[0];
    std::string message = "Expected 1 token, got " + std::to_string(ids.size()) + " tokens (";
    for (int64_t id : ids) message += std::to_string(id) + ", ";
    message += ") for text " + text;
    std::fprintf(stderr, "%s\n", message.c_str());
    throw std::runtime_error(message);
}

template <typename Id>
std::string BinTokenizer::decode(const std::vector<Id>& ids, bool skip_special) const {
    std::string bytes;
    for (Id id : ids) {
        // Checked at the full width of Id, so a 64-bit id is never cut down to one that happens to
        // exist.
        if (id < 0 || static_cast<uint64_t>(id) >= tokens.size())
            throw std::out_of_range("Token id " + std::to_string(id) + " is outside the vocabulary of " +
                                    std::to_string(tokens.size()) + " tokens");
        const auto& token = tokens[static_cast<size_t>(id)];
        if (token.empty()) throw std::runtime_error("Invalid token " + std::to_string(id));
        if (skip_special && token.size() >= 3 && token.front() == '<' && token.back() == '>') continue;
        bytes.append(reinterpret_cast<const char*>(token.data()), token.size());
    }
    // Markers are replaced after joining, because the byte fallback can spread the bytes of one
    // marker over several tokens. The trim then takes off the blank left by the marker that
    // encode_unigram puts in front; line breaks at the ends stay.
    return trim(replace_all(std::move(bytes), space_marker, " "), " \t");
}

// Both overloads go through the one template, which is defined in this file and so must be
// instantiated here for each id width.
std::string BinTokenizer::tokens_to_text(const std::vector<int32_t>& ids, bool skip_special) const {
    return decode(ids, skip_special);
}

std::string BinTokenizer::tokens_to_text(const std::vector<int64_t>& ids, bool skip_special) const {
    return decode(ids, skip_special);
}
