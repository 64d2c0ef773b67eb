#pragma once

// The site calls a player's game makes to reach a room: an account with a token, a lobby made or
// joined, an allocation on the room server and the hello built from it.
#include <memory>
#include <string>

#include "platform/core/json.h"

namespace httplib {
class Client;
}

namespace soak {

inline const std::string GAME = "ravelmoor";
inline const std::string PROTOCOL = "ravelmoor-rooms-v1";

class Site {
 public:
  explicit Site(int port);
  ~Site();

  // A fresh account's access token, "" when the site refused.
  std::string account(const std::string& username);
  // The lobby object the site answers (lobby_id, room_code), empty when refused.
  Json create_lobby(const std::string& token, int max_players);
  bool join_lobby(const std::string& token, const std::string& room_code);
  // The allocation for the lobby, empty when refused.
  Json allocate(const std::string& token, const std::string& lobby_id);
  Json get(const std::string& path);

 private:
  Json post(const std::string& path, const Json& body, const std::string& token);
  std::unique_ptr<httplib::Client> _web;
};

// The hello a game sends with this allocation.
std::string hello_text(const Json& allocation);

}  // namespace soak
