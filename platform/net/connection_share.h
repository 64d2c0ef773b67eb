#pragma once

#include <cstdint>
#include <map>
#include <string>

// The places a server gives to connections by how far they have come: handshakes under way,
// connections open but not admitted yet (no valid hello so far), and admitted players. Strangers
// get a small share that cannot take the players' places, with a cap per address. A silent
// newcomer takes no place in it until its grace is over (it may be a player about to say its
// hello), so strangers that reconnect the moment they are closed cannot keep every place too
// young to give way; past the share, a newcomer takes the place of the oldest silent stranger
// that has had its time, else of the oldest one that spoke and has had its time. The transport
// keeps room in its slots for the silent newcomers. Plain bookkeeping without sockets.
struct ConnectionShareLimits {
  // Open connections, admitted or not.
  int max_peers = 32;
  // Open connections not admitted yet; 0: a connection counts as admitted once it is open.
  int max_unadmitted = 0;
  // Of those, from one address; 0: no cap.
  int max_unadmitted_per_address = 0;
  // Handshakes under way, and of those from one address; 0: no cap.
  int max_pending = 0;
  int max_pending_per_address = 0;
  // A stranger younger than this is never pushed out: a client that said its hello at once is
  // still being checked. A silent one takes no place in the share until then.
  int64_t grace_ms = 2000;
};

class ConnectionShare {
 public:
  // Silent newcomers within their grace that may be open beside the share, per place in it.
  static constexpr int SILENT_ROOM_PER_PLACE = 8;
  enum class Stage { pending, unadmitted, admitted };
  // Whether a newcomer may come in, and whom to drop first to make room for it (0: nobody).
  struct Verdict {
    bool accept = false;
    int evict = 0;
  };

  explicit ConnectionShare(ConnectionShareLimits limits) : _limits(limits) {}

  // A new handshake from the address.
  Verdict on_arrival(const std::string& address, int64_t now_ms) const;
  // A connection (pending under id, or new) about to open, from the address it is known by now.
  Verdict on_open(int id, const std::string& address, int64_t now_ms) const;

  void add_pending(int id, const std::string& address, int64_t now_ms);
  // Open: admitted at once when there is no separate share for strangers.
  void open(int id, const std::string& address, int64_t now_ms);
  // The open stranger sent its first packet.
  void hear(int id);
  void admit(int id);
  void remove(int id);
  void clear() { _entries.clear(); }

  bool has(int id) const { return _entries.count(id) > 0; }
  Stage stage(int id) const;
  int count(Stage stage) const;
  int count(Stage stage, const std::string& address) const;
  int open_count() const { return count(Stage::unadmitted) + count(Stage::admitted); }
  const ConnectionShareLimits& limits() const { return _limits; }

 private:
  struct Entry {
    std::string address;
    int64_t since_ms = 0;
    Stage stage = Stage::pending;
    bool heard = false;
  };
  // The oldest connection at the stage that has had its time, silent ones first; from one
  // address unless null.
  int oldest(Stage stage, const std::string* address, int except, int64_t now_ms) const;
  int counted(const std::string* address, int64_t now_ms) const;
  int oldest_of(Stage stage, const std::string* address, int except, bool heard, int64_t min_age_ms,
                int64_t now_ms) const;
  Verdict make_room(Stage stage, const std::string* address, int except, int64_t now_ms) const;

  ConnectionShareLimits _limits;
  std::map<int, Entry> _entries;
};
