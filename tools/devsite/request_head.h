#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace devsite {

// Follows a request's head as its bytes arrive, without the HTTP library, so the site can wait
// for whole requests without giving each waiting connection a thread. Each byte is looked at
// once, however the bytes are split.
class HeadReader {
 public:
  enum class State { reading, complete, refused };

  HeadReader(size_t max_bytes, size_t max_lines) : _max_bytes(max_bytes), _max_lines(max_lines) {}

  // Reads `buffer` (everything received so far, the earlier bytes unchanged) from where the last
  // call stopped.
  State advance(std::string_view buffer);
  State state() const { return _state; }

  // Once complete: the head's size up to and including its empty line.
  size_t head_size() const { return _at; }
  // The body length the head announces, when it gives exactly one well-formed Content-Length
  // and no Transfer-Encoding or Expect (those bodies are read by the HTTP library itself).
  std::optional<uint64_t> plain_body_length() const;

 private:
  void read_line(std::string_view line);

  size_t _max_bytes;
  size_t _max_lines;
  State _state = State::reading;
  size_t _at = 0;          // bytes read so far
  size_t _line_start = 0;  // where the current line began
  size_t _lines = 0;
  int _length_headers = 0;
  bool _length_valid = true;
  bool _other_framing = false;  // Transfer-Encoding or Expect
  uint64_t _length = 0;
};

}  // namespace devsite
