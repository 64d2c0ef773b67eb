/*
 * Runs several scene trees in one process and checks that files, credentials, settings and queued
 * frees stay with the tree they belong to. Nodes reach the services through their own tree, and
 * credential results arrive by callback, so each request is followed by a step of that tree before
 * its result is read. Further tests cover services handed in by the caller and the defaults of a
 * tree built with none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/credential_store.h"
#include "platform/core/settings.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"

namespace {

// Keeps what it is told through its own tree's services.
class Keeper : public Node {
 public:
  Keeper(std::string secret) : Node("Keeper"), _secret(std::move(secret)) {}
  void ready() override {
    wrote = tree()->user_files().write("user://who.txt", _secret);
    // Passing this as the target names the node the callback belongs to, since the lambda writes
    // into its fields.
    tree()->credentials().store("token", _secret, this, [this](Error e) { stored = e; });
  }
  void look_up() {
    read = tree()->user_files().read("user://who.txt").value_or("<unreadable>");
    // On an error or an absent value loaded stays empty, so the later comparison with the expected
    // secret fails.
    tree()->credentials().load("token", this, [this](Error e, std::optional<std::string> v) {
      if (e == Error::ok && v) loaded = *v;
    });
  }

  // Starts as failed, so ok can come only from the write in ready().
  Error wrote = Error::failed;
  // Empty means no answer yet, which keeps a pending store apart from one that reported an error.
  std::optional<Error> stored;
  std::string read;
  std::string loaded;

 private:
  std::string _secret;
};

// A server, a host and a guest on one manual clock, as the room tests will run them.
TEST(TreeServices, TreesSideBySideKeepTheirOwnFilesAndSecrets) {
  TreeHarness server, host, guest;
  ASSERT_NE(server.tree.user_files().root(), host.tree.user_files().root());
  ASSERT_NE(&server.tree.credentials(), &host.tree.credentials());
  // Adding a Keeper to a live tree runs its ready() at once, so the write and the store request
  // are already made when the loop below looks at them.
  Keeper* keepers[] = {
      server.tree.root()->emplace_child<Keeper>("server-secret"),
      host.tree.root()->emplace_child<Keeper>("host-secret"),
      guest.tree.root()->emplace_child<Keeper>("guest-secret"),
  };
  TreeHarness* trees[] = {&server, &host, &guest};
  const char* expected[] = {"server-secret", "host-secret", "guest-secret"};
  for (Keeper* k : keepers) {
    EXPECT_EQ(k->wrote, Error::ok);
    EXPECT_FALSE(k->stored.has_value());  // a store reports from a later frame, never at once
  }
  // Every tree needs its own step, because each one delivers its own store results.
  for (TreeHarness* t : trees) t->step();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(keepers[i]->stored, Error::ok);
    keepers[i]->look_up();
  }
  for (TreeHarness* t : trees) t->step();
  for (int i = 0; i < 3; ++i) {
    // All three wrote to the same user path and token name, so a shared folder or store would show
    // one keeper's secret in another.
    EXPECT_EQ(keepers[i]->read, expected[i]);
    EXPECT_EQ(keepers[i]->loaded, expected[i]);
  }
}

TEST(TreeServices, GivenServicesAreTheTreesAndMissingOnesAreSafeDefaults) {
  auto dir = std::filesystem::temp_directory_path() / "ravelmoor-services-given";
  TreeServices given;
  given.user_files = std::make_shared<UserFiles>(dir.string());
  given.settings = std::make_shared<ProjectSettings>();
  given.settings->set("application/run/main_scene", "res://elsewhere");
  TreeHarness with(Features{}, given);
  EXPECT_EQ(with.tree.user_files().root(), dir.string());
  EXPECT_EQ(with.tree.settings().get_string(settings::MAIN_SCENE), "res://elsewhere");

  ManualClock clock;
  SceneTree bare(clock);
  // Without a user folder the write reports unconfigured instead of choosing a place of its own.
  EXPECT_EQ(bare.user_files().write("user://x", "1"), Error::unconfigured);
  EXPECT_FALSE(bare.settings().has(settings::MAIN_SCENE));
  EXPECT_FALSE(bare.credentials().persistent());
  EXPECT_EQ(bare.http_transport(), nullptr);
}

TEST(TreeServices, FreesQueuedInOneTreeAreFreedByThatTreeOnly) {
  TreeHarness a, b;
  Node* in_a = a.tree.root()->emplace_child<Node>("n");
  Node* in_b = b.tree.root()->emplace_child<Node>("n");
  ObjectRef<Node> ref_a(in_a), ref_b(in_b);
  in_a->queue_free();
  // Stepping b first shows that its frame end leaves the node queued in a alone.
  b.step();
  EXPECT_TRUE(ref_a) << "another tree's frame freed it";
  EXPECT_TRUE(ref_b);
  a.step();
  EXPECT_FALSE(ref_a);
  EXPECT_TRUE(ref_b);

  // Queued outside any tree: freed by the tree it enters, at the end of that tree's frame.
  auto loose = std::make_unique<Node>("loose");
  ObjectRef<Node> ref_loose(loose.get());
  loose->queue_free();
  a.step();
  EXPECT_TRUE(ref_loose);
  b.tree.root()->add_child(std::move(loose));
  // The node is now inside b, so another frame of a must still not free it; the step of b does.
  a.step();
  EXPECT_TRUE(ref_loose);
  b.step();
  EXPECT_FALSE(ref_loose);
}

}  // namespace
