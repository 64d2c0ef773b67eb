/*
 * Turns endpoints into the names under which the in-memory network files its listeners. A server
 * gets one name, while a client gets a list to try in order, the exact host first and then "*" for
 * a listener bound to every address. ENet and WebSocket names on both sides come from named(),
 * because lookup compares the exact text.
 */
#include "platform/net/connector.h"

#include <string_view>

namespace {

std::string named(std::string_view scheme, std::string_view host, int port) {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port);
}

// Host and port of a ws:// or wss:// address, as text; empty when it is neither.
std::pair<std::string, int> ws_authority(std::string_view url) {
  int port = 80;
  if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    port = 443;
  } else {
    return {};
  }
  std::string_view authority = url.substr(0, url.find('/'));
  size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: "[::1]" keeps the default port, while
  // "[::1]:8080" has its last colon after the bracket and gives 8080.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view digits = authority.substr(colon + 1);
    port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || port > 65535) return {};
      port = port * 10 + (c - '0');
    }
    authority = authority.substr(0, colon);
  }
  return {std::string(authority), port};
}

}  // namespace

std::string memory_listen_name(const Endpoint& endpoint) {
  switch (endpoint.kind) {
    case TransportKind::memory:
      return endpoint.host;
    case TransportKind::enet:
      return named("enet", endpoint.host.empty() ? "*" : endpoint.host, endpoint.port);
    case TransportKind::websocket:
      return named("ws", endpoint.host.empty() ? "127.0.0.1" : endpoint.host, endpoint.port);
  }
  return {};
}

std::vector<std::string> memory_connect_names(const Endpoint& endpoint) {
  switch (endpoint.kind) {
    case TransportKind::memory:
      return {endpoint.host};
    case TransportKind::enet:
      return {named("enet", endpoint.host, endpoint.port), named("enet", "*", endpoint.port)};
    case TransportKind::websocket: {
      auto [host, port] = ws_authority(endpoint.url);
      if (host.empty()) return {};
      return {named("ws", host, port), named("ws", "*", port)};
    }
  }
  return {};
}
