#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"
#include "sdk/quova_managed_environment.h"

class QuovaDedicatedServer;
class QuovaServerAdmissionClient;

// The admission gate of a game server whose game logic runs in an authority node of the game's
// own making. It checks that the process belongs to this build, has the authority open its
// listeners, has the website verify each hello the authority hands it, keeps the admitted
// players within the capacity and to one connection per account, reports the count to the
// registry, and drains when the hosting service asks. It never touches a connection: it answers
// with events, and the authority admits or closes.
//
// The authority node offers "start_server", called with [native port, web port, bind address]
// and answering true once its listeners are up; the bind address is always 127.0.0.1, where the
// browser listener sits behind the hosting service's proxy. It calls verify() for each hello,
// admits on `accepted`, closes on `rejected`, and calls forget() for every connection that ends.
class QuovaManagedAuthority : public Node {
 public:
  static constexpr int TICK_RATE = 60;
  static constexpr int SNAPSHOT_RATE = 15;
  static constexpr int64_t DEFAULT_CAPACITY = 2;
  static constexpr double DRAIN_GRACE_SECONDS = 8.0;
  static constexpr std::string_view START_SERVER_METHOD = "start_server";

  // Start-up failures, one error-log line each.
  static constexpr std::string_view TEXT_ENVIRONMENT_MISMATCH =
      "Managed game build/environment mismatch.";
  static constexpr std::string_view TEXT_IDENTITY_MISSING =
      "Managed game identity or website credential is missing.";
  static constexpr std::string_view TEXT_PORTS_INVALID =
      "Managed game ports or browser proxy bind are invalid.";
  // What the authority tells a player it closes.
  static constexpr std::string_view TEXT_FULL =
      "This lobby is full or updating. Choose another lobby.";
  static constexpr std::string_view TEXT_UNCHECKED =
      "Your lobby admission could not be checked. Rejoin through Multiplayer.";
  static constexpr std::string_view TEXT_NO_LONGER_AVAILABLE =
      "This admission is no longer available. Rejoin the lobby.";
  static constexpr std::string_view TEXT_REJECTED =
      "Your lobby admission was rejected. Rejoin with your VANTREL account.";
  static constexpr std::string_view TEXT_UPDATING = "The game is updating. Rejoin in a moment.";

  // Reads the process environment and this build's identity at start.
  QuovaManagedAuthority();
  // Both given: for tests and tools that run a gate in a process of their own.
  QuovaManagedAuthority(managed_environment::EnvLookup env,
                        managed_environment::BuildIdentity build);
  ~QuovaManagedAuthority() override;

  // True when the gate and the authority's listeners are running. A failed start ends nothing.
  bool start(Node* authority, std::string_view game_key, std::string_view protocol,
             int64_t maximum);
  // Starts the website check of a hello; the answer comes as `accepted` or `rejected`.
  void verify(const std::string& peer_key, const Json& hello);
  // A connection ended, admitted or not.
  void forget(const std::string& peer_key);

  bool is_running() const { return _reporter != nullptr; }
  bool is_draining() const { return _draining; }
  bool is_admitted(const std::string& peer_key) const;
  bool is_pending(const std::string& peer_key) const;
  int admitted_count() const;
  int pending_count() const;
  int64_t capacity() const { return _capacity; }
  const std::string& game_key() const { return _game_key; }
  const std::string& protocol() const { return _protocol; }
  const managed_environment::Settings& settings() const { return _settings; }
  Node* authority() const { return _authority; }
  QuovaServerAdmissionClient* admission() const { return _admission; }
  QuovaDedicatedServer* reporter() const { return _reporter; }

  Signal<std::string, Json, Json> accepted;   // peer_key, claims, hello
  Signal<std::string, std::string> rejected;  // peer_key, reason

  void ready() override;
  void process(double delta) override;

 private:
  struct Pending;
  struct Tables;

  std::string _start_failure() const;
  bool _start_authority(Node* authority);
  void _on_admission_accepted(int64_t request, const Json& claims);
  void _on_admission_rejected(int64_t request, const std::string& reason);
  bool _usable(bool had_entry, const Json& claims) const;
  bool _take_pending(int64_t request, Pending& entry);
  void _check_drain_file();
  void _advance_drain(double delta);

  managed_environment::EnvLookup _env;
  managed_environment::BuildIdentity _build;
  managed_environment::Settings _settings;

  Node* _authority = nullptr;
  QuovaServerAdmissionClient* _admission = nullptr;
  QuovaDedicatedServer* _reporter = nullptr;
  // The admitted peers' claims and the hellos being verified.
  std::unique_ptr<Tables> _t;
  std::string _game_key;
  std::string _protocol;
  int64_t _capacity = DEFAULT_CAPACITY;
  bool _draining = false;
  bool _exit_requested = false;
  int64_t _serial = 0;
  double _drain_clock = 0.0;
};
