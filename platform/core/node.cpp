/*
 * Keeps a tree of nodes in which each parent owns its children, while a separate tree pointer
 * marks the nodes that are inside a running scene. Adding a child under such a node walks the new
 * subtree to enter it, and removing one walks it to exit before ownership goes back to the caller.
 * Handlers run during these walks and may change the child lists, so the code works by index and
 * looks things up again.
 */
#include "platform/core/node.h"

#include <algorithm>

#include "platform/core/json_full.h"

#include "platform/core/contain.h"
#include "platform/core/scene_tree.h"

Node::Node(std::string name) : _name(std::move(name)) {}

Node::~Node() {
  // Children go first, last-added first, while this node still exists for them to refer to.
  while (!_children.empty()) _children.pop_back();
}

Node* Node::add_child(std::unique_ptr<Node> child) {
  if (!child || child->_parent) return nullptr;
  Node* raw = child.get();
  raw->_parent = this;
  _children.push_back(std::move(child));
  // Runs once the child is linked and listed, so its handlers can already reach the parent and
  // siblings.
  if (_tree) raw->_propagate_enter(_tree);
  return raw;
}

std::unique_ptr<Node> Node::remove_child(Node* child) {
  auto it = std::find_if(_children.begin(), _children.end(),
                         [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
  if (it == _children.end()) return nullptr;
  if (child->_tree) child->_propagate_exit();
  // Find again: exit handlers may have changed the list.
  it = std::find_if(_children.begin(), _children.end(),
                    [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
  if (it == _children.end()) return nullptr;
  // Ownership moves out first, so the erase destroys only an empty pointer.
  std::unique_ptr<Node> owned = std::move(*it);
  _children.erase(it);
  owned->_parent = nullptr;
  return owned;
}

// Walks one part at a time and takes the first child of a matching name. Empty parts are skipped,
// so "../a//b" goes up, then to a, then b, and a leading slash still starts from this node. An
// empty path gives this node; a missing name or a step above the root gives null.
Node* Node::get_node(std::string_view path) const {
  const Node* current = this;
  while (!path.empty() && current) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current->_parent;
      continue;
    }
    const Node* found = nullptr;
    for (const auto& c : current->_children) {
      if (c->_name == part) {
        found = c.get();
        break;
      }
    }
    current = found;
  }
  return const_cast<Node*>(current);
}

void Node::move_child_to_end(Node* child) {
  auto it = std::find_if(_children.begin(), _children.end(),
                         [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
  if (it == _children.end()) return;
  // Shifts the later siblings down by one: moving b in a, b, c, d gives a, c, d, b. Ownership is
  // untouched and no enter or exit handlers run.
  std::rotate(it, it + 1, _children.end());
}

void Node::queue_free() {
  if (_queued_free) return;
  // The flag is kept even outside a tree; _propagate_enter then queues the node when it enters
  // one.
  _queued_free = true;
  if (_tree) _tree->_queue_free(this);
}

bool Node::can_process() const {
  const Node* n = this;
  while (n && n->_process_mode == ProcessMode::inherit) n = n->_parent;
  // If every ancestor inherits too, the node counts as pausable.
  ProcessMode mode = n ? n->_process_mode : ProcessMode::pausable;
  if (mode == ProcessMode::always) return true;
  return !(_tree && _tree->is_paused());
}

void Node::register_method(std::string name, Method method) {
  _methods[std::move(name)] = std::move(method);
}

bool Node::has_method(std::string_view name) const {
  return _methods.find(name) != _methods.end();
}

Json Node::call(std::string_view name) {
  return call(name, Json::array());
}

Json Node::call(std::string_view name, const Json& args) {
  auto it = _methods.find(name);
  if (it == _methods.end()) return nullptr;
  Method method = it->second;  // the method may replace itself while running
  Json out;
  // The result starts null and is assigned only when the method returns.
  run_contained(name, _name, [&] { out = method(args); });
  return out;
}

void Node::_propagate_enter(SceneTree* tree) {
  _tree = tree;
  // Taken before any handler runs, since the id can still be checked after the node is gone.
  uint64_t self = object_id();
  if (_queued_free) tree->_queue_free(this);
  run_contained("enter_tree", _name, [this] { enter_tree(); });
  for (std::size_t i = 0; i < _children.size(); ++i) _children[i]->_propagate_enter(tree);
  // ready() runs after the children are ready, unless entering freed or moved this node.
  if (Object::alive(self) && _tree == tree) run_contained("ready", _name, [this] { ready(); });
}

void Node::_propagate_exit() {
  run_contained("tree_exiting", _name, [this] { tree_exiting.emit(); });
  // Children exit last to first, and the index is checked again because a handler may have
  // shortened the list.
  for (std::size_t i = _children.size(); i-- > 0;) {
    if (i < _children.size()) _children[i]->_propagate_exit();
  }
  run_contained("exit_tree", _name, [this] { exit_tree(); });
  // Cleared last, so the exit handlers can still use the tree.
  _tree = nullptr;
}
