/*
 * Accepts WebSocket connections on one TCP port and gives each an integer peer id. A new socket
 * first passes the connection share, then its HTTP request is read and checked for subprotocol and
 * client address, and only then upgraded and announced. Handlers run inside poll() and flush(), on
 * the caller's thread, so the connection map, counters and queues need no lock. Messages from all
 * peers go into one inbound queue, with limits counted per connection, while each peer has its own
 * outbound queue. Connections finish through one function that keeps map, counters and share in
 * step.
 */
#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "platform/core/clock.h"
#include "platform/native/websocket_beast_common.h"
#include "platform/net/connection_share.h"
#include "platform/net/transport_events.h"
#include "platform/net/websocket.h"

using namespace wsb;

namespace {

// Moves only forward. A handshaking connection is counted in pending, an open or closing one in
// open_count, a gone one in neither.
enum class Phase { handshaking, open, closing, gone };

// State of one connection. Handlers hold a shared pointer to it, so it outlives its removal from
// the map until the last of them has run or been discarded.
struct Conn {
  explicit Conn(tcp::socket socket) : ws(std::move(socket)) {}
  int id = 0;
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  // Kept here because the response must stay alive until its asynchronous write has finished.
  std::shared_ptr<http::response<http::string_body>> refusal;
  Phase phase = Phase::handshaking;
  int64_t deadline_ms = 0;
  std::string address;  // the TCP peer's
  // Shared with the other peers a packet went to.
  std::deque<std::shared_ptr<const std::string>> out;
  std::size_t out_bytes = 0;
  bool writing = false;
  bool close_wanted = false;
  bool released = false;  // the owner was told it is gone
  // This peer's share of the common inbound queue: raised when a message is read, lowered by
  // take_packet().
  int queued_in = 0;
  std::size_t queued_in_bytes = 0;
  bool read_paused = false;
};

// Negative settings become 0. The two limits passed on unchanged were already checked by listen()
// to be at least 1.
ConnectionShareLimits share_limits(const WebSocketServerOptions& o) {
  ConnectionShareLimits limits;
  limits.max_peers = o.max_peers;
  limits.max_unadmitted = std::max(0, o.max_unadmitted_peers);
  limits.max_unadmitted_per_address = std::max(0, o.max_unadmitted_per_address);
  limits.max_pending = o.max_pending_handshakes;
  limits.max_pending_per_address = std::max(0, o.max_pending_per_address);
  limits.grace_ms = o.unadmitted_grace_ms;
  return limits;
}

// The last address of an X-Forwarded-For list: the one the proxy itself appended.
std::string forwarded_address(std::string_view header) {
  // A single address without a comma is taken whole; from "a, b" only "b" is used.
  std::size_t comma = header.rfind(',');
  std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  error_code ec;
  auto address = asio::ip::make_address(std::string(last), ec);
  // Text that is no address gives an empty string, and the caller keeps the TCP address. Printing
  // the parsed form makes different spellings of one IPv6 address compare equal.
  return ec ? std::string() : address.to_string();
}

}  // namespace

struct WebSocketServer::Impl {
  // The share is built from the options member, since o has been moved from; options is declared
  // earlier and so is initialised first.
  Impl(const Clock& c, WebSocketServerOptions o)
      : clock(c), options(std::move(o)), share(share_limits(options)) {}

  asio::io_context io{1};
  const Clock& clock;
  WebSocketServerOptions options;
  tcp::acceptor acceptor{io};
  bool listening = false;
  // Ids count up and are not handed out again when a peer leaves, so a queued packet from a
  // departed peer is not charged to a newer one.
  int next_id = 2;
  int pending = 0;
  int open_count = 0;
  std::map<int, std::shared_ptr<Conn>> conns;
  std::deque<Packet> inbound;
  ConnectionShare share;  // by handshake and admission
  TransportEvents events;
  bool unflushed = false;  // queued behind a write in progress since the last run of the handlers

