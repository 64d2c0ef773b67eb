#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/node.h"
#include "platform/core/tree_services.h"

class Clock;
class Connector;
class CredentialStore;
class ProjectSettings;
class UserFiles;

// What kind of run this is. browser_page is set by the browser build only; natively it is false.
struct Features {
  bool dedicated_server = false;
  bool headless = false;
  bool browser_page = false;
};

// The tree of nodes and the frame loop. One frame is: input, service completions, process (tree
// order), deferred calls, frame flushes, frees, scene change. A hook, handler or deferred call
// that throws is logged and the frame goes on.
class SceneTree {
 public:
  using SceneFactory = std::function<std::unique_ptr<Node>()>;
  using InputPump = std::function<void(SceneTree&)>;

  explicit SceneTree(Clock& clock, Features features = {}, TreeServices services = {});
  ~SceneTree();
  SceneTree(const SceneTree&) = delete;
  SceneTree& operator=(const SceneTree&) = delete;

  Node* root() const { return _root.get(); }
  Clock& clock() const { return _clock; }
  const Features& features() const { return _features; }

  // This tree's services (see TreeServices); every one but http is always there.
  const TreeServices& services() const { return _services; }
  UserFiles& user_files() const { return *_services.user_files; }
  CredentialStore& credentials() const { return *_services.credentials; }
  const ProjectSettings& settings() const { return *_services.settings; }
  HttpTransport* http_transport() const { return _services.http.get(); }
  Connector* connector() const { return _services.connector.get(); }
  Audio& audio() const { return *_services.audio; }

  // Global nodes live under the root for the whole run, ahead of the main scene.
  Node* add_global(std::unique_ptr<Node> node);

  // Scenes are made by factories registered under a scene name, so the main scene can be made
  // again by its name.
  void register_scene(std::string name, SceneFactory factory);
  bool has_scene(std::string_view name) const;
  // Makes the named scene the main scene now (start-up, before the first frame).
  Error start_main_scene(std::string_view name);
  // Replaces the main scene at the end of the current frame.
  Error change_scene(std::string_view name);
  Error reload_current_scene();
  Node* current_scene() const { return _current_scene; }
  const std::string& current_scene_name() const { return _current_scene_name; }

  // Runs at the end of the frame. A call bound to a target is skipped if the target is gone by
  // then. A deferred call may defer another; it runs in the same frame.
  void call_deferred(std::function<void()> call);
  void call_deferred(const Object* target, std::function<void()> call);

  // Runs every frame after the deferred calls and before the frees, for as long as the owner
  // lives. Transports are flushed here, so what a node sends during a frame leaves in that frame.
  uint64_t add_frame_flush(const Object* owner, std::function<void()> flush);
  void remove_frame_flush(uint64_t id);

  // While the frame cap sleeps, run() waits on the descriptors handles() gives instead, and when
  // one turns readable runs pump() at once, then sleeps on to the frame's end: a server relays a
  // packet as it arrives while its timers and sweeps still run once a frame. A pump lives as
  // long as its owner. A tree on a ManualClock never waits.
  uint64_t add_traffic_pump(const Object* owner, std::function<void(std::vector<int>&)> handles,
                            std::function<void()> pump);
  void remove_traffic_pump(uint64_t id);
  // Waits up to usec for traffic on the pumps' descriptors, running the pumps each time some
  // arrives; false when there was nothing to wait on.
  bool wait_for_traffic(int64_t usec);
  // After a pump has run, the frame cap's sleep gathers traffic this long before it pumps again,
  // so one wake-up relays all that arrived meanwhile: what waits is held at most this long, and
  // wake-ups stay under one per gap however fast packets come. 0 pumps each arrival at once.
  void set_traffic_gather_usec(int64_t usec);
  int64_t traffic_gather_usec() const { return _traffic_gather_usec; }

  void set_paused(bool paused) { _paused = paused; }
  bool is_paused() const { return _paused; }

  void quit(int exit_code = 0);
  bool quit_requested() const { return _quit; }
  int exit_code() const { return _exit_code; }

  void set_input_pump(InputPump pump) { _input_pump = std::move(pump); }
  // Offers an event to the nodes that can process, last in tree order first, until one takes it.
  bool dispatch_unhandled_input(const InputEvent& event);

  // Frame cap for run(); 0 means uncapped.
  void set_max_fps(int fps) { _max_fps = fps; }
  int max_fps() const { return _max_fps; }

  // One frame with the given elapsed seconds.
  void step(double delta);
  uint64_t frame_count() const { return _frames; }

  // Runs frames until quit(), timing them with the tree's clock and sleeping to the frame cap.
  // begin_frame runs before each frame, end_frame after it (windows poll and present there).
  int run(const std::function<void()>& begin_frame = {},
          const std::function<void()>& end_frame = {});

 private:
  friend class Node;
  void _queue_free(Node* node);
  void _poll_services();
  void _process_nodes(double delta);
  void _flush_deferred();
  void _run_frame_flushes();
  void _flush_frees();
  void _apply_scene_change();
  Error _replace_scene(const std::string& name);

  Clock& _clock;
  Features _features;
  TreeServices _services;
  std::unique_ptr<Node> _root;
  std::map<std::string, SceneFactory, std::less<>> _factories;
  Node* _current_scene = nullptr;
  std::string _current_scene_name;
  std::string _pending_scene;
  bool _scene_change_pending = false;
  struct Deferred {
    uint64_t target;  // 0: unbound
    std::function<void()> call;
  };
  std::vector<Deferred> _deferred;
  std::vector<uint64_t> _pending_frees;  // ids of this tree's nodes queued for freeing
  struct FrameFlush {
    uint64_t id;
    uint64_t owner;
    std::function<void()> flush;
    bool active = true;
  };
  std::vector<std::shared_ptr<FrameFlush>> _frame_flushes;
  struct TrafficPump {
    uint64_t id;
    uint64_t owner;
    std::function<void(std::vector<int>&)> handles;
    std::function<void()> pump;
    bool active = true;
  };
  std::vector<std::shared_ptr<TrafficPump>> _traffic_pumps;
  void _sleep_rest_of_frame(int64_t usec);
  int64_t _traffic_gather_usec = 0;
  uint64_t _next_frame_flush = 1;
  InputPump _input_pump;
  bool _paused = false;
  bool _quit = false;
  int _exit_code = 0;
  int _max_fps = 0;
  uint64_t _frames = 0;
};
