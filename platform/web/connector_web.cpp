// Packet transports in a browser page: WebSocket clients through the browser's own. A page can
// neither listen nor speak ENet, so those endpoints are unavailable.
#include <deque>

#include "platform/core/clock.h"
#include "platform/net/connector.h"
#include "platform/net/transport_events.h"
#include "platform/web/page_calls.h"

namespace {

// The page's queue of received messages per socket, in multiples of the endpoint's bytes.
constexpr double PAGE_QUEUE_FACTOR = 4.0;

// One client socket that goes from connecting to connected to disconnected and never back. Changes
// of state are gathered in _events and handed out at the end of poll(), once the loop has finished
// changing the queues and the status.
class BrowserWebSocket final : public PacketTransport {
 public:
  BrowserWebSocket(const Clock& clock, int socket, const Endpoint& endpoint)
      : _clock(clock),
        _socket(socket),
        _limits(endpoint.limits),
        _deadline(clock.ticks_msec() + endpoint.limits.handshake_timeout_ms) {}
  ~BrowserWebSocket() override { rm_ws_close(_socket, 1); }

  // A disconnected link still delivers its events here, because disconnect_peer() and _end() only
  // record them. Otherwise flush() runs first, so packets queued while connecting wait for a flush
  // after the one that precedes the connected event.
  void poll() override {
    if (_status == LinkStatus::disconnected) {
      _events.deliver(*this);
      return;
    }
    flush();
    // What does not fit waits in the page's own queue, in order, until packets are taken.
    uint32_t out[2] = {0, 0};
    // A full _received stops the reading altogether, so a close that the page reports behind
    // waiting messages is also seen only after packets are taken.
    while (static_cast<int>(_received.size()) < _limits.max_queued_packets) {
      int kind = rm_ws_next(_socket, out);
      if (kind == 0) break;
      if (kind == 1) {
        _status = LinkStatus::connected;
        _events.connected(SERVER_PEER_ID);
      } else if (kind == 2) {
        // The bytes are copied and freed before the size check, so an oversized message leaks
        // nothing even though it ends the link.
        std::string data(take_bytes(out[0], out[1]));
        if (data.size() > _limits.max_packet_bytes) {
          _end(DisconnectReason::over_limit);
          break;
        }
        _received.push_back({SERVER_PEER_ID, 0, std::move(data)});
      } else {
        // The same close means different things by state: once connected the peer closed it, while
        // before that the connection was refused.
        _end(kind == 5                          ? DisconnectReason::over_limit
             : _status == LinkStatus::connected ? DisconnectReason::closed_by_peer
                                                : DisconnectReason::refused);
        break;
      }
    }
    // Checked after the loop, so a connection that the page reports in the very poll where the
    // deadline passes still counts as connected.
    if (_status == LinkStatus::connecting && _clock.ticks_msec() >= _deadline) {
      _end(DisconnectReason::timed_out);
    }
    _events.deliver(*this);
  }

  void flush() override {
    while (!_outgoing.empty() && _status == LinkStatus::connected) {
      // A packet leaves the queue only after the page accepts it. On a refusal it stays in front
      // and the next flush tries it again, which keeps the order.
      if (!rm_ws_send(_socket, _outgoing.front().data(), _outgoing.front().size(), 0)) break;
      _outgoing.pop_front();
    }
  }

  bool is_server() const override { return false; }
  LinkStatus status() const override { return _status; }
  int channel_count() const override { return 1; }
  int available_packets() const override { return static_cast<int>(_received.size()); }

  std::optional<Packet> take_packet() override {
    if (_received.empty()) return std::nullopt;
    Packet p = std::move(_received.front());
    _received.pop_front();
    return p;
  }

