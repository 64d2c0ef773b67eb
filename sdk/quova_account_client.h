#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"

class HttpRequest;
class Timer;

// Links this device to a website account by a pairing code the player approves on the website,
// and keeps the link across restarts: the account-link file in the user folder holds everything
// but the two credentials (the access token and the pairing secret), which live only in the
// tree's credential store. Owns the device id. It and its children keep running while the game
// is paused.
//
// The credential store answers on later frames, so a link read back at start-up is complete once
// link_loaded has been raised (link_is_loaded()); until then is_linked() may still be false.
class QuovaAccountClient : public Node {
 public:
  static constexpr double POLL_PERIOD = 2.0;
  static constexpr double REQUEST_TIMEOUT = 12.0;
  static constexpr int64_t MAX_RESPONSE_BYTES = 262144;
  // A link file is a few hundred bytes; a longer one than this is not ours and is not read.
  static constexpr int64_t MAX_LINK_FILE_BYTES = 2 * MAX_RESPONSE_BYTES;
  static constexpr std::size_t GAME_KEY_MAX = 80;
  static constexpr std::size_t CLIENT_VERSION_MAX = 40;
  static constexpr std::string_view LINK_FILE = "user://vantrel-account-link.json";

  explicit QuovaAccountClient(std::string name = "QuovaAccountClient");
  ~QuovaAccountClient() override;

  std::string api_base_url;
  std::string game_key;
  std::string client_version;
  std::string device_id;
  std::string access_token;
  std::string pair_code;
  std::string pair_secret;
  std::string approval_url;
  std::string expires_at;  // as the website sent it; never interpreted
  // The account summary as the website sent it; {} when not linked.
  const Json& account() const { return *_account; }

  // state, payload
  Signal<std::string, Json> link_state_changed;
  Signal<Json> account_linked;
  // A short text for the player; never holds a credential.
  Signal<std::string> request_failed;
  // The link file and the stored credentials have been read (also when there was nothing).
  Signal<> link_loaded;

  // Keys "api_base_url", "game_key" and "client_version"; a missing key (or one that is not a
  // text) keeps the current value.
  virtual void configure(const Json& options);
  virtual bool is_linked() const;
  // ok, unconfigured, busy, or the HTTP client's code when the call cannot start.
  virtual Error begin_pairing();
  // Forgets the link on this device (no website call); the device id stays.
  virtual void unlink_local();
  std::vector<std::string> authorization_headers() const;
  // A pairing is starting, or its code waits for approval and is still being polled: asking to
  // link again should keep it rather than drop the code the player may be typing in.
  bool pairing_under_way() const;
  bool link_is_loaded() const { return _loaded; }

  void ready() override;

  // "device_" and the URL-safe Base64 of 24 secure random bytes: 39 characters.
  static std::string make_device_id();

 protected:
  void _report(const std::string& state, const Json& payload);
  void _set_account(const Json& account);
  // False where the link is not kept in the user folder (a browser page).
  virtual bool _keeps_link_file() const { return true; }
  // At the end of the frame in which configure ran, the cloud save attaches itself to this
  // client. The cloud save fills this in; until then nothing attaches.
  virtual void _bind_cloud_save();

 private:
  // What the client knows about one credential and its copy in the credential store.
  struct StoredSecret {
    std::string_view name;
    bool loading = false;     // the store's copy is being read
    bool overridden = false;  // set since start-up: a late read must not replace it
    bool unsaved = false;     // the store's copy is to be replaced at the next save
  };

  void _finish_configure();
  void _load();
  void _load_secret(StoredSecret& slot, std::string& field);
  void _secret_loaded();
  void _save();
  void _save_secret(StoredSecret& slot, const std::string& value);
  std::string _secret_key(const StoredSecret& slot) const;
  void _set_secret(StoredSecret& slot, std::string& field, std::string value);
  void _clear_pairing();
  Error _send(std::string_view path, const Json& body);
  void _on_poll_tick();
  void _on_completed(Error result, int status, const std::string& body);
  void _on_pair_start(const Json& body);
  void _on_pair_status(const Json& body);

  std::unique_ptr<Json> _account;
  HttpRequest* _http = nullptr;
  Timer* _poll_timer = nullptr;
  std::string _operation;  // "", "pair_start" or "pair_status"
  StoredSecret _token_slot{"access_token"};
  StoredSecret _secret_slot{"pair_secret"};
  bool _started = false;
  bool _configure_waiting = false;
  bool _loaded = false;
};
