/*
 * Converts between Json values and MessagePack bytes. Decoding runs the library's event parser
 * against a builder that assembles the value piece by piece, with a stack of the containers still
 * open; a callback returning false ends the parse. Failures come back as an empty string or
 * nullopt, since exceptions are caught on both sides.
 */
#include "platform/net/plain_codec.h"

#include <vector>

#include "platform/core/json_full.h"

namespace {

// Builds the value itself so that depth is checked before the reader descends, and so that
// anything that is not a plain value stops the decoding.
class PlainBuilder {
 public:
  explicit PlainBuilder(int max_depth) : _max_depth(max_depth) {}

  bool null() { return _put(Json(nullptr)); }
  bool boolean(bool v) { return _put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return _put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return _put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return _put(Json(v)); }
  bool string(Json::string_t& v) { return _put(Json(std::move(v))); }
  // MessagePack's bin and ext values both arrive here, so either one makes the whole packet fail
  // to decode.
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return _open(Json::object()); }
  bool key(Json::string_t& k) {
    _key = std::move(k);
    return true;
  }
  bool end_object() { return _close(); }
  bool start_array(std::size_t) { return _open(Json::array()); }
  bool end_array() { return _close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Json result;
  bool complete = false;

 private:
  // Puts the value into the innermost open container, or makes it the result when none is open,
  // and returns where it now lives. The stacked pointers stay valid because only the innermost
  // container grows: an array can reallocate its elements only after the nested ones have been
  // closed.
  Json* _place(Json value) {
    if (_stack.empty()) {
      result = std::move(value);
      return &result;
    }
    Json& parent = *_stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key overwrites the earlier value, so the last one wins.
    Json& slot = parent[_key];
    slot = std::move(value);
    return &slot;
  }
  bool _put(Json value) {
    _place(std::move(value));
    if (_stack.empty()) complete = true;
    return true;
  }
  bool _open(Json container) {
    // Only containers count towards the depth: with a limit of 2, [[1]] decodes and [[[1]]] stops
    // at the third opening.
    if (static_cast<int>(_stack.size()) >= _max_depth) return false;
    _stack.push_back(_place(std::move(container)));
    return true;
  }
  bool _close() {
    if (_stack.empty()) return false;
    _stack.pop_back();
    if (_stack.empty()) complete = true;
    return true;
  }

  int _max_depth;
  std::vector<Json*> _stack;
  std::string _key;
};

}  // namespace

std::string encode_plain(const Json& value) {
  try {
    std::string out;
    Json::to_msgpack(value, nlohmann::detail::output_adapter<char>(out));
    return out;
  } catch (...) {
    return {};
  }
}

std::optional<Json> decode_plain(std::string_view bytes, int max_depth) {
  if (bytes.empty()) return std::nullopt;
  PlainBuilder builder(max_depth);
  try {
    // Strict parsing also fails on bytes left over after the first value.
    bool ok = Json::sax_parse(bytes.begin(), bytes.end(), &builder,
                              nlohmann::detail::input_format_t::msgpack,
                              /*strict=*/true);
    if (!ok || !builder.complete) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  // A member of a local is not moved implicitly on return, so without std::move the whole tree
  // would be copied.
  return std::move(builder.result);
}
