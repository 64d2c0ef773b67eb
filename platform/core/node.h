#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/object.h"
#include "platform/core/signal.h"

class SceneTree;
struct InputEvent;  // defined by the UI layer

enum class ProcessMode { inherit, pausable, always };

// A named element of the tree. Owns its children; is told when it enters the tree (ready), each
// frame (process) and when it leaves (exit_tree).
class Node : public Object {
 public:
  using Method = std::function<Json(const Json& args)>;

  explicit Node(std::string name = "Node");
  ~Node() override;

  const std::string& name() const { return _name; }
  void set_name(std::string name) { _name = std::move(name); }
  Node* parent() const { return _parent; }
  SceneTree* tree() const { return _tree; }
  bool is_inside_tree() const { return _tree != nullptr; }

  // Takes ownership. When this node is in the tree the child enters it at once.
  Node* add_child(std::unique_ptr<Node> child);
  template <class T, class... A>
  T* emplace_child(A&&... args) {
    return static_cast<T*>(add_child(std::make_unique<T>(std::forward<A>(args)...)));
  }
  // Detaches the child (leaving the tree first) and hands it back; null if it is not a child.
  std::unique_ptr<Node> remove_child(Node* child);
  const std::vector<std::unique_ptr<Node>>& children() const { return _children; }
  int child_count() const { return static_cast<int>(_children.size()); }
  // A child by name, or a "A/B/C" path of names below this node.
  Node* get_node(std::string_view path) const;
  template <class T>
  T* get_node_as(std::string_view path) const {
    return dynamic_cast<T*>(get_node(path));
  }
  // Moves a child to the end of its parent's list (drawn last, processed last).
  void move_child_to_end(Node* child);

  // Freed at the end of the frame by the tree the node is in; outside a tree, by the next tree
  // it enters.
  void queue_free();
  bool is_queued_for_deletion() const { return _queued_free; }

  ProcessMode process_mode() const { return _process_mode; }
  void set_process_mode(ProcessMode mode) { _process_mode = mode; }
  // Whether this node runs now, given the tree's pause and the inherited process mode.
  bool can_process() const;

  // Methods offered by name, for hooks the caller uses only "when the node offers one".
  void register_method(std::string name, Method method);
  bool has_method(std::string_view name) const;
  // Runs the method; null when the node does not offer it or the method throws (logged).
  Json call(std::string_view name);
  Json call(std::string_view name, const Json& args);

  Signal<> tree_exiting;

  virtual void enter_tree() {}
  virtual void ready() {}
  virtual void process(double delta) {}
  virtual void exit_tree() {}
  // Input that no control used. Return true when this node consumed it.
  virtual bool unhandled_input(const InputEvent& event) { return false; }

 private:
  friend class SceneTree;
  void _propagate_enter(SceneTree* tree);
  void _propagate_exit();

  std::string _name;
  Node* _parent = nullptr;
  SceneTree* _tree = nullptr;
  std::vector<std::unique_ptr<Node>> _children;
  std::map<std::string, Method, std::less<>> _methods;
  ProcessMode _process_mode = ProcessMode::inherit;
  bool _queued_free = false;
};
