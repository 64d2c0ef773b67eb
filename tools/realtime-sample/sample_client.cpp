/*
 * Plays one unattended run as a client and prints what happens. ready builds the HTTP and
 * multiplayer children and starts signing in; each answer's handler then begins the next stage,
 * through _open_lobby to _play. From there process drives everything by timers: lobby heartbeat,
 * stick, emotes, figures and the time limit. Web requests share the single handler slot _then, so
 * one may start only after the previous has been answered. Every ending goes through _finish,
 * which acts once.
 */
#include "sample_client.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/termination.h"
#include "platform/core/text.h"
#include "platform/core/tree_services.h"
#include "platform/net/http_request.h"
#include "sdk/quova_multiplayer.h"
#include "sdk/quova_web_api.h"

namespace {

constexpr const char* TAG = "REALTIME_SAMPLE_CLIENT | ";
constexpr double HTTP_TIMEOUT_SECONDS = 15.0;
constexpr int64_t MAX_ANSWER_BYTES = 256 * 1024;
// The environment variable a token comes from; never the command line, where others could read
// it.
constexpr const char* TOKEN_VARIABLE = "RAVELMOOR_ACCOUNT_TOKEN";

std::string figures_line(const Json& m) {
  // snprintf cuts the text at the buffer's size and still ends it with a null, so unusually large
  // figures shorten the line instead of overrunning it.
  char text[240];
  std::snprintf(text, sizeof text,
                "figures | ping_ms=%.1f | jitter_ms=%.1f | ping_loss=%.1f%% | state_loss=%.1f%% | "
                "reconnects=%lld | prediction_error=%.2f",
                json_number(m, "ping_ms"), json_number(m, "jitter_ms"),
                json_number(m, "ping_loss_percent"), json_number(m, "packet_loss_percent"),
                static_cast<long long>(json_int(m, "reconnects")),
                json_number(m, "average_prediction_error"));
  return text;
}

}  // namespace

RealtimeSampleClient::RealtimeSampleClient(Options options)
    : Node("RealtimeSampleClient"), _options(std::move(options)) {}

RealtimeSampleClient::~RealtimeSampleClient() = default;

void RealtimeSampleClient::_say(const std::string& line, bool error) {
  _lines.push_back(line);
  if (error) {
    os::log_error(TAG + line);
  } else {
    os::log_info(TAG + line);
  }
}

// The signals are connected before the sign-in begins, because _pair and _open_lobby post at once
// and their answers arrive through the handler set here.
void RealtimeSampleClient::ready() {
  _http = emplace_child<HttpRequest>("SampleClientHttp");
  _http->set_timeout(HTTP_TIMEOUT_SECONDS);
  _http->set_body_size_limit(MAX_ANSWER_BYTES);
  _http->request_completed.connect(
      this,
      [this](Error result, int status, const std::vector<std::string>&, const std::string& body) {
        web_api::Answer a = web_api::read_answer(result, status, body);
        // The slot is emptied before the handler runs, because the handler may call _post, which
        // fills it again. Clearing it afterwards would lose the next stage's handler. The explicit
        // nullptr is needed since a moved-from std::function has no defined content.
        Then then = std::move(_then);
        _then = nullptr;
        // Handlers get one signed number: a good answer keeps its status, a refused one is negated
        // and a missing one is 0. So 200 stays 200, 404 becomes -404, and status <= 0 covers both
        // kinds of failure while the body can still be read for its error.
        if (then) then(a.ok ? a.status : (a.status == 0 ? 0 : -a.status), a.body());
      });
  _multiplayer = emplace_child<QuovaMultiplayer>();
  _multiplayer->connection_state_changed.connect(
      this, [this](const std::string& state, const std::string& detail) {
        _say("connection | " + state + " | " + detail);
        // Only this state ends the run; the others are just printed, so a reconnect in progress
        // does not stop the sample.
        if (state == "failed") _finish(Phase::failed, "no server could be reached");
      });
  _multiplayer->admission_state_changed.connect(
      this, [this](const std::string& state, const std::string& detail) {
        _say("admission | " + state + " | " + detail);
      });
  _multiplayer->reliable_event_received.connect(this, &RealtimeSampleClient::_on_event);
  _multiplayer->authoritative_snapshot_received.connect(this, &RealtimeSampleClient::_on_snapshot);
  // Raised after the snapshot for one that carries ack_input_sequence.
  _multiplayer->reconciliation_requested.connect(
      this, [this](const Json& snapshot, int64_t) { _reconcile(snapshot); });
  // A named dev account takes precedence: the token option is not looked at when one is given.
  if (!_options.dev_account.empty()) return _pair();
  _token = std::string(trim(_options.token));
  if (_token.empty())
    return _finish(Phase::failed, std::string("no account: ") + TOKEN_VARIABLE +
                                      " is empty and no --dev-account given");
  _open_lobby();
}

