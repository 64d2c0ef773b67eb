#include "sdk/quova_room_protocol.h"

#include <simdjson.h>

#include <cmath>
#include <string_view>
#include <unordered_set>

#include "platform/core/json_full.h"

#include "platform/core/settings.h"
#include "platform/core/text.h"

namespace room_protocol {

std::string game_key(const ProjectSettings& project) {
  return std::string(trim(project.get_string(settings::GAME_KEY)));
}

std::string protocol_string(const ProjectSettings& project) {
  if (project.has(settings::PROTOCOL)) return project.get_string(settings::PROTOCOL);
  return game_key(project) + std::string(PROTOCOL_SUFFIX);
}

namespace {

bool value_ok(const Json& v, int depth) {
  if (depth > MAX_VALUE_DEPTH) return false;
  switch (v.type()) {
    case Json::value_t::object:
      if (v.size() > MAX_OBJECT_ENTRIES) return false;
      for (const auto& [key, item] : v.items()) {
        if (utf8_length(key) > MAX_KEY_CHARS || !value_ok(item, depth + 1)) return false;
      }
      return true;
    case Json::value_t::array:
      if (v.size() > MAX_ARRAY_ITEMS) return false;
      for (const auto& item : v) {
        if (!value_ok(item, depth + 1)) return false;
      }
      return true;
    case Json::value_t::number_float:
      return std::isfinite(v.get<double>());
    case Json::value_t::string:
      return utf8_length(v.get_ref<const std::string&>()) <= MAX_TEXT_CHARS;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
    default:
      return true;  // whole numbers, true, false, null
  }
}

Json typed(std::string_view type) {
  Json packet = Json::object();
  packet["type"] = std::string(type);
  return packet;
}

}  // namespace

bool passes_value_limits(const Json& value) {
  return value_ok(value, 0);
}

std::optional<Json> parse_packet(std::string_view text) {
  return parse_json_object(text);
}

// The fast reader ------------------------------------------------------------------------------
//
// The bytes are parsed once by a vectorised parser that checks the syntax and the UTF-8 of the
// whole text; the walk over its result applies the value limits. Where the two parsers could
// disagree (a whole number past 64 bits, a nesting past the parser's depth, duplicate keys in a
// value that fails), the reader asks the record parser, so every verdict is that of
// parse_packet, packet_type and passes_value_limits.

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

bool element_ok(dom::element v, int depth) {
  if (depth > MAX_VALUE_DEPTH) return false;
  switch (v.type()) {
    case dom::element_type::OBJECT: {
      dom::object object = object_of(v);
      if (object.size() > MAX_OBJECT_ENTRIES) return false;
      for (dom::key_value_pair field : object) {
        if (utf8_chars(field.key) > MAX_KEY_CHARS || !element_ok(field.value, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    case dom::element_type::ARRAY: {
      dom::array array = array_of(v);
      if (array.size() > MAX_ARRAY_ITEMS) return false;
      for (dom::element item : array) {
        if (!element_ok(item, depth + 1)) return false;
      }
      return true;
    }
    case dom::element_type::DOUBLE:
      return std::isfinite(v.get_double().value_unsafe());
    case dom::element_type::STRING:
      return utf8_chars(v.get_string().value_unsafe()) <= MAX_TEXT_CHARS;
    default:
      return true;  // whole numbers, true, false, null
  }
}

// Whether any object in the value names a key twice (the record keeps only the last).
bool has_duplicate_keys(dom::element v) {
  if (v.type() == dom::element_type::ARRAY) {
    for (dom::element item : array_of(v)) {
      if (has_duplicate_keys(item)) return true;
    }
    return false;
  }
  if (v.type() != dom::element_type::OBJECT) return false;
  std::unordered_set<std::string_view> keys;
  for (dom::key_value_pair field : object_of(v)) {
    if (!keys.insert(field.key).second || has_duplicate_keys(field.value)) return true;
  }
  return false;
}

// The last field of that name, as the record parser keeps it.
std::optional<dom::element> last_field(dom::object object, std::string_view key) {
  std::optional<dom::element> found;
  for (dom::key_value_pair field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

Json to_record(dom::element v) {
  switch (v.type()) {
    case dom::element_type::OBJECT: {
      Json object = Json::object();
      dom::object fields = object_of(v);
      auto& entries = object.get_ref<Json::object_t&>();
      entries.reserve(fields.size());
      // A later duplicate replaces the value in the first one's place, as the record parser does.
      for (dom::key_value_pair field : fields) {
        entries.insert_or_assign(std::string(field.key), to_record(field.value));
      }
      return object;
    }
    case dom::element_type::ARRAY: {
      Json array = Json::array();
      dom::array items = array_of(v);
      array.get_ref<Json::array_t&>().reserve(items.size());
      for (dom::element item : items) array.push_back(to_record(item));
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

bool is_payload_type(std::string_view type) {
  return type == "state" || type == "action";
}

}  // namespace

struct PacketReader::Document {
  dom::parser parser{MAX_PACKET_BYTES};
  bool allocated = false;
  dom::element root;
  std::string_view text;
  bool fast = false;           // root holds the last packet
  std::optional<Json> record;  // the last packet, when the record parser had to read it
  PacketReading reading;
};

PacketReader::PacketReader() : _doc(std::make_unique<Document>()) {
  // The record parser's nesting limit: a deeper text fails here and goes to the record parser.
  // Without its buffers the reader leaves every packet to the record parser.
  _doc->allocated = _doc->parser.allocate(MAX_PACKET_BYTES, JSON_MAX_DEPTH) == simdjson::SUCCESS;
}

PacketReader::~PacketReader() = default;

namespace {

PacketReading reading_of_record(const std::optional<Json>& packet) {
  PacketReading r;
  if (!packet) return r;
  r.is_object = true;
  r.type = packet_type(*packet);
  if (is_payload_type(r.type)) {
    auto field = packet->find(r.type);
    r.payload_passes = field != packet->end() && field->is_object() && passes_value_limits(*field);
  }
  return r;
}

}  // namespace

PacketReading PacketReader::read(std::string_view text) {
  Document& d = *_doc;
  d.text = text;
  d.fast = false;
  d.record.reset();
  d.reading = {};
  if (!d.allocated || text.size() > MAX_PACKET_BYTES) {
    d.record = parse_packet(text);
    d.reading = reading_of_record(d.record);
    return d.reading;
  }
  auto parsed = d.parser.parse(text.data(), text.size(), true);
  if (parsed.error() || !parsed.value_unsafe().is_object()) {
    // Refusals are rare and linear either way; the record parser has the last word.
    d.record = parse_packet(text);
    d.reading = reading_of_record(d.record);
    return d.reading;
  }
  d.root = parsed.value_unsafe();
  d.fast = true;
  PacketReading& r = d.reading;
  r.is_object = true;
  dom::object top = object_of(d.root);
  auto type = last_field(top, "type");
  if (type && type->is_string()) r.type = std::string(type->get_string().value_unsafe());
  if (!is_payload_type(r.type)) return r;
  auto field = last_field(top, r.type);
  r.payload_passes = field && field->is_object() && element_ok(*field, 0);
  if (!r.payload_passes && field && field->is_object() && has_duplicate_keys(*field)) {
    // A failing entry may be one the record overwrites with a later one of the same key.
    d.fast = false;
    d.record = parse_packet(text);
    d.reading = reading_of_record(d.record);
  }
  return d.reading;
}

std::optional<Json> PacketReader::packet() const {
  if (!_doc->fast) return _doc->record;
  return to_record(_doc->root);
}

std::string_view PacketReader::text() const {
  return _doc->text;
}

bool PacketReader::is_bare() const {
  const Document& d = *_doc;
  if (!d.fast || !d.reading.payload_passes) return false;
  dom::object top = object_of(d.root);
  if (top.size() != 2) return false;
  auto field = top.begin();
  if (field.key() != "type") return false;
  ++field;
  return field.key() == d.reading.type;
}

std::optional<Json> PacketReader::payload() const {
  const Document& d = *_doc;
  if (!d.reading.payload_passes) return std::nullopt;
  if (!d.fast) return d.record->at(d.reading.type);
  auto field = last_field(object_of(d.root), d.reading.type);
  return to_record(*field);
}

std::string packet_type(const Json& packet) {
  return json_string(packet, "type");
}

std::string packet_text(const Json& packet) {
  return json_text(packet);
}

Json hello(std::string_view protocol, std::string_view ticket, std::string_view allocation_id,
           std::string_view allocation_token) {
  Json p = typed("hello");
  p["protocol_version"] = std::string(protocol);
  p["ticket"] = std::string(ticket);
  p["allocation_id"] = std::string(allocation_id);
  p["allocation_token"] = std::string(allocation_token);
  return p;
}

Json ping() {
  return typed("ping");
}

Json state(const Json& game_state) {
  Json p = typed("state");
  p["state"] = game_state;
  return p;
}

std::string state_text(const Json& game_state) {
  // The fields in the order state() gives them.
  return R"({"type":"state","state":)" + json_text(game_state) + "}";
}

Json action(const Json& game_action) {
  Json p = typed("action");
  p["action"] = game_action;
  return p;
}

Json leave() {
  return typed("leave");
}

Json joined(int64_t player_id, bool is_host, const Json& roster, int64_t host_id,
            std::string_view lobby_id) {
  Json p = typed("joined");
  p["player_id"] = player_id;
  p["is_host"] = is_host;
  p["players"] = roster.is_array() ? roster : Json::array();
  p["host_id"] = host_id;
  p["lobby_id"] = std::string(utf8_prefix(lobby_id, MAX_LOBBY_ID_CHARS));
  return p;
}

Json roster(const Json& players, int64_t host_id) {
  Json p = typed("roster");
  p["players"] = players.is_array() ? players : Json::array();
  p["host_id"] = host_id;
  return p;
}

Json action_for_host(const Json& game_action, int64_t sender_id) {
  Json p = typed("action");
  p["action"] = game_action;
  p["player_id"] = sender_id;
  return p;
}

Json pong() {
  return typed("pong");
}

Json error(std::string_view message) {
  Json p = typed("error");
  p["message"] = std::string(message);
  return p;
}

Json ended(std::string_view message) {
  Json p = typed("ended");
  p["message"] = std::string(message);
  return p;
}

Json notice(std::string_view text) {
  Json p = typed("notice");
  p["text"] = std::string(text);
  return p;
}

std::string roster_name(std::string_view display_name) {
  std::string flat;
  for (char c : trim(display_name)) flat.push_back(c == '\n' || c == '\r' ? ' ' : c);
  std::string name(utf8_prefix(flat, MAX_NAME_CHARS));
  return name.empty() ? "Player" : name;
}

Json roster_entry(int64_t player_id, std::string_view display_name) {
  Json entry = Json::object();
  entry["id"] = player_id;
  entry["name"] = roster_name(display_name);
  return entry;
}

std::string player_id_text(const Json& id) {
  if (!id.is_number()) return {};
  if (id.is_number_float()) {
    double d = id.get<double>();
    if (!std::isfinite(d) || d != std::floor(d)) return {};
  }
  int64_t whole = json_whole(id, 0);
  return whole > 0 ? std::to_string(whole) : std::string();
}

std::string end_message(const Json& packet) {
  std::string message = json_string(packet, "message");
  return trim(message).empty() ? std::string(TEXT_ROOM_ENDED) : message;
}

namespace {

// Digits with an optional leading sign. Past the port range the value stops growing, so a long
// run of digits stays out of range instead of overflowing.
std::optional<long> whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value <= 65535) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

EndpointReading read_enet_endpoint(std::string_view endpoint) {
  if (starts_with(endpoint, "enet://")) {
    endpoint.remove_prefix(7);
  } else if (starts_with(endpoint, "udp://")) {
    endpoint.remove_prefix(6);
  } else {
    return {{}, TEXT_INVALID_ADDRESS};
  }
  auto colon = endpoint.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return {{}, TEXT_INCOMPLETE_ADDRESS};
  auto port = whole_number(endpoint.substr(colon + 1));
  if (!port) return {{}, TEXT_INCOMPLETE_ADDRESS};
  if (*port < 1 || *port > 65535) return {{}, TEXT_INVALID_PORT};

  std::string_view host = endpoint.substr(0, colon);
  if (starts_with(host, "[")) host.remove_prefix(1);
  if (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return {Endpoint{std::string(host), static_cast<uint16_t>(*port)}, {}};
}

}  // namespace room_protocol
