#include "sdk/quova_managed_lobby_session.h"

#include "platform/core/json_full.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_web_session_transport.h"

// The interface only; the behaviour follows in the next commits.
struct QuovaManagedLobbySession::State {
  Json current_lobby = Json::object();
  Json allocation = Json::object();
  std::string operation;
};

QuovaManagedLobbySession::QuovaManagedLobbySession(std::string name, WebPage* page)
    : Node(std::move(name)), _page(page), _s(std::make_unique<State>()) {}

QuovaManagedLobbySession::~QuovaManagedLobbySession() = default;

void QuovaManagedLobbySession::configure(std::string_view game_key, std::string_view protocol,
                                         int capacity) {
  _game_key = std::string(game_key);
  _protocol = std::string(protocol);
  _max_players = capacity < MIN_PLAYERS   ? MIN_PLAYERS
                 : capacity > MAX_PLAYERS ? MAX_PLAYERS
                                          : capacity;
}

bool QuovaManagedLobbySession::active() const {
  return false;
}
void QuovaManagedLobbySession::list_lobbies() {}
void QuovaManagedLobbySession::create_lobby(std::string_view) {}
void QuovaManagedLobbySession::join_lobby(std::string_view) {}
void QuovaManagedLobbySession::join_online() {
  list_lobbies();
}
void QuovaManagedLobbySession::link_account() {}
void QuovaManagedLobbySession::open_approval() {}
void QuovaManagedLobbySession::copy_pair_code() {}
void QuovaManagedLobbySession::cancel() {}
const Json& QuovaManagedLobbySession::current_lobby() const {
  return _s->current_lobby;
}
const Json& QuovaManagedLobbySession::allocation() const {
  return _s->allocation;
}
const std::string& QuovaManagedLobbySession::operation() const {
  return _s->operation;
}
std::size_t QuovaManagedLobbySession::queued_cleanups() const {
  return 0;
}
bool QuovaManagedLobbySession::waiting_for_link() const {
  return false;
}
void QuovaManagedLobbySession::ready() {}
void QuovaManagedLobbySession::process(double) {}
