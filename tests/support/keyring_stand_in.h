#pragma once

// A keyring that keeps its secrets past the program, as a desktop's does: the memory store's
// secrets, telling the client they last (a later start on the same rig is the same machine's
// next start). Without one the account client rightly writes no link a restart could not use.
#include <string>
#include <utility>

#include "platform/core/credential_store.h"

class KeyringStandIn final : public CredentialStore {
 public:
  void poll() override { _inner.poll(); }
  int pending() const override { return _inner.pending(); }
  bool persistent() const override { return true; }

 protected:
  void _store(std::string key, std::string secret, Done done) override {
    _inner.store(key, secret, std::move(done));
  }
  void _load(std::string key, Loaded done) override { _inner.load(key, std::move(done)); }
  void _erase(std::string key, Done done) override { _inner.erase(key, std::move(done)); }

 private:
  MemoryCredentialStore _inner;
};
