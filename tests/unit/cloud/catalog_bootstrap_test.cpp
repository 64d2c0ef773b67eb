/*
 * Covers the catalog that lists each game's cloud files, the network shutdown before a restore,
 * and the start-up node that creates an account client. The catalog tests look rows up by game key
 * and count calls on Recorder nodes placed in a test tree. The bootstrap tests fill `settings`,
 * build a harness from it, add the bootstrap and then step frames, because what exists after each
 * frame is part of what they check. An account client, in turn, attaches the synchroniser node
 * when its game has catalog files and the run is a player's.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/core/build_environment.h"
#include "platform/core/json_full.h"
#include "platform/core/settings.h"
#include "platform/core/tree_harness.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_cloud_save_bootstrap.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_catalog.h"
#include "sdk/quova_cloud_save_client.h"

namespace {

using Catalog = QuovaCloudSaveCatalog;

// The totals are fixed numbers, so adding or removing a catalog row means changing them here too.
TEST(CloudCatalog, TablesHoldTheirRows) {
  EXPECT_EQ(Catalog::FILES().size(), 14u);
  EXPECT_EQ(Catalog::GLOBAL_NODES().size(), 8u);
  EXPECT_EQ(Catalog::BACKUPS().size(), 8u);
  EXPECT_EQ(Catalog::NETWORKS().size(), 5u);
  for (const auto& row : Catalog::FILES()) {
    EXPECT_EQ(Catalog::files_for(row.game_key).size(), row.names.size());
    // The key must already be in its cleaned form: lower case, allowed characters only and within
    // the length limit.
    EXPECT_EQ(QuovaCloudSaveBundle::_safe_key(row.game_key), row.game_key);
    EXPECT_GE(row.names.size(), 1u);
    EXPECT_LE(row.names.size(), 4u);
    // Every row's files pass the cloud save's own path check, and backups are no save files.
    QuovaCloudSaveBundle bundle;
    (void)bundle.configure(Catalog::files_for(row.game_key));  // the count below says it all
    // configure() drops refused and repeated paths silently, so equal counts mean that every file
    // in the row was kept.
    EXPECT_EQ(bundle.files().size(), row.names.size()) << row.game_key;
    bundle.configure_backup_paths(Catalog::backup_paths_for(row.game_key));
    EXPECT_EQ(bundle.backup_paths().size(), Catalog::backup_paths_for(row.game_key).size());
  }
}

TEST(CloudCatalog, ThisGameSavesOneFileAndNeedsNothingElse) {
  EXPECT_EQ(Catalog::files_for("ravelmoor"),
            (std::vector<std::string>{"user://ravelmoor_save.json"}));
  EXPECT_TRUE(Catalog::backup_paths_for("ravelmoor").empty());
  EXPECT_TRUE(Catalog::global_nodes_for("ravelmoor").empty());
  EXPECT_TRUE(Catalog::files_for("Ravelmoor").empty());  // exact, lower-case keys
  EXPECT_TRUE(Catalog::files_for("").empty());
  EXPECT_TRUE(Catalog::files_for("no-such-game").empty());

  EXPECT_EQ(Catalog::files_for("cinderfold").size(), 4u);
  EXPECT_EQ(Catalog::files_for("lanternwick"),
            (std::vector<std::string>{"user://lanternwick_profile.json",
                                      "user://lanternwick_settings.cfg"}));
  EXPECT_EQ(Catalog::backup_paths_for("lanternwick"),
            (std::vector<std::string>{"user://lanternwick_profile.json.bak"}));
  EXPECT_EQ(Catalog::global_nodes_for("mirefield"),
            (std::vector<std::string>{"FarmState", "FarmSettings"}));
}

// A node that notes the calls made to it by name.
class Recorder : public Node {
 public:
  // Registers just the one method named, so a test decides which calls the node can answer. The
  // handler captures `this`, which holds because the node lives on the heap and is owned by the
  // tree.
  Recorder(std::string name, std::string method) : Node(std::move(name)) {
    register_method(std::move(method), [this](const Json&) {
      ++calls;
      return Json();
    });
  }
  int calls = 0;
};

TEST(CloudCatalog, PrepareNetworkRestoreLeavesTheRoomAndStopsTheGamesNetwork) {
  TreeHarness h;
  Catalog::prepare_network_restore(h.tree, "ravelmoor");  // nothing there: nothing happens

  // The tree takes ownership; the returned pointers serve to read the counters later and must not
  // outlive the harness.
  auto* session = h.tree.add_global(std::make_unique<Recorder>("QuovaRoomSession", "leave_room"));
  auto* other = h.tree.add_global(std::make_unique<Recorder>("TideNetwork", "disconnect"));
  auto* single = h.tree.add_global(std::make_unique<Recorder>("AshgroveNet", "disconnect"));
  auto* triple = h.tree.add_global(std::make_unique<Recorder>("PortNet", "disconnect"));
  Catalog::prepare_network_restore(h.tree, "ravelmoor");
  EXPECT_EQ(static_cast<Recorder*>(session)->calls, 1);
  // The session is left for whichever game is named, but a network node is stopped only for its
  // own game, so TideNetwork stays untouched until tidecaller is passed.
  EXPECT_EQ(static_cast<Recorder*>(other)->calls, 0);

  Catalog::prepare_network_restore(h.tree, "tidecaller");
  EXPECT_EQ(static_cast<Recorder*>(session)->calls, 2);
  EXPECT_EQ(static_cast<Recorder*>(other)->calls, 1);

  // Rows of one or three entries are ignored.
  Catalog::prepare_network_restore(h.tree, "ashgrove");
  Catalog::prepare_network_restore(h.tree, "brambleport");
  // Both recorders do offer disconnect, so the zeros come from their catalog rows and not from an
  // absent method.
  EXPECT_EQ(static_cast<Recorder*>(single)->calls, 0);
  EXPECT_EQ(static_cast<Recorder*>(triple)->calls, 0);
}

TEST(CloudCatalog, PrepareNetworkRestoreSkipsNodesWithoutTheMethod) {
  TreeHarness h;
  // Both nodes are present under the expected names but with other methods: the session has
  // disconnect in place of leave_room, and the network has stop. The restore must pass over them
  // without running either.
  auto* session = h.tree.add_global(std::make_unique<Recorder>("QuovaRoomSession", "disconnect"));
  auto* network = h.tree.add_global(std::make_unique<Recorder>("HollowNet", "stop"));
  Catalog::prepare_network_restore(h.tree, "hollowreach");
  EXPECT_EQ(static_cast<Recorder*>(session)->calls, 0);
  EXPECT_EQ(static_cast<Recorder*>(network)->calls, 0);
}

class CloudBootstrap : public ::testing::Test {
 protected:
  // Takes whatever `settings` points to at this moment, so a test that swaps in a new settings
  // object must do so before calling this.
  std::unique_ptr<TreeHarness> harness(Features features = {}) {
    return std::make_unique<TreeHarness>(features, TreeServices{.settings = settings});
  }
  static QuovaCloudSaveBootstrap* add_bootstrap(TreeHarness& h) {
    return static_cast<QuovaCloudSaveBootstrap*>(
        h.tree.add_global(std::make_unique<QuovaCloudSaveBootstrap>()));
  }
  // Null when the bootstrap has not made its account client, which is how the tests see that it
  // waits or stands down.
  static Node* cloud_account(TreeHarness& h) {
    return h.tree.root()->get_node("QuovaCloudSaveBootstrap/CloudAccount");
  }
  // Null both when there is no node of that name and when the node is of another type. Checks that
  // nothing at all was attached therefore use get_node() directly.
  static QuovaCloudSaveClient* synchroniser(TreeHarness& h) {
    return dynamic_cast<QuovaCloudSaveClient*>(
        h.tree.root()->get_node(QuovaCloudSaveBootstrap::SYNCHRONISER_NAME));
  }

  std::shared_ptr<ProjectSettings> settings = std::make_shared<ProjectSettings>();
};

TEST_F(CloudBootstrap, WaitsOneFrameThenMakesAConfiguredAccountClient) {
  settings->set("quova/cloud/game_key", "ravelmoor");
  // Set to a different value on purpose: the client's key below then shows that the cloud setting
  // wins over the online one.
  settings->set("quova/online/game_key", "other");
  settings->set("application/config/version", "0.1.6");
  auto h = harness();
  QuovaCloudSaveBootstrap* boot = add_bootstrap(*h);
  // After the first frame there must be no client yet; the second one creates it. That gap leaves
  // other nodes a frame in which to attach the cloud save first.
  h->step(0);
  EXPECT_EQ(cloud_account(*h), nullptr);
  EXPECT_FALSE(boot->is_done());
  h->step(0);
  ASSERT_TRUE(boot->is_done());
  auto* client = dynamic_cast<QuovaBrowserAccountClient*>(cloud_account(*h));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client, boot->account_client());
  EXPECT_EQ(client->api_base_url, BuildEnvironment::WEBSITE_BASE_URL);
  EXPECT_EQ(client->game_key, "ravelmoor");
  EXPECT_EQ(client->client_version, "0.1.6");
  h->step_frames(5);
  EXPECT_EQ(boot->child_count(), 1);  // once only
}

TEST_F(CloudBootstrap, GameKeyFallsBackToTheOnlineKey) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::string key;
  };
  // The fallback depends on whether the cloud key is set, not on whether it has text. In the third
  // row it is set but empty, so the result is empty and no client is made, even though an online
  // key exists.
  const Case cases[] = {
      {{{"quova/online/game_key", "ravelmoor"}}, "ravelmoor"},
      {{{"quova/cloud/game_key", "cinderfold"}, {"quova/online/game_key", "ravelmoor"}},
       "cinderfold"},
      {{{"quova/cloud/game_key", ""}, {"quova/online/game_key", "ravelmoor"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // A new settings object per row; otherwise keys from an earlier row would still be set in the
    // next.
    settings = std::make_shared<ProjectSettings>();
    for (const auto& [name, value] : c.values) settings->set(name, value);
    auto h = harness();
    QuovaCloudSaveBootstrap* boot = add_bootstrap(*h);
    EXPECT_EQ(boot->game_key(), c.key);
    h->step_frames(3);
    // Having no key also counts as done: the bootstrap finishes and does not keep waiting for one.
    EXPECT_TRUE(boot->is_done());
    EXPECT_EQ(cloud_account(*h) != nullptr, !c.key.empty()) << c.key;
  }
}

TEST_F(CloudBootstrap, AGameWithoutCloudFilesStillGetsItsClient) {
  settings->set("quova/cloud/game_key", "no-such-game");
  auto h = harness();
  add_bootstrap(*h);
  h->step_frames(2);
  auto* client = dynamic_cast<QuovaBrowserAccountClient*>(cloud_account(*h));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->game_key, "no-such-game");
  // No version was set in this test, and the client gets an empty text.
  EXPECT_EQ(client->client_version, "");
  h->step_frames(3);
  EXPECT_EQ(h->tree.root()->get_node(QuovaCloudSaveBootstrap::SYNCHRONISER_NAME), nullptr);
  // The catalog row is all that was missing: with this game's key the same client attaches it.
  client->configure({{"game_key", "ravelmoor"}});
  // One frame after the key changes is enough, so the client looks for its catalog row again and
  // not just at start-up.
  h->step(0);
  QuovaCloudSaveClient* sync = synchroniser(*h);
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->account(), client);
}

TEST_F(CloudBootstrap, StandsDownForServersHeadlessRunsAndAnAttachedCloudSave) {
  settings->set("quova/cloud/game_key", "ravelmoor");
  for (Features features : {Features{.dedicated_server = true, .headless = true},
                            Features{.headless = true}, Features{.dedicated_server = true}}) {
    auto h = harness(features);
    QuovaCloudSaveBootstrap* boot = add_bootstrap(*h);
    // Checked before any frame is stepped: on these runs the bootstrap is finished as soon as it
    // is added, whereas in a player's run it waits.
    EXPECT_TRUE(boot->is_done());
    h->step_frames(3);
    EXPECT_EQ(cloud_account(*h), nullptr);
    EXPECT_EQ(h->tree.root()->get_node(QuovaCloudSaveBootstrap::SYNCHRONISER_NAME), nullptr);
  }

  // Another account client attached the cloud save during the first frame.
  auto h = harness();
  QuovaCloudSaveBootstrap* boot = add_bootstrap(*h);
  h->step(0);
  // A plain node is enough to make the bootstrap stand down, so it goes by the name and not by the
  // type. It is added between the first and second frames, just before the client would have been
  // made.
  h->tree.add_global(std::make_unique<Node>("QuovaCloudSave"));
  h->step_frames(3);
  EXPECT_TRUE(boot->is_done());
  EXPECT_EQ(cloud_account(*h), nullptr);
}

TEST_F(CloudBootstrap, OnServersAndHeadlessRunsNoAccountClientAttachesTheCloudSave) {
  settings->set("quova/cloud/game_key", "ravelmoor");
  struct Case {
    Features features;
    bool attaches;
  };
  // The bootstrap makes no client in any of these rows. What changes is the lobby's client: it
  // attaches the synchroniser only when neither feature is set, and either one alone is enough to
  // prevent it.
  const Case cases[] = {
      {Features{}, true},
      {Features{.headless = true}, false},
      {Features{.dedicated_server = true}, false},
      {Features{.dedicated_server = true, .headless = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attaches ? "a player's game" : "a server or headless run");
    auto h = harness(c.features);
    QuovaCloudSaveBootstrap* boot = add_bootstrap(*h);
    // Another account client of the game, configured at start-up as the lobby's is.
    auto* lobby = static_cast<QuovaAccountClient*>(
        h->tree.add_global(std::make_unique<QuovaAccountClient>("LobbyAccount")));
    // Configured before the first frame, so this client has its game key ahead of the frame in
    // which the bootstrap would make its own.
    lobby->configure({{"api_base_url", "https://site.test"}, {"game_key", "ravelmoor"}});
    h->step_frames(4);
    EXPECT_TRUE(boot->is_done());
    EXPECT_EQ(cloud_account(*h), nullptr) << "the bootstrap stands down either way";
    QuovaCloudSaveClient* sync = synchroniser(*h);
    EXPECT_EQ(sync != nullptr, c.attaches);
    // Null is the expected result in three of the four rows, so the owner is compared only when a
    // synchroniser exists.
    if (sync) {
      EXPECT_EQ(sync->account(), lobby);
    }
  }
}

}  // namespace
