#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"

// What every caller of the maker's website shares: how an address is made, the headers every
// call carries and how an answer is judged.
namespace web_api {

// A sandbox site's API lives under this prefix of the same host.
inline constexpr std::string_view SANDBOX_PREFIX = "/SandBox";

inline constexpr std::string_view PATH_PAIR_START = "/api/games/account/pair/start";
inline constexpr std::string_view PATH_PAIR_STATUS = "/api/games/account/pair/status";
inline constexpr std::string_view PATH_SESSION = "/api/games/account/session";
inline constexpr std::string_view PATH_SAVE_DOWNLOAD = "/api/games/save/download";
inline constexpr std::string_view PATH_SAVE_UPLOAD = "/api/games/save/upload";
inline constexpr std::string_view PATH_ROOMS_LIST = "/api/games/rooms/list";
inline constexpr std::string_view PATH_ROOMS_CREATE = "/api/games/rooms/create";
inline constexpr std::string_view PATH_ROOMS_JOIN = "/api/games/rooms/join";
inline constexpr std::string_view PATH_ROOMS_HEARTBEAT = "/api/games/rooms/heartbeat";
inline constexpr std::string_view PATH_ROOMS_LEAVE = "/api/games/rooms/leave";
inline constexpr std::string_view PATH_ALLOCATE = "/api/games/realtime/allocate";
inline constexpr std::string_view PATH_ALLOCATION_RELEASE =
    "/api/games/realtime/allocation/release";
inline constexpr std::string_view PATH_ADMISSION_CONSUME =
    "/api/games/realtime/server/admission/consume";
inline constexpr std::string_view PATH_SESSION_DISCONNECTED =
    "/api/games/realtime/server/session/disconnected";
inline constexpr std::string_view PATH_SERVER_HEARTBEAT = "/api/games/realtime/server/heartbeat";
inline constexpr std::string_view PATH_SERVER_DRAIN = "/api/games/realtime/server/drain";
inline constexpr std::string_view PATH_LOGIN_PAGE = "/login";

// The base address with one trailing "/" removed.
std::string trim_base_url(std::string_view base_url);
// Base address (one trailing "/" removed) followed by the path.
std::string url(std::string_view base_url, std::string_view path);
// "Accept: application/json", and for a POST also "Content-Type: application/json".
std::vector<std::string> headers(bool post);
// The header line of a native player's calls.
std::string bearer_header(std::string_view access_token);

// One answer as the caller judges it.
struct Answer {
  bool ok = false;    // transport fine, status 200..299, an object body, "ok" true
  int status = 0;     // 0 when the transport failed
  std::string error;  // the answer's "error" text, "" when it gave none
  // The object answered ({} when the body was not one).
  const Json& body() const;
  bool link_invalid() const { return status == 401; }
  bool forbidden() const { return status == 403; }
  bool conflict() const { return status == 409; }

  std::shared_ptr<const Json> _body;  // set by read_answer
};
// `transport` is the HTTP client's result: anything but ok counts as status 0 with no body.
Answer read_answer(Error transport, int status, std::string_view body);

}  // namespace web_api
