#include "platform/core/json_check.h"

#include <optional>

#include <simdjson.h>

#include "platform/core/json.h"
#include "platform/core/json_full.h"

namespace {

namespace dom = simdjson::dom;

// One parser for the thread, so its buffers are made once and grown (keeping the nesting limit)
// to the largest text seen. Null when its buffers cannot be made.
dom::parser* fast_parser() {
  thread_local dom::parser parser;
  thread_local bool ready = parser.allocate(64 * 1024, JSON_MAX_DEPTH) == simdjson::SUCCESS;
  return ready ? &parser : nullptr;
}

}  // namespace

bool json_text_is_container(std::string_view text) {
  dom::element root;
  dom::parser* parser = fast_parser();
  if (parser && parser->parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) {
    return root.is_object() || root.is_array();
  }
  // What the fast parser refuses (a byte-order mark, a number past its range) the record parser
  // decides, so both answer alike.
  std::optional<Json> value = parse_json(text);
  return value && (value->is_object() || value->is_array());
}
