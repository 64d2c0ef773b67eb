#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

class Object;

// Protected storage for secrets (access tokens, pairing secrets). Secrets are never written to a
// file in the clear: where the desktop's secret service cannot be reached they are kept in
// memory for this run only.
//
// Every operation returns at once and reports its completion from a later poll(), never from
// within the call, so a slow keyring never holds a frame; the tree polls its store once a frame.
// Operations complete in the order they were made. A completion given a receiver is skipped
// when the receiver has been destroyed by then.
class CredentialStore {
 public:
  using Done = std::function<void(Error)>;
  // ok with no value when nothing is stored under the key; unavailable when the store failed.
  using Loaded = std::function<void(Error, std::optional<std::string>)>;

  virtual ~CredentialStore() = default;

  void store(std::string_view key, std::string_view secret, Done done = {});
  void store(std::string_view key, std::string_view secret, const Object* receiver, Done done);
  void load(std::string_view key, Loaded done);
  void load(std::string_view key, const Object* receiver, Loaded done);
  // Erasing a key that holds nothing is ok.
  void erase(std::string_view key, Done done = {});
  void erase(std::string_view key, const Object* receiver, Done done);

  // Runs the completions that are due, without waiting for any.
  virtual void poll() = 0;
  // Operations whose completions have not run yet.
  virtual int pending() const = 0;
  // False for stores that forget their secrets when the program ends, and while a store is
  // still finding out which kind it is.
  virtual bool persistent() const = 0;

 protected:
  virtual void _store(std::string key, std::string secret, Done done) = 0;
  virtual void _load(std::string key, Loaded done) = 0;
  virtual void _erase(std::string key, Done done) = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  void poll() override;
  int pending() const override { return static_cast<int>(_due.size()); }
  bool persistent() const override { return false; }

 protected:
  void _store(std::string key, std::string secret, Done done) override;
  void _load(std::string key, Loaded done) override;
  void _erase(std::string key, Done done) override;

 private:
  std::map<std::string, std::string, std::less<>> _secrets;
  std::vector<std::function<void()>> _due;
};

// The desktop's secret service when one answers, otherwise a memory store with a one-line warning
// that names no secret. Finding out takes a round trip, made without waiting: until it ends the
// store holds the operations it is given. Set RAVELMOOR_MEMORY_CREDENTIALS to skip the service.
std::unique_ptr<CredentialStore> make_system_credential_store();
