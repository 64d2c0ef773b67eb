#include "platform/core/credential_store.h"

Error MemoryCredentialStore::store(std::string_view key, std::string_view secret) {
  _secrets[std::string(key)] = std::string(secret);
  return Error::ok;
}

std::optional<std::string> MemoryCredentialStore::load(std::string_view key) {
  auto it = _secrets.find(key);
  if (it == _secrets.end()) return std::nullopt;
  return it->second;
}

Error MemoryCredentialStore::erase(std::string_view key) {
  auto it = _secrets.find(key);
  if (it != _secrets.end()) _secrets.erase(it);
  return Error::ok;
}

namespace {
std::unique_ptr<CredentialStore>& shared_store() {
  static std::unique_ptr<CredentialStore> store;
  return store;
}
}  // namespace

CredentialStore& credential_store() {
  auto& store = shared_store();
  if (!store) store = make_system_credential_store();
  return *store;
}

void set_credential_store(std::unique_ptr<CredentialStore> store) {
  shared_store() = std::move(store);
}
