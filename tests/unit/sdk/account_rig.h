#pragma once

// An account client in a tree whose user folder and credential store outlive the tree, so a test
// can stop the program and start it again on the same disk and keyring.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/credential_store.h"
#include "platform/core/json_full.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"
#include "platform/net/http_transport.h"
#include "tests/support/keyring_stand_in.h"

struct AccountEvents {
  std::vector<std::pair<std::string, Json>> states;
  std::vector<std::string> failures;
  std::vector<Json> linked;
  // Every event in the order raised: "state:<name>", "failed", "account_linked".
  std::vector<std::string> order;

  template <class Client>
  void listen(Client* client) {
    client->link_state_changed.connect([this](const std::string& state, const Json& payload) {
      states.emplace_back(state, payload);
      order.push_back("state:" + state);
    });
    client->request_failed.connect([this](const std::string& message) {
      failures.push_back(message);
      order.push_back("failed");
    });
    client->account_linked.connect([this](const Json& account) {
      linked.push_back(account);
      order.push_back("account_linked");
    });
  }
  std::string last_state() const { return states.empty() ? "" : states.back().first; }
  void clear() { *this = AccountEvents{}; }
};

template <class Client>
class AccountRig {
 public:
  explicit AccountRig(std::shared_ptr<HttpTransport> http, Features features = {})
      : http(std::move(http)), features(features) {
    static int next = 0;
    dir = (std::filesystem::temp_directory_path() /
           ("ravelmoor-account-" + std::to_string(::getpid()) + "-" + std::to_string(++next)))
              .string();
    std::filesystem::remove_all(dir);
    files = std::make_shared<UserFiles>(dir);
    store = std::make_shared<KeyringStandIn>();
  }
  ~AccountRig() {
    harness.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A new program on the same disk and keyring: the client enters the tree, then is configured,
  // as its creators do.
  template <class... A>
  Client* start(const Json& options, A&&... args) {
    client = nullptr;
    harness.reset();
    events.clear();
    harness = std::make_unique<TreeHarness>(
        features,
        TreeServices{.user_files = files, .credentials = store, .settings = {}, .http = http});
    client = harness->tree.root()->template emplace_child<Client>(std::forward<A>(args)...);
    events.listen(client);
    if (!options.is_null()) client->configure(options);
    return client;
  }

  std::string file_text() const { return files->read(LINK_FILE).value_or(""); }
  Json file() const { return parse_json_object(file_text()).value_or(Json()); }
  void write_file(const std::string& text) const {
    ASSERT_EQ(files->write(LINK_FILE, text), Error::ok);
  }

  static constexpr std::string_view LINK_FILE = "user://vantrel-account-link.json";

  std::shared_ptr<HttpTransport> http;
  Features features;
  std::string dir;
  std::shared_ptr<UserFiles> files;
  std::shared_ptr<CredentialStore> store;
  std::unique_ptr<TreeHarness> harness;
  Client* client = nullptr;
  AccountEvents events;
};
