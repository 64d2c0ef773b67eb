#pragma once

// Private to the native transports: host-name lookups that never hold up the frame.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One lookup at a time. The lookup itself runs on the networking library's helper thread; its
// answer is handed over only inside poll(), on the frame loop. All lookups of the process share
// one context that lives for the whole run, so ending a lookup early (cancel, or destroying the
// owner) never waits for the system's resolver to give up.
class NameLookup {
 public:
  // Empty addresses: the name did not resolve.
  using Done = std::function<void(std::vector<boost::asio::ip::address>)>;

  NameLookup() = default;
  ~NameLookup() { cancel(); }
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  void start(const std::string& host, bool ipv4_only, Done done);
  // Hands over the answer if it has come; done runs from here.
  void poll();
  // done will not run.
  void cancel();
  bool pending() const { return _token != nullptr; }

 private:
  struct Request;
  std::shared_ptr<Request> _token;
};
