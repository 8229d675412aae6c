/*
 * Walks the text one decoded sequence at a time; a malformed sequence of n bytes becomes n
 * question marks, so the byte length stays the same.
 */
#include "core/transcriber/utf8-text.h"

#include "core/ostrevane-utils/utf8-decoder.h"

std::string sanitize_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = decode_utf8_sequence(text, i);
        if (sequence.well_formed) {
            out.append(text, i, sequence.length);
        } else {
            out.append(sequence.length, '?');
        }
        i += sequence.length;
    }
    return out;
}
