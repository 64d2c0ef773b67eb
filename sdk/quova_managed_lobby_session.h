#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"

class HttpRequest;
class QuovaBrowserAccountClient;
class QuovaWebSessionTransport;
class WebPage;
namespace lobby_session {
struct CleanupEntry;
}

// The player's side of the website's room lobbies: lists public rooms, creates one or joins one
// by its code, asks for a room server allocation once in a lobby and hands it on, keeps the lobby
// alive with a heartbeat, and on leaving or any failure releases and leaves through a cleanup
// queue that outlives lost and late answers. One website request is in flight at a time. It also
// starts account linking through its own account client. Keeps running while the game is paused.
class QuovaManagedLobbySession : public Node {
 public:
  // The native request's own time-out; the frame loop gives a request up a little later, so a
  // browser request (which has no time-out of its own) is given up too.
  static constexpr double REQUEST_TIMEOUT = 15.0;
  static constexpr double GIVE_UP_AFTER = 20.0;
  static constexpr double HEARTBEAT_PERIOD = 30.0;
  static constexpr int64_t MAX_ANSWER_BYTES = 524288;
  // How long the answer to a given-up browser request is still watched for.
  static constexpr int64_t LATE_ANSWER_WINDOW_MS = 600000;
  // A cleanup without an answer or with a server error is sent at most this many times more.
  static constexpr int CLEANUP_RETRIES = 2;
  static constexpr std::size_t STATUS_MAX_CHARS = 300;
  static constexpr int DEFAULT_MAX_PLAYERS = 4;
  static constexpr int MIN_PLAYERS = 2;
  static constexpr int MAX_PLAYERS = 32;
  static constexpr std::string_view BRIDGE_HEADER_NAME = "X-VANTREL-Game-Web";

  // page: not owned; null means the platform's own page (natively: none).
  explicit QuovaManagedLobbySession(std::string name = "QuovaManagedLobbySession",
                                    WebPage* page = nullptr);
  ~QuovaManagedLobbySession() override;

  // Where native requests go and whether page paths carry the sandbox prefix: the build's own
  // unless set before configure (tests point it at a local site).
  std::string website_base_url;
  bool sandbox = false;

  // Capacity is clamped to 2..32 (a project setting's whole 64-bit range included).
  void configure(std::string_view game_key, std::string_view protocol,
                 int64_t capacity = DEFAULT_MAX_PLAYERS);

  // The player wants a room, a request is in flight, an action waits for the account link, a
  // lobby or an allocation is held, or cleanups are queued.
  bool active() const;

  // Player actions.
  void list_lobbies();
  // "code" makes an invite-only room; anything else a public one.
  void create_lobby(std::string_view visibility = "public");
  void join_lobby(std::string_view room_code);
  void join_online();  // the same as list_lobbies()

  void link_account();
  void open_approval();
  void copy_pair_code();
  // Gives the current attempt up: whatever is held is released and left.
  void cancel();

  const std::string& game_key() const { return _game_key; }
  const std::string& protocol() const { return _protocol; }
  int max_players() const { return _max_players; }
  // The website's lobby record while in a lobby, {} otherwise.
  const Json& current_lobby() const;
  // The website's allocation while one is held, {} otherwise.
  const Json& allocation() const;
  QuovaBrowserAccountClient* account() const { return _account; }
  // The page bridge; null outside a browser page.
  QuovaWebSessionTransport* web() const { return _web; }

  // The website action in flight ("" when none) and the cleanups still to send.
  const std::string& operation() const;
  std::size_t queued_cleanups() const;
  bool waiting_for_link() const;
  // Whether a link made now is still there after the program restarts: in a page the site's own
  // sign-in; natively only when the credentials have a keyring to live in.
  bool link_outlives_run() const;

  // What the session cannot do itself without a display: the panel hands it the clipboard.
  // Without one the code is not copied (and nothing claims it was).
  std::function<void(std::string_view)> clipboard_writer;
  // Opens an address in the player's browser; os::open_url unless replaced.
  std::function<Error(std::string_view)> url_opener;

  Signal<std::string> status_changed;
  Signal<Json> admission_ready;
  Signal<Json> lobbies_received;
  Signal<Json> lobby_changed;
  Signal<> activity_changed;

  void ready() override;
  void process(double delta) override;

 private:
  struct State;

  // Player actions and what they send (quova_managed_lobby_session.cpp).
  void _player_action(const std::string& action, const Json& body);
  void _send(const std::string& action, const Json& body);
  void _send_native(const std::string& path, bool post, const Json& body);
  void _send_browser(const std::string& path, bool post, const Json& body);
  void _on_native_answer(Error result, int status, const std::string& body);
  void _on_browser_answer(int64_t id, int status, const Json& body, const std::string& error);
  void _complete(int status, const Json& body, const std::string& error);
  void _complete_failed(const std::string& action, const Json& asked, int status, const Json& body,
                        const std::string& error);
  void _complete_succeeded(const std::string& action, const Json& asked, const Json& body);
  void _on_lobby_answer(const Json& body);
  void _on_allocation(const Json& body);
  void _give_up_in_flight();
  void _heartbeat(double delta);
  void _report(std::string_view text);

  // Cleanups and late results (quova_managed_lobby_session_cleanup.cpp).
  void _cleanup_step();
  void _refresh_after_failure();
  void _queue_cleanup(const std::string& action, const Json& body);
  void _push_cleanup(lobby_session::CleanupEntry entry);
  lobby_session::CleanupEntry _take_first_cleanup();
  void _requeue_cleanup(int status);
  void _late_result(const std::string& action, const Json& answer);
  void _on_recovered(const Json& asked, const Json& body);
  void _forget_late_requests();

  // The account link (quova_managed_lobby_session_account.cpp).
  void _connect_account();
  void _report_link_code();
  void _configure_account();
  void _on_account_linked();
  void _on_link_loaded();
  void _on_link_state(const std::string& state);
  void _fail_account_step(std::string_view text);

  bool _in_page() const;

  WebPage* _page;
  std::string _game_key;
  std::string _protocol;
  int _max_players = DEFAULT_MAX_PLAYERS;
  std::unique_ptr<State> _s;
  HttpRequest* _request = nullptr;
  QuovaWebSessionTransport* _web = nullptr;
  QuovaBrowserAccountClient* _account = nullptr;
  bool _started = false;
};
