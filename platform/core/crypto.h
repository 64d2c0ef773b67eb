#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Byte strings are std::string. The hashes, the secure random bytes and the constant-time
// comparison come from a backend chosen at link time; the rest, Base64 included, is plain code.
namespace crypto {

// Bytes from the operating system's secure generator; empty only if the generator fails.
std::string random_bytes(std::size_t count);
std::string sha256(std::string_view data);      // 32 raw bytes; empty only if the backend fails
std::string sha256_hex(std::string_view data);  // 64 lower-case hex digits
std::string hmac_sha256(std::string_view key, std::string_view message);  // 32 raw bytes
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hex(std::string_view bytes);

// HMAC-SHA256 under one key, made ready once for many messages: the key is hashed into the
// state once, and nothing is looked up again per message. sign() may be called from many
// threads at once.
class HmacSha256 {
 public:
  explicit HmacSha256(std::string_view key);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // The 32 raw bytes of the HMAC of the parts taken one after another, as hmac_sha256 gives for
  // their joined text; empty only if the backend fails.
  std::string sign(std::initializer_list<std::string_view> parts) const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

std::string base64_encode(std::string_view bytes);
// nullopt when the text is not valid standard Base64.
std::optional<std::string> base64_decode(std::string_view text);
// Standard Base64 with '+' as '-', '/' as '_' and no trailing '='.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Comparison whose time does not depend on where the texts first differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace crypto
