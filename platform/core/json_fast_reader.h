#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/json.h"

// What a JSON value may hold: the nesting of containers (the value itself is at depth 0), the
// entries of one object or array, and the characters of one key or text.
struct JsonValueLimits {
  int max_depth = 0;
  std::size_t max_object_entries = 0;
  std::size_t max_array_items = 0;
  std::size_t max_key_chars = 0;
  std::size_t max_text_chars = 0;
};

// Reads JSON object texts one at a time with a vectorised parser that checks the syntax and the
// UTF-8 of the whole text without building a record, then answers about the top level's fields,
// which become records only when asked. Fields are numbered in text order, duplicates included.
// A text is refused for bad syntax or UTF-8, a nesting past max_depth, a size past max_bytes, or a
// top level that is not an object. A number that reads as infinite (1e999) is valid JSON: its
// field fails within() and its record holds null in its place. A whole number past 64 bits reads
// as the double nearest to it, as the record parser reads it.
class JsonFastReader {
 public:
  JsonFastReader(std::size_t max_bytes, std::size_t max_depth);
  ~JsonFastReader();
  JsonFastReader(const JsonFastReader&) = delete;
  JsonFastReader& operator=(const JsonFastReader&) = delete;

  // False when the parser's buffers could not be made; every text is refused then.
  bool usable() const;
  // True when the text was read; the fields below are those of the last text read.
  bool read(std::string_view text);

  std::size_t field_count() const;
  std::string_view key(std::size_t field) const;
  // The last field of that name, the one a record keeps.
  std::optional<std::size_t> last_field(std::string_view key) const;
  bool is_object(std::size_t field) const;
  // The field's text, when it is one.
  std::optional<std::string_view> text(std::size_t field) const;
  // Whether the field's value holds a number that reads as infinite.
  bool holds_infinite_number(std::size_t field) const;
  // Whether the field's value keeps to the limits; a number that is not finite never does.
  bool within(std::size_t field, const JsonValueLimits& limits) const;
  // Whether any object in the field's value names a key twice.
  bool has_duplicate_keys(std::size_t field) const;
  // The field's value, or the whole object (null after a refused text), as the record parser
  // would give it.
  Json record(std::size_t field) const;
  Json record() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// What parse_json_object gives for the text, the same record or the same refusal, read by the fast
// reader when the text is small and that reader accepts it with no number it reads as infinite
// (which the record parser refuses); every other text is left to parse_json_object.
std::optional<Json> read_json_object(std::string_view text);
