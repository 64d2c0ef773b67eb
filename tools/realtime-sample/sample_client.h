#pragma once

// The sample's player: signs in (on devsite through its approval shortcut, else with a token
// from the environment), creates a lobby or joins one by code, and plays through
// QuovaMultiplayer: a stick that turns in a circle, its own dot predicted and reconciled by the
// acknowledged input sequence, the other dots interpolated between snapshots, an emote now and
// then as a reliable event, and state lines, the network figures and what it would draw every
// few seconds.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "sample_prediction.h"

class HttpRequest;
class QuovaMultiplayer;

class RealtimeSampleClient : public Node {
 public:
  static constexpr int FAILED_EXIT_CODE = 1;
  static constexpr int USAGE_EXIT_CODE = 2;
  static constexpr double LOBBY_HEARTBEAT_SECONDS = 30.0;
  static constexpr double FIGURES_EVERY_SECONDS = 5.0;
  static constexpr double EMOTE_EVERY_SECONDS = 3.0;
  // How far behind the server's newest state the other dots are drawn.
  static constexpr int64_t INTERPOLATION_DELAY_MS = 100;

  struct Options {
    std::string site = "http://127.0.0.1:8787";
    std::string dev_account;  // devsite only: a linked account made through /dev/pair/approve
    std::string token;        // else the account's access token
    std::string join_code;    // empty: create a lobby
    std::string game_key = "ravelmoor";
    std::string protocol = "ravelmoor-realtime-sample-1";
    std::string region = "default";
    double seconds = 30.0;  // 0: until interrupted
    bool quit_tree_when_done = true;
  };
  enum class Phase { signing_in, lobby, playing, done, failed };

  explicit RealtimeSampleClient(Options options);
  ~RealtimeSampleClient() override;

  Phase phase() const { return _phase; }
  const std::string& lobby_id() const { return _lobby_id; }
  const std::string& room_code() const { return _room_code; }
  QuovaMultiplayer* multiplayer() const { return _multiplayer; }
  const sample_prediction::Predictor& predictor() const { return _predictor; }
  // Emotes sent, and those of this player the server passed back.
  int emotes_sent() const { return _emotes_sent; }
  int emotes_back() const { return _emotes_back; }
  // Every line it printed, for tests.
  const std::vector<std::string>& lines() const { return _lines; }

  void ready() override;
  void process(double delta) override;

 private:
  using Then = std::function<void(int status, const Json& body)>;
  void _post(const std::string& path, const Json& body, const std::string& token, Then then);
  void _pair();
  void _open_lobby();
  void _play();
  void _finish(Phase phase, const std::string& why);
  void _say(const std::string& line, bool error = false);
  void _steer(double delta);
  void _on_snapshot(const Json& snapshot);
  void _reconcile(const Json& snapshot);
  void _on_event(const Json& event);
  void _emote();
  void _draw();

  Options _options;
  Phase _phase = Phase::signing_in;
  HttpRequest* _http = nullptr;
  Then _then;
  QuovaMultiplayer* _multiplayer = nullptr;
  std::string _token;
  std::string _lobby_id;
  std::string _room_code;
  double _played = 0.0;
  double _heartbeat = 0.0;
  double _figures = 0.0;
  double _since_emote = 0.0;
  int _emotes_sent = 0;
  int _emotes_back = 0;
  int64_t _peer = 0;  // this player's dot, from the snapshots
  sample_prediction::Predictor _predictor;
  sample_prediction::ServerClock _server_clock;
  std::vector<std::string> _lines;
};

// The program's --client mode; the arguments after --client. Returns the exit status.
int run_sample_client(const std::vector<std::string>& args);
