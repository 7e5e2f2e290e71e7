// Runs against a real Secret Service (gnome-keyring on a private bus).
#include "desktop-app/internal/chat/secrets/keychain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "testing/backend/local_fixture.h"

namespace chat {
namespace {

using chat::testing::RefusingWrites;

constexpr char kService[] = "com.corvamesh.desktop";
// The service address of the keychain under test.
constexpr char kAddress[] = "api.test:443";

// Each test uses its own item so tests never see each other's state.
std::string TestUser() { return "test-" + chat::testing::TestName(); }

// Reads and writes the raw item text through the real store.
struct Item {
  std::string user = TestUser();
  std::shared_ptr<SecretBackend> backend = LibsecretBackend();
  std::expected<std::string, SecretError> Text() { return backend->Get(kService, user); }
  void Put(const std::string& text) { ASSERT_FALSE(backend->Set(kService, user, text)); }
  void Remove() { backend->Delete(kService, user); }
};

Stored Account(int64_t id, std::string token, std::string name = "") {
  return Stored{id, std::move(token), "dev-" + std::to_string(id), std::move(name), "", ""};
}

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { item_.Remove(); }
  void TearDown() override { item_.Remove(); }
  Item item_;
  Keychain keychain_{kService, item_.user, kAddress, kAddress};
};

// The e-mail address that a lapsed account's sign-in screen fills in and
// the service address the token came from: written after the avatar and
// only when known, so older items read as before.
TEST(StoredJson, AddressesComeLastAndOnlyWhenKnown) {
  Stored record{
      9, "r9", "d9", "Nine", "nine", "https://a/9.png", "nine@example.com", "api.test:443"};
  EXPECT_EQ(
      StoredToJson(record).dump(),
      R"({"userId":9,"refreshToken":"r9","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","email":"nine@example.com","address":"api.test:443"})");
  EXPECT_EQ(StoredFromJson(nlohmann::json::parse(StoredToJson(record).dump())).value(), record);
  record.email.clear();
  record.address.clear();
  EXPECT_EQ(StoredToJson(record).dump().find("email"), std::string::npos);
  EXPECT_EQ(StoredToJson(record).dump().find("address"), std::string::npos);
  EXPECT_FALSE(StoredFromJson(nlohmann::json::parse(R"({"userId":9,"email":5})")));
  EXPECT_FALSE(StoredFromJson(nlohmann::json::parse(R"({"userId":9,"address":5})")));
}

TEST_F(KeychainTest, ItemTextAcrossSaveAndClear) {
  struct Step {
    std::string what;
    std::function<SecretStatus(Keychain&)> run;
    std::string want;  // the item text after the step; empty: no item
  };
  const std::vector<Step> steps = {
      {"save first account",
       [](Keychain& k) {
         return k.Save(Stored{9, "r9", "d9", "Nine", "nine", "https://a/9.png"});
       },
       R"({"userId":9,"refreshToken":"r9","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443","accounts":{"9@api.test:443":{"userId":9,"refreshToken":"r9","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443"}}})"},
      {"save second account, which becomes current",
       [](Keychain& k) { return k.Save(Account(10, "r10")); },
       R"({"userId":10,"refreshToken":"r10","deviceId":"dev-10","address":"api.test:443","accounts":{"10@api.test:443":{"userId":10,"refreshToken":"r10","deviceId":"dev-10","address":"api.test:443"},"9@api.test:443":{"userId":9,"refreshToken":"r9","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443"}}})"},
      {"a record without a refresh token is current but not saved",
       [](Keychain& k) {
         return k.Save(Stored{11, "", "d11", "", "", ""});
       },
       R"({"userId":11,"refreshToken":"","deviceId":"d11","address":"api.test:443","accounts":{"10@api.test:443":{"userId":10,"refreshToken":"r10","deviceId":"dev-10","address":"api.test:443"},"9@api.test:443":{"userId":9,"refreshToken":"r9","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443"}}})"},
      {"switch back to 9 with a rotated token",
       [](Keychain& k) {
         return k.Save(Stored{9, "r9b", "d9", "Nine", "nine", "https://a/9.png"});
       },
       R"({"userId":9,"refreshToken":"r9b","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443","accounts":{"10@api.test:443":{"userId":10,"refreshToken":"r10","deviceId":"dev-10","address":"api.test:443"},"9@api.test:443":{"userId":9,"refreshToken":"r9b","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443"}}})"},
      {"forget the account that is not current leaves the current record",
       [](Keychain& k) { return k.Forget(10); },
       R"({"userId":9,"refreshToken":"r9b","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443","accounts":{"9@api.test:443":{"userId":9,"refreshToken":"r9b","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443"}}})"},
      {"save 12 so two remain",
       [](Keychain& k) { return k.Save(Account(12, "r12")); }, R"({"userId":12,"refreshToken":"r12","deviceId":"dev-12","address":"api.test:443","accounts":{"12@api.test:443":{"userId":12,"refreshToken":"r12","deviceId":"dev-12","address":"api.test:443"},"9@api.test:443":{"userId":9,"refreshToken":"r9b","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443"}}})"},
      {"clear removes the current account from the saved ones",
       [](Keychain& k) { return k.Clear(); },
       R"({"userId":0,"refreshToken":"","deviceId":"","accounts":{"9@api.test:443":{"userId":9,"refreshToken":"r9b","deviceId":"d9","name":"Nine","username":"nine","avatar":"https://a/9.png","address":"api.test:443"}}})"},
      {"forgetting the last saved account deletes the item",
       [](Keychain& k) { return k.Forget(9); }, ""},
  };
  for (const auto& step : steps) {
    SecretStatus st = step.run(keychain_);
    ASSERT_FALSE(st) << step.what << ": " << st->detail;
    auto text = item_.Text();
    if (step.want.empty()) {
      ASSERT_FALSE(text) << step.what;
      EXPECT_TRUE(text.error().NotFound()) << step.what;
    } else {
      ASSERT_TRUE(text) << step.what << ": " << text.error().detail;
      EXPECT_EQ(*text, step.want) << step.what;
    }
  }
}

// The service refused a saved account's token: the token goes at once, who
// the account is stays, and the item with it.
TEST_F(KeychainTest, LapseDropsTheTokenAndKeepsWhoTheAccountIs) {
  const Stored nine{9, "r9", "d9", "Nine", "nine", "https://a/9.png", "nine@example.com"};
  ASSERT_FALSE(keychain_.Save(Account(10, "r10")));
  ASSERT_FALSE(keychain_.Save(nine));
  // A token the account no longer holds (a newer sign-in saved another)
  // changes nothing.
  const std::string before = item_.Text().value();
  ASSERT_FALSE(keychain_.Lapse(9, "r9-old"));
  EXPECT_EQ(item_.Text().value(), before);

  ASSERT_FALSE(keychain_.Lapse(9, "r9"));
  EXPECT_EQ(
      item_.Text().value(),
      R"({"userId":0,"refreshToken":"","deviceId":"","accounts":{"10@api.test:443":{"userId":10,"refreshToken":"r10","deviceId":"dev-10","address":"api.test:443"},"9@api.test:443":{"userId":9,"refreshToken":"","deviceId":"","name":"Nine","username":"nine","avatar":"https://a/9.png","email":"nine@example.com","address":"api.test:443"}}})");
  EXPECT_EQ(item_.Text().value().find("r9"), std::string::npos);
  EXPECT_EQ(keychain_.Load().record, Stored{});
  auto accounts = keychain_.Accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 2u);
  for (const Stored& a : *accounts) EXPECT_EQ(a.Lapsed(), a.user_id == 9);

  // A lapsed account alone keeps the item; signing in again replaces it;
  // forgetting the last one deletes the item.
  ASSERT_FALSE(keychain_.Forget(10));
  ASSERT_TRUE(item_.Text());
  ASSERT_FALSE(keychain_.Save(Stored{9, "r9-new", "d9b", "Nine", "nine", ""}));
  accounts = keychain_.Accounts();
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0].refresh_token, "r9-new");
  ASSERT_FALSE(keychain_.Lapse(9, "r9-new"));
  ASSERT_FALSE(keychain_.Forget(9));
  EXPECT_TRUE(item_.Text().error().NotFound());
  EXPECT_FALSE(keychain_.Lapse(9, "r9-new"));  // no item: nothing to drop
}

