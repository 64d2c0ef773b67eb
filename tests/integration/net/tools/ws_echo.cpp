// A WebSocket echo server for the standard-client check: prints its port, echoes every message
// (text back as text is not kept: replies are binary), and ends when its standard input closes
// or after 30 seconds.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/core/clock.h"
#include "platform/net/websocket.h"

int main(int argc, char** argv) {
  SystemClock clock;
  WebSocketServerOptions options;
  options.subprotocol = argc > 1 ? argv[1] : "ravelmoor-rooms-v1";
  options.inbound_buffer_bytes = 4096;
  options.handshake_timeout_ms = 2000;
  auto server = WebSocketServer::listen(clock, options);
  if (!server) return 2;
  auto& ws = *server.value();
  ws.peer_connected.connect([](int id) { std::printf("connected %d\n", id), std::fflush(stdout); });
  ws.peer_disconnected.connect([](int id, DisconnectReason why) {
    std::printf("disconnected %d %s\n", id, std::string(disconnect_reason_name(why)).c_str());
    std::fflush(stdout);
  });
  std::printf("port %d\n", ws.port());
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 0) > 0) {
      char c;
      if (::read(0, &c, 1) <= 0) break;
    }
    ws.poll();
    while (auto packet = ws.take_packet()) {
      if (packet->data == "close me") {
        ws.disconnect_peer(packet->peer_id);
      } else {
        // The client sees a missing echo; the note says why.
        if (Error e = ws.send(packet->peer_id, packet->data); e != Error::ok) {
          std::fprintf(stderr, "ws_echo: echo refused (%d)\n", error_number(e));
        }
      }
    }
    ws.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}