  void accept_next() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      // Ends the loop when the acceptor is closed; after another error the next accept is still
      // started.
      if (ec == asio::error::operation_aborted || !listening) return;
      if (!ec) on_accept(std::move(socket));
      accept_next();
    });
  }

  void on_accept(tcp::socket socket) {
    error_code ec;
    auto remote = socket.remote_endpoint(ec);
    // A peer that has already left has no readable address; such sockets are counted together
    // under "?".
    std::string address = ec ? std::string("?") : remote.address().to_string();
    int64_t now = clock.ticks_msec();
    // A handshake under way holds a place; a slow one gives it up to a newcomer in time.
    ConnectionShare::Verdict verdict = share.on_arrival(address, now);
    // Too early for an HTTP answer: the socket is simply closed, before an id is used.
    if (!verdict.accept) {
      socket.close(ec);
      return;
    }
    if (verdict.evict != 0) drop(verdict.evict, DisconnectReason::refused);
    // A relay's packets are small and must leave at once, not wait behind an unacknowledged one.
    socket.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Conn>(std::move(socket));
    conn->id = next_id++;
    conn->address = address;
    conn->deadline_ms = now + options.handshake_timeout_ms;
    // An upgrade request has no body and modest headers; a larger one fails the read, which ends
    // the connection.
    conn->parser.header_limit(8192);
    conn->parser.body_limit(0);
    // Map entry, share and pending count are set together, and end() undoes all three.
    conns[conn->id] = conn;
    share.add_pending(conn->id, address, now);
    ++pending;
    // Reads from the TCP socket beneath the WebSocket stream, so the request can be judged and
    // answered with plain HTTP before any upgrade.
    http::async_read(conn->ws.next_layer(), conn->buffer, conn->parser,
                     [this, conn](error_code ec, std::size_t) { on_request(conn, ec); });
  }

  void on_request(const std::shared_ptr<Conn>& conn, error_code ec) {
    if (conn->phase == Phase::gone) return;
    if (ec) return end(conn, DisconnectReason::network_error);
    const auto& req = conn->parser.get();
    bool offered = false;
    // Beast keeps fields of the same name next to each other, so the loop covers a protocol list
    // split over several header lines.
    for (auto it = req.find(http::field::sec_websocket_protocol);
         it != req.end() && it->name() == http::field::sec_websocket_protocol; ++it) {
      if (lists_protocol(std::string_view(it->value().data(), it->value().size()),
                         options.subprotocol)) {
        offered = true;
      }
    }
    if (!websocket::is_upgrade(req) || !offered) {
      return refuse(conn, req.version(), http::status::bad_request,
                    "A WebSocket upgrade with the expected subprotocol is required.\n");
    }
    // Behind the proxy, the player's own address is the one that counts.
    std::string address = conn->address;
    // The header counts only when the TCP peer is the configured proxy, because a direct client
    // could write any address into it.
    if (!options.trusted_proxy.empty() && address == options.trusted_proxy) {
      auto forwarded = req.find("X-Forwarded-For");
      if (forwarded != req.end()) {
        std::string from = forwarded_address(
            std::string_view(forwarded->value().data(), forwarded->value().size()));
        if (!from.empty()) address = from;
      }
    }
    int64_t now = clock.ticks_msec();
    // Asked a second time because the address may now be the forwarded one rather than the
    // proxy's.
    ConnectionShare::Verdict verdict = share.on_open(conn->id, address, now);
    if (!verdict.accept) {
      return refuse(conn, req.version(), http::status::service_unavailable,
                    "The game server is busy.\n");
    }
    if (verdict.evict != 0) drop(verdict.evict, DisconnectReason::closed_locally);
    share.open(conn->id, address, now);
    // The same buffer later collects messages, so bytes left from the request would end up in
    // front of the first one.
    conn->buffer.clear();
    std::string protocol = options.subprotocol;
    conn->ws.set_option(
        websocket::stream_base::decorator([protocol](websocket::response_type& res) {
          res.set(http::field::sec_websocket_protocol, protocol);
        }));
    // Beast's own timers and pings are off. check_deadlines() limits handshakes and closes, and an
    // idle open connection is not timed out here.
    conn->ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                        websocket::stream_base::none(), false});
    conn->ws.read_message_max(options.inbound_buffer_bytes);
    conn->ws.async_accept(req, [this, conn](error_code ec) { on_upgraded(conn, ec); });
  }

  // Answers with plain HTTP and closes once the write has ended, whether or not it worked. Until
  // then the connection still counts as pending and keeps its deadline, so a client that does not
  // read cannot hold it for long.
  void refuse(const std::shared_ptr<Conn>& conn, unsigned version, http::status status,
              const char* text) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::connection, "close");
    res->body() = text;
    res->prepare_payload();
    conn->refusal = res;
    http::async_write(conn->ws.next_layer(), *res, [this, conn](error_code, std::size_t) {
      end(conn, DisconnectReason::refused);
    });
  }

  void on_upgraded(const std::shared_ptr<Conn>& conn, error_code ec) {
    if (conn->phase == Phase::gone) return;
    // The phase is still handshaking, so end() lowers pending; the lines below must not have run
    // yet.
    if (ec) return end(conn, DisconnectReason::network_error);
    --pending;
    ++open_count;
    conn->phase = Phase::open;
    events.connected(conn->id);
    read_next(conn);
  }

  // Keeps one read going per connection. The limits count only this peer's queued packets, so a
  // busy peer pauses itself and not the others. They are checked before the read, so one last
  // message may go beyond the byte limit.
  void read_next(const std::shared_ptr<Conn>& conn) {
    if (conn->queued_in >= options.max_queued_packets ||
        conn->queued_in_bytes >= options.inbound_buffer_bytes) {
      conn->read_paused = true;
      return;
    }
    conn->ws.async_read(conn->buffer, [this, conn](error_code ec, std::size_t) {
      if (conn->phase == Phase::gone) return;
      if (ec) return end(conn, end_reason(conn->ws, ec));
      // After a disconnect the owner knows the peer as gone; its remaining messages are read and
      // dropped.
      if (!conn->released) {
        share.hear(conn->id);
        inbound.push_back(Packet{conn->id, 0, beast::buffers_to_string(conn->buffer.data())});
        ++conn->queued_in;
        conn->queued_in_bytes += inbound.back().data.size();
      }
      conn->buffer.consume(conn->buffer.size());
      read_next(conn);
    });
  }

  // Writes the queue front to back, one message at a time as Beast requires, and starts a wanted
  // close when it is empty. The queue's pointer keeps the shared text alive until its write is
  // done.
  void write_next(const std::shared_ptr<Conn>& conn) {
    if (conn->out.empty()) {
      if (conn->close_wanted) start_close(conn);
      return;
    }
    conn->writing = true;
    conn->ws.binary(!options.text_messages);
    conn->ws.async_write(asio::buffer(*conn->out.front()),
                         [this, conn](error_code ec, std::size_t) {
                           conn->writing = false;
                           if (conn->phase == Phase::gone) return;
                           if (ec) return end(conn, end_reason(conn->ws, ec));
                           conn->out_bytes -= conn->out.front()->size();
                           conn->out.pop_front();
                           write_next(conn);
                         });
  }

  void start_close(const std::shared_ptr<Conn>& conn) {
    conn->close_wanted = false;
    conn->ws.async_close(websocket::close_code::normal,
                         [this, conn](error_code) { end(conn, DisconnectReason::closed_locally); });
  }

  // The connection is over; tells the owner unless it was never visible or already released.
  void end(const std::shared_ptr<Conn>& conn, DisconnectReason reason) {
    if (conn->phase == Phase::gone) return;
    // A connection that never opened gives back its pending place and raises no event.
    if (conn->phase == Phase::handshaking) {
      --pending;
    } else {
      --open_count;
      if (!conn->released) events.disconnected(conn->id, reason);
    }
    // Set before the socket closes: the cancelled operations still call their handlers, which
    // return on seeing this phase.
    conn->phase = Phase::gone;
    conn->released = true;
    share.remove(conn->id);
    error_code ignored;
    beast::get_lowest_layer(conn->ws).close(ignored);
    conns.erase(conn->id);
  }

  // Makes room for a newcomer: a handshake is closed unseen, an open stranger is told gone.
  void drop(int id, DisconnectReason reason) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    // A copy of the pointer, because end() erases the map entry while still using the connection.
    auto conn = it->second;
    end(conn, reason);
  }

  // Queues one shared message for the peer; false when its queue has no room.
  Error enqueue(int peer_id, const std::shared_ptr<const std::string>& message) {
    Conn* conn = visible(peer_id);
    if (!conn) return Error::unavailable;
    if (message->size() > options.outbound_buffer_bytes) return Error::invalid_parameter;
    // Busy can pass once writes finish. With a limit of 1000 bytes and 900 queued, a message of
    // 200 is busy; one of 1001 was turned away above, as it could never fit.
    if (static_cast<int>(conn->out.size()) >= options.max_queued_packets ||
        conn->out_bytes + message->size() > options.outbound_buffer_bytes || conn->close_wanted) {
      return Error::busy;
    }
    conn->out.push_back(message);
    conn->out_bytes += message->size();
    // An idle connection writes at once; behind a write in progress the message waits for flush.
    if (conn->writing) {
      unflushed = true;
    } else {
      // visible() has just found this id, so the lookup does not insert an empty entry.
      write_next(conns[peer_id]);
    }
    return Error::ok;
  }

  void check_deadlines() {
    int64_t now = clock.ticks_msec();
    // Collected first, since end() erases from the map and would invalidate the loop over it.
    std::vector<std::shared_ptr<Conn>> late;
    for (auto& [id, conn] : conns) {
      if ((conn->phase == Phase::handshaking || conn->phase == Phase::closing) &&
          now >= conn->deadline_ms) {
        late.push_back(conn);
      }
    }
    for (auto& conn : late) end(conn, DisconnectReason::timed_out);
  }

  void shut() {
    // Cleared first so that an accept handler still to run does not start another accept.
    listening = false;
    error_code ignored;
    acceptor.close(ignored);
    // Works on a copy because end() erases from conns. Marking each connection released keeps
    // end() from raising events.
    auto all = conns;
    for (auto& [id, conn] : all) {
      conn->released = true;
      end(conn, DisconnectReason::closed_locally);
    }
    events.clear();
    inbound.clear();
  }

  // Finds a peer the owner may address: open and not yet released. Handshaking and closing
  // connections look the same as unknown ids.
  Conn* visible(int peer_id) const {
    auto it = conns.find(peer_id);
    if (it == conns.end() || it->second->phase != Phase::open || it->second->released)
      return nullptr;
    return it->second.get();
  }

  // Runs the handlers whose work is done. Only allocation can fail inside them; that gives up
  // the listener rather than the process.
  bool run_handlers() {
    // A context that ran out of work stays stopped, and poll() would then run nothing.
    if (io.stopped()) io.restart();
    try {
      io.poll();
      return true;
    } catch (...) {
      shut();
      return false;
    }
  }
};

