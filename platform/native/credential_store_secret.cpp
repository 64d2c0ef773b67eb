// Desktop credential storage through the Secret Service (libsecret), without blocking: every call
// is libsecret's asynchronous form, and its completion arrives when poll() iterates GLib's main
// context (without waiting) once a frame.
#include <libsecret/secret.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/contain.h"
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

constexpr std::string_view NO_SERVICE_WARNING =
    "RAVELMOOR | credentials | no secret service; secrets are kept in memory for this run only, "
    "so an account link will not survive a restart";

// Main-context dispatches per poll: enough for any burst of replies, never an unbounded loop.
constexpr int MAX_DISPATCHES_PER_POLL = 64;

// What the calls in flight share with the store. A call outliving its store finds `closing`
// set (or the state gone) and runs no completion.
struct SecretState {
  enum class Phase { finding, service, memory };
  Phase phase = Phase::finding;
  bool closing = false;
  int in_flight = 0;
  // Operations given while the service is being found, run once it is known.
  std::vector<std::function<void()>> waiting;
  // The service runs concurrent calls in any order (an erase could overtake the store before
  // it), so operations go to it one at a time, in the order they were made.
  std::deque<std::function<void()>> queued;
  bool calling = false;
  MemoryCredentialStore fallback;
};

// One asynchronous libsecret call: its completion, run with the GAsyncResult by the callback.
struct SecretCall {
  std::weak_ptr<SecretState> state;
  std::function<void(GAsyncResult*)> finish;
};

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SecretCall> call(static_cast<SecretCall*>(data));
  auto state = call->state.lock();
  if (!state) return;
  --state->in_flight;
  if (state->closing) return;
  run_contained("credential completion", "", [&] { call->finish(result); });
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore() : _state(std::make_shared<SecretState>()), _cancel(g_cancellable_new()) {
    // Opening a session is a round trip to the service that stores nothing.
    _start(
        [](GCancellable* cancel, SecretCall* call) {
          secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancel, on_call_done, call);
        },
        [this](GAsyncResult* result) { _service_found(result); });
  }

  ~SecretServiceStore() override {
    _state->closing = true;
    g_cancellable_cancel(_cancel);
    // Cancelled calls report at once; let them free what they hold.
    for (int i = 0; i < 1000 && _state->in_flight > 0; ++i)
      g_main_context_iteration(nullptr, FALSE);
    if (_service) g_object_unref(_service);
    g_object_unref(_cancel);
  }

  void poll() override {
    for (int i = 0; i < MAX_DISPATCHES_PER_POLL && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    _state->fallback.poll();
  }

  int pending() const override {
    return _state->in_flight + static_cast<int>(_state->waiting.size()) +
           static_cast<int>(_state->queued.size()) + _state->fallback.pending();
  }

  bool persistent() const override { return _state->phase == SecretState::Phase::service; }

 protected:
  void _store(std::string key, std::string secret, Done done) override {
    _when_known([this, key = std::move(key), secret = std::move(secret), done]() mutable {
      if (_memory()) return _fallback().store(key, secret, std::move(done));
      _start_operation(
          [key, secret](GCancellable* cancel, SecretCall* call) {
            std::string label = "RAVELMOOR " + key;
            secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  secret.c_str(), cancel, on_call_done, call, "key", key.c_str(),
                                  nullptr);
          },
          [done](GAsyncResult* result) {
            GError* error = nullptr;
            gboolean ok = secret_password_store_finish(result, &error);
            if (error) g_error_free(error);
            done(ok ? Error::ok : Error::unavailable);
          });
    });
  }

  void _load(std::string key, Loaded done) override {
    _when_known([this, key = std::move(key), done]() mutable {
      if (_memory()) return _fallback().load(key, std::move(done));
      _start_operation(
          [key](GCancellable* cancel, SecretCall* call) {
            secret_password_lookup(schema(), cancel, on_call_done, call, "key", key.c_str(),
                                   nullptr);
          },
          [done](GAsyncResult* result) {
            GError* error = nullptr;
            gchar* value = secret_password_lookup_finish(result, &error);
            if (error) {
              g_error_free(error);
              if (value) secret_password_free(value);
              return done(Error::unavailable, std::nullopt);
            }
            std::optional<std::string> out;
            if (value) {
              out = std::string(value);
              secret_password_free(value);
            }
            done(Error::ok, std::move(out));
          });
    });
  }

  void _erase(std::string key, Done done) override {
    _when_known([this, key = std::move(key), done]() mutable {
      if (_memory()) return _fallback().erase(key, std::move(done));
      _start_operation(
          [key](GCancellable* cancel, SecretCall* call) {
            secret_password_clear(schema(), cancel, on_call_done, call, "key", key.c_str(),
                                  nullptr);
          },
          [done](GAsyncResult* result) {
            GError* error = nullptr;
            // False without an error: nothing was stored under the key.
            secret_password_clear_finish(result, &error);
            if (error) {
              g_error_free(error);
              return done(Error::unavailable);
            }
            done(Error::ok);
          });
    });
  }

 private:
  template <class Begin>
  void _start(Begin begin, std::function<void(GAsyncResult*)> finish) {
    auto* call = new SecretCall{_state, std::move(finish)};
    ++_state->in_flight;
    begin(_cancel, call);
  }

  // One operation's call to the service; the next queued operation starts when it ends.
  template <class Begin>
  void _start_operation(Begin begin, std::function<void(GAsyncResult*)> finish) {
    _state->calling = true;
    _start(begin, [this, finish = std::move(finish)](GAsyncResult* result) {
      finish(result);
      _state->calling = false;
      _run_queued();
    });
  }

  void _when_known(std::function<void()> operation) {
    if (_state->phase == SecretState::Phase::finding) {
      _state->waiting.push_back(std::move(operation));
    } else {
      _state->queued.push_back(std::move(operation));
      _run_queued();
    }
  }

  // Operations on the memory fallback finish at once; one on the service holds the rest.
  void _run_queued() {
    while (!_state->calling && !_state->queued.empty()) {
      auto operation = std::move(_state->queued.front());
      _state->queued.pop_front();
      operation();
    }
  }

  void _service_found(GAsyncResult* result) {
    GError* error = nullptr;
    _service = secret_service_get_finish(result, &error);
    if (error) g_error_free(error);
    if (_service) {
      _state->phase = SecretState::Phase::service;
    } else {
      _state->phase = SecretState::Phase::memory;
      os::log_error(NO_SERVICE_WARNING);
    }
    for (auto& operation : _state->waiting) _state->queued.push_back(std::move(operation));
    _state->waiting.clear();
    _run_queued();
  }

  bool _memory() const { return _state->phase == SecretState::Phase::memory; }
  CredentialStore& _fallback() { return _state->fallback; }

  std::shared_ptr<SecretState> _state;
  GCancellable* _cancel;
  SecretService* _service = nullptr;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  // Without a session bus address GLib would try to start a bus of its own: that is no desktop.
  if (!os::get_env("RAVELMOOR_MEMORY_CREDENTIALS") && os::get_env("DBUS_SESSION_BUS_ADDRESS")) {
    return std::make_unique<SecretServiceStore>();
  }
  os::log_error(NO_SERVICE_WARNING);
  return std::make_unique<MemoryCredentialStore>();
}
