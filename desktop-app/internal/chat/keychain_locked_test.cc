// Locks the login collection of its private gnome-keyring, so it runs in a
// process of its own (no unlock without a prompt).
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop-app/internal/chat/keychain.h"

namespace chat {
namespace {

// A locked collection is a failure, never "no account": the launch must not
// mistake it for a signed-out state, and nothing may overwrite the item.
TEST(KeychainLockedTest, LockedCollectionIsAnError) {
  Keychain keychain("com.corvamesh.desktop", "locked");
  ASSERT_FALSE(keychain.Save(Stored{5, "r5", "d5", "", "", ""}));
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  SecretLoad load = keychain.Load();
  ASSERT_TRUE(load.error);
  EXPECT_EQ(load.error->kind, SecretError::Kind::kLocked) << load.error->detail;
  EXPECT_TRUE(keychain.Save(Stored{6, "r6", "d6", "", "", ""}));
  EXPECT_FALSE(keychain.Accounts());
}

}  // namespace
}  // namespace chat
