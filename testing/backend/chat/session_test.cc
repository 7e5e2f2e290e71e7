// The session core and the saved accounts against the local service over
// TLS and a real Secret Service (gnome-keyring on a private bus).
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "api/v1/auth_service.pb.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/secrets/keychain.h"
#include "testing/backend/live_fixture.h"
#include "testing/backend/local_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kRegister[] = "DeviceService/RegisterDevice";

// The events a Client emitted, in order.
class Events {
 public:
  void Add(const std::string& name) {
    std::lock_guard lock(mu_);
    names_.push_back(name);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    names_.clear();
  }
  std::vector<std::string> Names() const {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
};

class SessionTest : public AccountsTest {
 protected:
  SessionTest() : AccountsTest("test-") {}

  void SetUp() override {
    AccountsTest::SetUp();
    if (HasFatalFailure()) return;
    client_ = NewClient(keychain_);
  }

  std::unique_ptr<Client> NewClient(std::shared_ptr<Secrets> secrets,
                                    std::shared_ptr<Clock> clock = nullptr) {
    Options opts;
    opts.secrets = std::move(secrets);
    opts.clock = std::move(clock);
    opts.emit = [this](const std::string& name, const nlohmann::ordered_json&) {
      events_.Add(name);
    };
    return std::make_unique<Client>(service_.NewChannel(), std::move(opts));
  }

