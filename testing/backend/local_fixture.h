// What the backend's tests against the local service share, whatever their
// fixture: a call name and a text that several suites check, the users they
// add, the failures they script, the fields of a logged request, a session
// installed as a finished sign-in installs it, a bound operation called by
// name as the page calls it, the fixtures of a signed-in Ada and of the
// accounts in a test keychain, and a secret store that refuses every write.
#ifndef CORVAMESH_TESTING_BACKEND_LOCAL_FIXTURE_H_
#define CORVAMESH_TESTING_BACKEND_LOCAL_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/secrets/keychain.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {

namespace ls = corva::localservice;

// The session's token refresh, which several suites count.
inline constexpr char kRefresh[] = "AuthService/RefreshToken";

// The session's read of who is signed in.
inline constexpr char kGetMe[] = "AuthService/GetMe";

// The text the page gets for a failure it has no better words for.
inline constexpr char kSomethingWrong[] = "Something went wrong. Try again";

// "ok", or the error's text: how the suites compare a result with what the
// page would be told.
template <class T>
std::string TextOf(const Result<T>& result) {
  return result ? "ok" : result.error().text();
}

// A user whose address and user name come from `username`.
inline ls::NewUser User(const std::string& username, const std::string& name,
                        bool verified = true) {
  ls::NewUser user;
  user.email = username + "@example.com";
  user.username = username;
  user.name = name;
  user.email_verified = verified;
  return user;
}

// A scripted failure whose message must never reach the page.
inline ls::Fault WithCode(grpc::StatusCode code, std::string reason = "") {
  ls::Fault fault;
  fault.code = code;
  fault.message = "server detail that must not reach the page";
  fault.reason = std::move(reason);
  return fault;
}

// The request's fields in protobuf JSON (int64 values as text, enums by
// name, fields at their default left out).
inline nlohmann::json Fields(const ls::RequestRecord& record) {
  return nlohmann::json::parse(record.json.empty() ? "{}" : record.json);
}

// One field of a logged request: null when absent.
inline nlohmann::json Field(const ls::RequestRecord& record, const std::string& name) {
  auto json = Fields(record);
  auto it = json.find(name);
  return it == json.end() ? nlohmann::json() : *it;
}

// One text field of a logged request: empty when absent.
inline std::string TextField(const ls::RequestRecord& record, const std::string& name) {
  auto json = Fields(record);
  auto it = json.find(name);
  return it == json.end() ? "" : it->get<std::string>();
}

// Installs the session of `record` in `client` with `access_token`, as a
// finished sign-in does. The caller asserts on the result.
inline Result<uint64_t> InstallSession(Client& client, const std::string& access_token,
                                       Stored record) {
  Session& core = client.session();
  return core.Start(core.AtGeneration(core.Reset()), access_token, std::move(record));
}

// A bound operation of `client` by name, as the page calls it.
inline OpResult RunOp(Client& client, const std::string& method, const nlohmann::json& args) {
  for (Operation& op : client.Operations()) {
    if (op.method == method) return op.run(net::Context::Background(), args);
  }
  ADD_FAILURE() << "no operation " << method;
  return corva::Unexpected("missing");
}

// What the fixtures of Ada signed in against the local service share: Ada
// and Bob, a conversation of theirs, the Client and the tokens of Ada's
// session. The fixture that owns the service points `local_` at it.
class SignedInTest : public ::testing::Test {
 protected:
  static constexpr char kDevice[] = "device-ada";

  void TearDown() override { client_.reset(); }

  int64_t AddUser(const std::string& username, const std::string& name) {
    return local_->AddUser(User(username, name));
  }

  // Signs Ada in as a finished sign-in does.
  void SignIn() {
    tokens_ = local_->SignIn(ada_, kDevice);
    auto generation = InstallSession(*client_, tokens_.access_token,
                                     {ada_, tokens_.refresh_token, kDevice, "Ada", "ada", ""});
    ASSERT_TRUE(generation) << generation.error().text();
  }

  // A bound operation by name, as the page calls it.
  OpResult Op(const std::string& method, const nlohmann::json& args) {
    return RunOp(*client_, method, args);
  }

  size_t Calls(const std::string& method) const { return local_->Requests(method).size(); }

