// A keyring whose collection is locked while a display is there: reading it
// opens the desktop's unlock prompt, which nobody answers here. Each case
// runs in a process of its own (the keyring shows one prompt at a time, and
// an abandoned one lasts as long as its process) and locks the login
// collection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "desktop-app/internal/chat/secrets/keychain.h"
#include "testing/backend/local_fixture.h"

namespace chat {
namespace {

using namespace std::chrono_literals;

// An unanswered prompt would hold the keychain lock and the session lock
// for ever, and with them the quit. The read waits on the prompt, then ends
// with kUnavailable when the program's root context is cancelled (`cancel`)
// or when the wait limit passes.
void UnansweredPromptEnds(std::chrono::milliseconds limit, bool cancel) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display for the prompt";
  {
    Keychain keychain("com.corvamesh.desktop", "prompt", "api.test:443", "api.test:443");
    ASSERT_FALSE(keychain.Save(Stored{5, "r5", "d5", "", "", ""}));
  }
  ASSERT_TRUE(testing::LockLoginCollection());
  auto root = net::Context::Background()->WithCancel();
  Keychain keychain("com.corvamesh.desktop", "prompt", "api.test:443", "api.test:443",
                    LibsecretBackend(root, limit));
  auto load = std::async(std::launch::async, [&] { return keychain.Load(); });
  // Waiting on the prompt, not refused at once.
  ASSERT_EQ(load.wait_for(1s), std::future_status::timeout);
  if (cancel) root->Cancel();
  ASSERT_EQ(load.wait_for(60s), std::future_status::ready);
  SecretLoad got = load.get();
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind, SecretError::Kind::kUnavailable) << got.error->detail;
  EXPECT_EQ(got.record.user_id, 0);
}

TEST(KeychainPromptTest, EndsWhenTheProgramQuits) { UnansweredPromptEnds(600s, true); }

TEST(KeychainPromptTest, EndsAfterTheWaitLimit) { UnansweredPromptEnds(1500ms, false); }

// The last save of a quit runs after the root context is cancelled: it
// gets the short wait at quit, whatever the wait limit, so a prompt nobody
// answers holds the quit no longer than that.
TEST(KeychainPromptTest, SaveBegunAtQuitEndsAtTheShortLimit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display for the prompt";
  {
    Keychain keychain("com.corvamesh.desktop", "prompt", "api.test:443", "api.test:443");
    ASSERT_FALSE(keychain.Save(Stored{5, "r5", "d5", "", "", ""}));
  }
  ASSERT_TRUE(testing::LockLoginCollection());
  auto root = net::Context::Background()->WithCancel();
  root->Cancel();
  Keychain keychain("com.corvamesh.desktop", "prompt", "api.test:443", "api.test:443",
                    LibsecretBackend(root, 600s));
  auto save = std::async(std::launch::async, [&] {
    return keychain.Save(Stored{5, "r6", "d5", "", "", ""});
  });
  ASSERT_EQ(save.wait_for(60s), std::future_status::ready);
  SecretStatus saved = save.get();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->kind, SecretError::Kind::kUnavailable) << saved->detail;
}

// A save at quit is a read and a write: they share the one short wait of
// the quit between them, so a prompt nobody answers costs the quit that
// wait once, not once per call. A call made once it is spent fails at
// once, without reaching the store.
TEST(KeychainPromptTest, CallsAtQuitShareOneShortLimit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display for the prompt";
  {
    Keychain keychain("com.corvamesh.desktop", "prompt", "api.test:443", "api.test:443");
    ASSERT_FALSE(keychain.Save(Stored{5, "r5", "d5", "", "", ""}));
  }
  ASSERT_TRUE(testing::LockLoginCollection());
  auto root = net::Context::Background()->WithCancel();
  root->Cancel();
  auto backend = LibsecretBackend(root, 600s);
  auto first = backend->Get("com.corvamesh.desktop", "prompt");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, SecretError::Kind::kUnavailable) << first.error().detail;
  EXPECT_TRUE(first.error().asked);
  SecretStatus second = backend->Set("com.corvamesh.desktop", "prompt", "{}");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->detail, "the time for the secret store at quit is spent");
}

}  // namespace
}  // namespace chat