  // Signs `user` in on the service and installs that session in the client,
  // as a finished sign-in does.
  ls::SessionTokens SignIn(int64_t user, const std::string& device = "") {
    ls::SessionTokens tokens = service_.SignIn(user, device);
    const int opened_before = Count("stream:status");
    auto generation = InstallSession(*client_, tokens.access_token,
                                     {user, tokens.refresh_token, device, "", "", ""});
    EXPECT_TRUE(generation) << generation.error().text();
    // Wait for the session's live stream to open with this token, so that
    // tests that expire tokens next never have the stream refresh as well.
    // The request log shows the stream when it arrives, before the service
    // has checked its token; only the client's "stream:status" says the
    // service accepted it (a token expired in between would make the stream
    // refresh too, and race the test's own refresh).
    bool open = false;
    for (int i = 0; i < 2000 && !open; ++i) {
      for (const auto& r : service_.Requests("StreamService/ChatEvent")) {
        open |= r.Bearer() == tokens.access_token;
      }
      open = open && Count("stream:status") > opened_before;
      if (!open) std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_TRUE(open) << "no live stream";
    return tokens;
  }

  // The one refresh since the last ClearRequests: it sent `token` and no
  // bearer.
  void ExpectOneRefresh(const std::string& token) {
    auto refreshes = service_.Requests(kRefresh);
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(TextField(refreshes[0], "refreshToken"), token);
    EXPECT_EQ(refreshes[0].Bearer(), "");
  }

  // The saved accounts in the item (empty when it cannot be read).
  std::vector<Stored> Saved() { return keychain_->Accounts().value_or(std::vector<Stored>{}); }

  // Blocks until `event` was emitted `count` times (its emitter may run on
  // a task of its own).
  bool WaitForCount(const std::string& event, int count) const {
    for (int i = 0; i < 2000; ++i) {
      if (Count(event) >= count) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  std::string MeText() {
    auto me = client_->session().Me();
    return me ? "ok" : me.error().text();
  }

  int Count(const std::string& event) const {
    auto names = events_.Names();
    return static_cast<int>(std::count(names.begin(), names.end(), event));
  }

  Events events_;
};

TEST_F(SessionTest, SignedOutSendsNothing) {
  EXPECT_EQ(MeText(), "Sign in to continue");
  EXPECT_TRUE(client_->session()
                  .Call([](const CallContext&) -> Result<> {
                    ADD_FAILURE() << "closure ran without a session";
                    return {};
                  })
                  .error()
                  .Is("Sign in to continue"));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(SessionTest, RefusedTokenIsRefreshedOnceAndRetriedWithTheNewOne) {
  ls::SessionTokens tokens = SignIn(ada_);
  service_.ExpireAccessTokens(ada_);
  service_.ClearRequests();

  auto me = client_->session().Me();
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->name, "Ada");

  ASSERT_NO_FATAL_FAILURE(ExpectOneRefresh(tokens.refresh_token));
  auto calls = service_.Requests(kGetMe);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Bearer(), tokens.access_token);
  EXPECT_NE(calls[1].Bearer(), tokens.access_token);
  EXPECT_EQ(calls[1].status, grpc::StatusCode::OK);

  // The rotated refresh token is kept in memory and in the secret store:
  // the next refresh sends it, and it is what the item holds.
  const std::string saved = keychain_->Load().record.refresh_token;
  EXPECT_NE(saved, tokens.refresh_token);
  service_.ExpireAccessTokens(ada_);
  ASSERT_EQ(MeText(), "ok");
  auto refreshes = service_.Requests(kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(TextField(refreshes[1], "refreshToken"), saved);
  EXPECT_EQ(Count("session:expired"), 0);
}

TEST_F(SessionTest, ConcurrentRefusalsShareOneRefresh) {
  SignIn(ada_);
  service_.ClearRequests();
  // Both first attempts are refused whatever token they carry, and the
  // refresh is slowed so the second refusal arrives while it runs.
  service_.FailNext(kGetMe, 2, WithCode(grpc::StatusCode::UNAUTHENTICATED));
  service_.Delay(kRefresh, milliseconds(300));
  auto a = std::async(std::launch::async, [&] { return MeText(); });
  auto b = std::async(std::launch::async, [&] { return MeText(); });
  EXPECT_EQ(a.get(), "ok");
  EXPECT_EQ(b.get(), "ok");
  EXPECT_EQ(service_.Requests(kRefresh).size(), 1u);
}

TEST_F(SessionTest, TokenRefusedAgainAfterRefreshKeepsTheSession) {
  SignIn(ada_);
  service_.FailNext(kGetMe, 2, WithCode(grpc::StatusCode::UNAUTHENTICATED));
  EXPECT_EQ(MeText(), kSomethingWrong);
  EXPECT_TRUE(client_->session().TakeSnapshot());
  EXPECT_EQ(service_.Requests(kRefresh).size(), 1u);
  EXPECT_EQ(MeText(), "ok");
}

TEST_F(SessionTest, RejectedRefreshEndsTheSession) {
  struct Case {
    std::string name;
    std::function<void(ls::LocalService&, const ls::SessionTokens&)> script;
  };
  const std::vector<Case> cases = {
      {"refresh token refused",
       [](ls::LocalService& s, const ls::SessionTokens&) {
         s.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
       }},
      {"refresh permission denied",
       [](ls::LocalService& s, const ls::SessionTokens&) {
         s.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::PERMISSION_DENIED));
       }},
      {"session revoked on the service",
       [](ls::LocalService& s, const ls::SessionTokens& t) { s.RevokeSession(t.session_id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    ls::SessionTokens tokens = SignIn(ada_);
    ASSERT_EQ(keychain_->Load().record.user_id, ada_);
    service_.ExpireAccessTokens(ada_);
    c.script(service_, tokens);
    EXPECT_EQ(MeText(), "Your session expired. Sign in again");
    EXPECT_FALSE(client_->session().TakeSnapshot());
    EXPECT_EQ(Count("session:expired"), 1);
    // The expired account is cleared from the secret store, saved accounts
    // included: it was the only one, so the item is gone.
    SecretLoad load = keychain_->Load();
    ASSERT_TRUE(load.error);
    EXPECT_TRUE(load.error->NotFound());
  }
}

TEST_F(SessionTest, RefreshOfAnUnverifiedAccountEndsWithTheVerificationText) {
  int64_t eve = service_.AddUser(User("eve", "Eve"));
  SignIn(eve);
  // The account lost its verified address meanwhile: the service answers
  // the refresh with a verification-only access.
  service_.FailNext(kGetMe, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
  service_.ReplyNext(kRefresh, 1, [](google::protobuf::Message& m) {
    static_cast<api::v1::RefreshTokenResponse&>(m).set_session_access(
        api::v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);
  });
  EXPECT_EQ(MeText(), "Your email needs verification. Sign in again to verify it");
  EXPECT_FALSE(client_->session().TakeSnapshot());
  EXPECT_EQ(Count("session:expired"), 1);
}

TEST_F(SessionTest, UnusableRefreshAnswerEndsTheSession) {
  struct Case {
    std::string name;
    std::function<void(api::v1::RefreshTokenResponse&)> edit;
  };
  const std::vector<Case> cases = {
      {"no access token", [](auto& r) { r.clear_access_token(); }},
      {"unknown access level",
       [](auto& r) { r.set_session_access(static_cast<api::v1::SessionAccess>(3)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    SignIn(ada_);
    service_.FailNext(kGetMe, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
    service_.ReplyNext(kRefresh, 1, [edit = c.edit](google::protobuf::Message& m) {
      edit(static_cast<api::v1::RefreshTokenResponse&>(m));
    });
    EXPECT_EQ(MeText(), "Your session expired. Sign in again");
    EXPECT_FALSE(client_->session().TakeSnapshot());
    EXPECT_EQ(Count("session:expired"), 1);
  }
}

TEST_F(SessionTest, RefreshWithoutANewRefreshTokenKeepsTheOldOne) {
  ls::SessionTokens tokens = SignIn(ada_);
  service_.FailNext(kGetMe, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
  service_.ReplyNext(kRefresh, 1, [](google::protobuf::Message& m) {
    static_cast<api::v1::RefreshTokenResponse&>(m).clear_refresh_token();
  });
  ASSERT_EQ(MeText(), "ok");
  EXPECT_EQ(keychain_->Load().record.refresh_token, tokens.refresh_token);
}

TEST_F(SessionTest, EmailVerificationDemandEndsTheSession) {
  struct Case {
    std::string name;
    std::string domain;
    std::string reason;
    bool other_domain_first;
    std::string want;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"auth reason after another domain's detail", "auth.tembrix", "EMAIL_VERIFICATION_REQUIRED",
       true, "Your email needs verification. Sign in again to verify it", true},
      {"auth reason alone", "auth.tembrix", "EMAIL_VERIFICATION_REQUIRED", false,
       "Your email needs verification. Sign in again to verify it", true},
      {"same reason, other domain", "billing.tembrix", "EMAIL_VERIFICATION_REQUIRED", false,
       kSomethingWrong, false},
      {"other reason", "auth.tembrix", "ACCOUNT_LOCKED", false, kSomethingWrong, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    SignIn(ada_);
    ls::Fault fault = WithCode(grpc::StatusCode::PERMISSION_DENIED);
    fault.domain = c.domain;
    fault.reason = c.reason;
    if (c.other_domain_first) fault.earlier_infos = {{"billing.tembrix", "QUOTA_EXCEEDED"}};
    service_.FailNext(kGetMe, 1, fault);
    EXPECT_EQ(MeText(), c.want);
    EXPECT_EQ(!client_->session().TakeSnapshot(), c.ends);
    EXPECT_EQ(Count("session:expired"), c.ends ? 1 : 0);
  }
}

TEST_F(SessionTest, FailuresReduceToTheFixedTexts) {
  SignIn(ada_);
  const std::vector<CodeText> cases = {
      {grpc::StatusCode::DEADLINE_EXCEEDED, "Request timed out. Try again"},
      {grpc::StatusCode::UNAVAILABLE, "Can't reach Corvamesh. Check your connection"},
      {grpc::StatusCode::INTERNAL, kSomethingWrong},
      {grpc::StatusCode::NOT_FOUND, kSomethingWrong},
      {grpc::StatusCode::PERMISSION_DENIED, kSomethingWrong},
  };
  ExpectCodeTexts(kGetMe, cases, [&] { return MeText(); });
  EXPECT_TRUE(client_->session().TakeSnapshot());
  EXPECT_TRUE(service_.Requests(kRefresh).empty());
}

TEST_F(SessionTest, CallsCarryTheBearerAndTheirDeadlines) {
  ls::SessionTokens tokens = SignIn(ada_);
  ASSERT_EQ(MeText(), "ok");
  auto me = service_.Requests(kGetMe).back();
  EXPECT_EQ(me.Bearer(), tokens.access_token);
  EXPECT_EQ(me.metadata.count("authorization"), 1u);
  // gRPC rounds the timeout it sends up to its next coarser unit.
  auto budget = me.deadline - me.time;
  EXPECT_GT(budget, seconds(8));
  EXPECT_LT(budget, milliseconds(10'500));
  auto reg = service_.Requests(kRegister).back();
  budget = reg.deadline - reg.time;
  EXPECT_GT(budget, seconds(3));
  EXPECT_LT(budget, milliseconds(5'500));
}

TEST_F(SessionTest, DeviceIsRegisteredOncePerSession) {
  SignIn(ada_);  // no device id: the session makes one
  auto regs = service_.Requests(kRegister);
  ASSERT_EQ(regs.size(), 1u);
  const std::string device = TextField(regs[0], "deviceId");
  EXPECT_TRUE(std::regex_match(
      device, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << device;
  EXPECT_EQ(TextField(regs[0], "deviceType"), "desktop");
  EXPECT_EQ(TextField(regs[0], "deviceName"), "Corvamesh Desktop");
  EXPECT_EQ(TextField(regs[0], "osVersion"), "linux");
  EXPECT_EQ(TextField(regs[0], "appVersion"), "0.2.0");
  EXPECT_EQ(TextField(regs[0], "fcmToken"), "");
  EXPECT_EQ(keychain_->Load().record.device_id, device);

  // Later calls of the same session do not register again.
  ASSERT_EQ(MeText(), "ok");
  auto snap = client_->session().TakeSnapshot();
  ASSERT_TRUE(snap);
  EXPECT_TRUE(client_->session().RegisterDesktopDevice(snap->generation));
  EXPECT_EQ(service_.Requests(kRegister).size(), 1u);

  // A new session registers again, with the device id it was given.
  SignIn(ada_, "kept-device");
  regs = service_.Requests(kRegister);
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(TextField(regs[1], "deviceId"), "kept-device");
}

TEST_F(SessionTest, FailedRegistrationIsRetriedBySameSession) {
  service_.FailNext(kRegister, 1, WithCode(grpc::StatusCode::UNAVAILABLE));
  SignIn(ada_);
  EXPECT_TRUE(client_->session().TakeSnapshot());  // the session runs regardless
  auto snap = client_->session().TakeSnapshot();
  ASSERT_TRUE(snap);
  EXPECT_TRUE(client_->session().RegisterDesktopDevice(snap->generation));
  EXPECT_TRUE(client_->session().RegisterDesktopDevice(snap->generation));
  EXPECT_EQ(service_.Requests(kRegister).size(), 2u);
}

TEST_F(SessionTest, ResultAfterTheSessionChangedIsDropped) {
  SignIn(ada_);
  service_.Delay(kGetMe, seconds(20));
  auto me = std::async(std::launch::async, [&] { return MeText(); });
  ASSERT_TRUE(service_.WaitForRequests(kGetMe, 1, seconds(10)));
  client_->session().Reset();
  EXPECT_EQ(me.get(), "Sign in to continue");
}

TEST_F(SessionTest, SuccessForAnOldGenerationIsDiscarded) {
  SignIn(ada_);
  // The closure succeeds, but a new session started while it ran.
  auto result = client_->session().Call([&](const CallContext&) -> Result<> {
    std::thread([&] { SignIn(bob_); }).join();
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is("Sign in to continue"));
}

TEST_F(SessionTest, DroppingTheSessionDuringARefreshCancelsIt) {
  SignIn(ada_);
  service_.ExpireAccessTokens(ada_);
  service_.Delay(kRefresh, seconds(20));
  auto me = std::async(std::launch::async, [&] { return MeText(); });
  ASSERT_TRUE(service_.WaitForRequests(kRefresh, 1, seconds(10)));
  client_->session().Reset();
  EXPECT_EQ(me.get(), kSomethingWrong);
  EXPECT_EQ(Count("session:expired"), 0);
}

TEST_F(SessionTest, ProfileChangesAreSaved) {
  SignIn(ada_);
  ASSERT_EQ(MeText(), "ok");
  Stored saved = keychain_->Load().record;
  EXPECT_EQ(saved.name, "Ada");
  EXPECT_EQ(saved.username, "ada");
}

TEST_F(SessionTest, ShutdownKeepsTheSavedAccount) {
  SignIn(ada_);
  client_->ServiceShutdown();
  EXPECT_FALSE(client_->session().TakeSnapshot());
  EXPECT_EQ(keychain_->Load().record.user_id, ada_);
}

// ---- Saved accounts ----

TEST_F(SessionTest, SavedAccountsListsAndMarksTheSignedInOne) {
  // Ten accounts: ids 9 and 10 would sort the other way as numbers.
  std::vector<int64_t> ids = {ada_, bob_};
  for (int i = 0; i < 8; ++i) {
    ids.push_back(service_.AddUser(User("u" + std::to_string(i), "U" + std::to_string(i))));
  }
  for (int64_t id : ids) {
    SignIn(id);
    ASSERT_EQ(MeText(), "ok");  // saves the profile's names with the account
  }
  // Saved records as older sessions may have left them: bob with a user
  // name only, the last account with neither name nor user name.
  Stored nameless = keychain_->Load().record;  // the last one signed in
  ASSERT_FALSE(keychain_->Save(
      Stored{nameless.user_id, nameless.refresh_token, nameless.device_id, "", "", ""}));
  for (auto& a : Saved()) {
    if (a.user_id == bob_) {
      a.name.clear();
      ASSERT_FALSE(keychain_->Save(a));
    }
  }
  SignIn(ada_);
  ASSERT_EQ(MeText(), "ok");

  auto page = client_->accounts().SavedAccounts();
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->rows.size(), ids.size());
  for (size_t i = 1; i < page->rows.size(); ++i) {
    EXPECT_LT(page->rows[i - 1].id, page->rows[i].id);
  }
  for (const auto& row : page->rows) {
    EXPECT_EQ(row.read, row.id == std::to_string(ada_)) << row.id;
    if (row.id == std::to_string(ada_)) {
      EXPECT_EQ(row.title, "Ada");
      EXPECT_EQ(row.username, "ada");
    } else if (row.id == std::to_string(bob_)) {
      EXPECT_EQ(row.title, "bob");
    } else if (row.id == std::to_string(nameless.user_id)) {
      EXPECT_EQ(row.title, "Account " + row.id);
    }
  }
  auto json = ToSavedAccountPage(*page);
  EXPECT_EQ(json["next"], "");
  EXPECT_EQ(json["hasMore"], false);
  for (const auto& row : json["rows"]) {
    EXPECT_EQ(row["lapsed"], false);
    EXPECT_EQ(row["identifier"], "");
  }

  // Signed out, no row is marked.
  client_->session().Reset();
  page = client_->accounts().SavedAccounts();
  ASSERT_TRUE(page);
  for (const auto& row : page->rows) EXPECT_FALSE(row.read);
}

TEST_F(SessionTest, SwitchAccountResumesTheSavedSession) {
  SignIn(bob_);
  SignIn(ada_);
  const Stored bob_saved = [&] {
    for (auto& a : Saved()) {
      if (a.user_id == bob_) return a;
    }
    return Stored{};
  }();
  service_.ClearRequests();

  auto profile = client_->accounts().SwitchAccount(std::to_string(bob_));
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->user_id, bob_);
  EXPECT_EQ(ToProfile(*profile)["userId"], std::to_string(bob_));

  ASSERT_NO_FATAL_FAILURE(ExpectOneRefresh(bob_saved.refresh_token));
  // The new session keeps the account's own device id and is current in
  // the item, with the rotated token; ada stays saved.
  auto regs = service_.Requests(kRegister);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(TextField(regs[0], "deviceId"), bob_saved.device_id);
  Stored current = keychain_->Load().record;
  EXPECT_EQ(current.user_id, bob_);
  EXPECT_NE(current.refresh_token, bob_saved.refresh_token);
  EXPECT_EQ(keychain_->Accounts().value().size(), 2u);
  EXPECT_EQ(client_->session().Now().user_id, bob_);
}

TEST_F(SessionTest, SwitchAccountFailures) {
  struct Case {
    std::string name;
    std::function<void(ls::LocalService&)> script;
    std::string want;
    bool forgotten;
    bool lapsed = false;  // only who bob is stays, without a token
  };
  const std::vector<Case> cases = {
      {"saved token refused",
       [](ls::LocalService& s) {
         s.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
       },
       // Its token is dropped; the sign-in screen names it and offers it
       // for signing in again.
       "This saved session expired. Sign in again", false, true},
      {"needs verification",
       [](ls::LocalService& s) {
         s.ReplyNext(kRefresh, 1, [](google::protobuf::Message& m) {
           static_cast<api::v1::RefreshTokenResponse&>(m).set_session_access(
               api::v1::SESSION_ACCESS_EMAIL_VERIFICATION_REQUIRED);
         });
       },
       "This account needs email verification. Sign in to verify it", true},
      {"no access token",
       [](ls::LocalService& s) {
         s.ReplyNext(kRefresh, 1, [](google::protobuf::Message& m) {
           static_cast<api::v1::RefreshTokenResponse&>(m).clear_access_token();
         });
       },
       "Account response was incomplete. Sign in again", true},
      {"service unreachable",
       [](ls::LocalService& s) {
         s.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAVAILABLE));
       },
       "Can't reach Corvamesh. Check your connection", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(bob_);
    SignIn(ada_);
    c.script(service_);
    auto profile = client_->accounts().SwitchAccount(std::to_string(bob_));
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().text(), c.want);
    EXPECT_FALSE(client_->session().TakeSnapshot());  // the switch ended the old session
    bool saved = false, lapsed_entry = false;
    for (auto& a : Saved()) {
      saved |= a.user_id == bob_;
      lapsed_entry |= a.user_id == bob_ && a.Lapsed();
    }
    EXPECT_EQ(saved, !c.forgotten);
    EXPECT_EQ(lapsed_entry, c.lapsed);
    auto lapsed = client_->accounts().Lapsed();
    EXPECT_EQ(lapsed.has_value(), c.lapsed);
    if (lapsed) {
      EXPECT_EQ(lapsed->user_id, bob_);
      EXPECT_EQ(lapsed->name, "Account " + std::to_string(bob_));
    }
    // The item's current record is untouched: ada is restored next launch.
    EXPECT_EQ(keychain_->Load().record.user_id, ada_);
  }
}

// A refusal that lands after another sign-in moved the session on still
// drops the refused token at once: it never works again, whoever is signed
// in by then. The caller hears that its session is gone, and the account
// is not named as lapsed to the session that moved on.
TEST_F(SessionTest, RefusedTokenLeavesTheKeychainAfterTheSessionMovedOn) {
  struct Case {
    std::string name;
    // Starts the refresh of bob's saved token; its result's error text.
    std::function<std::string()> refresh;
  };
  const std::vector<Case> cases = {
      {"switching to the account",
       [&] {
         auto profile = client_->accounts().SwitchAccount(std::to_string(bob_));
         return profile ? std::string("signed in") : profile.error().text();
       }},
      {"restoring the account at start",
       [&] {
         auto restored = client_->authentication().Restore();
         return restored ? std::string(*restored ? "signed in" : "nobody")
                         : restored.error().text();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(ada_);
    SignIn(bob_);
    ASSERT_EQ(MeText(), "ok");
    const Stored bob_saved = keychain_->Load().record;
    ASSERT_EQ(bob_saved.user_id, bob_);
    // A switch starts from another account; a restore in a program just started.
    if (c.name.starts_with("switching")) {
      SignIn(ada_);
    } else {
      client_ = NewClient(keychain_);
    }
    service_.ClearRequests();
    service_.Delay(kRefresh, seconds(2));
    service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
    auto refreshed = std::async(std::launch::async, c.refresh);
    ASSERT_TRUE(service_.WaitForRequests(kRefresh, 1, seconds(10)));
    SignIn(ada_);  // the session moves on while the refusal is on its way
    EXPECT_EQ(refreshed.get(), "Sign in to continue");

    const std::string item =
        LibsecretBackend()->Get(keychain_->service(), keychain_->user()).value();
    EXPECT_EQ(item.find(bob_saved.refresh_token), std::string::npos);
    bool lapsed = false;
    for (auto& a : Saved()) lapsed |= a.user_id == bob_ && a.Lapsed();
    EXPECT_TRUE(lapsed);
    EXPECT_FALSE(client_->accounts().Lapsed());
    EXPECT_EQ(keychain_->Load().record.user_id, ada_);
    EXPECT_EQ(client_->session().Now().user_id, ada_);
    service_.ClearFaults();
  }
}

TEST_F(SessionTest, SwitchAndForgetCheckTheirArguments) {
  SignIn(ada_);
  service_.ClearRequests();
  std::map<std::string, Operation> ops;
  for (auto& op : client_->Operations()) ops[op.method] = op;
  ASSERT_TRUE(ops.count("SwitchAccount"));
  ASSERT_TRUE(ops.count("ForgetAccount"));
  for (const char* method : {"SwitchAccount", "ForgetAccount"}) {
    for (const auto& args :
         {nlohmann::json::array(), nlohmann::json::array({""}), nlohmann::json::array({"0"}),
          nlohmann::json::array({"-1"}), nlohmann::json::array({"007"}),
          nlohmann::json::array({" 7"}), nlohmann::json::array({7}), nlohmann::json::array({true}),
          nlohmann::json::array({nlohmann::json::object()}), nlohmann::json::object()}) {
      auto result = ops[method].run(net::Context::Background(), args);
      ASSERT_FALSE(result) << method << " " << args.dump();
      EXPECT_EQ(result.error(), "Invalid identifier or page cursor") << method << args.dump();
    }
  }
  auto missing =
      ops["SwitchAccount"].run(net::Context::Background(), nlohmann::json::array({"424242"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This account is not saved. Sign in again");
  // Nothing but the session's live stream reached the service.
  for (const auto& r : service_.Requests()) {
    if (r.method != "/api.v1.StreamService/ChatEvent") ADD_FAILURE() << "sent " << r.method;
  }
  EXPECT_TRUE(client_->session().TakeSnapshot());
}

TEST_F(SessionTest, ForgetAccount) {
  SignIn(bob_);
  SignIn(ada_);
  auto active = client_->accounts().ForgetAccount(std::to_string(ada_));
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error().text(), "Sign out of the active account before removing it");

  ASSERT_TRUE(client_->accounts().ForgetAccount(std::to_string(bob_)));
  auto accounts = keychain_->Accounts().value();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].user_id, ada_);
  EXPECT_EQ(keychain_->Load().record.user_id, ada_);

  // Signed out, the former current account may go; the item goes with it.
  client_->session().Reset();
  ASSERT_TRUE(client_->accounts().ForgetAccount(std::to_string(ada_)));
  auto gone = client_->accounts().ForgetAccount(std::to_string(ada_));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Could not remove this account from the keychain");
}

TEST_F(SessionTest, RefusedWriteLeavesTheItemIntact) {
  SignIn(bob_);
  SignIn(ada_);
  auto real = LibsecretBackend();
  const std::string before = real->Get(keychain_->service(), keychain_->user()).value();
  client_ = NewClient(Alike(*keychain_, std::make_shared<RefusingWrites>()));
  auto forget = client_->accounts().ForgetAccount(std::to_string(bob_));
  ASSERT_FALSE(forget);
  EXPECT_EQ(forget.error().text(), "Could not remove this account from the keychain");

  // A session whose saves are refused still runs; the item stays as it was.
  auto profile = client_->accounts().SwitchAccount(std::to_string(bob_));
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(real->Get(keychain_->service(), keychain_->user()).value(), before);
}

// A keyring that refuses writes while `refusing` is set, as a locked one
// does; reads always reach the real store.
class SometimesRefusing final : public SecretBackend {
 public:
  explicit SometimesRefusing(std::shared_ptr<SecretBackend> real = LibsecretBackend())
      : real_(std::move(real)) {}
  std::expected<std::string, SecretError> Get(const std::string& s, const std::string& u) override {
    return real_->Get(s, u);
  }
  SecretStatus Set(const std::string& s, const std::string& u, const std::string& text) override {
    if (refusing) {
      ++refused;
      return SecretError{SecretError::Kind::kUnavailable, "write refused"};
    }
    return real_->Set(s, u, text);
  }
  SecretStatus Delete(const std::string& s, const std::string& u) override {
    if (refusing) return SecretError{SecretError::Kind::kUnavailable, "delete refused"};
    return real_->Delete(s, u);
  }
  std::atomic<bool> refusing{false};
  std::atomic<int> refused{0};  // writes refused so far

 private:
  std::shared_ptr<SecretBackend> real_;
};

// The service rotates the refresh token at every refresh and retires the
// old one. When the keyring refuses the new one, the next launch must not
// present the retired token: the new one stays in memory, is saved again
// on the next successful call and on a timer, and the page is told once.
TEST_F(SessionTest, RotatedTokenThatCannotBeSavedIsSavedLater) {
  auto store = std::make_shared<SometimesRefusing>();
  auto clock = std::make_shared<TestClock>();
  clock->Hold();
  auto keychain = Alike(*keychain_, store);
  client_ = NewClient(keychain, clock);
  const ls::SessionTokens tokens = SignIn(ada_);
  auto restorable = [&] {
    auto next = NewClient(Alike(*keychain_));
    auto restored = next->authentication().Restore();
    return restored && restored->has_value();
  };
  auto saved_token = [&] { return keychain_->Load().record.refresh_token; };

  // On the next successful call.
  store->refusing = true;
  service_.ExpireAccessTokens(ada_);
  ASSERT_EQ(MeText(), "ok");
  ASSERT_TRUE(WaitForCount("session:unsaved", 1));
  EXPECT_EQ(saved_token(), tokens.refresh_token);  // the retired one
  service_.ExpireAccessTokens(ada_);
  ASSERT_EQ(MeText(), "ok");  // refused again: the page already knows
  store->refusing = false;
  ASSERT_EQ(MeText(), "ok");
  for (int i = 0; i < 2000 && saved_token() == tokens.refresh_token; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_NE(saved_token(), tokens.refresh_token);

  // On the timer, without any call.
  const std::string before = saved_token();
  store->refusing = true;
  service_.ExpireAccessTokens(ada_);
  const int refused = store->refused;
  ASSERT_EQ(MeText(), "ok");
  // The refresh's save and the retry after the call, both refused (and on
  // a loaded machine perhaps the profile's save too).
  for (int i = 0; i < 2000 && store->refused < refused + 2; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_GE(store->refused, refused + 2);
  store->refusing = false;
  ASSERT_TRUE(clock->WaitForWaits(1));
  EXPECT_EQ(saved_token(), before);
  clock->Release();
  for (int i = 0; i < 2000 && saved_token() == before; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_NE(saved_token(), before);
  EXPECT_EQ(Count("session:unsaved"), 1);  // once per session
  client_.reset();
  EXPECT_TRUE(restorable());
}

// A keyring that asks the user at every write (its collection is locked)
// and keeps the prompt up until Answer, or for at most `up`: dismissed.
class PromptingKeyring final : public SecretBackend {
 public:
  explicit PromptingKeyring(std::chrono::milliseconds up) : up_(up) {}
  std::expected<std::string, SecretError> Get(const std::string& s, const std::string& u) override {
    return real_->Get(s, u);
  }
  SecretStatus Set(const std::string& s, const std::string& u, const std::string& text) override {
    {
      corva::MutexLock lock(mu_);
      ++prompts_;
      const int prompt = prompts_;
      (void)cv_.WaitFor(mu_, up_, [&]() CORVA_REQUIRES(mu_) { return answered_ >= prompt; });
      if (!accept_) {
        SecretError dismissed{SecretError::Kind::kLocked, "the prompt was dismissed"};
        dismissed.asked = true;
        return dismissed;
      }
    }
    return real_->Set(s, u, text);
  }
  SecretStatus Delete(const std::string& s, const std::string& u) override {
    return real_->Delete(s, u);
  }
  // Answers the prompt that is up (and the next ones): yes or no.
  void Answer(bool accept) {
    corva::MutexLock lock(mu_);
    accept_ = accept;
    answered_ = prompts_ + (accept ? 1000 : 0);
    cv_.NotifyAll();
  }
  int Prompts() {
    corva::MutexLock lock(mu_);
    return prompts_;
  }

 private:
  const std::chrono::milliseconds up_;
  std::shared_ptr<SecretBackend> real_ = LibsecretBackend();
  corva::Mutex mu_;
  corva::CondVar cv_;
  int prompts_ CORVA_GUARDED_BY(mu_) = 0;
  int answered_ CORVA_GUARDED_BY(mu_) = 0;
  bool accept_ CORVA_GUARDED_BY(mu_) = false;
};

// While the keyring's prompt is up, the session works from memory: calls,
// the refresh of a token and the stream never wait for it. A prompt the
// user dismissed is not raised again by later calls or refreshes, only
// when the user asks from the keyring notice.
TEST_F(SessionTest, AKeyringPromptHoldsUpNothingAndIsNotRaisedAgain) {
  auto store = std::make_shared<PromptingKeyring>(milliseconds(3'000));
  client_ = NewClient(Alike(*keychain_, store));
  const std::string at_start = keychain_->Load().record.refresh_token;
  SignIn(ada_);
  ASSERT_EQ(store->Prompts(), 1);
  // The prompt is up: calls, a refresh and the saved accounts go on.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(MeText(), "ok");
  service_.ExpireAccessTokens(ada_);
  ASSERT_EQ(MeText(), "ok");
  auto saved = client_->accounts().SavedAccounts();
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(store->Prompts(), 1);
  store->Answer(false);
  ASSERT_TRUE(WaitForCount("session:unsaved", 1));
  for (int i = 0; i < 10; ++i) {
    service_.ExpireAccessTokens(ada_);
    ASSERT_EQ(MeText(), "ok");
  }
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(store->Prompts(), 1);
  EXPECT_EQ(keychain_->Load().record.refresh_token, at_start);  // never written

  // The user asks again from the notice, and says yes this time.
  store->Answer(true);
  auto asked = RunOp(*client_, "SaveSignInAgain", nlohmann::json::array());
  ASSERT_TRUE(asked);
  for (int i = 0; i < 2000 && keychain_->Load().record.refresh_token == at_start; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(store->Prompts(), 2);
  EXPECT_NE(keychain_->Load().record.refresh_token, at_start);
  EXPECT_EQ(keychain_->Load().record.user_id, ada_);
  EXPECT_EQ(Count("session:unsaved"), 1);
}

// A keyring that answers at once until told to hold a call: the next read
// (Get) or write (Set, Delete) then waits until Release, as a call behind
// an unlock prompt does (for at most a minute, so that a fault never hangs
// the suite).
class HoldingKeyring final : public SecretBackend {
 public:
  enum class Call { kRead, kWrite };
  std::expected<std::string, SecretError> Get(const std::string& s, const std::string& u) override {
    Wait(Call::kRead);
    return real_->Get(s, u);
  }
  SecretStatus Set(const std::string& s, const std::string& u, const std::string& text) override {
    Wait(Call::kWrite);
    return real_->Set(s, u, text);
  }
  SecretStatus Delete(const std::string& s, const std::string& u) override {
    Wait(Call::kWrite);
    return real_->Delete(s, u);
  }
  // The next call of `call`'s kind waits.
  void Hold(Call call) {
    corva::MutexLock lock(mu_);
    armed_ = call;
    released_ = false;
  }
  // True once a call waits (within 20 s).
  bool WaitHeld() {
    corva::MutexLock lock(mu_);
    return cv_.WaitFor(mu_, seconds(20), [&]() CORVA_REQUIRES(mu_) { return holding_; });
  }
  bool Holding() {
    corva::MutexLock lock(mu_);
    return holding_;
  }
  void Release() {
    corva::MutexLock lock(mu_);
    armed_.reset();
    released_ = true;
    cv_.NotifyAll();
  }

 private:
  void Wait(Call call) {
    corva::MutexLock lock(mu_);
    if (armed_ != call) return;
    armed_.reset();
    holding_ = true;
    cv_.NotifyAll();
    (void)cv_.WaitFor(mu_, seconds(60), [&]() CORVA_REQUIRES(mu_) { return released_; });
    holding_ = false;
  }

  std::shared_ptr<SecretBackend> real_ = LibsecretBackend();
  corva::Mutex mu_;
  corva::CondVar cv_;
  std::optional<Call> armed_ CORVA_GUARDED_BY(mu_);
  bool holding_ CORVA_GUARDED_BY(mu_) = false;
  bool released_ CORVA_GUARDED_BY(mu_) = false;
};

// An account step that waits on the keyring (behind its unlock prompt, for
// minutes) holds up no other call: sign-out, expiry, a switch, forgetting
// an account, a lapse and the clear of an unusable restore each wait on
// the store without the session lock, so that a page call made meanwhile
// answers at once, and a sign-in that comes while the sign-out's clear
// waits is saved after it, not undone by it.
TEST_F(SessionTest, AnAccountStepWaitingOnTheKeyringHoldsUpNoCall) {
  using Call = HoldingKeyring::Call;
  auto store = std::make_shared<HoldingKeyring>();
  auto install = [&] { client_ = NewClient(Alike(*keychain_, store)); };
  // Waits for the store to hold `user` as the current account, so that the
  // sign-in's own writes are done before a call is held.
  auto settled = [&](int64_t user) {
    for (int i = 0; i < 2000 && keychain_->Load().record.user_id != user; ++i)
      std::this_thread::sleep_for(milliseconds(5));
    return keychain_->Load().record.user_id == user;
  };
  auto saved = [&](int64_t user) {
    for (auto& a : Saved()) {
      if (a.user_id == user) return true;
    }
    return false;
  };
  struct Case {
    std::string name;
    std::function<void()> before;  // signs in as the step needs
    Call held;                     // the step's call that the keyring holds
    std::function<std::string()> step;
    std::string result;                   // the step's
    std::function<std::string()> during;  // a call made while the store holds the step
    std::string answer;                   // and what it answers then
    std::function<bool()> after;          // true of the store once the step is done
  };
  auto me = [&] { return MeText(); };
  auto restore = [&] {
    auto restored = client_->authentication().Restore();
    return restored ? std::string(*restored ? "signed in" : "nobody") : restored.error().text();
  };
  auto sign_in_ada_again = [&] {
    SignIn(ada_);
    ASSERT_TRUE(settled(ada_));
    install();  // a program just started
  };
  const std::vector<Case> cases = {
      {"signing out",
       [&] {
         SignIn(ada_);
         ASSERT_TRUE(settled(ada_));
       },
       Call::kWrite, [&] { return TextOf(client_->authentication().SignOut()); }, "ok",
       [&] {
         SignIn(bob_);
         return MeText();
       },
       "ok", [&] { return settled(bob_) && !saved(ada_); }},
      {"expiring",
       [&] {
         SignIn(ada_);
         ASSERT_TRUE(settled(ada_));
         service_.ExpireAccessTokens(ada_);
         service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
       },
       Call::kWrite, me, "Your session expired. Sign in again", me, "Sign in to continue",
       [&] { return !saved(ada_); }},
      {"switching",
       [&] {
         SignIn(bob_);
         SignIn(ada_);
         ASSERT_TRUE(settled(ada_));
       },
       Call::kRead, [&] { return TextOf(client_->accounts().SwitchAccount(std::to_string(bob_))); },
       "ok", me, "ok", [&] { return settled(bob_); }},
      {"forgetting an account",
       [&] {
         SignIn(bob_);
         SignIn(ada_);
         ASSERT_TRUE(settled(ada_));
       },
       Call::kWrite,
       [&] { return TextOf(client_->accounts().ForgetAccount(std::to_string(bob_))); }, "ok", me,
       "ok", [&] { return !saved(bob_) && saved(ada_); }},
      {"a restore whose token is refused",
       [&] {
         sign_in_ada_again();
         service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
       },
       Call::kWrite, restore, "nobody", me, "Sign in to continue",
       [&] {
         for (auto& a : Saved()) {
           if (a.user_id == ada_) return a.Lapsed();
         }
         return false;
       }},
      {"a restore answered without a token",
       [&] {
         sign_in_ada_again();
         service_.ReplyNext(kRefresh, 1, [](google::protobuf::Message& m) {
           static_cast<api::v1::RefreshTokenResponse&>(m).clear_access_token();
         });
       },
       Call::kWrite, restore, "Your session expired. Sign in again", me, "Sign in to continue",
       [&] { return !saved(ada_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WipeKeychain(*keychain_);
    install();
    c.before();
    if (HasFatalFailure()) return;
    store->Hold(c.held);
    auto step = std::async(std::launch::async, c.step);
    ASSERT_TRUE(store->WaitHeld());
    auto during = std::async(std::launch::async, c.during);
    const bool answered = during.wait_for(seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the call waited for the keyring";
    EXPECT_TRUE(store->Holding());
    store->Release();
    EXPECT_EQ(during.get(), c.answer);
    EXPECT_EQ(step.get(), c.result);
    bool after = c.after();
    for (int i = 0; i < 200 && !after; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
      after = c.after();
    }
    EXPECT_TRUE(after);
    service_.ClearFaults();
  }
}

// A quit with a rotated token that the keyring has refused so far tries
// once more, as the program quits: with the program's root context (which
// bounds every wait on the keyring) cancelled first.
TEST_F(SessionTest, QuitTriesOnceMoreToSaveARotatedToken) {
  for (bool accepts : {true, false}) {
    SCOPED_TRACE(accepts ? "the keyring takes it at quit" : "the keyring still refuses");
    auto root = net::Context::Background()->WithCancel();
    auto store = std::make_shared<SometimesRefusing>(LibsecretBackend(root));
    auto clock = std::make_shared<TestClock>();
    clock->Hold();  // no retry on the timer: only the quit's
    client_ = NewClient(Alike(*keychain_, store), clock);
    const std::string retired = SignIn(ada_).refresh_token;
    store->refusing = true;
    service_.ExpireAccessTokens(ada_);
    ASSERT_EQ(MeText(), "ok");
    // The refresh's save and the retry after the call, both refused; on a
    // loaded machine the profile's save may be refused too, so the count
    // the quit must add to is taken once the writes have stopped.
    for (int i = 0; i < 2000 && store->refused < 2; ++i)
      std::this_thread::sleep_for(milliseconds(5));
    ASSERT_GE(store->refused, 2);
    int before_quit = store->refused;
    for (int quiet = 0; quiet < 60; ++quiet) {
      std::this_thread::sleep_for(milliseconds(5));
      if (store->refused != before_quit) {
        before_quit = store->refused;
        quiet = 0;
      }
    }
    ASSERT_EQ(keychain_->Load().record.refresh_token, retired);

    store->refusing = !accepts;
    root->Cancel();
    client_->ServiceShutdown();
    EXPECT_FALSE(client_->session().TakeSnapshot());
    if (!accepts) {
      EXPECT_GT(store->refused, before_quit);  // the quit tried
    }
    const Stored saved = keychain_->Load().record;
    EXPECT_EQ(saved.user_id, ada_);
    if (accepts) {
      EXPECT_NE(saved.refresh_token, retired);
      client_ = NewClient(Alike(*keychain_));
      auto restored = client_->authentication().Restore();
      ASSERT_TRUE(restored && restored->has_value());
    } else {
      EXPECT_EQ(saved.refresh_token, retired);
    }
    client_.reset();
  }
}

// A saved account whose token the service refuses is never dropped
// without a word, nor offered for ever with a dead token: the token leaves
// the keychain at once, and the account stays as a lapsed one that the
// saved accounts list for signing in again, and that the user may remove.
TEST_F(SessionTest, RefusedSavedAccountLapses) {
  SignIn(bob_);
  ASSERT_EQ(MeText(), "ok");  // the profile, with the address, is saved
  const Stored bob_saved = [&] {
    for (auto& a : Saved()) {
      if (a.user_id == bob_) return a;
    }
    return Stored{};
  }();
  SignIn(ada_);
  service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
  EXPECT_EQ(client_->accounts().SwitchAccount(std::to_string(bob_)).error().text(),
            "This saved session expired. Sign in again");
  auto lapsed = client_->accounts().Lapsed();
  ASSERT_TRUE(lapsed);
  EXPECT_EQ(lapsed->name, "Bob");
  EXPECT_EQ(lapsed->identifier, "bob@example.com");
  auto note = RunOp(*client_, "LapsedAccount", nlohmann::json::array());
  ASSERT_TRUE(note);
  EXPECT_EQ(note->dump(), nlohmann::ordered_json({{"userId", std::to_string(bob_)},
                                                  {"name", "Bob"},
                                                  {"identifier", "bob@example.com"}})
                              .dump());

  // The keychain holds who bob is and no token of his.
  const std::string item = LibsecretBackend()->Get(keychain_->service(), keychain_->user()).value();
  EXPECT_EQ(item.find(bob_saved.refresh_token), std::string::npos);
  EXPECT_EQ(item.find(bob_saved.device_id), std::string::npos);
  Stored kept;
  for (auto& a : Saved()) {
    if (a.user_id == bob_) kept = a;
  }
  EXPECT_EQ(kept, (Stored{bob_, "", "", "Bob", "bob", "", "bob@example.com", service_.Address()}));

  // The saved accounts list it as lapsed, with the address to fill in.
  auto page = RunOp(*client_, "SavedAccounts", nlohmann::json::array());
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ((*page)["rows"].size(), 2u);
  for (const auto& row : (*page)["rows"]) {
    const bool bob = row["id"] == std::to_string(bob_);
    EXPECT_EQ(row["lapsed"], bob);
    EXPECT_EQ(row["identifier"], bob ? "bob@example.com" : "");
    EXPECT_EQ(row["read"], false);
  }

  // A switch to it sends nothing: there is no token to send.
  service_.ClearRequests();
  EXPECT_EQ(client_->accounts().SwitchAccount(std::to_string(bob_)).error().text(),
            "This account is not saved. Sign in again");
  EXPECT_TRUE(service_.Requests(kRefresh).empty());

  // Signing in again ends it and saves him as before.
  SignIn(bob_);
  EXPECT_FALSE(client_->accounts().Lapsed());
  EXPECT_EQ(RunOp(*client_, "LapsedAccount", nlohmann::json::array())->dump(), "null");
  for (auto& a : Saved()) {
    if (a.user_id == bob_) {
      EXPECT_TRUE(a.Saveable());
    }
  }

  // Or the user removes it.
  SignIn(ada_);
  service_.FailNext(kRefresh, 1, WithCode(grpc::StatusCode::UNAUTHENTICATED));
  ASSERT_FALSE(client_->accounts().SwitchAccount(std::to_string(bob_)));
  ASSERT_TRUE(client_->accounts().Lapsed());
  ASSERT_TRUE(client_->accounts().ForgetAccount(std::to_string(bob_)));
  for (auto& a : Saved()) EXPECT_NE(a.user_id, bob_);
}

// A refresh token is only ever sent back to the service address it was
// saved for: a start against another address (an environment pointed at
// another host) neither offers nor refreshes it, and leaves it stored.
TEST_F(SessionTest, SavedAccountsAreUsedOnlyAtTheirAddress) {
  ls::LocalService elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  ASSERT_GT(elsewhere.AddUser(User("ada", "Ada")), 0);
  SignIn(bob_);
  SignIn(ada_);
  client_.reset();
  const std::string before =
      LibsecretBackend()->Get(keychain_->service(), keychain_->user()).value();

  // The same item, read by a program started against the other address.
  Options opts;
  opts.secrets = std::make_shared<Keychain>(keychain_->service(), keychain_->user(),
                                            elsewhere.Address(), keychain_->unmarked_address());
  auto other = std::make_unique<Client>(elsewhere.NewChannel(), std::move(opts));
  auto restored = other->authentication().Restore();
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_FALSE(*restored);
  auto page = other->accounts().SavedAccounts();
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(other->accounts().SwitchAccount(std::to_string(ada_)).error().text(),
            "This account is not saved. Sign in again");
  (void)other->accounts().ForgetAccount(std::to_string(ada_));  // not its account: stays as it was
  other.reset();
  EXPECT_TRUE(elsewhere.Requests(kRefresh).empty());
  for (const auto& r : elsewhere.Requests()) ADD_FAILURE() << "sent " << r.method;
  EXPECT_EQ(LibsecretBackend()->Get(keychain_->service(), keychain_->user()).value(), before);

  // Back at the address they were saved for, they are offered again.
  service_.ClearRequests();
  client_ = NewClient(keychain_);
  restored = client_->authentication().Restore();
  ASSERT_TRUE(restored) << restored.error().text();
  ASSERT_TRUE(*restored);
  EXPECT_EQ((*restored)->user_id, ada_);
  page = client_->accounts().SavedAccounts();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows.size(), 2u);
}

TEST_F(SessionTest, WithoutAKeychainThereAreNoSavedAccounts) {
  client_ = NewClient(nullptr);
  auto page = client_->accounts().SavedAccounts();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(ToSavedAccountPage(*page)["rows"], nlohmann::json::array());
  EXPECT_EQ(client_->accounts().SwitchAccount("5").error().text(),
            "Saved account switching requires the OS keychain");
  EXPECT_EQ(client_->accounts().ForgetAccount("5").error().text(),
            "Saved accounts require the OS keychain");
  // A session still works; nothing is kept.
  SignIn(ada_);
  EXPECT_EQ(MeText(), "ok");
}

}  // namespace
}  // namespace chat::testing
