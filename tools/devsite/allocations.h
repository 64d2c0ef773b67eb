#pragma once

#include <optional>
#include <string>

#include "tools/devsite/site.h"

namespace devsite {

struct Allocation {
  std::string id;
  std::string token_hash;
  std::string lobby_id;
  int64_t account_id = 0;
  std::string game_key;
  std::string protocol_version;
  std::string server_id;  // "" for the configured default endpoint, until a server admits it
  std::string state;      // allocated, admitted, disconnected, released, expired
};

std::optional<Allocation> find_allocation(Site& site, const std::string& id);

// A registered server is allocated only while its heartbeats are fresh and it is not draining.
bool server_accepts_players(Site& site, const std::string& server_id);

}  // namespace devsite
