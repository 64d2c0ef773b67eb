// A received packet as the peer-call table dispatches it. The input's first byte is the channel
// it arrived on, the rest the packet; the table is the shape a game declares (calls on two
// channels, one without a handler). A handler reads its record as a handler would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json_full.h"
#include "platform/net/packet_transport.h"
#include "platform/net/peer_calls.h"

namespace {

// A transport that hands over the packets put into it and sends nothing.
class FeedTransport final : public PacketTransport {
 public:
  std::deque<Packet> incoming;

  void poll() override {}
  void flush() override {}
  bool is_server() const override { return true; }
  LinkStatus status() const override { return LinkStatus::connected; }
  int channel_count() const override { return 2; }
  int available_packets() const override { return static_cast<int>(incoming.size()); }
  std::optional<Packet> take_packet() override {
    if (incoming.empty()) return std::nullopt;
    Packet p = std::move(incoming.front());
    incoming.pop_front();
    return p;
  }
  Error send(int, std::string_view, int, Delivery) override { return Error::ok; }
  bool has_peer(int peer_id) const override { return peer_id == 2; }
  std::vector<int> peer_ids() const override { return {2}; }
  void disconnect_peer(int, bool) override {}
  void close() override {}
};

void read_record(const Json& record) {
  (void)json_string(record, "text");
  (void)json_int(record, "count");
  (void)json_bool(record, "flag", false);
  (void)json_text(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FeedTransport transport;
  PeerCalls calls;
  // The table is the harness's own: a refusal here is a broken harness, not a finding.
  if (calls.declare("state", 0, Delivery::unreliable_ordered) != Error::ok ||
      calls.declare("say", 1, Delivery::reliable) != Error::ok ||
      calls.declare("quiet", 1, Delivery::reliable) != Error::ok ||
      calls.on("state", [](int, const Json& record) { read_record(record); }) != Error::ok ||
      calls.on("say", [&](int sender, const Json& record) {
        read_record(record);
        // A reply the transport refuses (too large, a full queue) is fine here.
        (void)calls.call(sender, "say", record);
      }) != Error::ok) {
    std::abort();
  }
  calls.set_transport(&transport);
  calls.set_max_packet_bytes(64 * 1024);
  transport.incoming.push_back(
      Packet{2, data[0] % 3, std::string(reinterpret_cast<const char*>(data) + 1, size - 1)});
  calls.poll();
  return 0;
}
