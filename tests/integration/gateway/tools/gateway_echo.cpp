// A gateway for the standard-client check: prints its port, answers every incoming kind with the
// outgoing kinds (admission → admission_result, input → snapshot and delta, reliable_event →
// reliable_event, ping → pong), each carrying what arrived, and ends when its standard input
// closes or after 30 seconds.
// Arguments: the largest message in bytes (default the gateway's own).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "sdk/quova_websocket_gateway.h"
#include "tests/support/free_port.h"

namespace {

using test_support::free_port;

void report(bool queued, const char* what) {
  if (!queued) std::fprintf(stderr, "gateway_echo: %s was not queued\n", what);
}

}  // namespace

int main(int argc, char** argv) {
  SystemClock clock;
  TreeServices services;
  services.connector = make_platform_connector(clock);
  SceneTree tree(clock, Features{}, std::move(services));
  auto* gateway = tree.root()->emplace_child<QuovaWebSocketGateway>();
  if (argc > 1) gateway->configure({{"max_packet_bytes", std::atoll(argv[1])}});

  gateway->admission_requested.connect([gateway](int peer, const Json& payload) {
    report(gateway->send_admission_result(peer, {{"accepted", true}, {"echo", payload}}),
           "admission_result");
  });
  gateway->input_received.connect([gateway](int peer, const Json& packet) {
    report(gateway->send_snapshot(peer, {{"echo", packet}}), "snapshot");
    report(gateway->send_delta(peer, {{"echo", packet}}), "delta");
  });
  gateway->reliable_event_received.connect([gateway](int peer, const Json& event) {
    report(gateway->send_reliable_event(peer, event), "reliable_event");
  });
  gateway->ping_received.connect([gateway](int peer, const Json& payload) {
    report(gateway->send_pong(peer, payload), "pong");
  });

  int port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    int candidate = free_port(SOCK_STREAM);
    if (gateway->start(candidate) == Error::ok) port = candidate;
  }
  if (port == 0) return 2;
  std::printf("port %d\n", port);
  std::fflush(stdout);

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 0) > 0) {
      char c;
      if (::read(0, &c, 1) <= 0) break;
    }
    tree.step(0.002);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  gateway->stop();
  return 0;
}
