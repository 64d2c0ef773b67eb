/*
 * Copies each key and secret into owned strings, wraps the completion so that it can be called
 * without checks, and hands both to the virtual _store, _load or _erase. The memory store changes
 * its map at once but queues the completion in _due, which poll runs.
 */
#include "platform/core/credential_store.h"

#include "platform/core/contain.h"
#include "platform/core/object.h"

namespace {

// The completion, or nothing when the receiver is gone by the time it runs.
template <class F>
F guarded(const Object* receiver, F done) {
  // Calling an empty std::function throws, so a missing completion becomes a no-op that takes any
  // arguments.
  if (!done) return [](auto&&...) {};
  if (!receiver) return done;
  // Keeps the id and not the pointer, since the receiver may be destroyed before the completion
  // runs.
  uint64_t id = receiver->object_id();
  return [id, done = std::move(done)](auto&&... args) {
    if (Object::alive(id)) done(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

void CredentialStore::store(std::string_view key, std::string_view secret, Done done) {
  _store(std::string(key), std::string(secret), guarded<Done>(nullptr, std::move(done)));
}

void CredentialStore::store(std::string_view key, std::string_view secret, const Object* receiver,
                            Done done) {
  _store(std::string(key), std::string(secret), guarded<Done>(receiver, std::move(done)));
}

void CredentialStore::load(std::string_view key, Loaded done) {
  _load(std::string(key), guarded<Loaded>(nullptr, std::move(done)));
}

void CredentialStore::load(std::string_view key, const Object* receiver, Loaded done) {
  _load(std::string(key), guarded<Loaded>(receiver, std::move(done)));
}

void CredentialStore::erase(std::string_view key, Done done) {
  _erase(std::string(key), guarded<Done>(nullptr, std::move(done)));
}

void CredentialStore::erase(std::string_view key, const Object* receiver, Done done) {
  _erase(std::string(key), guarded<Done>(receiver, std::move(done)));
}

void MemoryCredentialStore::_store(std::string key, std::string secret, Done done) {
  _secrets[std::move(key)] = std::move(secret);
  _due.push_back([done = std::move(done)] { done(Error::ok); });
}

void MemoryCredentialStore::_load(std::string key, Loaded done) {
  auto it = _secrets.find(key);
  std::optional<std::string> value;
  if (it != _secrets.end()) value = it->second;
  // The value was copied at the time of the call, so a store or erase made before the next poll
  // does not alter what this load reports.
  _due.push_back([done = std::move(done), value = std::move(value)] { done(Error::ok, value); });
}

void MemoryCredentialStore::_erase(std::string key, Done done) {
  _secrets.erase(key);
  _due.push_back([done = std::move(done)] { done(Error::ok); });
}

void MemoryCredentialStore::poll() {
  // Completions that start more operations see those complete on the next poll.
  std::vector<std::function<void()>> batch;
  // Swapping first keeps the loop valid when a completion adds to _due; pending() no longer counts
  // this batch once it starts.
  batch.swap(_due);
  // A completion that throws is stopped here, so the rest of the batch still runs.
  for (auto& run : batch) run_contained("credential completion", "", run);
}
