// The hashing, random and encoding primitives of crypto.h on OpenSSL's libcrypto. Everything
// built on top of them (hex, decoding, the URL-safe forms) is in platform/core/crypto.cpp.
#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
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

// The SHA-256 states after the key's inner and outer pads (RFC 2104); each message works on
// copies, so the originals are only ever read. The one-shot HMAC() looks the algorithm up and
// builds and keys a context for every call instead.
struct HmacSha256::State {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* inner = nullptr;
  EVP_MD_CTX* outer = nullptr;
  ~State() {
    EVP_MD_CTX_free(inner);
    EVP_MD_CTX_free(outer);
    EVP_MD_free(md);
  }
};

namespace {

constexpr std::size_t SHA256_BLOCK = 64;

// A context that has taken in the block, or nullptr.
EVP_MD_CTX* started_with(EVP_MD* md, const unsigned char* block) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
      EVP_DigestUpdate(ctx, block, SHA256_BLOCK) == 1) {
    return ctx;
  }
  EVP_MD_CTX_free(ctx);
  return nullptr;
}

}  // namespace

HmacSha256::HmacSha256(std::string_view key) : _state(std::make_unique<State>()) {
  _state->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!_state->md) return;
  // A key longer than a block is hashed first; a shorter one is padded with zeros.
  unsigned char padded[SHA256_BLOCK] = {};
  if (key.size() > SHA256_BLOCK) {
    std::string hashed = sha256(key);
    if (hashed.size() != SHA256_DIGEST_LENGTH) return;
    std::copy(hashed.begin(), hashed.end(), padded);
  } else {
    std::copy(key.begin(), key.end(), padded);
  }
  unsigned char inner_pad[SHA256_BLOCK];
  unsigned char outer_pad[SHA256_BLOCK];
  for (std::size_t i = 0; i < SHA256_BLOCK; ++i) {
    inner_pad[i] = padded[i] ^ 0x36;
    outer_pad[i] = padded[i] ^ 0x5c;
  }
  _state->inner = started_with(_state->md, inner_pad);
  _state->outer = started_with(_state->md, outer_pad);
  OPENSSL_cleanse(padded, sizeof padded);
  OPENSSL_cleanse(inner_pad, sizeof inner_pad);
  OPENSSL_cleanse(outer_pad, sizeof outer_pad);
}

HmacSha256::~HmacSha256() = default;

std::string HmacSha256::sign(std::initializer_list<std::string_view> parts) const {
  if (!_state->inner || !_state->outer) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_MD_CTX_copy_ex(ctx, _state->inner) == 1;
  for (std::string_view part : parts) {
    ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == sizeof digest;
  ok = ok && EVP_MD_CTX_copy_ex(ctx, _state->outer) == 1 &&
       EVP_DigestUpdate(ctx, digest, sizeof digest) == 1 &&
       EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == sizeof digest;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
