/*
 * Owns the node tree and drives its frames: run() times each step(), which processes the nodes and
 * then drains the work queued meanwhile. Frees and scene changes wait in that queue, so they don't
 * pull nodes out from under the walk that asked for them. Nodes and owners are remembered by
 * object id and looked up again just before use, so one destroyed in between is skipped. While
 * run() sleeps out the frame cap, the traffic pumps can wake it through poll().
 */
#include "platform/core/scene_tree.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/core/json_full.h"

#include "platform/core/audio.h"
#include "platform/core/clock.h"
#include "platform/core/contain.h"
#include "platform/core/credential_store.h"
#include "platform/core/os.h"
#include "platform/core/settings.h"
#include "platform/core/user_files.h"

namespace {

// Lists a parent before its children and siblings in list order. It collects ids, not pointers, so
// callers can run hooks that destroy nodes later in the list.
void collect_preorder(Node* node, std::vector<uint64_t>& out) {
  out.push_back(node->object_id());
  for (const auto& child : node->children()) collect_preorder(child.get(), out);
}

// Deferred calls that keep deferring more are cut off here and go on next frame.
constexpr int MAX_DEFERRED_ROUNDS = 64;

// Fills the services that the accessors dereference without a check; http and connector stay as
// given and may be null.
TreeServices with_defaults(TreeServices services) {
  if (!services.user_files) services.user_files = std::make_shared<UserFiles>("");
  if (!services.credentials) services.credentials = std::make_shared<MemoryCredentialStore>();
  if (!services.settings) services.settings = std::make_shared<ProjectSettings>();
  if (!services.audio) services.audio = std::make_shared<Audio>();
  return services;
}

}  // namespace

SceneTree::SceneTree(Clock& clock, Features features, TreeServices services)
    : _clock(clock),
      _features(features),
      _services(with_defaults(std::move(services))),
      _root(std::make_unique<Node>("root")) {
  _root->_propagate_enter(this);
}

SceneTree::~SceneTree() {
  // Exit hooks run while the whole tree object still exists. Left to member destruction, the nodes
  // would go after the queues, which are declared later than _root.
  _root->_propagate_exit();
  _root.reset();
}

Node* SceneTree::add_global(std::unique_ptr<Node> node) {
  Node* raw = _root->add_child(std::move(node));
  // Globals stay ahead of the main scene in tree order.
  if (_current_scene && raw) _root->move_child_to_end(_current_scene);
  return raw;
}

void SceneTree::register_scene(std::string name, SceneFactory factory) {
  _factories[std::move(name)] = std::move(factory);
}

bool SceneTree::has_scene(std::string_view name) const {
  return _factories.find(name) != _factories.end();
}

Error SceneTree::start_main_scene(std::string_view name) {
  return _replace_scene(std::string(name));
}

Error SceneTree::change_scene(std::string_view name) {
  if (!has_scene(name)) return Error::invalid_parameter;
  // Only the last request of a frame counts, since each one overwrites the name.
  _pending_scene = std::string(name);
  _scene_change_pending = true;
  return Error::ok;
}

Error SceneTree::reload_current_scene() {
  if (_current_scene_name.empty()) return Error::unconfigured;
  return change_scene(_current_scene_name);
}

void SceneTree::call_deferred(std::function<void()> call) {
  _deferred.push_back({0, std::move(call)});
}

void SceneTree::call_deferred(const Object* target, std::function<void()> call) {
  if (!target) return;
  _deferred.push_back({target->object_id(), std::move(call)});
}

uint64_t SceneTree::add_frame_flush(const Object* owner, std::function<void()> flush) {
  if (!owner || !flush) return 0;
  uint64_t id = _next_frame_flush++;
  _frame_flushes.push_back(
      std::make_shared<FrameFlush>(FrameFlush{id, owner->object_id(), std::move(flush)}));
  return id;
}

void SceneTree::remove_frame_flush(uint64_t id) {
  for (auto& f : _frame_flushes) {
    // Only marks the entry; it is erased before the next round. A round in progress shares the
    // entry through its shared_ptr, so it sees the mark and skips the flush.
    if (f->id == id) f->active = false;
  }
}

uint64_t SceneTree::add_traffic_pump(const Object* owner,
                                     std::function<void(std::vector<int>&)> handles,
                                     std::function<void()> pump) {
  if (!owner || !handles || !pump) return 0;
  // Shares the counter with the frame flushes, so an id belongs to one kind or the other; 0 means
  // the registration was refused.
  uint64_t id = _next_frame_flush++;
  _traffic_pumps.push_back(std::make_shared<TrafficPump>(
      TrafficPump{id, owner->object_id(), std::move(handles), std::move(pump)}));
  return id;
}