  ls::LocalService* local_ = nullptr;
  std::unique_ptr<Client> client_;
  ls::SessionTokens tokens_;
  int64_t ada_ = 0, bob_ = 0;
  std::string chat_;
};

// The name of the running test, for the keychain items and accounts that
// must not meet another test's.
inline std::string TestName() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Removes the item of `keychain` from the real store, with the accounts of
// every address in it.
inline void WipeKeychain(Keychain& keychain) {
  (void)LibsecretBackend()->Delete(keychain.service(), keychain.user());
}

// A keychain of the same item and addresses as `keychain`, through
// `backend`.
inline std::shared_ptr<Keychain> Alike(
    const Keychain& keychain, std::shared_ptr<SecretBackend> backend = LibsecretBackend()) {
  return std::make_shared<Keychain>(keychain.service(), keychain.user(), keychain.address(),
                                    keychain.unmarked_address(), std::move(backend));
}

// A keychain in the real store of its own for the running test, its user
// `prefix` followed by the test's name, with nothing in it, for the service
// at `address` (which records saved without an address belong to, too).
inline std::shared_ptr<Keychain> TestKeychain(const std::string& prefix,
                                              const std::string& address) {
  auto keychain =
      std::make_shared<Keychain>("com.corvamesh.desktop", prefix + TestName(), address, address);
  WipeKeychain(*keychain);
  return keychain;
}

// What the tests of signing in and of the saved accounts share: the local
// service with Ada and Bob, and a keychain of the running test's own whose
// user begins with `prefix`. Each fixture built on it makes the client
// under test with the options it needs; the keychain is emptied after each
// test.
class AccountsTest : public ::testing::Test {
 protected:
  explicit AccountsTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    keychain_ = TestKeychain(prefix_, service_.Address());
    ada_ = service_.AddUser(User("ada", "Ada"));
    bob_ = service_.AddUser(User("bob", "Bob"));
    ASSERT_GT(ada_, 0);
    ASSERT_GT(bob_, 0);
  }

  void TearDown() override {
    client_.reset();
    // TearDown runs after a failed SetUp too, when there may be no keychain.
    if (keychain_) WipeKeychain(*keychain_);
  }

  // A code the service fails a call with and the text the page then gets.
  struct CodeText {
    grpc::StatusCode code;
    std::string want;
  };

  // Fails the next call of `method` with each case's code in turn and
  // checks the text that `call` then ends with.
  void ExpectCodeTexts(const std::string& method, const std::vector<CodeText>& cases,
                       const std::function<std::string()>& call) {
    for (const CodeText& c : cases) {
      service_.FailNext(method, 1, WithCode(c.code));
      EXPECT_EQ(call(), c.want) << method << " " << c.code;
    }
  }

  ls::LocalService service_;
  std::shared_ptr<Keychain> keychain_;
  std::unique_ptr<Client> client_;
  int64_t ada_ = 0, bob_ = 0;

 private:
  const std::string prefix_;
};

// Locks the login collection of the test's keyring, as the desktop does
// when the session locks; true when the keyring did.
inline bool LockLoginCollection() {
  return std::system(
             "gdbus call --session --dest org.freedesktop.secrets "
             "--object-path /org/freedesktop/secrets "
             "--method org.freedesktop.Secret.Service.Lock "
             "\"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null") == 0;
}

// Lets reads through to the real store and refuses every write, as a locked
// or read-only keyring does.
class RefusingWrites final : public SecretBackend {
 public:
  explicit RefusingWrites(std::shared_ptr<SecretBackend> real = LibsecretBackend())
      : real_(std::move(real)) {}
  std::expected<std::string, SecretError> Get(const std::string& s, const std::string& u) override {
    return real_->Get(s, u);
  }
  SecretStatus Set(const std::string&, const std::string&, const std::string&) override {
    return SecretError{SecretError::Kind::kUnavailable, "write refused"};
  }
  SecretStatus Delete(const std::string&, const std::string&) override {
    return SecretError{SecretError::Kind::kUnavailable, "delete refused"};
  }

 private:
  std::shared_ptr<SecretBackend> real_;
};

}  // namespace chat::testing

#endif  // CORVAMESH_TESTING_BACKEND_LOCAL_FIXTURE_H_
