// The hashing, random and encoding primitives of crypto.h on OpenSSL's libcrypto. Everything
// built on top of them (hex, decoding, the URL-safe forms) is in platform/core/crypto.cpp.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/core/crypto.h"

namespace crypto {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return {};
  }
  return out;
}

std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest)) return {};
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC() treats a null key pointer as "no key", so an empty key needs a valid pointer.
  static const unsigned char empty = 0;
  const void* key_ptr = key.empty() ? static_cast<const void*>(&empty) : key.data();
  if (!HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
            &length)) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

// The keyed context; each message works on a copy, so the original is only ever read. The
// one-shot HMAC() looks the algorithm up and builds a context for every call instead.
struct HmacSha256::State {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* keyed = nullptr;
  ~State() {
    EVP_MAC_CTX_free(keyed);
    EVP_MAC_free(mac);
  }
};

HmacSha256::HmacSha256(std::string_view key) : _state(std::make_unique<State>()) {
  _state->mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (_state->mac) _state->keyed = EVP_MAC_CTX_new(_state->mac);
  if (!_state->keyed) return;
  char digest[] = OSSL_DIGEST_NAME_SHA2_256;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  static const unsigned char empty = 0;
  const auto* key_ptr = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(_state->keyed, key_ptr, key.size(), params) != 1) {
    EVP_MAC_CTX_free(_state->keyed);
    _state->keyed = nullptr;
  }
}

HmacSha256::~HmacSha256() = default;

std::string HmacSha256::sign(std::initializer_list<std::string_view> parts) const {
  if (!_state->keyed) return {};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(_state->keyed);
  if (!ctx) return {};
  bool ok = true;
  for (std::string_view part : parts) {
    ok = ok &&
         EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(part.data()), part.size()) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  ok = ok && EVP_MAC_final(ctx, digest, &length, sizeof digest) == 1;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return {};
  return std::string(reinterpret_cast<char*>(digest), length);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
