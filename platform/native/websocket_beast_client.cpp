/*
 * Connects to one WebSocket server over plain TCP or TLS without blocking the caller. The URL is
 * parsed and checked first, then lookup, TCP connect, TLS handshake and HTTP upgrade follow, each
 * started by the completion handler of the one before. Handlers run only inside poll() and
 * flush(), so the shared state in Impl needs no lock. Once open, one read and at most one write
 * are under way; received messages wait in a queue for take_packet(), and connection events are
 * delivered at the end of poll().
 */
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "platform/core/clock.h"
#include "platform/native/name_lookup.h"
#include "platform/native/websocket_beast_common.h"
#include "platform/net/transport_events.h"
#include "platform/net/websocket.h"

using namespace wsb;
namespace ssl = asio::ssl;

namespace {

struct ParsedUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

// Splits a ws or wss URL, or returns nothing when a part is malformed. For wss with
// "host:8443/play" after the scheme the result is tls true, host "host", port "8443", target
// "/play"; without a port and path it would be "443" and "/".
std::optional<ParsedUrl> parse_ws_url(std::string_view url) {
  for (char c : url) {
    // Host and target end up in the HTTP request, where a space or line break would split a line.
    // The cast matters where char is signed: byte 0xC3 would be -61 and be refused as a control
    // character.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  }
  ParsedUrl out;
  if (url.starts_with("ws://")) {
    url.remove_prefix(5);
    out.port = "80";
  } else if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    out.tls = true;
    out.port = "443";
  } else {
    return std::nullopt;
  }
  size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are dropped because make_address() wants the bare IPv6 address; upgrade() puts
    // them back for the Host header.
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  // The second test catches a colon with nothing after it: "host:" leaves port empty, yet must be
  // refused rather than given the default.
  if (!port.empty() || authority.back() == ':') {
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    // At most five digits reach this point, so stoi cannot overflow; "99999" converts and is then
    // refused by the range check.
    int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    out.port = std::string(port);
  }
  return out;
}

// With several addresses the error is that of the last one tried, so earlier failures do not show
// in the reason.
DisconnectReason connect_failure(error_code ec) {
  if (ec == asio::error::connection_refused) return DisconnectReason::refused;
  if (ec == asio::error::timed_out) return DisconnectReason::timed_out;
  return DisconnectReason::network_error;
}

}  // namespace

// State of one connection. It moves from connecting to open, then through closing or straight to
// closed, and never leaves closed. Handlers capture a bare this, so they may run only while Impl
// lives.
struct WebSocketClient::Impl {
  using PlainWs = websocket::stream<tcp::socket>;
  using TlsWs = websocket::stream<ssl::stream<tcp::socket>>;

  Impl(const Clock& c, WebSocketClientOptions o) : clock(c), options(std::move(o)) {}

  // Declared first so that it is destroyed last: the streams below must not outlive the context
  // they use.
  asio::io_context io{1};
  // Only a reference is kept, so the caller's clock must outlive the client.
  const Clock& clock;
  WebSocketClientOptions options;
  ParsedUrl url;
  std::optional<ssl::context> tls_context;
  NameLookup lookup;
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  websocket::response_type response;
  beast::flat_buffer buffer;
  WebSocketState state = WebSocketState::connecting;
  bool was_open = false;
  int64_t deadline_ms = 0;
  // The front message is the one being written and stays in place until its handler pops it;
  // adding at the back of a deque does not move it.
  std::deque<std::string> out;
  std::size_t out_bytes = 0;
  bool writing = false;
  // The close frame waits until the messages queued before it have been written.
  bool close_wanted = false;
  bool unflushed = false;  // queued behind a write in progress since the last run of the handlers
  bool read_paused = false;
  // Not emptied when the connection drops, so messages that arrived before the end can still be
  // taken.
  std::deque<Packet> inbound;
  std::size_t inbound_bytes = 0;
  TransportEvents events;

  // The two stream types share no base class, so callers pass a generic lambda. start() must have
  // created one of the streams before.
  template <class F>
  void with_ws(F&& f) {
    if (tls) {
      f(*tls);
    } else {
      f(*plain);
    }
  }
  tcp::socket& socket() {
    return tls ? beast::get_lowest_layer(*tls) : beast::get_lowest_layer(*plain);
  }

