// The gateway's reading of one received WebSocket message, as every message a realtime player
// sends meets it. The first byte picks the size limit, the rest is the message. A routed message
// carries a record, and what the gateway would write for that record reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/json_full.h"
#include "sdk/quova_websocket_gateway.h"

namespace gm = gateway_message;

namespace {

struct Wire {
  gm::Kind kind;
  const char* type;
  const char* key;
};
constexpr Wire WIRES[] = {
    {gm::Kind::admission, "admission", "payload"},
    {gm::Kind::input, "input", "packet"},
    {gm::Kind::reliable_event, "reliable_event", "event"},
    {gm::Kind::ping, "ping", "payload"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // From 16 bytes up to the gateway's largest limit, so both sides of the limit are reached.
  std::size_t limit = data[0] < 128
                          ? 16u + data[0] * 8u
                          : static_cast<std::size_t>(QuovaWebSocketGateway::MAX_MAX_PACKET_BYTES);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  gm::Kind kind = gm::Kind::none;
  Json value;
  gm::Verdict verdict = gm::read(bytes, limit, kind, value);
  if ((bytes.empty() || bytes.size() > limit) && verdict != gm::Verdict::close) std::abort();
  if (verdict != gm::Verdict::route) {
    if (kind != gm::Kind::none) std::abort();
    return 0;
  }
  if (!value.is_object() || kind == gm::Kind::none) std::abort();
  for (const Wire& wire : WIRES) {
    if (wire.kind != kind) continue;
    std::string again = gm::encode(wire.type, wire.key, value);
    gm::Kind kind_again = gm::Kind::none;
    Json value_again;
    if (gm::read(again, again.size(), kind_again, value_again) != gm::Verdict::route) std::abort();
    // NaN is the one plain value that is not equal to itself.
    if (kind_again != kind || json_text(value_again) != json_text(value)) std::abort();
  }
  return 0;
}