void SceneTree::remove_traffic_pump(uint64_t id) {
  for (auto& p : _traffic_pumps) {
    if (p->id == id) p->active = false;
  }
}

// Does one poll and at most one round of pumps; _sleep_rest_of_frame calls it repeatedly to fill
// the remaining time.
bool SceneTree::wait_for_traffic(int64_t usec) {
  std::erase_if(_traffic_pumps, [](const std::shared_ptr<TrafficPump>& p) {
    return !p->active || !Object::alive(p->owner);
  });
  // A copy, so a pump may add or remove others.
  auto round = _traffic_pumps;
  std::vector<int> handles;
  for (const auto& p : round) run_contained("traffic handles", "", [&] { p->handles(handles); });
  // Returns without sleeping, so the caller has to wait by other means.
  if (handles.empty()) return false;
  std::vector<pollfd> fds;
  fds.reserve(handles.size());
  for (int h : handles) fds.push_back(pollfd{h, POLLIN, 0});
  // Rounds up to poll's milliseconds: 1500 usec becomes 2 ms and 1 usec becomes 1 ms. Rounding
  // down would turn the last fraction into 0 and make the caller's loop spin.
  int ms = static_cast<int>(std::max<int64_t>(0, (usec + 999) / 1000));
  if (::poll(fds.data(), fds.size(), ms) <= 0) return true;
  // Every pump of the round runs, whichever descriptor was readable. The check is repeated because
  // an earlier pump may have removed a later one or destroyed its owner.
  for (const auto& p : round) {
    if (p->active && Object::alive(p->owner)) run_contained("traffic pump", "", p->pump);
  }
  return true;
}

void SceneTree::set_traffic_gather_usec(int64_t usec) {
  _traffic_gather_usec = std::max<int64_t>(0, usec);
}

// The frame cap's sleep: woken by traffic when something waits for it. A manual clock never
// moves by itself, so a tree on one does not wait at all.
void SceneTree::_sleep_rest_of_frame(int64_t usec) {
  if (dynamic_cast<const ManualClock*>(&_clock)) return;
  // A fixed deadline, so time spent in pumps comes out of the sleep instead of lengthening the
  // frame.
  int64_t deadline = _clock.ticks_usec() + usec;
  for (;;) {
    int64_t left = deadline - _clock.ticks_usec();
    // A pump may have called quit(), which ends the wait early.
    if (left <= 0 || _quit) return;
    if (!wait_for_traffic(left)) {
      std::this_thread::sleep_for(std::chrono::microseconds(left));
      return;
    }
    // Cut to the time left: with a gather of 2000 usec and 500 remaining it sleeps 500. The result
    // is negative when the pumps overran the deadline.
    int64_t gather = std::min(_traffic_gather_usec, deadline - _clock.ticks_usec());
    if (gather > 0) std::this_thread::sleep_for(std::chrono::microseconds(gather));
  }
}

void SceneTree::quit(int exit_code) {
  _quit = true;
  _exit_code = exit_code;
}

bool SceneTree::dispatch_unhandled_input(const InputEvent& event) {
  std::vector<uint64_t> order;
  collect_preorder(_root.get(), order);
  // Reversed preorder puts children before their parent and later siblings first: root, A, A/B, C
  // is offered as C, A/B, A, root.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto* node = dynamic_cast<Node*>(Object::lookup(*it));
    if (!node || node->tree() != this || !node->can_process()) continue;
    // Stays false if the handler throws, so the event passes on to the next node.
    bool used = false;
    run_contained("unhandled_input", node->name(), [&] { used = node->unhandled_input(event); });
    if (used) return true;
  }
  return false;
}

void SceneTree::step(double delta) {
  ++_frames;
  if (_input_pump) _input_pump(*this);
  _poll_services();
  _process_nodes(delta);
  _flush_deferred();
  _run_frame_flushes();
  _flush_frees();
  _apply_scene_change();
}

void SceneTree::_poll_services() {
  run_contained("poll", "credential store", [this] { _services.credentials->poll(); });
}

void SceneTree::_process_nodes(double delta) {
  std::vector<uint64_t> order;
  collect_preorder(_root.get(), order);
  // The list is fixed before the first hook runs, so a node added during the walk is first
  // processed next frame.
  for (uint64_t id : order) {
    auto* node = dynamic_cast<Node*>(Object::lookup(id));
    if (!node || node->tree() != this || node->is_queued_for_deletion()) continue;
    if (node->can_process()) run_contained("process", node->name(), [&] { node->process(delta); });
  }
}

