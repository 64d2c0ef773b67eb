/*
 * Talks to the site over HTTP on this machine to take a player from account to hello. The token
 * from account() authorises the later calls, the lobby's room_code lets guests join, and its
 * lobby_id asks for the allocation. Calls block until the reply or a timeout, and failures come
 * back as empty values or false.
 */
#include "tools/soak/soak_site.h"

#include <httplib.h>

#include "platform/core/json_full.h"

#include "sdk/quova_room_protocol.h"

namespace soak {

Site::Site(int port) : _web(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  _web->set_read_timeout(10, 0);
  _web->set_connection_timeout(5, 0);
}

// Defined here because the header only declares httplib::Client, and the unique_ptr needs the full
// type to delete it.
Site::~Site() = default;

Json Site::post(const std::string& path, const Json& body, const std::string& token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto reply = _web->Post(path.c_str(), headers, json_text(body), "application/json");
  // The HTTP status is not looked at: a failed request or a body that is no JSON object gives an
  // empty object, and a refusal shows in the fields the callers read.
  return reply ? parse_json_object(reply->body).value_or(Json::object()) : Json::object();
}

Json Site::get(const std::string& path) {
  auto reply = _web->Get(path.c_str());
  return reply ? parse_json_object(reply->body).value_or(Json::object()) : Json::object();
}

std::string Site::account(const std::string& username) {
  Json made = post("/dev/accounts",
                   {{"username", username},
                    {"display_name", username},
                    {"password", "soak-password-" + username},
                    {"issue_token", true},
                    {"device_id", "soak-" + username}},
                   "");
  return json_string(made, "access_token");
}

Json Site::create_lobby(const std::string& token, int max_players) {
  Json made = post("/api/games/rooms/create",
                   {{"visibility", "code"},
                    {"max_players", max_players},
                    {"game_key", GAME},
                    {"protocol_version", PROTOCOL}},
                   token);
  return json_object(made, "lobby");
}

bool Site::join_lobby(const std::string& token, const std::string& room_code) {
  Json joined =
      post("/api/games/rooms/join",
           {{"room_code", room_code}, {"game_key", GAME}, {"protocol_version", PROTOCOL}}, token);
  return json_bool(joined, "ok");
}

Json Site::allocate(const std::string& token, const std::string& lobby_id) {
  Json allocation =
      post("/api/games/realtime/allocate",
           {{"game_key", GAME}, {"protocol_version", PROTOCOL}, {"lobby_id", lobby_id}}, token);
  // A reply without a true "ok" becomes an empty object, which GoodRoom::open tests for.
  return json_bool(allocation, "ok") ? allocation : Json::object();
}

std::string hello_text(const Json& allocation) {
  // The ticket text sits inside an object of the same name; the id and token are at the top level.
  return room_protocol::packet_text(room_protocol::hello(
      PROTOCOL, json_string(json_object(allocation, "ticket"), "ticket"),
      json_string(allocation, "allocation_id"), json_string(allocation, "allocation_token")));
}

}  // namespace soak
