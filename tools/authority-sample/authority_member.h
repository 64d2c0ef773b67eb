#pragma once

// A member of the host-authority sample's lobby: signs in through devsite's approval shortcut,
// opens or joins a website lobby for the sample's protocol, takes an allocation (which names the
// host), connects and says hello with the ticket. Once welcomed it plays a short script that
// shows the lobby action guard at work: three quick clicks on "ready", a late copy of the first
// click, and a name change. The guard keeps the ready button where the player left it until the
// host's record echoes the newest click, and the host refuses the late copy.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "sdk/quova_lobby_action_guard.h"

class HttpRequest;
class PacketTransport;

class AuthorityMember : public Node {
 public:
  static constexpr int FAILED_EXIT_CODE = 1;
  static constexpr int USAGE_EXIT_CODE = 2;
  static constexpr double GIVE_UP_SECONDS = 30.0;

  struct Options {
    std::string site = "http://127.0.0.1:8787";
    std::string dev_account;
    std::string join_code;  // empty: create the lobby
    std::string game_key = "ravelmoor";
    std::string protocol = "ravelmoor-authority-sample-1";
    std::string new_name;       // the name change's name; "" keeps the account's with a title
    double stay_seconds = 2.0;  // in the lobby after the script, to see others come and go
  };
  enum class Step {
    signing_in,
    allocating,
    connecting,
    clicking,
    retrying,
    renaming,
    staying,
    done
  };

  explicit AuthorityMember(Options options);
  ~AuthorityMember() override;

  const QuovaLobbyActionGuard& guard() const { return _guard; }
  Step step() const { return _step; }
  const std::vector<std::string>& lines() const { return _lines; }

  void ready() override;
  void process(double delta) override;
  void exit_tree() override;

 private:
  using Then = std::function<void(bool ok, const Json& body)>;
  void _post(const std::string& path, const Json& body, Then then);
  void _pair();
  void _open_lobby();
  void _allocate();
  void _connect(const Json& allocation);
  void _read_packets();
  void _on_packet(const Json& packet);
  void _on_member(const Json& packet);
  void _click_ready_three_times();
  void _send_action(const Json& action);
  void _finish(int code, const std::string& why);
  void _say(const std::string& line, bool error = false);

  Options _options;
  Step _step = Step::signing_in;
  HttpRequest* _http = nullptr;
  Then _then;
  std::string _token;
  std::string _lobby_id;
  std::string _hello;  // the packet text
  std::unique_ptr<PacketTransport> _link;
  uint64_t _flush_id = 0;
  int64_t _peer = 0;
  QuovaLobbyActionGuard _guard;
  // The first click's packet text and id, sent again later as a late retry would arrive.
  std::string _first_click;
  std::string _first_click_id;
  double _elapsed = 0.0;
  double _stayed = 0.0;
  bool _finished = false;
  std::vector<std::string> _lines;
};

// The program's --member mode; the arguments after --member. Returns the exit status.
int run_authority_member(const std::vector<std::string>& args);
