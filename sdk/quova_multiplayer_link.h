#pragma once

// The private state QuovaMultiplayer keeps behind its header: the peer calls, the installed
// transport and the records it holds. Shared by its two source files only.
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/net/packet_transport.h"
#include "platform/net/peer_calls.h"
#include "sdk/quova_multiplayer.h"

struct QuovaMultiplayer::Link {
  PeerCalls calls;
  std::unique_ptr<PacketTransport> transport;
  // Closed transports, destroyed at the start of the next frame rather than inside one of their
  // own events.
  std::vector<std::unique_ptr<PacketTransport>> retired;
  Json allocation = Json::object();
  std::deque<Json> snapshots;                     // oldest first
  std::deque<std::pair<int64_t, int64_t>> pings;  // sequence, send time (ms), oldest first
};