void RealtimeSampleClient::_post(const std::string& path, const Json& body,
                                 const std::string& token, Then then) {
  std::vector<std::string> headers = web_api::headers(true);
  if (!token.empty()) headers.push_back(web_api::bearer_header(token));
  // Stored before the request starts, so the handler is in place whenever the answer comes. It
  // replaces whatever was there, which is why callers must not post while another answer is
  // awaited.
  _then = std::move(then);
  Error e =
      _http->request(web_api::url(_options.site, path), headers, HttpMethod::post, json_text(body));
  if (e != Error::ok) {
    // No answer will come for a request that did not start. A handler left here would look like a
    // request under way and hold back the heartbeat.
    _then = nullptr;
    _finish(Phase::failed, path + " did not start (" + std::string(error_name(e)) + ")");
  }
}

// Devsite's shortcut: start a pairing, approve it for the named account, read the token.
void RealtimeSampleClient::_pair() {
  // Copied, along with the code and secret below, into the handlers by value, since they run after
  // this function has returned.
  std::string name = _options.dev_account;
  _post(std::string(web_api::PATH_PAIR_START),
        {{"game_key", _options.game_key},
         {"client_version", "sample"},
         {"device_id", "sample_" + name}},
        "", [this, name](int status, const Json& started) {
          if (status <= 0) return _finish(Phase::failed, "pairing did not start");
          std::string code = json_string(started, "pair_code");
          std::string secret = json_string(started, "pair_secret");
          // Posted from inside the previous answer's handler; the slot is already free by then, so
          // the three requests follow one another without overlapping.
          _post("/dev/pair/approve",
                {{"pair_code", code}, {"username", name}, {"display_name", name}}, "",
                [this, code, secret](int approved, const Json& answer) {
                  if (approved <= 0)
                    return _finish(Phase::failed, "devsite did not approve the pairing: " +
                                                      json_string(answer, "error"));
                  _post(std::string(web_api::PATH_PAIR_STATUS),
                        {{"pair_code", code}, {"pair_secret", secret}}, "",
                        [this](int linked, const Json& answer) {
                          _token = json_string(answer, "access_token");
                          // A successful status alone is not enough: without a token the lobby
                          // request could not name the account.
                          if (linked <= 0 || _token.empty()) {
                            return _finish(Phase::failed, "the pairing gave no token");
                          }
                          _say("signed_in | " + _options.dev_account);
                          _open_lobby();
                        });
                });
        });
}

void RealtimeSampleClient::_open_lobby() {
  _phase = Phase::lobby;
  // The join code decides both the path and the body: without one a lobby for four players is
  // created, with one the existing lobby is joined. Both answers are read the same way.
  bool create = _options.join_code.empty();
  Json body = {{"game_key", _options.game_key}, {"protocol_version", _options.protocol}};
  if (create) {
    body["visibility"] = "code";
    body["max_players"] = 4;
  } else {
    body["room_code"] = _options.join_code;
  }
  _post(std::string(create ? web_api::PATH_ROOMS_CREATE : web_api::PATH_ROOMS_JOIN), body, _token,
        [this](int status, const Json& answer) {
          Json lobby = json_object(answer, "lobby");
          _lobby_id = json_string(lobby, "lobby_id");
          _room_code = json_string(lobby, "room_code");
          // The lobby id is required even when the status is good, because _play allocates the
          // server by it.
          if (status <= 0 || _lobby_id.empty()) {
            std::string error = json_string(answer, "error");
            return _finish(Phase::failed, "no lobby" + (error.empty() ? "" : ": " + error));
          }
          _say("lobby | code=" + _room_code + " | lobby=" + _lobby_id);
          _play();
        });
}

void RealtimeSampleClient::_play() {
  _phase = Phase::playing;
  // Has to come before allocate_and_connect, which is given only the lobby id and relies on these
  // settings for the rest.
  _multiplayer->configure({{"game_key", _options.game_key},
                           {"protocol_version", _options.protocol},
                           {"api_base_url", _options.site},
                           {"account_token", _token},
                           {"preferred_region", _options.region}});
  Error e = _multiplayer->allocate_and_connect(_lobby_id);
  if (e != Error::ok)
    _finish(Phase::failed, "allocation did not start (" + std::string(error_name(e)) + ")");
}

