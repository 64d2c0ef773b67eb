/*
 * Keeps a map from id to live object: the constructor adds the entry and the destructor erases it,
 * which is why lookup gives null afterwards.
 */
#include "platform/core/object.h"

#include <unordered_map>

namespace {

// One frame-loop thread, so a plain map is enough.
std::unordered_map<uint64_t, Object*>& registry() {
  static std::unordered_map<uint64_t, Object*> objects;
  return objects;
}

// Starts at 1 because ObjectRef uses 0 for empty.
uint64_t next_id = 1;

}  // namespace

Object::Object() : _object_id(next_id++) {
  registry().emplace(_object_id, this);
}

Object::~Object() {
  registry().erase(_object_id);
}

Object* Object::lookup(uint64_t id) {
  auto& objects = registry();
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : it->second;
}