  void start() {
    if (url.tls) {
      tls = std::make_unique<TlsWs>(io, *tls_context);
    } else {
      plain = std::make_unique<PlainWs>(io);
    }
    // A larger message ends the connection with over_limit instead of growing the buffer.
    with_ws([&](auto& ws) { ws.read_message_max(options.inbound_buffer_bytes); });
    error_code ec;
    auto address = asio::ip::make_address(url.host, ec);
    // A literal address needs no lookup and goes straight to the connect step.
    if (!ec) {
      std::vector<tcp::endpoint> endpoints{
          tcp::endpoint(address, static_cast<unsigned short>(std::stoi(url.port)))};
      return connect_to(endpoints);
    }
    lookup.start(url.host, false, [this](std::vector<asio::ip::address> addresses) {
      // The attempt may have been given up meanwhile, for example by the deadline in poll().
      if (state != WebSocketState::connecting) return;
      if (addresses.empty()) return fail(DisconnectReason::resolve_failed);
      auto port = static_cast<unsigned short>(std::stoi(url.port));
      std::vector<tcp::endpoint> endpoints;
      for (const auto& a : addresses) endpoints.emplace_back(a, port);
      connect_to(std::move(endpoints));
    });
  }

  void connect_to(std::vector<tcp::endpoint> endpoints) {
    asio::async_connect(socket(), endpoints, [this](error_code ec, const tcp::endpoint&) {
      if (state != WebSocketState::connecting) return;
      if (ec) return fail(connect_failure(ec));
      error_code ignored;
      // Small messages leave at once instead of waiting for earlier data to be acknowledged. A
      // failure here costs only latency, so it is ignored.
      socket().set_option(tcp::no_delay(true), ignored);
      if (!tls) return upgrade();
      // Server names go in SNI; addresses may not.
      error_code not_address;
      asio::ip::make_address(url.host, not_address);
      if (not_address &&
          !SSL_set_tlsext_host_name(tls->next_layer().native_handle(), url.host.c_str())) {
        return fail(DisconnectReason::network_error);
      }
      // The chain check set up in connect() does not look at the name; this callback also requires
      // the certificate to be issued for the host. It must be set before the handshake begins.
      tls->next_layer().set_verify_callback(ssl::host_name_verification(url.host));
      tls->next_layer().async_handshake(ssl::stream_base::client, [this](error_code ec) {
        if (state != WebSocketState::connecting) return;
        if (ec) return fail(DisconnectReason::network_error);
        upgrade();
      });
    });
  }

