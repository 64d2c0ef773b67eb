#pragma once

// Private to the WebSocket backends: Beast and Asio stay out of every public header.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <string>
#include <string_view>

#include "platform/net/packet_transport.h"

namespace wsb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Whether a comma-separated Sec-WebSocket-Protocol value lists the wanted protocol.
inline bool lists_protocol(std::string_view value, std::string_view wanted) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == wanted) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Why an open connection ended, from the error of its last read or write. A close frame saying
// the message was too big or against policy means a limit was crossed.
template <class Ws>
DisconnectReason end_reason(const Ws& ws, error_code ec) {
  if (ec == websocket::error::closed) {
    auto code = ws.reason().code;
    if (code == websocket::close_code::too_big || code == websocket::close_code::policy_error) {
      return DisconnectReason::over_limit;
    }
    return DisconnectReason::closed_by_peer;
  }
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    return DisconnectReason::over_limit;
  }
  if (ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::broken_pipe || ec == http::error::end_of_stream) {
    return DisconnectReason::closed_by_peer;
  }
  if (ec == beast::error::timeout) return DisconnectReason::timed_out;
  return DisconnectReason::network_error;
}

}  // namespace wsb
