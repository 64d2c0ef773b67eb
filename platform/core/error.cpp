/*
 * Gives each Error code a short fixed text. The switch has no default, so a compiler that warns
 * about unhandled enumerators can point out a new code that lacks a name. The views refer to
 * string literals and stay valid for the whole run.
 */
#include "platform/core/error.h"

std::string_view error_name(Error e) {
  switch (e) {
    case Error::ok:
      return "ok";
    case Error::busy:
      return "busy";
    case Error::unconfigured:
      return "unconfigured";
    case Error::unauthorized:
      return "unauthorized";
    case Error::invalid_parameter:
      return "invalid parameter";
    case Error::invalid_data:
      return "invalid data";
    case Error::unavailable:
      return "unavailable";
    case Error::cant_connect:
      return "can't connect";
    case Error::cant_resolve:
      return "can't resolve";
    case Error::connection_error:
      return "connection error";
    case Error::tls_handshake_error:
      return "TLS handshake error";
    case Error::timeout:
      return "timeout";
    case Error::body_size_limit_exceeded:
      return "body size limit exceeded";
    case Error::cancelled:
      return "cancelled";
    case Error::file_not_found:
      return "file not found";
    case Error::cant_open:
      return "can't open";
    case Error::cant_write:
      return "can't write";
    case Error::cant_rename:
      return "can't rename";
    case Error::already_in_use:
      return "already in use";
    case Error::out_of_memory:
      return "out of memory";
    case Error::failed:
      return "failed";
  }
  // Reached when a number cast to Error matches no enumerator, such as 7, which lies in the gap
  // between unavailable and cant_connect.
  return "unknown";
}
