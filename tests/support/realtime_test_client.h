/*
 * Stands in for one client talking to a server over a real transport. The constructor declares the
 * calls, hooks a recorder to each client call and only then attaches the link. After that the test
 * must keep calling poll(), which hands incoming calls to the recorders; they append to
 * `received`, and of(), last() and count() read from it. Outgoing traffic goes through call() or
 * send_raw(), and both flush at once.
 */
#pragma once

// A player's end of a realtime connection for tests and benchmarks: a client transport with the
// peer-call table both ends declare, keeping every call the server makes, in order.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/net/connector.h"
#include "platform/net/packet_transport.h"
#include "platform/net/peer_calls.h"
#include "sdk/quova_dedicated_server.h"

namespace realtime_test {

// The calls that get recorded. Keep it in step with the client_ rows of the constructor's table:
// the results of declare() and on() are discarded there, so a mismatch raises no error.
inline constexpr const char* CLIENT_CALLS[] = {"client_admission_result", "client_snapshot",
                                               "client_delta", "client_reliable_event",
                                               "client_pong"};

struct Call {
  std::string name;
  int sender;
  Json record;
};

class TestClient {
 public:
  using S = QuovaDedicatedServer;

  // The handlers capture `this`, so the client must stay at the address where it was built.
  explicit TestClient(std::unique_ptr<PacketTransport> link) : _link(std::move(link)) {
    struct Entry {
      const char* name;
      int channel;
      Delivery delivery;
    };
    // A snapshot and a delta share the state channel but not the delivery: the snapshot is
    // reliable, while a delta may be lost.
    const Entry table[] = {
        {"server_admission", S::CHANNEL_RELIABLE, Delivery::reliable},
        {"server_input", S::CHANNEL_STATE, Delivery::unreliable_ordered},
        {"server_reliable_event", S::CHANNEL_RELIABLE, Delivery::reliable},
        {"server_ping", S::CHANNEL_DIAGNOSTICS, Delivery::unreliable_ordered},
        {"client_admission_result", S::CHANNEL_RELIABLE, Delivery::reliable},
        {"client_snapshot", S::CHANNEL_STATE, Delivery::reliable},
        {"client_delta", S::CHANNEL_STATE, Delivery::unreliable_ordered},
        {"client_reliable_event", S::CHANNEL_RELIABLE, Delivery::reliable},
        {"client_pong", S::CHANNEL_DIAGNOSTICS, Delivery::unreliable_ordered},
    };
    for (const Entry& e : table) (void)_calls.declare(e.name, e.channel, e.delivery);
    for (const char* name : CLIENT_CALLS) {
      // Handlers receive only the sender and the record, so each one keeps its own copy of the
      // call's name.
      std::string kept(name);
      (void)_calls.on(name, [this, kept](int sender, const Json& record) {
        received.push_back({kept, sender, record});
      });
    }
    _calls.set_transport(_link.get());
    // Latches: nothing in this class sets the flag back to false.
    _link->peer_disconnected.connect([this](int, DisconnectReason) { disconnected = true; });
  }

  static Endpoint endpoint(int port) {
    Endpoint e;
    e.kind = TransportKind::enet;
    e.host = std::string("127.0.0.1");
    e.port = port;
    e.channels = S::CHANNEL_COUNT;
    return e;
  }

  bool up() const { return _link->status() == LinkStatus::connected; }
  void poll() { _calls.poll(); }
  // Sent at once, as a client's own frame flush would.
  Error call(const std::string& name, const Json& record) {
    Error e = _calls.call(SERVER_PEER_ID, name, record);
    _link->flush();
    return e;
  }
  // Bypasses the call table, so a test can send any bytes on any channel, including frames that
  // call() would not produce.
  Error send_raw(const std::string& bytes, int channel, Delivery delivery = Delivery::reliable) {
    Error e = _link->send(SERVER_PEER_ID, bytes, channel, delivery);
    _link->flush();
    return e;
  }
  PacketTransport& link() { return *_link; }

  // Returns copies in arrival order, so the result stays valid when a later poll() makes
  // `received` grow.
  std::vector<Call> of(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : received) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
  // Gives an empty object when no such call has arrived; use count() to tell that from an empty
  // record.
  Json last(const std::string& name) const {
    auto all = of(name);
    return all.empty() ? Json::object() : all.back().record;
  }
  std::size_t count(const std::string& name) const { return of(name).size(); }

  std::vector<Call> received;
  bool disconnected = false;

 private:
  // Declared before _calls, so it is destroyed after it and the raw pointer given to
  // set_transport() outlives its user.
  std::unique_ptr<PacketTransport> _link;
  PeerCalls _calls;
};

// An admission request as the realtime client sends it, from a website allocation.
inline Json admission_request(const Json& allocation, const std::string& game,
                              const std::string& protocol) {
  // A first admission has one token for two fields: it is sent both as the allocation token and as
  // the resume token.
  std::string token = json_string(allocation, "allocation_token");
  return {{"ticket", json_string(json_object(allocation, "ticket"), "ticket")},
          {"allocation_id", json_string(allocation, "allocation_id")},
          {"allocation_token", token},
          {"resume_token", token},
          {"game", game},
          {"protocol", protocol},
          {"environment", "sandbox"}};
}

}  // namespace realtime_test
