#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Defined in platform/core/json_full.h, the header to include wherever records are used.
template <class Key, class T, class... Ignored>
class JsonObjectMap;

// The one record type: keys keep their insertion order, so records written out read the same way
// they were built, and objects are hash maps, so parsing is linear in the number of keys.
using Json = nlohmann::basic_json<JsonObjectMap>;

// Deepest nesting accepted from outside input; deeper text is refused before the parser recurses.
inline constexpr int JSON_MAX_DEPTH = 256;

// Parses JSON text; nullopt on any error (bad syntax, bad UTF-8, nesting past JSON_MAX_DEPTH).
std::optional<Json> parse_json(std::string_view text);
// Like parse_json, but only an object counts.
std::optional<Json> parse_json_object(std::string_view text);

// Compact UTF-8 text. Invalid UTF-8 inside strings is replaced rather than thrown.
std::string json_text(const Json& value);

// Counters read back from records are whole numbers: integers as they are, finite floats
// truncated toward zero (clamped to the int64 range); anything else gives the fallback.
int64_t json_whole(const Json& value, int64_t fallback = 0);
bool json_is_number(const Json& value);

// Field readers that never throw on a missing key or a value of the wrong type.
int64_t json_int(const Json& object, std::string_view key, int64_t fallback = 0);
double json_number(const Json& object, std::string_view key, double fallback = 0.0);
std::string json_string(const Json& object, std::string_view key, std::string_view fallback = "");
// A field as text: a text as it stands, a whole number in its digits, "" for anything else.
std::string json_text_or_whole(const Json& object, std::string_view key);
bool json_bool(const Json& object, std::string_view key, bool fallback = false);
// The field when it is of the wanted kind, otherwise an empty record of that kind.
Json json_object(const Json& object, std::string_view key);
Json json_array(const Json& object, std::string_view key);
bool json_has(const Json& object, std::string_view key);
