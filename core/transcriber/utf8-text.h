#pragma once

#include <string>

// Copies every well-formed UTF-8 sequence of the text and puts "?" for every
// other byte (stray continuation bytes, cut sequences, overlong forms,
// surrogates, values above U+10FFFF, bytes 0xF5 and up).
std::string sanitize_utf8(const std::string& text);
