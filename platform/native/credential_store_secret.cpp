// Desktop credential storage through the Secret Service (libsecret).
#include <libsecret/secret.h>

#include "platform/core/credential_store.h"
#include "platform/core/os.h"

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.ravelmoor.Credential",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &s;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Error store(std::string_view key, std::string_view secret) override {
    std::string k(key), v(secret);
    GError* error = nullptr;
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, ("RAVELMOOR " + k).c_str(),
                                   v.c_str(), nullptr, &error, "key", k.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok ? Error::ok : Error::unavailable;
  }

  std::optional<std::string> load(std::string_view key) override {
    std::string k(key);
    GError* error = nullptr;
    gchar* value =
        secret_password_lookup_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!value) return std::nullopt;
    std::string out(value);
    secret_password_free(value);
    return out;
  }

  Error erase(std::string_view key) override {
    std::string k(key);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return Error::unavailable;
    }
    return Error::ok;
  }

  bool persistent() const override { return true; }
};

// A round trip of a throw-away entry tells whether a secret service answers at all.
bool secret_service_answers() {
  if (!os::get_env("DBUS_SESSION_BUS_ADDRESS")) return false;
  SecretServiceStore probe;
  if (probe.store("probe", "1") != Error::ok) return false;
  bool ok = probe.load("probe").has_value();
  probe.erase("probe");
  return ok;
}

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  if (!os::get_env("RAVELMOOR_MEMORY_CREDENTIALS") && secret_service_answers()) {
    return std::make_unique<SecretServiceStore>();
  }
  os::log_error(
      "RAVELMOOR | credentials | no secret service; secrets are kept in memory for this run only");
  return std::make_unique<MemoryCredentialStore>();
}
