#pragma once

// The platform's connector on a clock that exists only once the tree does: the services are
// built before the harness makes its clock, so the real connector is made on first use.
#include <memory>

#include "platform/core/clock.h"
#include "platform/net/connector.h"

namespace test_support {

class LateConnector final : public Connector {
 public:
  const Clock* clock = nullptr;
  Result<std::unique_ptr<PacketTransport>> connect(const Endpoint& e) override {
    return inner().connect(e);
  }
  Result<std::unique_ptr<PacketTransport>> listen(const Endpoint& e) override {
    return inner().listen(e);
  }

 private:
  Connector& inner() {
    if (!_inner) _inner = make_platform_connector(*clock);
    return *_inner;
  }
  std::unique_ptr<Connector> _inner;
};

}  // namespace test_support
