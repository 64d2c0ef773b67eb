#include "tools/soak/soak_hostile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <sstream>

#include "platform/core/json_full.h"

#include "sdk/quova_room_protocol.h"

namespace soak {

namespace rp = room_protocol;

bool HostileMix::parse(const std::string& text) {
  std::map<std::string, int*> fields = {{"flood", &flood},        {"garbage", &garbage},
                                        {"forged", &forged},      {"held_enet", &held_enet},
                                        {"held_ws", &held_ws},    {"half_open_ws", &half_open_ws},
                                        {"slowloris", &slowloris}};
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty() || item == "none") continue;
    auto eq = item.find('=');
    auto field = fields.find(item.substr(0, eq));
    if (eq == std::string::npos || field == fields.end()) return false;
    int n = std::atoi(item.c_str() + eq + 1);
    if (n < 0) return false;
    *field->second = n;
  }
  return true;
}

std::string HostileMix::describe() const {
  return "flood=" + std::to_string(flood) + " garbage=" + std::to_string(garbage) +
         " forged=" + std::to_string(forged) + " held_enet=" + std::to_string(held_enet) +
         " held_ws=" + std::to_string(held_ws) + " half_open_ws=" + std::to_string(half_open_ws) +
         " slowloris=" + std::to_string(slowloris);
}

namespace {

constexpr int64_t MS = 1'000'000;

// A stranger over a real client link: connects, does its thing while up, and connects again a
// while after the server closes it.
class LinkStranger : public Stranger {
 public:
  LinkStranger(Connector& connector, Endpoint to, std::map<std::string, int64_t>& refusals,
               int64_t& sent, int64_t reconnect_ns)
      : _connector(connector),
        _to(std::move(to)),
        _refusals(refusals),
        _sent(sent),
        _reconnect_ns(reconnect_ns) {}

  void step(int64_t now) override {
    if (!_link) {
      if (now < _next_connect) return;
      auto link = _connector.connect(_to);
      if (!link) {
        _next_connect = now + _reconnect_ns;
        return;
      }
      _link = std::move(link).value();
      _up_since = 0;
    }
    _link->poll();
    while (auto packet = _link->take_packet()) {
      auto parsed = rp::parse_packet(packet->data);
      if (parsed && rp::packet_type(*parsed) == "error") ++_refusals[rp::end_message(*parsed)];
    }
    if (_link->status() == LinkStatus::disconnected) {
      _link.reset();
      _next_connect = now + _reconnect_ns;
      return;
    }
    if (_link->status() != LinkStatus::connected) return;
    if (_up_since == 0) _up_since = now;
    act(*_link, now - _up_since, now);
    _link->flush();
  }

 protected:
  // Runs every step while the link is up; `up_ns` is how long it has been.
  virtual void act(PacketTransport& link, int64_t up_ns, int64_t now) = 0;
  void send(PacketTransport& link, const std::string& bytes) {
    if (link.send(SERVER_PEER_ID, bytes) == Error::ok) ++_sent;
  }
  void hang_up() {
    if (_link) _link->disconnect_peer(SERVER_PEER_ID, true);
  }

 private:
  Connector& _connector;
  Endpoint _to;
  std::map<std::string, int64_t>& _refusals;
  int64_t& _sent;
  int64_t _reconnect_ns;
  std::unique_ptr<PacketTransport> _link;
  int64_t _next_connect = 0;
  int64_t _up_since = 0;
};

// Sends pings and junk as fast as the link takes them; starts over every 5 s.
class Flooder final : public LinkStranger {
 public:
  using LinkStranger::LinkStranger;

 protected:
  void act(PacketTransport& link, int64_t up_ns, int64_t) override {
    if (up_ns > 5000 * MS) {
      hang_up();
      return;
    }
    for (int i = 0; i < 20; ++i) send(link, i % 2 ? rp::packet_text(rp::ping()) : _junk);
  }

 private:
  std::string _junk = R"({"type":"action","action":{"x":")" + std::string(900, 'f') + "\"}}";
};

class Garbage final : public LinkStranger {
 public:
  using LinkStranger::LinkStranger;

