// A realtime player built on the installed kit: signs in through devsite, opens a lobby for the
// sample server's protocol, has QuovaMultiplayer allocate and connect, prints the first snapshot
// the server sends, then waves (a reliable event) and waits for the server to pass it back.
//
//   realtime_client SITE_URL      exit 0 once the wave came back, 1 on failure or after 30 s
#include <cstdio>
#include <memory>
#include <string>

#include "devsite_link.h"
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_kit_version.h"
#include "sdk/quova_multiplayer.h"

namespace {

// Runs one player through a chain of steps, each started by the answer to the one before: pair,
// approve, read the token, open a lobby, connect. The order matters because DevsitePost keeps a
// single pending callback, so a second post made before the first answer would replace it. From
// allocate_and_connect on, the signals of QuovaMultiplayer drive the rest. Success, failure and
// timeout all leave through finish, which fixes the exit code once.
constexpr const char* PROTOCOL = "ravelmoor-realtime-sample-1";
constexpr double GIVE_UP_SECONDS = 30.0;

class RealtimeProbe : public Node {
 public:
  explicit RealtimeProbe(std::string site) : Node("RealtimeProbe"), _site(std::move(site)) {}

  // Connects the handlers before sign_in, so no state, snapshot or event can arrive unheard.
  void ready() override {
    _site_calls = std::make_unique<DevsitePost>(emplace_child<HttpRequest>("Site"), _site);
    _game = emplace_child<QuovaMultiplayer>();
    _game->connection_state_changed.connect(
        this, [this](const std::string& state, const std::string& detail) {
          say("connection | " + state + " | " + detail);
          if (state == "failed") finish(1, "no server");
        });
    _game->authoritative_snapshot_received.connect(this, [this](const Json& snapshot) {
      // Only the first snapshot gets past this: the counter reads 0 then and at least 1
      // afterwards, so the wave is sent once.
      if (_snapshots++ > 0) return;
      say("snapshot | " + json_text(snapshot));
      _game->send_reliable_event({{"type", "emote"}, {"name", "wave"}});
    });
    _game->reliable_event_received.connect(this, [this](const Json& event) {
      say("event | " + json_text(event));
      if (json_string(event, "type") == "emote" && json_string(event, "name") == "wave")
        finish(0, "the wave came back");
    });
    sign_in();
  }

  // Past the limit this calls finish on every frame until the tree quits; the _done flag makes the
  // repeats harmless.
  void process(double delta) override {
    _elapsed += delta;
    if (_elapsed > GIVE_UP_SECONDS) finish(1, "timed out");
    if (_game->is_ready_for_gameplay()) _game->send_input({{"x", 1.0}, {"y", 0.0}});
  }

 private:
  // The pair code goes to the approval, while code and secret together are needed to fetch the
  // token, so both are carried through the callbacks. The result of the approval is ignored here:
  // if it failed, read_token ends the run with "no token".
  void sign_in() {
    _site_calls->post(std::string(web_api::PATH_PAIR_START),
                      {{"game_key", "ravelmoor"},
                       {"client_version", "consumer"},
                       {"device_id", "consumer_realtime"}},
                      "", [this](bool ok, const Json& started) {
                        if (!ok) return finish(1, "pairing did not start");
                        std::string code = json_string(started, "pair_code");
                        std::string secret = json_string(started, "pair_secret");
                        _site_calls->approve(
                            code, "outsider",
                            [this, code, secret](bool, const Json&) { read_token(code, secret); });
                      });
  }

  // Asks once, without polling, because it is called only after the approval was answered.
  void read_token(const std::string& code, const std::string& secret) {
    _site_calls->post(std::string(web_api::PATH_PAIR_STATUS),
                      {{"pair_code", code}, {"pair_secret", secret}}, "",
                      [this](bool ok, const Json& answer) {
                        _token = json_string(answer, "access_token");
                        if (!ok || _token.empty()) return finish(1, "no token");
                        open_lobby();
                      });
  }

  // The token serves twice: as bearer header for this request and as account_token for the
  // multiplayer node. PROTOCOL likewise goes to both the lobby and configure, so the two must stay
  // the same.
  void open_lobby() {
    _site_calls->post(std::string(web_api::PATH_ROOMS_CREATE),
                      {{"game_key", "ravelmoor"},
                       {"protocol_version", PROTOCOL},
                       {"visibility", "code"},
                       {"max_players", 2}},
                      _token, [this](bool ok, const Json& answer) {
                        std::string lobby = json_string(json_object(answer, "lobby"), "lobby_id");
                        if (!ok || lobby.empty()) return finish(1, "no lobby");
                        say("lobby | " + lobby);
                        _game->configure({{"game_key", "ravelmoor"},
                                          {"protocol_version", PROTOCOL},
                                          {"api_base_url", _site},
                                          {"account_token", _token}});
                        // Error::ok means only that the allocation began; a later failure arrives
                        // through connection_state_changed.
                        if (_game->allocate_and_connect(lobby) != Error::ok)
                          finish(1, "allocation did not start");
                      });
  }

  void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Output to a pipe or file is block-buffered, so without the flush a watching process would
    // see the lines late.
    std::fflush(stdout);
  }

  // The first call wins. _done is set before disconnecting, so a state change raised by the
  // disconnect cannot turn a success into a failure.
  void finish(int code, const std::string& why) {
    if (_done) return;
    _done = true;
    say(std::string(code == 0 ? "done | " : "failed | ") + why);
    _game->disconnect_from_server();
    // A frame later, so the release of the allocation leaves first.
    tree()->call_deferred([tree = tree(), code] { tree->quit(code); });
  }

  std::string _site;
  std::unique_ptr<DevsitePost> _site_calls;
  QuovaMultiplayer* _game = nullptr;
  std::string _token;
  int _snapshots = 0;
  double _elapsed = 0.0;
  bool _done = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: realtime_client SITE_URL\n");
    return 2;
  }
  std::printf("kit | %s\n", QUOVA_KIT_VERSION);
  // Declared before the tree that uses it, so it is destroyed after it.
  SystemClock clock;
  TreeServices services;
  services.http = make_default_http_transport();
  services.connector = make_platform_connector(clock);
  Features features;
  features.headless = true;
  SceneTree tree(clock, features, services);
  tree.set_max_fps(60);
  std::string site = argv[1];
  tree.register_scene("res://probe", [site] { return std::make_unique<RealtimeProbe>(site); });
  if (tree.start_main_scene("res://probe") != Error::ok) return 1;
  return tree.run();
}
