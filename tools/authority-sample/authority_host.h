#pragma once

// The host of the host-authority sample: the game's own authority node, behind the kit's
// admission gate (QuovaManagedAuthority). The gate checks the environment, has this node open
// its listener, has the website verify every member's hello and reports the count to the
// registry; this node admits whom the gate accepts, keeps the lobby (authority_lobby) and tells
// every member each change, in the order the lobby action guard allows.
//
// Packets are JSON objects on ENet channel 0, reliable:
//   member → host  {"type": "hello", "ticket", "allocation_id", "allocation_token"}
//                  {"type": "action", "kind": "ready" | "profile", "action_id", "ready" | "name"}
//   host → member  {"type": "welcome", "peer", "lobby"}     once admitted
//                  {"type": "member", "peer", "member", "verdict", "action_id"}   after an action,
//                                                         and on joins and leaves ("member": {})
//                  {"type": "refused", "reason"}          then the connection closes
#include <memory>
#include <string>

#include "authority_lobby.h"
#include "platform/core/json.h"
#include "platform/core/node.h"

class PacketTransport;
class QuovaManagedAuthority;

class AuthorityHost : public Node {
 public:
  static constexpr int START_FAILED_EXIT_CODE = 2;
  static constexpr int64_t CAPACITY = 8;
  static constexpr std::size_t MAX_PACKET_BYTES = 4096;
  static constexpr int PACKETS_PER_FRAME = 128;

  struct Options {
    std::string game_key = "ravelmoor";
    std::string protocol = "ravelmoor-authority-sample-1";
  };
  explicit AuthorityHost(Options options);
  ~AuthorityHost() override;

  const authority_lobby::Lobby& lobby() const { return _lobby; }
  QuovaManagedAuthority* gate() const { return _gate; }

  void ready() override;
  void process(double delta) override;
  void exit_tree() override;

 private:
  bool _start_server(int port, const std::string& bind);
  void _read_packets();
  void _on_packet(int peer, const Json& packet);
  void _on_accepted(const std::string& key, const Json& claims);
  void _on_rejected(const std::string& key, const std::string& reason);
  void _on_left(int peer);
  void _send(int peer, const Json& packet);
  void _tell_everyone(const Json& packet);
  void _stop(double delta);

  Options _options;
  QuovaManagedAuthority* _gate = nullptr;
  std::unique_ptr<PacketTransport> _server;
  authority_lobby::Lobby _lobby;
  std::string _environment;
  std::string _site;
  uint64_t _flush_id = 0;
  bool _stopping = false;
  double _stop_clock = 0.0;
};