void SceneTree::_flush_deferred() {
  for (int round = 0; round < MAX_DEFERRED_ROUNDS && !_deferred.empty(); ++round) {
    std::vector<Deferred> batch;
    // Calls deferred by this batch land in the emptied _deferred and form the next round. Looping
    // over _deferred itself would break when a push_back reallocates it.
    batch.swap(_deferred);
    for (auto& d : batch) {
      if (d.target != 0 && !Object::alive(d.target)) continue;
      run_contained("deferred call", "", d.call);
    }
  }
}

void SceneTree::_run_frame_flushes() {
  std::erase_if(_frame_flushes, [](const std::shared_ptr<FrameFlush>& f) {
    return !f->active || !Object::alive(f->owner);
  });
  // A copy, so a flush may add or remove others.
  auto round = _frame_flushes;
  for (const auto& f : round) {
    if (f->active && Object::alive(f->owner)) f->flush();
  }
}

void SceneTree::_queue_free(Node* node) {
  _pending_frees.push_back(node->object_id());
}

void SceneTree::_flush_frees() {
  // Freeing runs exit handlers, which may queue more; those go in the same frame.
  for (int round = 0; round < MAX_DEFERRED_ROUNDS && !_pending_frees.empty(); ++round) {
    std::vector<uint64_t> batch;
    batch.swap(_pending_frees);
    for (uint64_t id : batch) {
      // An id queued twice, or one whose parent was freed earlier in the batch, comes back null
      // here.
      auto* node = dynamic_cast<Node*>(Object::lookup(id));
      // A node that has left this tree is queued again by the next tree it enters.
      if (!node || node == _root.get() || node->tree() != this) continue;
      // Cleared first, so current_scene() does not point at a destroyed node.
      if (node == _current_scene) _current_scene = nullptr;
      if (Node* parent = node->parent()) parent->remove_child(node);  // destroyed here
    }
  }
}

void SceneTree::_apply_scene_change() {
  if (!_scene_change_pending) return;
  // Cleared before the replacement, so a change requested by the old scene's exit hooks or the new
  // one's entry hooks is kept for the next frame.
  _scene_change_pending = false;
  // Logged and the loop goes on: an unknown name keeps the current scene, a failed factory leaves
  // none.
  if (Error e = _replace_scene(_pending_scene); e != Error::ok) {
    os::log_error("RAVELMOOR | tree | cannot change to scene " + _pending_scene + " (" +
                  std::string(error_name(e)) + ")");
  }
}

Error SceneTree::_replace_scene(const std::string& name) {
  auto it = _factories.find(name);
  if (it == _factories.end()) return Error::invalid_parameter;
  // The old scene goes before the factory runs, so the two never stand under the root together. If
  // the factory fails, _current_scene_name still holds the old name and reload_current_scene can
  // make that scene again.
  if (_current_scene) {
    Node* old = _current_scene;
    _current_scene = nullptr;
    _root->remove_child(old);  // destroyed here
  }
  std::unique_ptr<Node> scene;
  run_contained("scene factory", name, [&] { scene = it->second(); });
  if (!scene) return Error::invalid_data;
  _current_scene_name = name;
  // Set before add_child, because the child enters the tree at once and its hooks may ask for
  // current_scene().
  _current_scene = scene.get();
  _root->add_child(std::move(scene));
  return Error::ok;
}

int SceneTree::run(const std::function<void()>& begin_frame,
                   const std::function<void()>& end_frame) {
  int64_t last = _clock.ticks_usec();
  while (!_quit) {
    int64_t frame_start = _clock.ticks_usec();
    // Measured from start to start, so it includes the previous frame's sleep; the first frame
    // gets nearly 0.
    double delta = static_cast<double>(frame_start - last) / 1e6;
    last = frame_start;
    if (begin_frame) begin_frame();
    step(delta);
    if (end_frame) end_frame();
    if (_max_fps > 0) {
      // At 60 fps the budget is 16666 usec, so a frame that took 4000 sleeps 12666. A frame over
      // budget does not sleep, and its excess is not taken from the next one.
      int64_t budget = 1'000'000 / _max_fps;
      int64_t spent = _clock.ticks_usec() - frame_start;
      if (spent < budget) _sleep_rest_of_frame(budget - spent);
    }
  }
  return _exit_code;
}