  // Success means queued, not sent: the packet waits for flush(), and may be queued while still
  // connecting. The channel and delivery arguments are ignored, since there is one channel.
  Error send(int peer_id, std::string_view data, int, Delivery) override {
    if (peer_id != SERVER_PEER_ID && peer_id != ALL_PEERS) return Error::invalid_parameter;
    if (_status == LinkStatus::disconnected) return Error::unavailable;
    if (data.size() > _limits.max_packet_bytes) return Error::invalid_parameter;
    // With max_queued_packets at 64, the 65th waiting packet gets busy. The page's own unsent
    // bytes count separately, and exactly max_queued_bytes is still allowed.
    if (static_cast<int>(_outgoing.size()) >= _limits.max_queued_packets ||
        rm_ws_buffered(_socket) > static_cast<double>(_limits.max_queued_bytes)) {
      return Error::busy;
    }
    _outgoing.emplace_back(data);
    return Error::ok;
  }

  bool has_peer(int peer_id) const override {
    return peer_id == SERVER_PEER_ID && _status == LinkStatus::connected;
  }
  std::vector<int> peer_ids() const override {
    if (_status == LinkStatus::connected) return {SERVER_PEER_ID};
    return {};
  }

  void disconnect_peer(int peer_id, bool now) override {
    if (peer_id != SERVER_PEER_ID || _status != LinkStatus::connected) return;
    // Must come before _end(), which clears _outgoing; whatever the page does not accept here is
    // dropped.
    if (!now) flush();
    _end(DisconnectReason::closed_locally);
  }

  // Unlike _end(), this reports no event and discards those not yet delivered. Packets already
  // received can still be taken.
  void close() override {
    _events.clear();
    _status = LinkStatus::disconnected;
    _outgoing.clear();
    rm_ws_close(_socket, 0);
  }

 private:
  static std::string take_bytes(uint32_t ptr, uint32_t length) {
    auto* bytes = reinterpret_cast<char*>(static_cast<uintptr_t>(ptr));
    std::string data(bytes, length);
    std::free(bytes);
    return data;
  }

  // The old status picks the event, lost or never established, so it has to be read before it is
  // overwritten. A link already disconnected records nothing more.
  void _end(DisconnectReason reason) {
    if (_status == LinkStatus::connected) {
      _events.disconnected(SERVER_PEER_ID, reason);
    } else if (_status == LinkStatus::connecting) {
      _events.failed(reason);
    }
    _status = LinkStatus::disconnected;
    _outgoing.clear();
    rm_ws_close(_socket, 0);
  }

  const Clock& _clock;
  int _socket;
  TransportLimits _limits;
  int64_t _deadline;
  LinkStatus _status = LinkStatus::connecting;
  std::deque<std::string> _outgoing;
  std::deque<Packet> _received;
  TransportEvents _events;
};

class BrowserConnector final : public Connector {
 public:
  explicit BrowserConnector(const Clock& clock) : _clock(clock) {}

  Result<std::unique_ptr<PacketTransport>> connect(const Endpoint& endpoint) override {
    if (endpoint.kind != TransportKind::websocket) return Error::unavailable;
    std::string url = endpoint.url;
    if (!url.starts_with("ws://") && !url.starts_with("wss://")) return Error::invalid_parameter;
    // The page holds what the game has not taken yet: a burst while the game steps slowly (a
    // hidden page) must fit, a flood must not.
    double page_bytes = static_cast<double>(endpoint.limits.max_queued_bytes) * PAGE_QUEUE_FACTOR;
    // With max_queued_bytes at 1000, the page may hold 4000 bytes for this socket.
    int socket = rm_ws_open(url.c_str(), endpoint.subprotocol.c_str(), page_bytes);
    if (socket == 0) return Error::invalid_parameter;
    return std::unique_ptr<PacketTransport>(new BrowserWebSocket(_clock, socket, endpoint));
  }

  Result<std::unique_ptr<PacketTransport>> listen(const Endpoint&) override {
    return Error::unavailable;
  }

 private:
  const Clock& _clock;
};

}  // namespace

std::unique_ptr<Connector> make_platform_connector(const Clock& clock) {
  return std::make_unique<BrowserConnector>(clock);
}
