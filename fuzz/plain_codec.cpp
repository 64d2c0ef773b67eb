// The plain-value decoder, as every received peer call and binary packet meets it. A value that
// decodes must encode again, and its encoding must decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/json_full.h"
#include "platform/net/plain_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = decode_plain(bytes);
  if (!value) return 0;
  std::string again = encode_plain(*value);
  if (again.empty()) std::abort();
  auto round = decode_plain(again);
  // NaN is the one plain value that is not equal to itself.
  if (!round || (json_text(*round) != json_text(*value))) std::abort();
  return 0;
}
