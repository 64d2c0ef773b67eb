/*
 * Raises queued connection events as signals on the transport, from a batch that deliver() takes
 * out of the queue and that clear() can end midway by changing the shared generation count.
 */
#include "platform/net/transport_events.h"

std::string_view disconnect_reason_name(DisconnectReason reason) {
  switch (reason) {
    case DisconnectReason::timed_out:
      return "timed_out";
    case DisconnectReason::refused:
      return "refused";
    case DisconnectReason::closed_by_peer:
      return "closed_by_peer";
    case DisconnectReason::closed_locally:
      return "closed_locally";
    case DisconnectReason::over_limit:
      return "over_limit";
    case DisconnectReason::resolve_failed:
      return "resolve_failed";
    case DisconnectReason::network_error:
      return "network_error";
  }
  return "unknown";
}

void TransportEvents::clear() {
  _queue.clear();
  // An emptied queue does not reach a batch already taken; the changed count does.
  ++*_generation;
}

void TransportEvents::deliver(PacketTransport& transport) {
  if (_queue.empty()) return;
  std::vector<Event> batch;
  batch.swap(_queue);
  // A handler may destroy this object, so the loop below touches no member: a lock that fails, or
  // a count changed from 3 to 4, ends it before the next handler.
  std::weak_ptr<uint64_t> guard = _generation;
  const uint64_t generation = *_generation;
  for (const Event& event : batch) {
    // Checked before each handler; the lock is not held across it.
    if (auto live = guard.lock(); !live || *live != generation) return;
    switch (event.kind) {
      case Kind::connected:
        transport.peer_connected.emit(event.peer_id);
        break;
      case Kind::disconnected:
        transport.peer_disconnected.emit(event.peer_id, event.reason);
        break;
      case Kind::failed:
        transport.connection_failed.emit(event.reason);
        break;
    }
  }
}
