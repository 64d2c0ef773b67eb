#pragma once

#include <cstdint>

// Base of everything that can be referred to weakly or receive signals. Each object gets an id
// that is never reused during the run; looking an id up after the object is gone gives null.
class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint64_t object_id() const { return _object_id; }

  static Object* lookup(uint64_t id);
  static bool alive(uint64_t id) { return lookup(id) != nullptr; }

 private:
  uint64_t _object_id;
};

// Weak reference by object id: empty once the object has been destroyed.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  ObjectRef(const T* object) : _id(object ? object->object_id() : 0) {}

  T* get() const { return _id ? dynamic_cast<T*>(Object::lookup(_id)) : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  uint64_t id() const { return _id; }
  void reset() { _id = 0; }

 private:
  uint64_t _id = 0;
};
