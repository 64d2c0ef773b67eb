#include "sdk/quova_room_protocol.h"

#include <cmath>
#include <string_view>

#include "platform/core/json_full.h"

#include "platform/core/json_fast_reader.h"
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
// disagree (a nesting past the parser's depth, duplicate keys in a value that fails), the reader
// asks the record parser, so every verdict is that of parse_packet, packet_type and
// passes_value_limits, with one exception: a number that reads as infinite, which the record
// parser refuses as unreadable, makes a packet whose value fails the limits, to be ignored.

namespace {

constexpr JsonValueLimits VALUE_LIMITS{MAX_VALUE_DEPTH, MAX_OBJECT_ENTRIES, MAX_ARRAY_ITEMS,
                                       MAX_KEY_CHARS, MAX_TEXT_CHARS};

bool is_payload_type(std::string_view type) {
  return type == "state" || type == "action";
}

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

struct PacketReader::Document {
  // The record parser's nesting limit: a deeper text is refused here and goes to the record
  // parser. Without its buffers the reader leaves every packet to the record parser.
  JsonFastReader fast_reader{MAX_PACKET_BYTES, JSON_MAX_DEPTH};
  std::string_view text;
  bool fast = false;                   // fast_reader holds the last packet
  std::optional<std::size_t> payload;  // its payload field, when fast
  std::optional<Json> record;          // the last packet, when the record parser had to read it
  PacketReading reading;

  PacketReading& read_by_record(std::string_view packet_text) {
    fast = false;
    record = parse_packet(packet_text);
    reading = reading_of_record(record);
    return reading;
  }
};

PacketReader::PacketReader() : _doc(std::make_unique<Document>()) {}

PacketReader::~PacketReader() = default;

PacketReading PacketReader::read(std::string_view text) {
  Document& d = *_doc;
  d.text = text;
  d.fast = false;
  d.payload.reset();
  d.record.reset();
  d.reading = {};
  // Refusals are rare and linear either way; the record parser has the last word.
  if (!d.fast_reader.read(text)) return d.read_by_record(text);
  const JsonFastReader& f = d.fast_reader;
  d.fast = true;
  PacketReading& r = d.reading;
  r.is_object = true;
  auto type = f.last_field("type");
  if (type) r.type = std::string(f.text(*type).value_or(""));
  if (!is_payload_type(r.type)) return r;
  d.payload = f.last_field(r.type);
  bool is_object = d.payload && f.is_object(*d.payload);
  r.payload_passes = is_object && f.within(*d.payload, VALUE_LIMITS);
  // A failing entry may be one the record overwrites with a later one of the same key. A number
  // that reads as infinite fails whatever else the value holds; the record parser cannot read it.
  if (!r.payload_passes && is_object && !f.holds_infinite_number(*d.payload) &&
      f.has_duplicate_keys(*d.payload)) {
    return d.read_by_record(text);
  }
  return r;
}

std::optional<Json> PacketReader::packet() const {
  if (!_doc->fast) return _doc->record;
  return _doc->fast_reader.record();
}

std::string_view PacketReader::text() const {
  return _doc->text;
}

bool PacketReader::is_bare() const {
  const Document& d = *_doc;
  if (!d.fast || !d.reading.payload_passes) return false;
  const JsonFastReader& f = d.fast_reader;
  return f.field_count() == 2 && f.key(0) == "type" && f.key(1) == d.reading.type;
}

namespace {

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

// Past the JSON string that starts at `at` (its opening quote).
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return at;
}

// The bytes of the second field's value in a valid object of two fields whose first value is
// a string: {"type":"…","<payload>":{…}}, in one pass.
std::string_view second_value(std::string_view text) {
  std::size_t at = skip_space(text, skip_space(text, 0) + 1);          // past '{'
  at = skip_space(text, skip_string(text, at));                        // the first key
  at = skip_space(text, skip_string(text, skip_space(text, at + 1)));  // ':' and its string
  at = skip_space(text, skip_string(text, skip_space(text, at + 1)));  // ',' and the key
  std::size_t start = skip_space(text, at + 1);                        // past ':'
  std::size_t end = text.find_last_of('}');
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                         text[end - 1] == '\r')) {
    --end;
  }
  return text.substr(start, end - start);
}

}  // namespace

std::optional<std::string_view> PacketReader::bare_payload_text() const {
  if (!is_bare()) return std::nullopt;
  return second_value(_doc->text);
}

std::optional<Json> PacketReader::payload() const {
  const Document& d = *_doc;
  if (!d.reading.payload_passes) return std::nullopt;
  if (!d.fast) return d.record->at(d.reading.type);
  return d.fast_reader.record(*d.payload);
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

std::string action_for_host_text(std::string_view game_action_text, int64_t sender_id) {
  // The fields in the order action_for_host() gives them.
  std::string text = R"({"type":"action","action":)";
  text.append(game_action_text);
  text += R"(,"player_id":)" + std::to_string(sender_id) + "}";
  return text;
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