// A Keychain reads and changes only the accounts saved for its service
// address; the others stay in the item as they were. Records of an older
// program (no address) belong to the default address only.
TEST_F(KeychainTest, AccountsBelongToTheAddressTheyWereSavedFor) {
  constexpr char kDefault[] = "api.hosted:443";
  constexpr char kOther[] = "elsewhere.example:443";
  Keychain hosted(kService, item_.user, kDefault, kDefault);
  Keychain other(kService, item_.user, kOther, kDefault);
  auto ids = [](Keychain& k) {
    std::vector<std::string> out;
    const std::vector<Stored> accounts = k.Accounts().value();
    for (const Stored& a : accounts) {
      out.push_back(std::to_string(a.user_id) + ":" + a.refresh_token);
    }
    std::sort(out.begin(), out.end());
    return out;
  };

  // An item as an older program wrote it.
  item_.Put(
      R"({"userId":4,"refreshToken":"r4","deviceId":"d4","accounts":{"4":{"userId":4,"refreshToken":"r4","deviceId":"d4"},"5":{"userId":5,"refreshToken":"r5","deviceId":"d5"}}})");
  EXPECT_EQ(hosted.Load().record.refresh_token, "r4");
  EXPECT_EQ(ids(hosted), (std::vector<std::string>{"4:r4", "5:r5"}));
  SecretLoad elsewhere = other.Load();
  EXPECT_FALSE(elsewhere.error);
  EXPECT_EQ(elsewhere.record, Stored{});
  EXPECT_TRUE(ids(other).empty());

  // The same user id on the other service is another person: saved beside,
  // not over, the hosted one, and current now.
  ASSERT_FALSE(other.Save(Account(4, "x4")));
  EXPECT_EQ(ids(other), (std::vector<std::string>{"4:x4"}));
  EXPECT_EQ(ids(hosted), (std::vector<std::string>{"4:r4", "5:r5"}));
  EXPECT_EQ(hosted.Load().record, Stored{});  // the current record is the other service's
  // Nothing the other service's Keychain does reaches the hosted accounts.
  ASSERT_FALSE(other.Forget(5));
  ASSERT_FALSE(other.Lapse(5, "r5"));
  ASSERT_FALSE(other.Clear());
  EXPECT_EQ(ids(hosted), (std::vector<std::string>{"4:r4", "5:r5"}));
  EXPECT_TRUE(ids(other).empty());
  // ...nor the other way round; a hosted save moves an old record to its
  // address's key.
  ASSERT_FALSE(other.Save(Account(6, "x6")));
  ASSERT_FALSE(hosted.Save(Account(4, "r4b")));
  ASSERT_FALSE(hosted.Clear());
  EXPECT_EQ(other.Load().record, Stored{});
  EXPECT_EQ(ids(other), (std::vector<std::string>{"6:x6"}));
  ASSERT_FALSE(hosted.Save(Account(4, "r4c")));
  const std::string text = item_.Text().value();
  EXPECT_NE(text.find(R"("4@api.hosted:443":{"userId":4,"refreshToken":"r4c")"), std::string::npos)
      << text;
  EXPECT_EQ(text.find(R"("4":)"), std::string::npos) << text;
  EXPECT_EQ(ids(hosted), (std::vector<std::string>{"4:r4c", "5:r5"}));
}

