// The account-link file as the account client reads it at start: the input is
// vantrel-account-link.json in a user folder of its own, and a client made in a tree with an
// in-memory credential store loads it over a few frames. What it loaded must be a coherent link
// (linked, pending or unlinked, an account record), and once configured it writes the file again,
// which a second client must read back to the same link.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/credential_store.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_services.h"
#include "platform/core/user_files.h"
#include "sdk/quova_account_client.h"
#include "tests/support/keyring_stand_in.h"

namespace {

constexpr double FRAME = 1.0 / 30.0;
std::shared_ptr<UserFiles> folder;

void make_folder() {
  // Memory-backed when the machine has it: one file is written per input.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/ravelmoor-fuzz-link-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = std::make_shared<UserFiles>(pattern);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder->root(), ec);
  });
}

// Two of the seeds' devices keep their credentials in the store, as a linked and a pending device
// do; the keys are the account client's.
void keep_seed_credentials(CredentialStore& store) {
  const std::string linked = "vantrel-account-link/device_" + std::string(32, 'Q') + "/";
  const std::string pending = "vantrel-account-link/device_" + std::string(32, 'P') + "/";
  store.store(linked + "access_token", "at_stored_7c1d");
  store.store(pending + "pair_secret", "ps_stored_55e0");
  while (store.pending() > 0) store.poll();
}

// The link as the player sees it.
std::string link_state(const QuovaAccountClient& client) {
  if (client.is_linked()) return "linked";
  if (!client.pair_code.empty() && !client.pair_secret.empty()) return "pending";
  return "unlinked";
}

struct Start {
  ManualClock clock;
  std::unique_ptr<SceneTree> tree;
  QuovaAccountClient* client = nullptr;
  std::vector<std::string> reported;

  explicit Start(std::shared_ptr<CredentialStore> credentials) {
    TreeServices s;
    s.user_files = folder;
    s.credentials = std::move(credentials);
    tree = std::make_unique<SceneTree>(clock, Features{}, std::move(s));
    client = static_cast<QuovaAccountClient*>(
        tree->root()->add_child(std::make_unique<QuovaAccountClient>()));
    client->link_state_changed.connect(
        client, [this](const std::string& state, const Json&) { reported.push_back(state); });
    frames(5);
    // No website answers here: loading reports no change of state.
    if (!client->link_is_loaded() || !reported.empty()) std::abort();
    if (!client->account().is_object()) std::abort();
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      clock.advance_seconds(FRAME);
      tree->step(FRAME);
    }
  }
};

// What a restart must keep.
struct Link {
  std::string state;
  std::string device_id;
  std::string pair_code;
  std::string approval_url;
  std::string expires_at;
  Json account;

  explicit Link(const QuovaAccountClient& c)
      : state(link_state(c)),
        device_id(c.device_id),
        pair_code(c.pair_code),
        approval_url(c.approval_url),
        expires_at(c.expires_at),
        account(c.account()) {}
  bool operator==(const Link&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!folder) make_folder();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (folder->write(QuovaAccountClient::LINK_FILE, text) != Error::ok) std::abort();
  auto credentials = std::make_shared<KeyringStandIn>();
  keep_seed_credentials(*credentials);

  // Configuring a client without a device id makes one and saves the file, moving a credential
  // still in the clear into the store.
  Start first(credentials);
  first.client->configure({{"api_base_url", "http://site.invalid"}, {"game_key", "ravelmoor"}});
  first.frames(3);
  if (first.client->device_id.empty()) std::abort();
  Link kept(*first.client);

  Start second(credentials);
  if (!(Link(*second.client) == kept)) std::abort();

  // Unlinking forgets all but the device id, for this run and the next.
  second.client->unlink_local();
  second.frames(3);
  if (second.reported != std::vector<std::string>{"unlinked"}) std::abort();
  Start third(credentials);
  if (link_state(*third.client) != "unlinked" || third.client->device_id != kept.device_id ||
      !third.client->account().empty()) {
    std::abort();
  }
  return 0;
}
