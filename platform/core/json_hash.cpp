// The keyed hash of record keys: SipHash, with one compression and three finalisation rounds.
#include <cstdint>
#include <cstring>
#include <random>

#include "platform/core/json_full.h"

namespace json_detail {

namespace {

struct Secret {
  uint64_t k0;
  uint64_t k1;
};

// Each 64-bit word joins two draws, since one draw supplies only the 32 low bits used here.
Secret draw_secret() {
  std::random_device device;
  auto word = [&device] { return (uint64_t{device()} << 32) | device(); };
  return {word(), word()};
}

// The function-local static is drawn on first use and then stays fixed. A key must hash alike for
// the whole process or maps already built could not find their entries; hashes differ between
// runs, so they must not be stored.
const Secret& secret() {
  static const Secret s = draw_secret();
  return s;
}

// b must stay within 1 to 63, because a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Reads exactly eight bytes, highest first, so the result is the same on any host byte order.
inline uint64_t load_le64(const unsigned char* p) {
  uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

uint64_t siphash(std::string_view key, uint64_t k0, uint64_t k1, int c_rounds,
                 int d_rounds) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  auto absorb = [&s, c_rounds](uint64_t m) {
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t whole = key.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) absorb(load_le64(bytes + i));
  // The tail block carries the length modulo 256 in its top byte and up to seven leftover bytes
  // below. For a 10-byte key, one full block is absorbed, then bytes 8 and 9 fill bits 0-15 and
  // the top byte is 10.
  uint64_t last = static_cast<uint64_t>(key.size()) << 56;
  for (std::size_t i = whole; i < key.size(); ++i) {
    last |= static_cast<uint64_t>(bytes[i]) << (8 * (i - whole));
  }
  absorb(last);
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::size_t keyed_hash(std::string_view key) noexcept {
  const Secret& k = secret();
  return static_cast<std::size_t>(siphash(key, k.k0, k.k1, 1, 3));
}

}  // namespace json_detail