void RealtimeSampleClient::process(double delta) {
  // Checked before the phase, so an interrupt also ends a run that is still signing in or waiting
  // for its lobby.
  if (_options.quit_tree_when_done && termination::requested()) _finish(Phase::done, "stopped");
  if (_phase != Phase::playing) return;
  _played += delta;
  _heartbeat += delta;
  _figures += delta;
  // While a request is waiting for its answer the beat is held back, as posting would overwrite
  // its handler. The timer keeps running, so an overdue beat leaves on the first frame the slot is
  // free.
  if (_heartbeat >= LOBBY_HEARTBEAT_SECONDS && !_then) {
    _heartbeat = 0.0;
    // Keeps the lobby open; a missed beat is made up by the next.
    _post(std::string(web_api::PATH_ROOMS_HEARTBEAT),
          {{"lobby_id", _lobby_id}, {"game_key", _options.game_key}}, _token,
          [](int, const Json&) {});
  }
  // Steering and the emote timer run only while the connection is ready, so time spent connecting
  // does not count towards the first emote.
  if (_multiplayer->is_ready_for_gameplay()) {
    _steer(delta);
    _since_emote += delta;
    if (_since_emote >= EMOTE_EVERY_SECONDS) _emote();
  }
  if (_figures >= FIGURES_EVERY_SECONDS) {
    _figures = 0.0;
    _say(figures_line(_multiplayer->metrics.snapshot()));
    _draw();
  }
  // _played counts from the start of the playing phase, so the time spent allocating and
  // connecting is part of the limit.
  if (_options.seconds > 0.0 && _played >= _options.seconds) _finish(Phase::done, "time is up");
}

// The stick turns once every four seconds. Each input moves the own dot at once, as the server
// will move it (client-side prediction), and is kept until a snapshot acknowledges it.
void RealtimeSampleClient::_steer(double delta) {
  // After one second the angle is a quarter turn and the stick is (0, 1); after two it is (-1, 0).
  // The stick has full length throughout.
  double angle = _played * 2.0 * M_PI / 4.0;
  double x = std::cos(angle);
  double y = std::sin(angle);
  int64_t sequence = _multiplayer->send_input({{"x", x}, {"y", y}});
  // An input without a positive sequence is not predicted, since no snapshot could acknowledge it.
  // The frame's delta is kept with it, because the distance moved depends on how long the stick
  // was held.
  if (sequence > 0) sample_prediction::predict(_predictor, {sequence, x, y, delta});
}

void RealtimeSampleClient::_on_snapshot(const Json& snapshot) {
  // Pairs the server's time with the local tick count at arrival; _draw later uses this to turn
  // local ticks into server time.
  _server_clock.observe(json_int(snapshot, "server_time_ms"), tree()->clock().ticks_msec());
  _peer = json_int(snapshot, "you", _peer);
}

// A snapshot names its player's last applied input: the own dot restarts from the server's
// position and the inputs the server has not seen yet are replayed (reconciliation).
void RealtimeSampleClient::_reconcile(const Json& snapshot) {
  // Without an error there was nothing to compare, and no sample is recorded, rather than a zero
  // that would improve the average.
  if (std::optional<double> error = sample_prediction::reconcile(_predictor, snapshot)) {
    _multiplayer->record_reconciliation(*error);
  }
}

void RealtimeSampleClient::_on_event(const Json& event) {
  _say("event | " + json_text(event));
  // Other players' emotes are printed too, but only those under the own peer id are counted, so
  // that the count can be compared with the emotes sent.
  if (json_string(event, "type") == "emote" && json_int(event, "peer") == _peer) ++_emotes_back;
}

// Emotes are reliable events: they arrive once and in order, or the connection ends.
void RealtimeSampleClient::_emote() {
  static constexpr const char* NAMES[] = {"wave", "cheer", "taunt"};
  // Reset even when the send fails, so a refused emote waits another three seconds instead of
  // being tried on every frame.
  _since_emote = 0.0;
  // The index follows the emotes actually sent: a failed "cheer" is tried again as "cheer", and
  // after "taunt" comes "wave".
  const char* name = NAMES[_emotes_sent % 3];
  if (_multiplayer->send_reliable_event({{"type", "emote"}, {"name", name}})) {
    ++_emotes_sent;
    _say(std::string("emote | sent ") + name);
  }
}

