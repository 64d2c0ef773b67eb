#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"

class HttpRequest;

// Asks the website for a realtime allocation (a place on a dedicated server for one lobby, with
// an admission ticket), asks to resume an earlier one after a lost connection, and gives one
// back. One request at a time, allocate and release alike.
class QuovaRealtimeTicketClient : public Node {
 public:
  static constexpr double REQUEST_TIMEOUT_SECONDS = 15.0;
  // An answer larger than this is no allocation.
  static constexpr int64_t MAX_RESPONSE_BYTES = 256 * 1024;
  static constexpr std::size_t MAX_GAME_KEY_CHARS = 80;
  static constexpr std::size_t MAX_PROTOCOL_CHARS = 80;
  static constexpr std::size_t MAX_REGION_CHARS = 48;
  static constexpr std::size_t MAX_LOBBY_ID_CHARS = 96;
  static constexpr std::size_t MAX_ALLOCATION_ID_CHARS = 64;
  static constexpr std::string_view DEFAULT_FAILURE = "Multiplayer allocation request failed.";

  explicit QuovaRealtimeTicketClient(std::string name = "QuovaRealtimeTicketClient");

  void configure(std::string_view base_url, std::string_view token,
                 std::string_view requested_game_key, std::string_view requested_protocol,
                 std::string_view region = "default");
  // busy while a request is in flight (or before the node starts), unconfigured without base
  // URL, token, game key or protocol, else the HTTP client's code. Empty resume values ask for
  // a fresh allocation.
  Error allocate(std::string_view lobby_id, std::string_view resume_allocation_id = "",
                 std::string_view resume_allocation_token = "");
  // busy as for allocate; no configuration check.
  Error release(std::string_view allocation_id, std::string_view allocation_token);

  const std::string& api_base_url() const { return _api_base_url; }
  const std::string& bearer_token() const { return _bearer_token; }
  const std::string& game_key() const { return _game_key; }
  const std::string& protocol_version() const { return _protocol_version; }
  const std::string& preferred_region() const { return _preferred_region; }
  // "allocate" or "release" while a request is in flight, else "".
  const std::string& pending_action() const { return _pending_action; }

  Signal<Json> allocation_received;         // the website's answer
  Signal<std::string> allocation_released;  // the released allocation id
  Signal<std::string> allocation_failed;    // the website's error text, or DEFAULT_FAILURE

  void ready() override;

 private:
  Error _post(std::string_view action, std::string_view path, const Json& body);
  void _completed(Error result, int status, const std::string& body);

  std::string _api_base_url;
  std::string _bearer_token;
  std::string _game_key;
  std::string _protocol_version;
  std::string _preferred_region = "default";
  std::string _pending_action;
  HttpRequest* _request = nullptr;
};
