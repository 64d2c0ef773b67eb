/*
 * Waits for the second processed frame, then makes one account client as its child and configures
 * it with the website address, game key and version. _done ends the work for good, whether ready()
 * stood down, _start() found nothing to do, or the client was made.
 */
#include "sdk/quova_cloud_save_bootstrap.h"

#include "platform/core/build_environment.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "sdk/quova_browser_account_client.h"

QuovaCloudSaveBootstrap::QuovaCloudSaveBootstrap(std::string name) : Node(std::move(name)) {
  // Its client keeps running while the game is paused.
  set_process_mode(ProcessMode::always);
}

std::string QuovaCloudSaveBootstrap::game_key() const {
  const ProjectSettings& settings = tree()->settings();
  // The key's presence decides, not its content: a cloud key set to an empty text hides the online
  // key, and _start() then makes no client.
  if (settings.has(settings::CLOUD_GAME_KEY)) return settings.get_string(settings::CLOUD_GAME_KEY);
  return settings.get_string(settings::GAME_KEY);
}

void QuovaCloudSaveBootstrap::ready() {
  const Features& features = tree()->features();
  if (features.dedicated_server || features.headless) _done = true;
}

void QuovaCloudSaveBootstrap::process(double) {
  if (_done) return;
  // The first frame lets the main scene and the other global nodes start.
  if (++_frames_seen < 2) return;
  _done = true;
  _start();
}

void QuovaCloudSaveBootstrap::_start() {
  if (tree()->root()->get_node(SYNCHRONISER_NAME)) return;
  std::string key = game_key();
  if (key.empty()) return;
  auto client = std::make_unique<QuovaBrowserAccountClient>(std::string(ACCOUNT_NAME));
  // The plain pointer is taken before ownership moves to the tree. Adding comes before
  // configure(), which needs tree() to queue the browser check.
  _account = client.get();
  add_child(std::move(client));
  Json options = Json::object();
  options["api_base_url"] = BuildEnvironment::WEBSITE_BASE_URL;
  options["game_key"] = key;
  options["client_version"] = tree()->settings().get_string(settings::CONFIG_VERSION);
  _account->configure(options);
}
