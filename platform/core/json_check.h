#pragma once

#include <string_view>

// True when the text is one JSON document whose top level is an object or an array: the texts
// for which parse_json gives an object or an array. Fast on large texts (no record is built), so
// a save file can be checked every second.
bool json_text_is_container(std::string_view text);
