#pragma once

// Helpers that prepare a streamed model reply for the screen and the voice.
// All of them work on the bytes of UTF-8 text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

// Gathers the pieces of a reply and hands out whole sentences as soon as they
// end with ".", "!" or "?" followed by white space and are at least
// min_length bytes long; shorter ones are joined to the next.
class SentenceBuffer {
public:
    explicit SentenceBuffer(std::size_t min_length) : min_length(min_length) {}

    // Appends the piece; returns the sentences it completed, trimmed, in order.
    std::vector<std::string> push(std::string_view piece);

    // The rest, trimmed, or nothing when it is only white space. Empties the
    // pending text; `all` stays.
    std::optional<std::string> flush();

    std::size_t min_length;  // bytes
    std::string all;         // every piece pushed so far
    std::string pending;     // pushed and not yet handed out
};

// How many bytes of dash begin at the position: 3 for an en or em dash, the
// run length for two or more hyphens, 1 for a hyphen between blanks, else 0.
std::size_t dash_run_length(std::string_view text, std::size_t position);

// The dash clean-up used for spoken and shown text: dash runs become the
// commas and full stops a voice reads as pauses; dangling ones are dropped.
std::string clean_dashes(std::string_view text);

// The length of the text once trailing hyphens, blanks and en or em dashes
// are cut off.
std::size_t trim_trailing_dashes(std::string_view text);

}  // namespace ostrevane
