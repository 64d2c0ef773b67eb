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
