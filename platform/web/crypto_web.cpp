// The primitives of crypto.h in a browser page: the page's secure generator, and SHA-256 and
// HMAC-SHA256 from the hashing package the page loads (platform/web/package.json). Base64 is
// plain code.
#include <cstdint>

#include "platform/core/crypto.h"
#include "platform/web/page_calls.h"

namespace crypto {

namespace {

const uint8_t* bytes_of(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && !rm_random_fill(reinterpret_cast<uint8_t*>(out.data()), count)) return {};
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  if (!rm_sha256(bytes_of(data), data.size(), reinterpret_cast<uint8_t*>(out.data()))) return {};
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::string out(32, '\0');
  if (!rm_hmac_sha256(bytes_of(key), key.size(), bytes_of(message), message.size(),
                      reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  return out;
}

// The page's hashing package takes whole messages, so the key is kept and each message joined.
struct HmacSha256::State {
  std::string key;
};

HmacSha256::HmacSha256(std::string_view key) : _state(std::make_unique<State>()) {
  _state->key = std::string(key);
}

HmacSha256::~HmacSha256() = default;

std::string HmacSha256::sign(std::initializer_list<std::string_view> parts) const {
  std::string message;
  for (std::string_view part : parts) message += part;
  return hmac_sha256(_state->key, message);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // No early exit: every byte is compared whatever the first difference.
  uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= uint8_t(a[i]) ^ uint8_t(b[i]);
  return difference == 0;
}

}  // namespace crypto
