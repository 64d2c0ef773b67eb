#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Keeps, in order, the characters of the trimmed text that are ASCII letters, digits, '.', '_',
// ':' or '-', and stops once the kept text is max_length long. Used for game keys, server ids,
// allocation ids, regions and protocol strings.
std::string sanitize_token(std::string_view text, std::size_t max_length);

// Whitespace trimmed from both ends (ASCII spaces, tabs, line ends).
std::string_view trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);

// UTF-8 text is measured and cut only between characters. A byte that does not begin a
// well-formed sequence (a stray continuation byte, an overlong form, a surrogate, a sequence cut
// short, a value past U+10FFFF) counts as one character of its own, so text from outside is
// measured and cut as safely as valid text, and a cut never makes it longer.

// Bytes of the character starting at byte `at` (1 to 4); 0 at or past the end.
std::size_t utf8_char_bytes(std::string_view text, std::size_t at);
// The character boundary after the one at `at`, and the one before it (0 at the start). `at`
// is a boundary; the answers never pass the ends of the text.
std::size_t utf8_next(std::string_view text, std::size_t at);
std::size_t utf8_previous(std::string_view text, std::size_t at);
// Characters in the text.
std::size_t utf8_length(std::string_view text);
// The first `max_chars` characters (the whole text when it has fewer).
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);
// The longest start of the text of at most `max_bytes` bytes that ends between characters.
std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes);
// True when every byte belongs to a well-formed sequence.
bool utf8_valid(std::string_view text);
// The text with each byte that belongs to no well-formed sequence replaced by U+FFFD.
std::string utf8_make_valid(std::string_view text);
// Text a font can be given: valid UTF-8 with every NUL (where a C string would end) as U+FFFD.
bool utf8_displayable(std::string_view text);
std::string utf8_make_displayable(std::string_view text);
