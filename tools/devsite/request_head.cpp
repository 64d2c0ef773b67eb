/*
 * Splits the growing bytes of a request head into lines and works out whether its body has a
 * plainly announced length. advance walks on from the last byte read, hands each full header line
 * to read_line, and settles on complete at the empty line or on refused past a limit. read_line
 * only notes what it sees; plain_body_length weighs those notes once the state is complete.
 */
#include "tools/devsite/request_head.h"

namespace devsite {

namespace {

// The line's value when its field name is `name` (compared without case), else nullopt.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  // `name` has to be given in lower case, since only the line's letters are lowered.
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// Decimal digits only, at most 18 of them (no overflow).
std::optional<uint64_t> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

void HeadReader::read_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (auto value = field_value(line, "content-length")) {
    ++_length_headers;
    auto n = whole_number(*value);
    _length_valid = _length_valid && n.has_value();
    _length = n.value_or(0);
  } else if (field_value(line, "transfer-encoding") || field_value(line, "expect")) {
    _other_framing = true;
  }
}

HeadReader::State HeadReader::advance(std::string_view buffer) {
  while (_state == State::reading && _at < buffer.size()) {
    // Tested before the read, so a head of exactly _max_bytes can still complete.
    if (_at >= _max_bytes) {
      _state = State::refused;
      break;
    }
    char c = buffer[_at++];
    if (c != '\n') continue;
    std::string_view line = buffer.substr(_line_start, _at - 1 - _line_start);
    _line_start = _at;
    if (line.empty() || line == "\r") {
      _state = State::complete;  // also a stray empty line first: the library then answers 400
    } else if (++_lines > _max_lines + 1) {  // + the request line
      _state = State::refused;
    } else if (_lines > 1) {
      read_line(line);
    }
  }
  return _state;
}

std::optional<uint64_t> HeadReader::plain_body_length() const {
  // Two lengths are refused even when they are equal; none at all means a body of 0 bytes.
  if (_state != State::complete || _other_framing || !_length_valid || _length_headers > 1) {
    return std::nullopt;
  }
  return _length_headers == 0 ? 0 : _length;
}

}  // namespace devsite
