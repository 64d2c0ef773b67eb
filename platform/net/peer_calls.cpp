/*
 * Sends a declared name and a record as one packet, and turns received packets back into handler
 * calls. Both directions use one table: sending takes the channel and delivery from it, receiving
 * checks a packet against it. A name must be declared before it can get a handler or be called.
 */
#include "platform/net/peer_calls.h"

#include "platform/core/json_full.h"

#include "platform/net/plain_codec.h"

Error PeerCalls::declare(std::string name, int channel, Delivery delivery) {
  if (name.empty() || channel < 0 || _calls.count(name)) return Error::invalid_parameter;
  _calls.emplace(std::move(name), Entry{channel, delivery, {}});
  return Error::ok;
}

Error PeerCalls::on(std::string_view name, Handler handler) {
  auto it = _calls.find(name);
  if (it == _calls.end()) return Error::invalid_parameter;
  it->second.handler = std::move(handler);
  return Error::ok;
}

bool PeerCalls::is_declared(std::string_view name) const {
  return _calls.find(name) != _calls.end();
}

Error PeerCalls::call(int peer_id, std::string_view name, const Json& record) {
  auto it = _calls.find(name);
  if (it == _calls.end()) return Error::invalid_parameter;
  if (!_transport) return Error::unconfigured;
  std::string bytes = encode_plain(Json::array({std::string(name), record}));
  // Encoding reports failure as an empty string, so that is caught here along with oversized
  // packets.
  if (bytes.empty() || bytes.size() > _max_packet_bytes) return Error::invalid_data;
  return _transport->send(peer_id, bytes, it->second.channel, it->second.delivery);
}

void PeerCalls::poll(int max_packets) {
  PacketTransport* transport = _transport;
  if (!transport) return;
  transport->poll();
  // A handler may swap or detach the transport, so the pointer is compared again before each take.
  // With max_packets 2 and five packets waiting, three stay in the transport.
  for (int i = 0; i < max_packets && _transport == transport; ++i) {
    auto packet = transport->take_packet();
    if (!packet) break;
    _dispatch(*packet);
  }
}

void PeerCalls::_dispatch(const Packet& packet) {
  auto refuse = [&] { refused_packet.emit(packet.peer_id); };
  if (packet.data.size() > _max_packet_bytes) return refuse();
  auto decoded = decode_plain(packet.data);
  if (!decoded || !decoded->is_array() || decoded->size() != 2 || !(*decoded)[0].is_string()) {
    return refuse();
  }
  auto it = _calls.find((*decoded)[0].get_ref<const std::string&>());
  if (it == _calls.end()) return refuse();
  // A transport with a single channel ignores the channel of a send, so the check would refuse
  // valid calls there.
  if (_transport && _transport->channel_count() > 1 && it->second.channel != packet.channel) {
    return refuse();
  }
  // A copy: the handler may redeclare or replace itself.
  Handler handler = it->second.handler;
  if (handler) handler(packet.peer_id, (*decoded)[1]);
}
