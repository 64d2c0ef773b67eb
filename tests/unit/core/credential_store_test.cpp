/*
 * Queues loads, stores and erases on a credential store and checks that nothing completes until
 * poll, which then runs the callbacks in the order of the calls. The memory store is tested
 * directly, then through the factory that falls back to it. Loads gathers what the load callbacks
 * receive as short strings, so a whole run compares as one list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/credential_store.h"
#include "platform/core/object.h"

namespace {

// The callback from into() holds a pointer to this object, so a Loads must outlive the poll that
// completes its loads.
struct Loads {
  std::vector<std::string> seen;  // "ok:value", "ok:-" for nothing, or the error
  CredentialStore::Loaded into() {
    return [this](Error e, std::optional<std::string> value) {
      seen.push_back(e == Error::ok ? "ok:" + value.value_or("-") : std::string(error_name(e)));
    };
  }
};

TEST(CredentialStore, MemoryStoreCompletesInOrderOnALaterPoll) {
  MemoryCredentialStore store;
  Loads loads;
  std::vector<std::string> order;
  store.load("access_token", loads.into());
  store.store("access_token", "s3cret",
              [&](Error e) { order.push_back("store " + std::string(error_name(e))); });
  store.store("access_token", "s3cret-2");
  store.load("access_token", loads.into());
  store.erase("access_token",
              [&](Error e) { order.push_back("erase " + std::string(error_name(e))); });
  store.load("access_token", loads.into());
  store.erase("never_stored",
              [&](Error e) { order.push_back("erase " + std::string(error_name(e))); });
  EXPECT_TRUE(loads.seen.empty());  // nothing completes inside the call
  // Three loads, two stores and two erases; the store without a callback counts too.
  EXPECT_EQ(store.pending(), 7);
  store.poll();
  // The first load was queued before any store, so it finds nothing; the second sees the
  // overwriting value, and the third comes after the erase.
  EXPECT_EQ(loads.seen, (std::vector<std::string>{"ok:-", "ok:s3cret-2", "ok:-"}));
  // Erasing a name that was never stored is ok, not an error.
  EXPECT_EQ(order, (std::vector<std::string>{"store ok", "erase ok", "erase ok"}));
  EXPECT_EQ(store.pending(), 0);
  EXPECT_FALSE(store.persistent());
}

TEST(CredentialStore, ACompletionForAGoneReceiverIsSkippedAndOneThatThrowsIsContained) {
  MemoryCredentialStore store;
  bool ran_for_gone = false, ran_after = false;
  {
    // Destroyed at the end of this block, before the poll, so the callback tied to it must not
    // run.
    auto receiver = std::make_unique<Object>();
    store.store("k", "v", receiver.get(), [&](Error) { ran_for_gone = true; });
  }
  store.load("k", [](Error, std::optional<std::string>) { throw std::runtime_error("boom"); });
  store.erase("k", [&](Error) { ran_after = true; });
  ::testing::internal::CaptureStderr();
  store.poll();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ran_for_gone);
  EXPECT_TRUE(ran_after);
  EXPECT_NE(log.find("boom"), std::string::npos) << log;
}

TEST(CredentialStore, WithoutASecretServiceTheSystemStoreWarnsOnceAndKeepsSecretsInMemory) {
  // The tests run with RAVELMOOR_MEMORY_CREDENTIALS set, as on a machine without a secret service.
  ::testing::internal::CaptureStderr();
  auto store = make_system_credential_store();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("in memory"), std::string::npos) << log;
  EXPECT_FALSE(store->persistent());
  Loads loads;
  store->store("pair_secret", "abc");
  store->load("pair_secret", loads.into());
  store->poll();
  EXPECT_EQ(loads.seen, std::vector<std::string>{"ok:abc"});
}

}  // namespace
