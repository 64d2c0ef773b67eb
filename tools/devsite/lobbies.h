/*
 * Holds one row of the lobbies table as plain values, with a lookup by id, a membership check and
 * the JSON record built from it.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/core/json.h"
#include "tools/devsite/site.h"

namespace devsite {

struct Lobby {
  std::string id;
  std::string game_key;
  std::string protocol_version;
  std::string visibility;
  std::string room_code;
  std::string name;
  int64_t host_account_id = 0;
  // The host counts towards this.
  int64_t max_players = 0;
  std::string state;
  std::string server_id;
};

std::optional<Lobby> find_lobby(Site& site, const std::string& id);
bool is_member(Site& site, const std::string& lobby_id, int64_t account_id);
// The record players see; "is_host" is from the viewer's side.
Json lobby_record(Site& site, const Lobby& lobby, int64_t viewer_account_id);

}  // namespace devsite
