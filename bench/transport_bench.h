#pragma once

// The measuring loops shared by the transport benchmarks: every connected peer keeps one packet
// in flight to an echoing server, and an idle server poll costs what it costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/net/packet_transport.h"

// Every end runs as the frame loop runs it: one poll, its work, one flush. frames_per_round is
// how many server frames one round of round trips takes.
template <class Server, class Client>
void measure_round_trips(benchmark::State& state, Server& server,
                         std::vector<std::unique_ptr<Client>>& clients) {
  const int peers = static_cast<int>(clients.size());
  const std::string payload(64, 'p');
  int64_t trips = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    for (auto& c : clients) {
      // A refused packet would never come back and the round would not end.
      if (c->send(SERVER_PEER_ID, payload) != Error::ok) {
        state.SkipWithError("a client's send was refused");
        return;
      }
      c->flush();
    }
    int back = 0;
    while (back < peers) {
      server.poll();
      while (auto p = server.take_packet()) {
        if (server.send(p->peer_id, p->data) != Error::ok) {
          state.SkipWithError("the server's echo was refused");
          return;
        }
      }
      server.flush();
      ++frames;
      for (auto& c : clients) {
        c->poll();
        while (c->take_packet()) ++back;
      }
    }
    trips += peers;
  }
  state.SetItemsProcessed(trips);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
  state.counters["frames_per_round"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

template <class Server>
void measure_idle_poll(benchmark::State& state, Server& server) {
  for (auto _ : state) server.poll();
}
