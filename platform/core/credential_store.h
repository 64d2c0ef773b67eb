#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

// Protected storage for secrets (access tokens, pairing secrets). Secrets are never written to a
// file in the clear: where the desktop's secret service cannot be reached they are kept in
// memory for this run only.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Error store(std::string_view key, std::string_view secret) = 0;
  virtual std::optional<std::string> load(std::string_view key) = 0;
  virtual Error erase(std::string_view key) = 0;
  // False for stores that forget their secrets when the program ends.
  virtual bool persistent() const = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  Error store(std::string_view key, std::string_view secret) override;
  std::optional<std::string> load(std::string_view key) override;
  Error erase(std::string_view key) override;
  bool persistent() const override { return false; }

 private:
  std::map<std::string, std::string, std::less<>> _secrets;
};

// The desktop's secret service when one answers, otherwise a memory store (with a one-line
// warning that names no secret).
std::unique_ptr<CredentialStore> make_system_credential_store();
// The store shared by the kit's components during this run; tests may replace it.
CredentialStore& credential_store();
void set_credential_store(std::unique_ptr<CredentialStore> store);