WebSocketServer::WebSocketServer(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) {}
WebSocketServer::~WebSocketServer() {
  _impl->shut();
}

// Port 0 lets the system choose a free one, which port() then reports. Whatever throws during the
// setup is returned as Error::failed.
Result<std::unique_ptr<WebSocketServer>> WebSocketServer::listen(
    const Clock& clock, const WebSocketServerOptions& options) try {
  if (options.port < 0 || options.port > 65535 || options.subprotocol.empty() ||
      options.max_queued_packets < 1 || options.inbound_buffer_bytes == 0 ||
      options.outbound_buffer_bytes == 0 || options.max_peers < 1 ||
      options.max_pending_handshakes < 1) {
    return Error::invalid_parameter;
  }
  error_code ec;
  auto address = asio::ip::make_address(options.bind_address, ec);
  if (ec) return Error::invalid_parameter;
  auto impl = std::make_shared<Impl>(clock, options);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
  impl->acceptor.open(endpoint.protocol(), ec);
  // Must be set before bind. It lets a restarted server take its port again while old connections
  // linger in TIME_WAIT.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->acceptor.non_blocking(true, ec);
  // Each step above runs only if the ones before it succeeded; a failure in any of them is
  // reported with this one code.
  if (ec) return Error::already_in_use;
  impl->listening = true;
  impl->accept_next();
  return std::unique_ptr<WebSocketServer>(new WebSocketServer(std::move(impl)));
} catch (...) {
  return Error::failed;
}

