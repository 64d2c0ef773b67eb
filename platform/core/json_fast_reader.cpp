#include "platform/core/json_fast_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

namespace {

namespace dom = simdjson::dom;

// Views of a container. Range loops over these, never over the result they come from, which
// would end before the loop.
dom::object object_of(dom::element v) {
  return v.get_object().value_unsafe();
}

dom::array array_of(dom::element v) {
  return v.get_array().value_unsafe();
}

// Characters of text known to be valid UTF-8: every byte that does not continue a character.
std::size_t utf8_chars(std::string_view text) {
  std::size_t continuing = 0;
  for (char c : text) continuing += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 1 : 0;
  return text.size() - continuing;
}

bool element_within(dom::element v, const JsonValueLimits& limits, int depth) {
  if (depth > limits.max_depth) return false;
  switch (v.type()) {
    case dom::element_type::OBJECT: {
      dom::object object = object_of(v);
      if (object.size() > limits.max_object_entries) return false;
      for (dom::key_value_pair field : object) {
        if (utf8_chars(field.key) > limits.max_key_chars ||
            !element_within(field.value, limits, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    case dom::element_type::ARRAY: {
      dom::array array = array_of(v);
      if (array.size() > limits.max_array_items) return false;
      for (dom::element item : array) {
        if (!element_within(item, limits, depth + 1)) return false;
      }
      return true;
    }
    case dom::element_type::DOUBLE:
      return std::isfinite(v.get_double().value_unsafe());
    case dom::element_type::STRING:
      return utf8_chars(v.get_string().value_unsafe()) <= limits.max_text_chars;
    default:
      return true;  // whole numbers, true, false, null
  }
}

bool element_has_duplicate_keys(dom::element v) {
  if (v.type() == dom::element_type::ARRAY) {
    for (dom::element item : array_of(v)) {
      if (element_has_duplicate_keys(item)) return true;
    }
    return false;
  }
  if (v.type() != dom::element_type::OBJECT) return false;
  std::unordered_set<std::string_view> keys;
  for (dom::key_value_pair field : object_of(v)) {
    if (!keys.insert(field.key).second || element_has_duplicate_keys(field.value)) return true;
  }
  return false;
}

Json element_record(dom::element v) {
  switch (v.type()) {
    case dom::element_type::OBJECT: {
      Json object = Json::object();
      dom::object fields = object_of(v);
      auto& entries = object.get_ref<Json::object_t&>();
      entries.reserve(fields.size());
      // A later duplicate replaces the value in the first one's place, as the record parser does.
      for (dom::key_value_pair field : fields) {
        entries.insert_or_assign(std::string(field.key), element_record(field.value));
      }
      return object;
    }
    case dom::element_type::ARRAY: {
      Json array = Json::array();
      dom::array items = array_of(v);
      array.get_ref<Json::array_t&>().reserve(items.size());
      for (dom::element item : items) array.push_back(element_record(item));
      return array;
    }
    case dom::element_type::INT64: {
      // The record parser keeps every whole number without a sign as unsigned.
      int64_t whole = v.get_int64().value_unsafe();
      return whole >= 0 ? Json(static_cast<uint64_t>(whole)) : Json(whole);
    }
    case dom::element_type::UINT64:
      return Json(v.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return Json(v.get_double().value_unsafe());
    case dom::element_type::STRING:
      return Json(std::string(v.get_string().value_unsafe()));
    case dom::element_type::BOOL:
      return Json(v.get_bool().value_unsafe());
    default:
      return Json();
  }
}

// Numbers the parser refuses for their range. A number that reads as infinite is valid JSON that
// fails the value limits, so the text is read with `null` in its place and the top-level field
// holding it is marked; a whole number past 64 bits is written as the double the record parser
// would make of it. Everything else in the text is left for the parser to judge.
struct RangeRewrite {
  std::string text;
  std::vector<std::size_t> infinite_fields;  // top-level field numbers, in text order
  bool changed = false;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool past_64_bits(const std::string& digits) {
  errno = 0;
  if (digits.front() == '-') {
    (void)std::strtoll(digits.c_str(), nullptr, 10);
  } else {
    (void)std::strtoull(digits.c_str(), nullptr, 10);
  }
  return errno == ERANGE;
}

void rewrite_number(std::string_view token, std::size_t field, int depth, RangeRewrite& out) {
  std::string digits(token);
  double value = std::strtod(digits.c_str(), nullptr);
  if (!std::isfinite(value)) {
    out.text += "null";
    out.changed = true;
    if (depth >= 1 && (out.infinite_fields.empty() || out.infinite_fields.back() != field)) {
      out.infinite_fields.push_back(field);
    }
    return;
  }
  bool whole = digits.find_first_of(".eE") == std::string::npos;
  if (whole && past_64_bits(digits)) {
    char written[40];
    std::snprintf(written, sizeof written, "%.17g", value);
    // %.17g of a value this large always carries an exponent, so it reads back as a double.
    out.text += written;
    out.changed = true;
    return;
  }
  out.text += token;
}

// Linear in the text. Strings are skipped whole, escapes included; only the root object's fields
// are numbered, each by the key that opens it.
void rewrite_out_of_range(std::string_view text, RangeRewrite& out) {
  out.text.clear();
  out.infinite_fields.clear();
  out.changed = false;
  out.text.reserve(text.size());
  int depth = 0;
  bool expect_key = false;
  std::size_t field = 0;
  bool any_field = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      if (depth == 1 && expect_key) {
        field += any_field ? 1 : 0;
        any_field = true;
        expect_key = false;
      }
      out.text.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && is_number_char(text[end])) ++end;
      rewrite_number(text.substr(i, end - i), field, depth, out);
      i = end;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if ((c == '{' && depth == 1) || (c == ',' && depth == 1)) expect_key = true;
    out.text.push_back(c);
    ++i;
  }
}

}  // namespace

namespace {

// The parser refuses every text under 32 bytes when its room is smaller than that, so it gets at
// least this much; texts past max_bytes are still refused before it sees them.
std::size_t room_for(std::size_t max_bytes) {
  return std::max<std::size_t>(max_bytes, 64);
}

}  // namespace

struct JsonFastReader::Impl {
  explicit Impl(std::size_t max_bytes) : parser(room_for(max_bytes)) {}

  dom::parser parser;
  std::size_t max_bytes = 0;
  bool usable = false;
  bool has_text = false;  // root holds the last text
  dom::element root;
  // The top level's fields of the last text read; kept between texts so its room is reused.
  std::vector<std::pair<std::string_view, dom::element>> fields;
  RangeRewrite rewrite;  // its buffers are kept too
  bool rewritten = false;

  bool infinite(std::size_t field) const {
    if (!rewritten) return false;
    const auto& marked = rewrite.infinite_fields;
    return std::find(marked.begin(), marked.end(), field) != marked.end();
  }
};

JsonFastReader::JsonFastReader(std::size_t max_bytes, std::size_t max_depth)
    : _impl(std::make_unique<Impl>(max_bytes)) {
  _impl->max_bytes = max_bytes;
  _impl->usable = _impl->parser.allocate(room_for(max_bytes), max_depth) == simdjson::SUCCESS;
}

JsonFastReader::~JsonFastReader() = default;

bool JsonFastReader::usable() const {
  return _impl->usable;
}

bool JsonFastReader::read(std::string_view text) {
  Impl& d = *_impl;
  d.fields.clear();
  d.has_text = false;
  if (!d.usable || text.size() > d.max_bytes) return false;
  d.rewritten = false;
  auto parsed = d.parser.parse(text.data(), text.size(), true);
  if (parsed.error() == simdjson::NUMBER_ERROR) {
    rewrite_out_of_range(text, d.rewrite);
    if (!d.rewrite.changed) return false;
    d.rewritten = true;
    parsed = d.parser.parse(d.rewrite.text.data(), d.rewrite.text.size(), true);
  }
  if (parsed.error() || !parsed.value_unsafe().is_object()) return false;
  d.root = parsed.value_unsafe();
  d.has_text = true;
  for (dom::key_value_pair field : object_of(d.root)) d.fields.emplace_back(field.key, field.value);
  return true;
}

std::size_t JsonFastReader::field_count() const {
  return _impl->fields.size();
}

std::string_view JsonFastReader::key(std::size_t field) const {
  return _impl->fields.at(field).first;
}

std::optional<std::size_t> JsonFastReader::last_field(std::string_view key) const {
  const auto& fields = _impl->fields;
  for (std::size_t i = fields.size(); i-- > 0;) {
    if (fields[i].first == key) return i;
  }
  return std::nullopt;
}

bool JsonFastReader::is_object(std::size_t field) const {
  return _impl->fields.at(field).second.is_object();
}

std::optional<std::string_view> JsonFastReader::text(std::size_t field) const {
  dom::element v = _impl->fields.at(field).second;
  if (!v.is_string()) return std::nullopt;
  return v.get_string().value_unsafe();
}

bool JsonFastReader::holds_infinite_number(std::size_t field) const {
  (void)_impl->fields.at(field);
  return _impl->infinite(field);
}

bool JsonFastReader::within(std::size_t field, const JsonValueLimits& limits) const {
  if (holds_infinite_number(field)) return false;
  return element_within(_impl->fields.at(field).second, limits, 0);
}

bool JsonFastReader::has_duplicate_keys(std::size_t field) const {
  return element_has_duplicate_keys(_impl->fields.at(field).second);
}

Json JsonFastReader::record(std::size_t field) const {
  return element_record(_impl->fields.at(field).second);
}

Json JsonFastReader::record() const {
  return _impl->has_text ? element_record(_impl->root) : Json();
}

std::optional<Json> read_json_object(std::string_view text) {
  // Past this the reader's buffers (several times the text) outweigh what it saves.
  constexpr std::size_t FAST_MAX_BYTES = 16384;
  if (text.empty() || text.size() > FAST_MAX_BYTES) return parse_json_object(text);
  JsonFastReader reader(text.size(), JSON_MAX_DEPTH);
  if (!reader.read(text)) return parse_json_object(text);
  for (std::size_t i = 0; i < reader.field_count(); ++i) {
    if (reader.holds_infinite_number(i)) return parse_json_object(text);
  }
  return reader.record();
}
