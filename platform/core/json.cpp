/*
 * Parses JSON text and reads members from the result, answering bad content with a value instead
 * of an exception. parse_json checks the nesting before the library sees the text. The keyed
 * readers look members up through field, so a parent that is not an object is treated like a
 * missing key and gives the fallback or an empty value.
 */
#include "platform/core/json.h"

#include <cmath>
#include <limits>

#include "platform/core/json_full.h"

namespace {

// Counts bracket depth outside strings so hostile input cannot drive the recursive parser deep.
bool depth_within_limit(std::string_view text) {
  // Brackets are counted, not matched: a stray "]" takes the depth below zero and passes here, and
  // Json::parse then refuses the text.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and let its brackets be counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > JSON_MAX_DEPTH) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

const Json* field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // Points into the object, not at a copy, so the result must not outlive the object or a change
  // to it.
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (!depth_within_limit(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Bad syntax is reported as a discarded value. The text "null" is valid and returns a null Json,
  // not nullopt.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parse_json_object(std::string_view text) {
  auto value = parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::string json_text(const Json& value) {
  // Compact output on one line; invalid UTF-8 is replaced with U+FFFD, where the default handler
  // would throw.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

bool json_is_number(const Json& value) {
  return value.is_number();
}

int64_t json_whole(const Json& value, int64_t fallback) {
  // is_number_integer() is also true for unsigned values, so those are tested first.
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    // Unsigned values above the int64_t maximum are capped, as the cast would turn them negative.
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return fallback;
    // Converting a double outside the int64_t range is undefined, so the cut lies just below 2^63,
    // about 9.223e18; 9.21e18 already gives the maximum.
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    // Rounds towards zero: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<int64_t>(std::trunc(d));
  }
  return fallback;
}

int64_t json_int(const Json& object, std::string_view key, int64_t fallback) {
  const Json* v = field(object, key);
  return v ? json_whole(*v, fallback) : fallback;
}

std::string json_text_or_whole(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  // Whole numbers come back as digits, 7 as "7"; 7.0 is stored as a float and gives an empty
  // string.
  if (v->is_number_integer() || v->is_number_unsigned()) return v->dump();
  return {};
}

double json_number(const Json& object, std::string_view key, double fallback) {
  const Json* v = field(object, key);
  if (!v || !v->is_number()) return fallback;
  double d = v->get<double>();
  return std::isfinite(d) ? d : fallback;
}

std::string json_string(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* v = field(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

bool json_bool(const Json& object, std::string_view key, bool fallback) {
  const Json* v = field(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

Json json_object(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  // Returns a copy, so edits do not reach the parent. The empty object given otherwise can be
  // passed straight to the other readers.
  return v && v->is_object() ? *v : Json::object();
}

Json json_array(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  return v && v->is_array() ? *v : Json::array();
}

bool json_has(const Json& object, std::string_view key) {
  // A key holding null counts as present, though json_string or json_int would return the fallback
  // for it.
  return field(object, key) != nullptr;
}
