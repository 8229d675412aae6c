#pragma once

#include <string>

// Copies every well-formed UTF-8 sequence of the text and puts "?" for every
// other byte (stray continuation bytes, cut sequences, bytes 0xF8 and up).
// Overlong forms and surrogates pass.
std::string sanitize_utf8(const std::string& text);
