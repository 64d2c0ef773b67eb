#pragma once

// The room server's tables, shared by its two source files only.
#include <map>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_room_server_pace.h"
#include "sdk/quova_room_server_tally.h"

struct QuovaRoomServer::Connection {
  std::string transport;  // "enet" or "websocket"
  int peer = 0;
  int64_t id = 0;  // player id
  bool admitted = false;
  int64_t joined = 0;
  int64_t last_seen = 0;
  std::string name = "Player";
  RoomPace state_pace;
  RoomPace action_pace;
  int64_t rate_started = 0;
  int64_t rate_packets = 0;
  int64_t rate_bytes = 0;
  Json claims = Json::object();
  std::string lobby_id;
  bool verifying = false;
  int64_t admission_request = 0;  // 0 until the hello has gone to the website
};

struct QuovaRoomServer::Room {
  std::string host;                  // connection key
  std::vector<std::string> members;  // in order of admission, the host first
  // The last accepted "state" packet as it came (its shape checked, so it says what a record of
  // it would); empty while the room holds none.
  std::string state_packet;
  bool ending = false;
  int64_t capacity = 0;
};

struct QuovaRoomServer::Tables {
  std::map<std::string, Connection> connections;
  std::map<std::string, Room> rooms;
  std::map<int64_t, std::string> pending_admissions;  // request number to connection key
  std::map<std::string, int64_t> pending_drops;       // connection key to drop time
  room_protocol::PacketReader reader;                 // keeps its buffers between packets
  RoomServerTally tally;
};