 protected:
  void act(PacketTransport& link, int64_t, int64_t now) override {
    if (now < _next) return;
    std::string bytes(64 + _random() % 512, '\0');
    for (char& c : bytes) c = static_cast<char>(_random() & 0xff);
    send(link, bytes);
    _next = now + 100 * MS;
  }

 private:
  std::mt19937 _random{7};
  int64_t _next = 0;
};

class Forger final : public LinkStranger {
 public:
  using LinkStranger::LinkStranger;

 protected:
  void act(PacketTransport& link, int64_t up_ns, int64_t) override {
    if (up_ns == 0) _said = false;
    if (_said) return;
    Json hello = rp::hello(PROTOCOL, "forged-ticket-" + std::to_string(++_n), "alloc_forged",
                           "token-forged");
    send(link, rp::packet_text(hello));
    _said = true;
  }

 private:
  bool _said = false;
  int _n = 0;
};

// Connected, silent; the server's hello window closes it and it comes straight back.
class Holder final : public LinkStranger {
 public:
  using LinkStranger::LinkStranger;

 protected:
  void act(PacketTransport&, int64_t, int64_t) override {}
};

// A raw TCP connection to the WebSocket port: silent, or a handshake a byte at a time.
class RawSocket final : public Stranger {
 public:
  RawSocket(int port, bool slowloris, int64_t& sent) : _port(port), _slow(slowloris), _sent(sent) {}
  ~RawSocket() override { drop(); }

  void step(int64_t now) override {
    if (_fd < 0) {
      if (now < _next_connect) return;
      open();
      _next_byte = now;
      if (_fd < 0) _next_connect = now + 1000 * MS;
      return;
    }
    char buffer[512];
    ssize_t got = recv(_fd, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      drop();
      _next_connect = now + 100 * MS;
      return;
    }
    if (_slow && now >= _next_byte && _at < _request.size()) {
      if (::send(_fd, _request.data() + _at, 1, MSG_NOSIGNAL) == 1) {
        ++_at;
        ++_sent;
      }
      _next_byte = now + 1000 * MS;
    }
  }

 private:
  void open() {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
      drop();
    }
    _at = 0;
  }
  void drop() {
    if (_fd >= 0) close(_fd);
    _fd = -1;
  }

  int _port;
  bool _slow;
  int64_t& _sent;
  int _fd = -1;
  int64_t _next_connect = 0;
  int64_t _next_byte = 0;
  std::size_t _at = 0;
  const std::string _request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: ravelmoor-rooms-v1\r\n\r\n";
};

}  // namespace

Strangers::Strangers(const HostileMix& mix, Connector& connector, const ServerAddress& server) {
  Endpoint enet = server.endpoint("enet");
  Endpoint ws = server.endpoint("websocket");
  auto add = [&](int count, auto make) {
    for (int i = 0; i < count; ++i) _all.push_back(make(i));
  };
  add(mix.flood, [&](int) {
    return std::make_unique<Flooder>(connector, enet, _refusals, _packets_sent, 100 * MS);
  });
  add(mix.garbage, [&](int i) {
    return std::make_unique<Garbage>(connector, i % 2 ? ws : enet, _refusals, _packets_sent,
                                     200 * MS);
  });
  add(mix.forged, [&](int i) {
    return std::make_unique<Forger>(connector, i % 2 ? ws : enet, _refusals, _packets_sent,
                                    200 * MS);
  });
  add(mix.held_enet,
      [&](int) { return std::make_unique<Holder>(connector, enet, _refusals, _packets_sent, 0); });
  add(mix.held_ws,
      [&](int) { return std::make_unique<Holder>(connector, ws, _refusals, _packets_sent, 0); });
  add(mix.half_open_ws,
      [&](int) { return std::make_unique<RawSocket>(server.ws_port, false, _packets_sent); });
  add(mix.slowloris,
      [&](int) { return std::make_unique<RawSocket>(server.ws_port, true, _packets_sent); });
}

Strangers::~Strangers() = default;

void Strangers::step(int64_t now) {
  for (auto& s : _all) s->step(now);
}

std::map<std::string, int64_t> Strangers::take_refusals() {
  std::map<std::string, int64_t> out;
  out.swap(_refusals);
  return out;
}

int64_t Strangers::take_packets_sent() {
  int64_t n = _packets_sent;
  _packets_sent = 0;
  return n;
}

}  // namespace soak
