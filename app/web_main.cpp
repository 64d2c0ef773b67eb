// The game's entry point in a browser page: the practice's main scene on the page's canvas, its
// frames driven by the browser's animation frames (by a timer while the page is hidden). Started
// with "--automation" (the page's address ends in "?automation"), the tree runs on a manual clock
// and only the automation commands step it, as with the desktop's --automation; otherwise "dump"
// alone is answered.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string_view>

#include "app/game_globals.h"
#include "game/main.h"
#include "platform/core/build_environment.h"
#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/json_full.h"
#include "platform/core/os.h"
#include "platform/core/regex.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "platform/ui/audio_device.h"
#include "platform/ui/automation.h"
#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"
#include "platform/ui/window.h"
#include "platform/web/page_calls.h"
#include "platform/web/web_backends.h"
#include "sdk/quova_browser_account_client.h"

// The functions the page calls (platform/web/page/ravelmoor_page.js); cmake/Web.cmake exports
// them by name.
#define PAGE_EXPORT extern "C" __attribute__((used))

namespace {

// How long the last frames took, for the page's own speed check.
constexpr std::size_t KEPT_FRAME_TIMES = 600;

struct Page {
  bool automation = false;
  ManualClock manual_clock;
  SystemClock system_clock;
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<Painter> painter;
  std::unique_ptr<Window> window;
  std::unique_ptr<Viewport> viewport;
  std::unique_ptr<Automation> automation_driver;
  int64_t last_usec = 0;
  double first_frame_ms = -1.0;
  std::deque<double> frame_ms;
  // The page's own sign-in check (window.ravelmoor.accountCheck) and what it reported.
  QuovaBrowserAccountClient* account_check = nullptr;
  Json account_events = Json::array();
  // Transports the probe opened, by number, with what their signals reported.
  std::map<int, std::unique_ptr<PacketTransport>> sockets;
  std::map<int, Json> socket_events;
  int next_socket = 1;
};

Page* page = nullptr;

void log_error(std::string_view text) {
  os::log_error("RAVELMOOR | page | " + std::string(text));
}

void after_frame() {
  page->viewport->present();
  sync_user_files();
  if (page->first_frame_ms < 0) page->first_frame_ms = page_clock_ms();
}

// One animation frame of the browser, or a step of the hidden page's timer.
void frame() {
  if (page->automation) return;
  double start = page_clock_ms();
  int64_t now = page->system_clock.ticks_usec();
  double delta = static_cast<double>(now - page->last_usec) / 1e6;
  page->last_usec = now;
  page->tree->step(delta);
  after_frame();
  page->frame_ms.push_back(page_clock_ms() - start);
  if (page->frame_ms.size() > KEPT_FRAME_TIMES) page->frame_ms.pop_front();
}

char* answer_text(const Json& answer) {
  std::string text = json_text(answer);
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

// window.ravelmoor.automation(line) in the page: one automation command, its JSON answer.
PAGE_EXPORT char* rm_automation(char* line) {
  std::string command = take_page_text(line);
  if (!page) return answer_text(Json{{"ok", false}, {"error", "not started"}});
  if (page->automation) return answer_text(page->automation_driver->execute(command));
  if (command == "dump") return answer_text(page->automation_driver->dump());
  return answer_text(Json{{"ok", false}, {"error", "the page runs on its own clock: only dump"}});
}

// The page's frame times in milliseconds, when the first frame was shown, the frames run, how
// many of them the hidden page's timer ran, and the user folder's writes to IndexedDB.
PAGE_EXPORT char* rm_frame_stats() {
  Json times = Json::array();
  if (page) {
    for (double ms : page->frame_ms) times.push_back(ms);
  }
  return answer_text(Json{{"frame_ms", std::move(times)},
                          {"first_frame_ms", page ? page->first_frame_ms : -1.0},
                          {"frames", page && page->tree ? page->tree->frame_count() : 0},
                          {"timer_frames", page_timer_frames()},
                          {"file_writes", page_file_writes()}});
}

// The first browser account client under `node` other than the page's own check.
static QuovaBrowserAccountClient* game_account_client(Node& node,
                                                      const QuovaBrowserAccountClient* own) {
  auto* client = dynamic_cast<QuovaBrowserAccountClient*>(&node);
  if (client && client != own) return client;
  for (const auto& child : node.children()) {
    if (auto* found = game_account_client(*child, own)) return found;
  }
  return nullptr;
}

// window.ravelmoor.accountCheck(): the sign-in as the kit's browser account client sees it. The
// first call makes a client of the page's own under the root and configures it for this game,
// which starts a check through the page; every call answers what it has reported so far.
PAGE_EXPORT char* rm_account_check() {
  if (!page) return answer_text(Json{{"ok", false}, {"error", "not started"}});
  if (!page->account_check) {
    auto client = std::make_unique<QuovaBrowserAccountClient>();
    client->set_name("PageAccountCheck");
    page->account_check = client.get();
    client->link_state_changed.connect(client.get(), [](const std::string& state, const Json& p) {
      page->account_events.push_back(Json{{"state", state}, {"payload", p}});
    });
    client->request_failed.connect(client.get(), [](const std::string& message) {
      page->account_events.push_back(Json{{"failed", message}});
    });
    page->tree->root()->add_child(std::move(client));
    page->account_check->configure(
        Json{{"api_base_url", std::string(BuildEnvironment::API_BASE_URL)},
             {"game_key",
              page->tree->settings().get_string(settings::GAME_KEY, settings::DEFAULT_GAME_KEY)},
             {"client_version", std::string(BuildEnvironment::RELEASE_VERSION)}});
  }
  QuovaBrowserAccountClient& client = *page->account_check;
  Json answer{{"ok", true},
              {"events", page->account_events},
              {"linked", client.is_linked()},
              {"uses_browser_session", client.uses_browser_session()},
              {"account", client.account()}};
  // The game's own client (its lobby session's or its cloud save bootstrap's), once one exists.
  if (auto* game = game_account_client(*page->tree->root(), page->account_check)) {
    answer["game_client"] = Json{{"linked", game->is_linked()},
                                 {"uses_browser_session", game->uses_browser_session()},
                                 {"account", game->account()}};
  }
  return answer_text(answer);
}

// The probe's WebSocket operations (see rm_probe).
static Json probe_socket(const std::string& op, const Json& request) {
  if (op == "ws_open") {
    Endpoint endpoint{.kind = TransportKind::websocket,
                      .url = json_string(request, "url"),
                      .subprotocol = json_string(request, "protocol")};
    TransportLimits& limits = endpoint.limits;
    limits.max_queued_packets = static_cast<int>(std::clamp<int64_t>(
        json_int(request, "queued_packets", limits.max_queued_packets), 1, 1 << 20));
    limits.max_queued_bytes = static_cast<std::size_t>(std::clamp<int64_t>(
        json_int(request, "queued_bytes", static_cast<int64_t>(limits.max_queued_bytes)), 1,
        int64_t{1} << 30));
    auto transport = page->tree->connector()->connect(endpoint);
    if (!transport)
      return Json{{"ok", false}, {"error", std::string(error_name(transport.error()))}};
    int id = page->next_socket++;
    PacketTransport* t = transport.value().get();
    page->socket_events[id] = Json::array();
    t->peer_connected.connect([id](int peer) {
      page->socket_events[id].push_back(Json{{"connected", peer}});
    });
    t->peer_disconnected.connect([id](int peer, DisconnectReason reason) {
      page->socket_events[id].push_back(
          Json{{"disconnected", peer}, {"reason", std::string(disconnect_reason_name(reason))}});
    });
    t->connection_failed.connect([id](DisconnectReason reason) {
      page->socket_events[id].push_back(
          Json{{"failed", std::string(disconnect_reason_name(reason))}});
    });
    page->sockets[id] = std::move(transport).value();
    return Json{{"ok", true}, {"socket", id}};
  }
  int id = static_cast<int>(json_int(request, "socket"));
  auto it = page->sockets.find(id);
  if (it == page->sockets.end()) return Json{{"ok", false}, {"error", "no such socket"}};
  PacketTransport& t = *it->second;
  if (op == "ws_send") {
    Error e = t.send(SERVER_PEER_ID, json_string(request, "data"));
    t.flush();
    return Json{{"ok", e == Error::ok}, {"error", std::string(error_name(e))}};
  }
  t.poll();
  Json packets = Json::array();
  while (auto p = t.take_packet()) packets.push_back(p->data);
  Json events = std::move(page->socket_events[id]);
  page->socket_events[id] = Json::array();
  const char* status = t.status() == LinkStatus::connected    ? "connected"
                       : t.status() == LinkStatus::connecting ? "connecting"
                                                              : "disconnected";
  return Json{{"ok", true},
              {"status", status},
              {"packets", std::move(packets)},
              {"events", std::move(events)}};
}

// window.ravelmoor.probe(request): the page's backends one call at a time, for the page tests.
// {"op": "sha256", "data"}, {"op": "hmac", "key", "data"} (texts; answers in hex),
// {"op": "regex", "pattern", "data"} (whether it compiled and was found),
// {"op": "random", "count"}, {"op": "fetch", "url", "method", "headers", "body", "limit"} (the
// call's id) and {"op": "reply", "id"} (the answer once it is in, else {"pending": true});
// {"op": "ws_open", "url", "protocol", "queued_packets", "queued_bytes"} (the last two
// optional: the endpoint's limits), {"op": "ws_send", "socket", "data"} and
// {"op": "ws_poll", "socket"} (status, packets received and events since the last poll).
PAGE_EXPORT char* rm_probe(char* request_text) {
  auto request = parse_json_object(take_page_text(request_text));
  if (!page || !request) return answer_text(Json{{"ok", false}, {"error", "bad request"}});
  std::string op = json_string(*request, "op");
  if (op == "sha256") {
    return answer_text(
        Json{{"ok", true}, {"hex", crypto::sha256_hex(json_string(*request, "data"))}});
  }
  if (op == "hmac") {
    std::string mac =
        crypto::hmac_sha256_hex(json_string(*request, "key"), json_string(*request, "data"));
    return answer_text(Json{{"ok", true}, {"hex", mac}});
  }
  if (op == "random") {
    std::string bytes = crypto::random_bytes(
        static_cast<std::size_t>(std::clamp<int64_t>(json_int(*request, "count"), 0, 1 << 20)));
    return answer_text(Json{{"ok", true}, {"hex", crypto::hex(bytes)}});
  }
  if (op == "regex") {
    Regex pattern(json_string(*request, "pattern"));
    return answer_text(Json{{"ok", true},
                            {"valid", pattern.is_valid()},
                            {"found", pattern.search(json_string(*request, "data"))}});
  }
  if (op.starts_with("ws_")) return answer_text(probe_socket(op, *request));
  HttpTransport* http = page->tree->http_transport();
  if (op == "fetch" && http) {
    HttpCall call;
    call.url = json_string(*request, "url");
    std::string method = json_string(*request, "method", "GET");
    call.method = method == "POST" ? HttpMethod::post : HttpMethod::get;
    for (const Json& h : json_array(*request, "headers")) {
      if (h.is_string()) call.headers.push_back(h.get<std::string>());
    }
    call.body = json_string(*request, "body");
    call.body_size_limit = json_int(*request, "limit", -1);
    Result<uint64_t> id = http->start(std::move(call));
    if (!id)
      return answer_text(Json{{"ok", false}, {"error", std::string(error_name(id.error()))}});
    return answer_text(Json{{"ok", true}, {"id", *id}});
  }
  if (op == "reply" && http) {
    http->poll();
    auto reply = http->take_reply(static_cast<uint64_t>(json_int(*request, "id")));
    if (!reply) return answer_text(Json{{"ok", true}, {"pending", true}});
    Json headers = Json::array();
    for (const std::string& h : reply->headers) headers.push_back(h);
    return answer_text(Json{{"ok", true},
                            {"result", std::string(error_name(reply->result))},
                            {"status", reply->status},
                            {"headers", std::move(headers)},
                            {"body", reply->body}});
  }
  return answer_text(Json{{"ok", false}, {"error", "unknown op"}});
}

int main(int argc, char** argv) {
  rm_files_mount();
  page = new Page();
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") page->automation = true;
  }
  Features features;
  features.browser_page = true;
  Clock& clock = page->automation ? static_cast<Clock&>(page->manual_clock)
                                  : static_cast<Clock&>(page->system_clock);
  TreeServices services = make_default_tree_services(true, clock);
  std::string audio_error;
  services.audio = make_device_audio(&audio_error);
  if (!services.audio) log_error("audio | " + audio_error + " | playing without sound");
  page->tree = std::make_unique<SceneTree>(clock, features, std::move(services));
  page->painter = make_canvas_painter(CANVAS_WIDTH, CANVAS_HEIGHT);
  if (!page->painter) {
    log_error("the page has no canvas");
    return 1;
  }
  page->window = make_page_window();
  page->viewport = std::make_unique<Viewport>(*page->tree, *page->painter, page->window.get());
  page->automation_driver =
      std::make_unique<Automation>(*page->tree, page->manual_clock, *page->viewport);
  page->automation_driver->after_frame = after_frame;

  // The game's global nodes, as on the desktop (app/ravelmoor_main.cpp).
  add_game_globals(*page->tree);
  std::string main_scene = page->tree->settings().get_string(settings::MAIN_SCENE, "res://main");
  page->tree->register_scene(main_scene, [] { return std::make_unique<Main>(); });
  if (page->tree->start_main_scene(main_scene) != Error::ok) {
    log_error("main scene missing");
    return 1;
  }
  page->last_usec = page->system_clock.ticks_usec();
  if (page->automation) {
    // The first frame, so the page shows the title before the first command.
    (void)page->automation_driver->step(1);
  }
  // The page lives on after main returns; the browser calls frame() once per animation frame.
  run_page_frames(frame);
  return 0;
}