int WebSocketServer::port() const {
  error_code ec;
  auto endpoint = _impl->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

int WebSocketServer::pending_handshakes() const {
  return _impl->pending;
}

void WebSocketServer::poll() {
  Impl& d = *_impl;
  d.unflushed = false;
  // On failure shut() has closed the listener and cleared the events, so nothing is left to
  // deliver.
  if (!d.run_handlers()) return;
  // Checked after the handlers, so a handshake that has just completed is not ended as late.
  d.check_deadlines();
  d.events.deliver(*this);
}

// Moves queued writes along between polls, without checking deadlines or delivering events.
void WebSocketServer::flush() {
  Impl& d = *_impl;
  if (!d.unflushed) return;
  d.unflushed = false;
  d.run_handlers();
}

// Connected means listening, even with no peer present.
LinkStatus WebSocketServer::status() const {
  return _impl->listening ? LinkStatus::connected : LinkStatus::disconnected;
}

int WebSocketServer::available_packets() const {
  return static_cast<int>(_impl->inbound.size());
}

std::optional<Packet> WebSocketServer::take_packet() {
  Impl& d = *_impl;
  if (d.inbound.empty()) return std::nullopt;
  Packet packet = std::move(d.inbound.front());
  d.inbound.pop_front();
  auto it = d.conns.find(packet.peer_id);
  // The sender may have left since; its packet is still handed out, but there is no count left to
  // lower.
  if (it != d.conns.end()) {
    auto conn = it->second;
    if (conn->queued_in > 0) --conn->queued_in;
    conn->queued_in_bytes -= std::min(conn->queued_in_bytes, packet.data.size());
    // Room may have appeared, so reading resumes; read_next() pauses again if a limit is still
    // reached.
    if (conn->read_paused && conn->phase == Phase::open) {
      conn->read_paused = false;
      d.read_next(conn);
    }
  }
  return packet;
}

Error WebSocketServer::send(int peer_id, std::string_view data, int channel, Delivery delivery) {
  // Expands to the peers open at this moment; those still in their handshake get nothing.
  if (peer_id == ALL_PEERS) return send_many(peer_ids(), data, channel, delivery);
  return send_many(std::vector<int>{peer_id}, data, channel, delivery);
}

Error WebSocketServer::send_many(const std::vector<int>& ids, std::string_view data, int, Delivery,
                                 std::vector<int>* failed) {
  Impl& d = *_impl;
  if (!d.listening) return Error::unavailable;
  if (data.size() > d.options.outbound_buffer_bytes) {
    if (failed) failed->insert(failed->end(), ids.begin(), ids.end());
    return Error::invalid_parameter;
  }
  // Copied once and shared by every recipient's queue.
  auto message = std::make_shared<const std::string>(data);
  Error result = Error::ok;
  for (int id : ids) {
    Error e = d.enqueue(id, message);
    if (e == Error::ok) continue;
    // One failure does not stop the rest, and the last error is returned. For peers 2, 3 and 4
    // with 3 full, 2 and 4 are served, failed gains 3 and the result is busy.
    result = e;
    if (failed) failed->push_back(id);
  }
  return result;
}

// A connection whose reading is paused is left out: its unread bytes would wake the wait at once.
void WebSocketServer::wait_handles(std::vector<int>& handles) const {
  const Impl& d = *_impl;
  if (!d.listening) return;
  // Asio's native_handle() is not const, hence the cast; the acceptor is not changed. The handles
  // still belong to the server and must not be closed by the caller.
  handles.push_back(static_cast<int>(const_cast<tcp::acceptor&>(d.acceptor).native_handle()));
  for (const auto& [id, conn] : d.conns) {
    if (conn->phase == Phase::gone || conn->read_paused) continue;
    handles.push_back(static_cast<int>(beast::get_lowest_layer(conn->ws).native_handle()));
  }
}

// An id that has left in the meantime is ignored.
void WebSocketServer::mark_admitted(int peer_id) {
  if (_impl->visible(peer_id)) _impl->share.admit(peer_id);
}

bool WebSocketServer::has_peer(int peer_id) const {
  return _impl->visible(peer_id) != nullptr;
}

// Ids come in ascending order, because the map is sorted by them.
std::vector<int> WebSocketServer::peer_ids() const {
  std::vector<int> ids;
  for (const auto& [id, conn] : _impl->conns) {
    if (_impl->visible(id)) ids.push_back(id);
  }
  return ids;
}

void WebSocketServer::disconnect_peer(int peer_id, bool now) {
  Impl& d = *_impl;
  if (!d.visible(peer_id)) return;
  auto conn = d.conns[peer_id];
  // Set before end() can run, so the event raised here is the only one for this peer.
  conn->released = true;
  d.events.disconnected(peer_id, DisconnectReason::closed_locally);
  if (now) return d.end(conn, DisconnectReason::closed_locally);
  conn->phase = Phase::closing;
  // A peer that does not answer the close is dropped by check_deadlines() after this time.
  conn->deadline_ms = d.clock.ticks_msec() + d.options.handshake_timeout_ms;
  conn->close_wanted = true;
  if (conn->writing) {
    d.unflushed = true;
  } else {
    // With no write in progress the queue is empty, so the close frame goes out directly.
    // Otherwise the write handler gets there after the queued messages.
    d.write_next(conn);
  }
}

// Ends every connection at once without a close frame, and discards events and packets not yet
// taken.
void WebSocketServer::close() {
  _impl->shut();
}
