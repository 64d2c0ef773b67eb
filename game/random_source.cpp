#include "game/random_source.h"

#include <cstring>

#include "platform/core/crypto.h"

SeededRandom SeededRandom::unpredictable() {
  std::string bytes = crypto::random_bytes(sizeof(uint64_t));
  uint64_t seed = 0;
  if (bytes.size() == sizeof(seed)) {
    std::memcpy(&seed, bytes.data(), sizeof(seed));
  } else {
    seed = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  }
  return SeededRandom(seed);
}

int64_t SeededRandom::range(int64_t low, int64_t high) {
  if (high <= low) return low;
  // Span as unsigned so the full int64 range does not overflow.
  uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  uint64_t draw = _engine();
  if (span != 0) {
    // Rejection keeps every value equally likely.
    uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    while (draw >= limit) draw = _engine();
    draw %= span;
  }
  return static_cast<int64_t>(static_cast<uint64_t>(low) + draw);
}

double SeededRandom::unit() {
  // The top 53 bits fill a double's mantissa exactly, so the result is below 1.
  return static_cast<double>(_engine() >> 11) * 0x1.0p-53;
}
