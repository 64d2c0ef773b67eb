// The realtime client's handling of what its server sends, once admitted, over the memory
// network on a manual clock; the website is the scripted stand-in of the tests.
//
// Input format: packets separated by the two bytes "\n\n". The first byte of each packet picks
// the channel (its value modulo 3) and, with bit 7, lets half a second pass after it; the rest
// is the packet as the client receives it. Each packet is followed by one frame. Throughout, the
// buffers stay within their bounds, the reconnect count within its attempts, and the client is
// ready only while connected and admitted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/json_full.h"

#include "platform/net/peer_calls.h"
#include "platform/net/plain_codec.h"
#include "tests/support/realtime_sim.h"

namespace {

constexpr int MAX_PACKETS = 64;

void check(const QuovaMultiplayer& c) {
  if (c.snapshot_count() > QuovaMultiplayer::MAX_SNAPSHOTS) std::abort();
  if (c.pings_in_flight() > QuovaMultiplayer::MAX_PINGS_IN_FLIGHT) std::abort();
  if (c.reconnect_attempt > c.reconnect_max_attempts + 1) std::abort();
  if (c.is_ready_for_gameplay() && !(c.is_admitted() && c.is_transport_connected())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  realtime_sim::Rig rig(1, 2000, /*with_game=*/false);
  Endpoint e;
  e.host = "127.0.0.1";
  e.port = realtime_sim::PORT;
  e.channels = QuovaMultiplayer::CHANNEL_COUNT;
  auto listening = rig.connector->listen(e);
  if (!listening) std::abort();
  std::unique_ptr<PacketTransport> server = std::move(listening).value();
  int peer = 0;
  server->peer_connected.connect([&peer](int p) { peer = p; });

  if (rig.client->allocate_and_connect(realtime_sim::LOBBY) != Error::ok) std::abort();
  for (int i = 0; i < 10 && peer == 0; ++i) {
    rig.step();
    server->poll();
  }
  if (peer == 0) std::abort();
  std::string admitted = encode_plain(Json::array({"client_admission_result", {{"ok", true}}}));
  if (server->send(peer, admitted, 0) != Error::ok) std::abort();
  server->flush();
  for (int i = 0; i < 4; ++i) {
    rig.step();
    server->poll();
    while (server->take_packet()) {
    }
  }
  if (!rig.client->is_ready_for_gameplay()) std::abort();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  int packets = 0;
  while (!input.empty() && packets++ < MAX_PACKETS) {
    std::size_t end = input.find("\n\n");
    std::string_view chunk = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 2);
    if (chunk.empty()) continue;
    auto head = static_cast<uint8_t>(chunk[0]);
    // A packet the server end refuses (too large, a full queue, a peer gone) never arrives.
    if (server->has_peer(peer)) {
      (void)server->send(peer, chunk.substr(1), (head & 0x7f) % 3, Delivery::reliable);
      server->flush();
    }
    rig.step();
    if (head & 0x80) rig.step_seconds(0.5);
    server->poll();
    while (server->take_packet()) {
    }
    check(*rig.client);
    (void)rig.client->interpolation_pair(rig.now_ms());
    (void)rig.client->send_input({{"x", 1}});
  }
  rig.client->disconnect_from_server();
  rig.step();
  check(*rig.client);
  return 0;
}
