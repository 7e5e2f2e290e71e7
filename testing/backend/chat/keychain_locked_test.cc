// Locks the login collection of its private gnome-keyring, so it runs in a
// process of its own (no unlock without a prompt).
#include <gtest/gtest.h>

#include "desktop-app/internal/chat/secrets/keychain.h"
#include "testing/backend/local_fixture.h"

namespace chat {
namespace {

// A locked collection is a failure, never "no account": the launch must not
// mistake it for a signed-out state, and nothing may overwrite the item.
TEST(KeychainLockedTest, LockedCollectionIsAnError) {
  Keychain keychain("com.corvamesh.desktop", "locked", "api.test:443", "api.test:443");
  ASSERT_FALSE(keychain.Save(Stored{5, "r5", "d5", "", "", ""}));
  ASSERT_TRUE(testing::LockLoginCollection());
  SecretLoad load = keychain.Load();
  ASSERT_TRUE(load.error);
  EXPECT_EQ(load.error->kind, SecretError::Kind::kLocked) << load.error->detail;
  EXPECT_TRUE(keychain.Save(Stored{6, "r6", "d6", "", "", ""}));
  EXPECT_FALSE(keychain.Accounts());
}

}  // namespace
}  // namespace chat
