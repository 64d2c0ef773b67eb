#include <gtest/gtest.h>

#include "platform/core/credential_store.h"

namespace {

TEST(CredentialStore, MemoryStoreKeepsReplacesAndErases) {
  MemoryCredentialStore store;
  EXPECT_FALSE(store.load("access_token").has_value());
  ASSERT_EQ(store.store("access_token", "s3cret"), Error::ok);
  ASSERT_EQ(store.store("access_token", "s3cret-2"), Error::ok);
  EXPECT_EQ(store.load("access_token"), "s3cret-2");
  EXPECT_EQ(store.erase("access_token"), Error::ok);
  EXPECT_FALSE(store.load("access_token").has_value());
  EXPECT_FALSE(store.persistent());
}

TEST(CredentialStore, WithoutASecretServiceTheSystemStoreFallsBackToMemory) {
  // The tests run with RAVELMOOR_MEMORY_CREDENTIALS set, as on a machine without a secret service.
  auto store = make_system_credential_store();
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(store->persistent());
  ASSERT_EQ(store->store("pair_secret", "abc"), Error::ok);
  EXPECT_EQ(store->load("pair_secret"), "abc");
}

}  // namespace