// What a window would draw: the other dots between the two snapshots around the server time
// INTERPOLATION_DELAY_MS ago, at the interpolation factor, and the own dot where prediction has
// it. Printed, so the sample needs no display.
void RealtimeSampleClient::_draw() {
  // Snapshots are stamped with server time, so the local clock has to be converted first. With the
  // server at 5000 ms, the pair sought surrounds 4900 ms.
  int64_t server_now = _server_clock.server_now(tree()->clock().ticks_msec());
  Json pair = _multiplayer->interpolation_pair(server_now, INTERPOLATION_DELAY_MS);
  char line[96];
  std::snprintf(line, sizeof line, "draw | alpha=%.2f | you=%lld (%.1f, %.1f) pending=%zu",
                json_number(pair, "alpha"), static_cast<long long>(_peer), _predictor.x,
                _predictor.y, _predictor.pending.size());
  std::string text = line;
  for (const sample_prediction::Drawn& d : sample_prediction::interpolate(pair)) {
    // The own dot is already in the line at its predicted place; its interpolated copy would lag
    // behind.
    if (d.peer == _peer) continue;
    std::snprintf(line, sizeof line, " | %lld (%.1f, %.1f)", static_cast<long long>(d.peer), d.x,
                  d.y);
    text += line;
  }
  _say(text);
}

void RealtimeSampleClient::_finish(Phase phase, const std::string& why) {
  // The first ending wins: a later time limit or interrupt cannot turn a failure into success or
  // request a second exit.
  if (_phase == Phase::done || _phase == Phase::failed) return;
  // Set before the disconnect, so that a state signal raised by it finds the run already ended.
  _phase = phase;
  if (_multiplayer) _multiplayer->disconnect_from_server();
  _say(std::string(phase == Phase::done ? "done | " : "failed | ") + why, phase == Phase::failed);
  if (_options.quit_tree_when_done && tree()) {
    // A frame later, so the release leaves before the program ends.
    int code = phase == Phase::done ? 0 : FAILED_EXIT_CODE;
    // Captures the tree and the code rather than this node, so the deferred call does not depend
    // on the node still existing.
    tree()->call_deferred([tree = tree(), code] { tree->quit(code); });
  }
}

namespace {

bool number(std::string_view text, double& out) {
  char* end = nullptr;
  // strtod needs a terminated string, which a string_view does not promise. The whole text must be
  // used up: "30" passes, while "30s", "-1", "inf" and an empty text are refused.
  std::string copy(text);
  out = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(out) && out >= 0.0;
}

}  // namespace

int run_sample_client(const std::vector<std::string>& args) {
  RealtimeSampleClient::Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    // Steps over the value it takes, so the loop does not read it as a flag. It fails when the
    // flag is the last argument.
    auto take = [&](std::string& into) {
      if (!value) return false;
      into = *value;
      ++i;
      return true;
    };
    bool ok = true;
    if (flag == "--site") {
      ok = take(o.site);
    } else if (flag == "--dev-account") {
      ok = take(o.dev_account);
    } else if (flag == "--join") {
      ok = take(o.join_code);
    } else if (flag == "--game-key") {
      ok = take(o.game_key);
    } else if (flag == "--protocol") {
      ok = take(o.protocol);
    } else if (flag == "--region") {
      ok = take(o.region);
    } else if (flag == "--seconds") {
      ok = value && number(*value, o.seconds);
      ++i;
    } else {
      ok = false;
    }
    if (!ok) {
      os::log_error(std::string(TAG) + "usage | bad or incomplete argument " + flag);
      return RealtimeSampleClient::USAGE_EXIT_CODE;
    }
  }
  // The environment is read only when no dev account was named.
  if (o.dev_account.empty()) o.token = os::get_env(TOKEN_VARIABLE).value_or("");
  termination::watch_signals();
  // Declared before the tree, and so destroyed after it, because the tree is built on this clock.
  SystemClock clock;
  Features features;
  features.headless = true;
  SceneTree tree(clock, features, make_default_tree_services(false, clock));
  // process sends an input on each ready frame, so this cap also limits the input rate to about 60
  // a second.
  tree.set_max_fps(60);
  // The options are captured by value, so the factory does not refer back to this function's
  // local.
  tree.register_scene("res://realtime_sample_client",
                      [o] { return std::make_unique<RealtimeSampleClient>(o); });
  if (Error e = tree.start_main_scene("res://realtime_sample_client"); e != Error::ok) {
    os::log_error(std::string(TAG) + "cannot start the scene (" + std::string(error_name(e)) + ")");
    return RealtimeSampleClient::FAILED_EXIT_CODE;
  }
  return tree.run();
}
