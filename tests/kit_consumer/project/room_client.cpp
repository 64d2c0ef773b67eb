// Rooms on the installed kit: a room server (QuovaRoomServer) and two games with their room
// sessions, each in a tree of its own, in one process against devsite. The host links its
// account, opens an invite-only lobby and is admitted to the room; the guest joins by the room
// code; the guest's action reaches the host's game, and the host's state reaches the guest.
//
//   room_client SITE_URL UDP_PORT WS_PORT     exit 0 when the state came back, 1 otherwise
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "devsite_link.h"
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/user_files.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_room_session.h"

namespace {

constexpr const char* GAME = "ravelmoor";
constexpr const char* PROTOCOL = "ravelmoor-rooms-v1";
constexpr double GIVE_UP_SECONDS = 40.0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The game's main scene as the room session sees it: the three hooks, and a revision that the
// host counts up for every action it is given.
class Main : public Node {
 public:
  Main() : Node("Main") {
    register_method("quova_online_capture", [this](const Json&) {
      return Json{{"revision", revision}};
    });
    register_method("quova_online_apply", [this](const Json& args) {
      applied = json_int(args.at(0), "revision");
      return Json();
    });
    register_method("quova_online_action", [this](const Json& args) {
      say("action | " + json_text(args));
      ++revision;
      return Json();
    });
  }
  int64_t revision = 1;
  int64_t applied = 0;
};

// One player's game: its own tree, services and user folder.
struct Game {
  Game(const std::string& site, const std::string& name)
      : name(name),
        folder(std::filesystem::temp_directory_path() / ("kit-consumer-" + name)),
        tree(clock, Features{}, services()) {
    tree.register_scene("res://main", [] { return std::make_unique<Main>(); });
    session = static_cast<QuovaRoomSession*>(tree.add_global(std::make_unique<QuovaRoomSession>()));
    tree.start_main_scene("res://main");
    main = static_cast<Main*>(tree.current_scene());
    lobby = session->managed();
    lobby->website_base_url = site;
    lobby->url_opener = [](std::string_view) { return Error::ok; };
    lobby->configure(GAME, PROTOCOL);
    lobby->status_changed.connect(
        [this](const std::string& text) { say(this->name + " | " + text); });
    session->session_started.connect(
        [this](bool host) { say(this->name + " | started | host=" + (host ? "yes" : "no")); });
    site_calls = std::make_unique<DevsitePost>(
        static_cast<HttpRequest*>(tree.root()->add_child(std::make_unique<HttpRequest>("Site"))),
        site);
  }
  ~Game() { std::filesystem::remove_all(folder); }

  TreeServices services() {
    std::filesystem::create_directories(folder);
    auto project = std::make_shared<ProjectSettings>();
    project->set(std::string(settings::GAME_KEY), GAME);
    project->set(std::string(settings::PROTOCOL), PROTOCOL);
    TreeServices s;
    s.settings = project;
    s.http = make_default_http_transport();
    s.connector = make_platform_connector(clock);
    s.user_files = std::make_shared<UserFiles>(folder.string());
    return s;
  }

  // The player approves the pairing code on the site (devsite's shortcut stands in for the page).
  void approve_when_asked() {
    const std::string& code = lobby->account()->pair_code;
    if (code.empty() || code == approved) return;
    approved = code;
    site_calls->approve(code, name, [](bool, const Json&) {});
  }

  std::string name;
  std::filesystem::path folder;
  SystemClock clock;
  SceneTree tree;
  QuovaRoomSession* session = nullptr;
  QuovaManagedLobbySession* lobby = nullptr;
  Main* main = nullptr;
  std::unique_ptr<DevsitePost> site_calls;
  std::string approved;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: room_client SITE_URL UDP_PORT WS_PORT\n");
    return 2;
  }
  std::string site = argv[1];
  SystemClock server_clock;
  TreeServices server_services;
  server_services.http = make_default_http_transport();
  server_services.connector = make_platform_connector(server_clock);
  Features server_features;
  server_features.dedicated_server = true;
  SceneTree server_tree(server_clock, server_features, server_services);
  managed_environment::Settings env;
  env.game_key = GAME;
  env.protocol = PROTOCOL;
  env.environment = "live";
  env.native_port = std::stoi(argv[2]);
  env.web_port = std::stoi(argv[3]);
  env.websocket_bind = "127.0.0.1";
  env.api_base_url = site;
  env.secret = "kit-consumer-secret-0123456789-abcdefghijklmnopqrstuvwxyz";
  env.server_id = "consumer-room-1";
  env.region = "default";
  env.public_endpoint = "enet://127.0.0.1:" + std::string(argv[2]);
  env.build_version = "consumer";
  auto* server = static_cast<QuovaRoomServer*>(server_tree.root()->add_child(
      std::make_unique<QuovaRoomServer>(env, managed_environment::BuildIdentity{"live", site})));
  if (!server->is_running()) return 1;
  // devsite hands out its own room server address (--room-server-endpoint); no registry here.
  server->registry()->configure({{"heartbeat_enabled", false}});

  Game host(site, "host");
  std::unique_ptr<Game> guest;
  host.lobby->create_lobby("code");
  bool acted = false;
  int result = 1;
  auto last = std::chrono::steady_clock::now();
  double elapsed = 0.0;
  host.tree.set_max_fps(60);
  result = host.tree.run([&] {
    auto now = std::chrono::steady_clock::now();
    double delta = std::chrono::duration<double>(now - last).count();
    last = now;
    elapsed += delta;
    server_tree.step(delta);
    host.approve_when_asked();
    if (guest) {
      guest->tree.step(delta);
      guest->approve_when_asked();
    }
    if (elapsed > GIVE_UP_SECONDS) {
      say("failed | timed out");
      host.tree.quit(1);
    } else if (!guest && host.session->is_active()) {
      std::string code = json_string(host.lobby->current_lobby(), "room_code");
      say("room | code=" + code + " | players=" + json_text(host.session->get_players()));
      guest = std::make_unique<Game>(site, "guest");
      guest->lobby->join_lobby(code);
    } else if (guest && !acted && guest->session->is_active() &&
               host.session->get_players().size() == 2) {
      acted = true;
      guest->session->send_action({{"kind", "wave"}});
    } else if (guest && guest->main->applied >= 2) {
      say("state | guest sees revision " + std::to_string(guest->main->applied));
      say("done | " + json_text(host.session->get_players()));
      guest->session->leave_room();
      host.session->leave_room();
      host.tree.quit(0);
    }
  });
  return result;
}
