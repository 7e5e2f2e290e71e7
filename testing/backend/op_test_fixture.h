// A Client bound to the local service with Ada and Bob in it, for the tests
// of the workspace, community, Discover and feed operations: operations
// called by name as the page calls them, and the requests the service saw.
// The tests live in chat::testing, which also gives them the usual
// namespace aliases and the texts that many operations answer with.
#ifndef CORVAMESH_TESTING_BACKEND_OP_TEST_FIXTURE_H_
#define CORVAMESH_TESTING_BACKEND_OP_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/client.h"
#include "testing/backend/local_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {

namespace v1 = api::v1;
using nlohmann::json;

// A text the page gets from many of the operations, beside kSomethingWrong
// (local_fixture.h).
inline constexpr char kInvalidNumber[] = "Invalid identifier or page cursor";

inline std::string Repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The local service with Ada and Bob in it, and the Client over it with
// its operations taken.
class ServiceOpsTest : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    ada_ = AddUser("ada", "Ada");
    bob_ = AddUser("bob", "Bob");
    ASSERT_GT(ada_, 0);
    ASSERT_GT(bob_, 0);
    client_ = std::make_unique<Client>(service_.NewChannel(), client_options_);
    for (Operation& op : client_->Operations()) ops_[op.method] = std::move(op.run);
  }

  // Starts the session of `user` as a finished sign-in does.
  void StartSession(const corva::localservice::SessionTokens& tokens, int64_t user,
                    const std::string& device) {
    auto generation = InstallSession(*client_, tokens.access_token,
                                     {user, tokens.refresh_token, device, "", "", ""});
    ASSERT_TRUE(generation) << generation.error().text();
  }

  // A user of the service whose address and user name come from `username`.
  int64_t AddUser(const std::string& username, const std::string& name) {
    return service_.AddUser(User(username, name));
  }

  // Starts the session of `user` on `device` and forgets the requests the
  // start made (the device registration), which the tests do not look at.
  void SignInAs(int64_t user, const std::string& device) {
    StartSession(service_.SignIn(user, device), user, device);
    service_.ClearRequests();
  }

  OpResult Run(const std::string& method, Json args) {
    auto it = ops_.find(method);
    if (it == ops_.end()) {
      ADD_FAILURE() << method << " is not bound";
      return corva::Unexpected("unbound");
    }
    return it->second(net::Context::Background(), args);
  }

  // The result of an operation that must succeed.
  nlohmann::ordered_json Ok(const std::string& method, Json args) {
    OpResult result = Run(method, args);
    EXPECT_TRUE(result) << method << " " << args.dump() << ": " << result.error();
    return result ? *result : nlohmann::ordered_json();
  }

  std::string ErrorOf(const std::string& method, Json args) {
    OpResult result = Run(method, std::move(args));
    return result ? "ok" : result.error().text();
  }

  // The last request of `method` since the last ClearRequests.
  Json Last(const std::string& method) {
    auto sent = service_.Requests(method);
    EXPECT_FALSE(sent.empty()) << method;
    return sent.empty() ? Json::object() : Fields(sent.back());
  }

  // The unary requests since the last ClearRequests, without the live
  // stream, which the session keeps open and reopens on its own.
  std::vector<corva::localservice::RequestRecord> Calls() {
    std::vector<corva::localservice::RequestRecord> out;
    for (auto& r : service_.Requests()) {
      if (r.method.find("StreamService") == std::string::npos) out.push_back(std::move(r));
    }
    return out;
  }
  size_t Unary() { return Calls().size(); }

  // Suites that need other client options set them before SetUp runs.
  Options client_options_;
  corva::localservice::LocalService service_;
  std::unique_ptr<Client> client_;
  int64_t ada_ = 0, bob_ = 0;
  std::map<std::string, std::function<OpResult(std::shared_ptr<net::Context>, const json&)>> ops_;
};

}  // namespace chat::testing

#endif  // CORVAMESH_TESTING_BACKEND_OP_TEST_FIXTURE_H_