  void upgrade() {
    std::string protocol = options.subprotocol;
    // An IPv6 host needs its brackets in the Host header, or its last group could be read as a
    // port. The port is added only when it differs from the scheme's default: wss on 8443 gives
    // "host:8443", on 443 just "host".
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != (url.tls ? "443" : "80")) host += ":" + url.port;
    with_ws([&](auto& ws) {
      ws.set_option(websocket::stream_base::decorator([protocol](websocket::request_type& req) {
        req.set(http::field::sec_websocket_protocol, protocol);
      }));
      ws.async_handshake(response, host, url.target, [this](error_code ec) {
        if (state != WebSocketState::connecting) return;
        // A server that names no protocol yields an empty string here, which never matches because
        // connect() refuses an empty subprotocol.
        auto chosen = response[http::field::sec_websocket_protocol];
        // A declined upgrade, a close at once (a full server) or another protocol: refused.
        if (ec || std::string_view(chosen.data(), chosen.size()) != options.subprotocol)
          return fail(DisconnectReason::refused);
        state = WebSocketState::open;
        was_open = true;
        events.connected(SERVER_PEER_ID);
        read_next();
      });
    });
  }

  // Keeps one read going, each completion starting the next, until the inbound queue is full. The
  // limits are checked before a read, so one more message can go over: with a limit of 1000 bytes
  // and 999 queued, up to 1000 more may arrive.
  void read_next() {
    if (static_cast<int>(inbound.size()) >= options.max_queued_packets ||
        inbound_bytes >= options.inbound_buffer_bytes) {
      read_paused = true;
      return;
    }
    with_ws([&](auto& ws) {
      ws.async_read(buffer, [this](error_code ec, std::size_t) {
        // Closing the socket cancels a pending read, but its handler still runs later and must
        // then do nothing.
        if (state == WebSocketState::closed) return;
        if (ec) return finish(ended_by(ec));
        inbound.push_back(Packet{SERVER_PEER_ID, 0, beast::buffers_to_string(buffer.data())});
        inbound_bytes += inbound.back().data.size();
        // Beast appends to the buffer, so the next message would otherwise begin with this one.
        buffer.consume(buffer.size());
        read_next();
      });
    });
  }

  // Sends the front message and, from its handler, the next one, until the queue is empty. Must
  // not be called while a write is in progress: Beast allows one at a time.
  void write_next() {
    if (out.empty()) {
      if (close_wanted) start_close();
      return;
    }
    writing = true;
    with_ws([&](auto& ws) {
      ws.binary(!options.text_messages);
      ws.async_write(asio::buffer(out.front()), [this](error_code ec, std::size_t) {
        writing = false;
        // Has to come before out.front() is touched, since drop_socket() has emptied the queue by
        // then.
        if (state == WebSocketState::closed) return;
        if (ec) return finish(ended_by(ec));
        out_bytes -= out.front().size();
        out.pop_front();
        write_next();
      });
    });
  }

  void start_close() {
    close_wanted = false;
    with_ws([&](auto& ws) {
      ws.async_close(websocket::close_code::normal,
                     [this](error_code) { finish(DisconnectReason::closed_locally); });
    });
  }

  DisconnectReason ended_by(error_code ec) {
    // A peer that drops TCP without a TLS closing message counts as closed by the peer, as end of
    // file does on a plain socket; end_reason() would call it a network error.
    if (ec == ssl::error::stream_truncated) return DisconnectReason::closed_by_peer;
    DisconnectReason reason = DisconnectReason::network_error;
    with_ws([&](auto& ws) { reason = end_reason(ws, ec); });
    return reason;
  }

  // Ends an attempt that never opened; the owner hears failed, while finish() reports disconnected
  // for an open connection.
  void fail(DisconnectReason reason) {
    if (state != WebSocketState::connecting) return;
    drop_socket();
    events.failed(reason);
  }

  // The connection is over; tells the owner unless it asked for the end itself.
  void finish(DisconnectReason reason) {
    if (state == WebSocketState::closed) return;
    // Read before drop_socket() changes the state. In the closing state disconnect_peer() has
    // already told the owner.
    bool announce = state == WebSocketState::open;
    drop_socket();
    if (announce) events.disconnected(SERVER_PEER_ID, reason);
  }

  // Runs the handlers whose work is done: received messages, finished writes that start the
  // next ones. Only allocation can fail inside them; that ends the connection, not the process.
  void run_handlers() {
    // An io_context that ran out of work is stopped, and poll() would run nothing until it is
    // restarted.
    if (io.stopped()) io.restart();
    try {
      lookup.poll();
      io.poll();
    } catch (...) {
      if (state == WebSocketState::connecting) {
        fail(DisconnectReason::network_error);
      } else {
        finish(DisconnectReason::network_error);
      }
    }
  }

  // Ends the connection at once without an event; unsent messages are lost. The state is set
  // first, so handlers of the cancelled operations see closed and return.
  void drop_socket() {
    state = WebSocketState::closed;
    error_code ignored;
    lookup.cancel();
    if (plain || tls) socket().close(ignored);
    out.clear();
    out_bytes = 0;
  }
};

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) {}
WebSocketClient::~WebSocketClient() {
  _impl->drop_socket();
}

// Success means only that the attempt has begun; refusal, timeout or a failed lookup come later as
// events from poll(). Anything thrown during the setup becomes Error::failed.
Result<std::unique_ptr<WebSocketClient>> WebSocketClient::connect(
    const Clock& clock, const WebSocketClientOptions& options) try {
  auto url = parse_ws_url(options.url);
  if (!url || options.subprotocol.empty() || options.max_queued_packets < 1 ||
      options.inbound_buffer_bytes == 0 || options.outbound_buffer_bytes == 0) {
    return Error::invalid_parameter;
  }
  auto impl = std::make_shared<Impl>(clock, options);
  impl->url = *url;
  if (url->tls) {
    impl->tls_context.emplace(ssl::context::tls_client);
    error_code ec;
    impl->tls_context->set_default_verify_paths(ec);
    if (!options.extra_ca_file.empty()) {
      // Adds to the default certificate authorities rather than replacing them.
      impl->tls_context->load_verify_file(options.extra_ca_file, ec);
      if (ec) return Error::invalid_parameter;
    }
    // Makes a certificate that does not verify fail the handshake.
    impl->tls_context->set_verify_mode(ssl::verify_peer);
  }
  // One deadline covers lookup, connect, TLS and upgrade together: at tick 5000 with a timeout of
  // 3000 they all have to be done before 8000.
  impl->deadline_ms = clock.ticks_msec() + options.handshake_timeout_ms;
  impl->start();
  return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
} catch (...) {
  return Error::failed;
}

