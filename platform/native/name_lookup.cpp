/*
 * Resolves host names through Boost.Asio without blocking the caller. start() drops the previous
 * lookup and begins a new one; poll() runs the ready handlers of the shared context, which store
 * addresses in their Request, and then calls done. Between calls _token is what keeps a Request
 * alive, so cancel() only has to let go of it.
 */
#include "platform/native/name_lookup.h"

#include <boost/asio/ip/tcp.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

asio::io_context& lookup_context() {
  // Never destroyed: its destructor would wait for lookups still out.
  static auto* io = new asio::io_context(1);
  return *io;
}

}  // namespace

struct NameLookup::Request {
  explicit Request(Done d) : done(std::move(d)), resolver(lookup_context()) {}
  Done done;
  tcp::resolver resolver;
  bool answered = false;
  std::vector<asio::ip::address> addresses;
};

void NameLookup::start(const std::string& host, bool ipv4_only, Done done) {
  cancel();
  auto request = std::make_shared<Request>(std::move(done));
  std::weak_ptr<Request> weak = request;
  auto handler = [weak](boost::system::error_code ec, tcp::resolver::results_type results) {
    auto live = weak.lock();
    if (!live) return;
    live->answered = true;
    if (ec) return;
    for (const auto& entry : results) live->addresses.push_back(entry.endpoint().address());
  };
  // No address-configured filter: a machine with only a loopback address still finds localhost.
  auto flags = asio::ip::resolver_base::flags();
  if (ipv4_only) {
    request->resolver.async_resolve(tcp::v4(), host, "", flags, handler);
  } else {
    request->resolver.async_resolve(host, "", flags, handler);
  }
  _token = std::move(request);
}

void NameLookup::poll() {
  if (!_token) return;
  asio::io_context& io = lookup_context();
  // A context that has run out of work is stopped and runs no handler until restarted.
  if (io.stopped()) io.restart();
  io.poll();
  if (!_token || !_token->answered) return;
  // _token is emptied before done runs, so done may start the next lookup on this same object.
  auto request = std::move(_token);
  request->done(std::move(request->addresses));
}

void NameLookup::cancel() {
  _token.reset();
}
