// ravelmoor-authority-sample: a host-run lobby behind the kit's host-authority gate, and its
// members.
//
//   ravelmoor-authority-sample --host [--game-key KEY] [--protocol VERSION]
//       the environment of a managed server: GAME_SERVER_ENVIRONMENT, GAME_SERVER_PORT,
//       GAME_SERVER_WEB_PORT, GAME_SERVER_API_BASE_URL, GAME_REALTIME_SERVER_AUTH_SECRET or
//       GAME_REALTIME_SERVER_AUTH_SECRET_FILE, GAME_SERVER_ID, GAME_SERVER_REGION,
//       GAME_SERVER_PUBLIC_ENDPOINT, GAME_SERVER_DRAIN_FILE
//   ravelmoor-authority-sample --member --dev-account NAME [--site URL] [--join CODE]
//       [--name NAME] [--stay SECONDS] [--game-key KEY] [--protocol VERSION]
//
// Exit status: the host 2 when start-up fails, 0 after a drain, 78 when the registry stays
// away; a member 0 after its script, 1 on failure, 2 for bad arguments.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "authority_host.h"
#include "authority_member.h"
#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/termination.h"
#include "platform/core/tree_services.h"

namespace {

int run_host(const std::vector<std::string>& args) {
  AuthorityHost::Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool known = args[i] == "--game-key" || args[i] == "--protocol";
    if (!known || i + 1 >= args.size()) {
      os::log_error("AUTHORITY_SAMPLE | usage | bad or incomplete argument " + args[i]);
      return AuthorityHost::START_FAILED_EXIT_CODE;
    }
    (args[i] == "--game-key" ? o.game_key : o.protocol) = args[i + 1];
    ++i;
  }
  termination::watch_signals();
  SystemClock clock;
  Features features;
  features.dedicated_server = true;
  features.headless = true;
  SceneTree tree(clock, features, make_default_tree_services(false, clock));
  tree.set_max_fps(30);
  tree.register_scene("res://authority_host", [o] { return std::make_unique<AuthorityHost>(o); });
  if (tree.start_main_scene("res://authority_host") != Error::ok) {
    return AuthorityHost::START_FAILED_EXIT_CODE;
  }
  return tree.run();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rest(argc > 2 ? argv + 2 : argv + argc, argv + argc);
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--host") return run_host(rest);
  if (mode == "--member") return run_authority_member(rest);
  os::log_error("AUTHORITY_SAMPLE | usage | the first argument is --host or --member");
  return 2;
}