TEST_F(KeychainTest, NoItem) {
  SecretLoad load = keychain_.Load();
  ASSERT_TRUE(load.error);
  EXPECT_TRUE(load.error->NotFound());
  EXPECT_EQ(load.record, Stored{});
  auto accounts = keychain_.Accounts();
  ASSERT_TRUE(accounts);
  EXPECT_TRUE(accounts->empty());
  SecretStatus forget = keychain_.Forget(5);
  ASSERT_TRUE(forget);
  EXPECT_TRUE(forget->NotFound());
  EXPECT_FALSE(keychain_.Clear());
  EXPECT_FALSE(item_.Text());
}

TEST_F(KeychainTest, SigningOutOfTheOnlyAccountDeletesTheItem) {
  ASSERT_FALSE(keychain_.Save(Account(3, "r3")));
  ASSERT_FALSE(keychain_.Clear());
  auto text = item_.Text();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().NotFound());
}

TEST_F(KeychainTest, ReadPutsTheCurrentAccountAmongTheSaved) {
  // An item written by hand whose current account is missing from the map.
  item_.Put(R"({"userId":4,"refreshToken":"r4","deviceId":"d4","accounts":null})");
  auto accounts = keychain_.Accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_EQ((*accounts)[0], (Stored{4, "r4", "d4", "", "", ""}));
  EXPECT_EQ(keychain_.Load().record.user_id, 4);
}

TEST_F(KeychainTest, UnreadableItemIsNeverOverwritten) {
  for (const std::string bad : {"not json", R"({"userId":"7"})", R"({"accounts":[1]})",
                                R"({"userId":1,"accounts":{"2":{"refreshToken":5}}})",
                                R"({"userId":1e3})", R"({"userId":9223372036854775808})"}) {
    item_.Put(bad);
    SecretLoad load = keychain_.Load();
    ASSERT_TRUE(load.error) << bad;
    EXPECT_EQ(load.error->kind, SecretError::Kind::kCorrupt) << bad;
    EXPECT_EQ(load.record, Stored{}) << bad;
    EXPECT_TRUE(keychain_.Save(Account(1, "r1"))) << bad;
    EXPECT_FALSE(keychain_.Accounts()) << bad;
    EXPECT_TRUE(keychain_.Clear()) << bad;
    EXPECT_EQ(item_.Text().value_or(""), bad);
  }
}

TEST_F(KeychainTest, RefusedWriteLeavesTheItemIntact) {
  ASSERT_FALSE(keychain_.Save(Account(1, "r1")));
  ASSERT_FALSE(keychain_.Save(Account(2, "r2")));
  const std::string before = item_.Text().value();
  Keychain refusing(kService, item_.user, kAddress, kAddress,
                    std::make_shared<RefusingWrites>(LibsecretBackend()));
  EXPECT_TRUE(refusing.Save(Account(3, "r3")));
  EXPECT_TRUE(refusing.Forget(1));
  EXPECT_TRUE(refusing.Clear());
  EXPECT_EQ(item_.Text().value(), before);
}

TEST_F(KeychainTest, ConcurrentSavesFromSeparateValuesKeepEveryAccount) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 1; i <= kThreads; ++i) {
    threads.emplace_back([this, i] {
      Keychain own(kService, item_.user, kAddress, kAddress);
      EXPECT_FALSE(own.Save(Account(i, "r" + std::to_string(i))));
    });
  }
  for (auto& t : threads) t.join();
  auto accounts = keychain_.Accounts();
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace chat
