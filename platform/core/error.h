#pragma once

#include <optional>
#include <string_view>
#include <utility>

// Result codes of operations that start work. The numbers are written into player and log
// texts ("admission_request_%d"), so existing values never change; new codes go at the end.
// Kept by hand: the formatter misreads the attribute and indents the list as an initializer.
// clang-format off
enum class [[nodiscard]] Error : int {
  ok = 0,
  busy = 1,
  unconfigured = 2,
  unauthorized = 3,
  invalid_parameter = 4,
  invalid_data = 5,
  unavailable = 6,
  // Transport and file failures.
  cant_connect = 20,
  cant_resolve = 21,
  connection_error = 22,
  tls_handshake_error = 23,
  timeout = 24,
  body_size_limit_exceeded = 25,
  cancelled = 26,
  file_not_found = 30,
  cant_open = 31,
  cant_write = 32,
  cant_rename = 33,
  already_in_use = 34,
  out_of_memory = 35,
  failed = 36,
};
// clang-format on

inline int error_number(Error e) {
  return static_cast<int>(e);
}
std::string_view error_name(Error e);

// A value or the reason there is none. Small on purpose: the project has no exceptions crossing
// component boundaries, so every fallible call returns one of these.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : _value(std::move(value)) {}
  Result(Error error) : _error(error) {}

  bool ok() const { return _error == Error::ok && _value.has_value(); }
  explicit operator bool() const { return ok(); }
  Error error() const { return _error; }
  const T& value() const& { return *_value; }
  T& value() & { return *_value; }
  T&& value() && { return std::move(*_value); }
  const T& operator*() const& { return *_value; }
  const T* operator->() const { return &*_value; }
  T value_or(T fallback) const { return ok() ? *_value : std::move(fallback); }

 private:
  std::optional<T> _value;
  Error _error = Error::ok;
};