WebSocketState WebSocketClient::state() const {
  return _impl->state;
}

void WebSocketClient::poll() {
  Impl& d = *_impl;
  d.unflushed = false;
  // Handlers run before the deadline check, so a handshake whose completion is already waiting is
  // not counted as late.
  d.run_handlers();
  if ((d.state == WebSocketState::connecting || d.state == WebSocketState::closing) &&
      d.clock.ticks_msec() >= d.deadline_ms) {
    if (d.state == WebSocketState::connecting) {
      d.fail(DisconnectReason::timed_out);
    } else {
      // No event here: disconnect_peer() reported the end when closing began.
      d.drop_socket();
    }
  }
  d.events.deliver(*this);
}

// Moves queued writes along between polls. Deadlines and event delivery are left to poll().
void WebSocketClient::flush() {
  Impl& d = *_impl;
  if (!d.unflushed) return;
  d.unflushed = false;
  d.run_handlers();
}

// Closing already counts as disconnected, though queued messages may still be going out.
LinkStatus WebSocketClient::status() const {
  switch (_impl->state) {
    case WebSocketState::connecting:
      return LinkStatus::connecting;
    case WebSocketState::open:
      return LinkStatus::connected;
    default:
      return LinkStatus::disconnected;
  }
}

int WebSocketClient::available_packets() const {
  return static_cast<int>(_impl->inbound.size());
}

std::optional<Packet> WebSocketClient::take_packet() {
  Impl& d = *_impl;
  if (d.inbound.empty()) return std::nullopt;
  Packet packet = std::move(d.inbound.front());
  d.inbound.pop_front();
  // The min keeps the unsigned count from wrapping below zero.
  d.inbound_bytes -= std::min(d.inbound_bytes, packet.data.size());
  // Taking a packet may have made room. read_next() checks both limits again and pauses once more
  // if one is still reached.
  if (d.read_paused && d.state == WebSocketState::open) {
    d.read_paused = false;
    d.read_next();
  }
  return packet;
}

// Copies the message into the queue. Too large for the whole buffer is invalid_parameter, as
// waiting cannot help; no room right now is busy. With a 1000-byte buffer and 900 queued, 200 more
// bytes are busy, while 1100 are invalid at any time.
Error WebSocketClient::send(int peer_id, std::string_view data, int, Delivery) {
  Impl& d = *_impl;
  if (peer_id != SERVER_PEER_ID && peer_id != ALL_PEERS) return Error::unavailable;
  if (d.state != WebSocketState::open) return Error::unavailable;
  if (data.size() > d.options.outbound_buffer_bytes) return Error::invalid_parameter;
  if (static_cast<int>(d.out.size()) >= d.options.max_queued_packets ||
      d.out_bytes + data.size() > d.options.outbound_buffer_bytes) {
    return Error::busy;
  }
  d.out.emplace_back(data);
  d.out_bytes += data.size();
  // An idle connection writes at once; behind a write in progress the message waits for flush.
  if (d.writing) {
    d.unflushed = true;
  } else {
    d.write_next();
  }
  return Error::ok;
}

bool WebSocketClient::has_peer(int peer_id) const {
  return peer_id == SERVER_PEER_ID && _impl->state == WebSocketState::open;
}

std::vector<int> WebSocketClient::peer_ids() const {
  if (_impl->state == WebSocketState::open) return {SERVER_PEER_ID};
  return {};
}

void WebSocketClient::disconnect_peer(int peer_id, bool now) {
  Impl& d = *_impl;
  if (peer_id != SERVER_PEER_ID || d.state != WebSocketState::open) return;
  // Reported now rather than when the close completes; finish() announces only from the open
  // state, so the owner is not told twice.
  d.events.disconnected(SERVER_PEER_ID, DisconnectReason::closed_locally);
  if (now) return d.drop_socket();
  d.state = WebSocketState::closing;
  // The handshake timeout also limits how long the remaining writes and the close may take.
  d.deadline_ms = d.clock.ticks_msec() + d.options.handshake_timeout_ms;
  d.close_wanted = true;
  if (d.writing) {
    d.unflushed = true;
  } else {
    // With no write in progress the queue is empty, so this goes straight to the close frame.
    d.write_next();
  }
}

// Unlike the end of a connection, this also throws away undelivered events and packets not yet
// taken.
void WebSocketClient::close() {
  _impl->drop_socket();
  _impl->events.clear();
  _impl->inbound.clear();
  _impl->inbound_bytes = 0;
}
