#pragma once

// The sample's server logic: one arena per lobby, players admitted by the dedicated server,
// their inputs applied at the tick rate, snapshots at the snapshot rate and deltas in between.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "sample_arena.h"

class QuovaDedicatedServer;
class SampleGatewayPlayers;

class RealtimeSampleServer : public Node {
 public:
  static constexpr int START_FAILED_EXIT_CODE = 2;
  static constexpr double DRAIN_GRACE_SECONDS = 5.0;
  static constexpr double DRAIN_EXIT_DELAY_SECONDS = 0.5;
  // Ticks run in one frame at most; a slower frame loses time instead of piling up work.
  static constexpr int MAX_TICKS_PER_FRAME = 5;
  // An emote goes to the whole lobby, so one player's are spaced out.
  static constexpr int64_t EMOTE_SPACING_MS = 500;

  struct Options {
    std::shared_ptr<const Json> server;  // the dedicated server's configuration
    int port = 0;
    std::string bind_address = "*";
    std::string drain_file;  // a file whose existence asks for a drain; "" for none
    int gateway_port = 0;    // the loopback WebSocket gateway's port; 0 for none
    std::string gateway_bind = "127.0.0.1";
    bool exit_on_start_failure = true;
  };

  explicit RealtimeSampleServer(Options options);
  ~RealtimeSampleServer() override;

  QuovaDedicatedServer* server() const { return _server; }
  // Null without a gateway port.
  SampleGatewayPlayers* gateway_players() const { return _gateway; }
  Error start_result() const { return _start_result; }
  const std::map<std::string, sample_arena::Arena>& arenas() const { return _arenas; }
  // Every tick's work, for the benchmark: inputs applied since the last tick and packets sent.
  int64_t ticks() const { return _ticks; }
  int64_t packets_sent() const { return _packets_sent; }
  // Runs one tick now, whatever the clock says.
  void tick_now();

  void ready() override;
  void process(double delta) override;

 private:
  void _on_admitted(int peer, const Json& claims);
  void _on_left(int peer);
  void _on_input(int peer, const Json& packet);
  void _on_event(int peer, const Json& event);
  bool _start_gateway();
  void _advance(double delta);
  void _send_state(sample_arena::Arena& arena, const std::string& lobby);
  // Players are ENet peer ids (positive) or gateway keys (negative).
  bool _send_snapshot(int key, const Json& snapshot);
  bool _send_delta(int key, const Json& delta);
  void _tell_lobby(const std::string& lobby, const Json& event);
  int _player_count() const;
  void _check_drain(double delta);
  sample_arena::Arena* _arena_of(int peer);

  Options _options;
  QuovaDedicatedServer* _server = nullptr;
  SampleGatewayPlayers* _gateway = nullptr;
  Error _start_result = Error::unconfigured;
  std::map<std::string, sample_arena::Arena> _arenas;  // by lobby id
  std::map<int, std::string> _lobby_of;                // peer id → lobby id
  std::map<int, int64_t> _last_emote_ms;
  struct Sequences {
    int64_t state = 0;
    int64_t packet = 0;
  };
  std::map<std::string, Sequences> _sequences;
  double _accumulator = 0.0;
  int64_t _ticks = 0;
  int64_t _packets_sent = 0;
  double _drain_clock = -1.0;
  double _exit_clock = -1.0;
};
