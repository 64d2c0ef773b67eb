#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/core/contain.h"
#include "platform/core/object.h"

using ConnectionId = uint64_t;

// Synchronous event with handlers run in connection order. A connection made with a receiver is
// skipped and dropped once that receiver is destroyed, so no handler runs on a dead object.
// Handlers may connect or disconnect (themselves or others) while the signal is being emitted.
// A handler that throws is logged and does not stop the others. A handler may destroy the signal
// (or its owner): the round then ends without touching the freed signal or the later handlers.
template <class... Args>
class Signal {
 public:
  using Handler = std::function<void(const Args&...)>;

  ConnectionId connect(Handler handler) { return _add(0, std::move(handler)); }
  ConnectionId connect(const Object* receiver, Handler handler) {
    return _add(receiver ? receiver->object_id() : 0, std::move(handler));
  }
  // A member function of the receiver, taking the arguments by value or by const reference.
  template <class T, class Method>
  requires std::is_member_function_pointer_v<Method> ConnectionId connect(T* receiver,
                                                                          Method method) {
    return connect(receiver,
                   [receiver, method](const Args&... args) { (receiver->*method)(args...); });
  }

  bool disconnect(ConnectionId id) {
    for (auto& slot : _slots) {
      if (slot->id == id && slot->connected) {
        slot->connected = false;
        return true;
      }
    }
    return false;
  }
  void disconnect_all() {
    for (auto& slot : _slots) slot->connected = false;
    _slots.clear();
  }
  void disconnect_receiver(const Object* receiver) {
    for (auto& slot : _slots) {
      if (receiver && slot->receiver == receiver->object_id()) slot->connected = false;
    }
  }

  std::size_t connection_count() const {
    std::size_t n = 0;
    for (const auto& slot : _slots) n += _live(*slot) ? 1 : 0;
    return n;
  }

  void emit(const Args&... args) {
    // A copy, so handlers that connect or disconnect do not disturb this round.
    auto round = _slots;
    const std::shared_ptr<const bool> alive = _alive.flag;
    for (const auto& slot : round) {
      // A handler that throws is logged and the others still run.
      if (_live(*slot)) run_contained("signal handler", "", [&] { slot->handler(args...); });
      // The arguments may live in the destroyed owner, so no later handler may see them.
      if (!*alive) return;
    }
    _prune();
  }

 private:
  struct Slot {
    ConnectionId id;
    uint64_t receiver;
    Handler handler;
    bool connected = true;
  };

  ConnectionId _add(uint64_t receiver, Handler handler) {
    static ConnectionId next = 1;
    _slots.push_back(std::make_shared<Slot>(Slot{next, receiver, std::move(handler)}));
    return next++;
  }
  static bool _live(const Slot& slot) {
    return slot.connected && (slot.receiver == 0 || Object::alive(slot.receiver));
  }
  void _prune() {
    std::erase_if(_slots, [](const std::shared_ptr<Slot>& s) { return !_live(*s); });
  }

  // Cleared when this signal is destroyed; an emit in progress holds a copy. A copied or moved
  // signal gets its own flag, so the copy's end does not end the original's rounds.
  struct Liveness {
    std::shared_ptr<bool> flag = std::make_shared<bool>(true);
    Liveness() = default;
    Liveness(const Liveness&) {}
    Liveness& operator=(const Liveness&) { return *this; }
    ~Liveness() { *flag = false; }
  };

  std::vector<std::shared_ptr<Slot>> _slots;
  Liveness _alive;
};
