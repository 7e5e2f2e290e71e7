// A signed-in Client against the local service, for the tests of uploads,
// message operations, polls and account security.
//
// Uploads go through a transport that delivers the presigned storage URL
// (a virtual-hosted bucket address) to the local service's storage receiver
// on 127.0.0.1, as a real DNS answer would deliver it to the bucket.
#ifndef CORVAMESH_TESTING_BACKEND_OPS_FIXTURE_H_
#define CORVAMESH_TESTING_BACKEND_OPS_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/base/https.h"
#include "testing/backend/local_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {

// Hands requests for `origin` to `address` (host:port on loopback) and
// records them (without their bodies); a hook may answer first, in place of
// the network.
class StorageRoute final : public HttpsTransport {
 public:
  using Hook = std::function<std::optional<HttpResult>(const std::shared_ptr<Context>&,
                                                       const HttpRequest&)>;

  StorageRoute(std::string origin, std::string address, const std::string& ca_path)
      : origin_(std::move(origin)),
        address_(std::move(address)),
        curl_(NewCurlTransport({.ca_file = ca_path, .connect_to = {}})) {}

  HttpResult Do(const std::shared_ptr<Context>& ctx, const HttpRequest& request) override {
    Hook hook;
    {
      std::lock_guard lock(mu_);
      // Kept without the body: uploads may be tens of megabytes.
      HttpRequest kept = request;
      kept.body.clear();
      requests_.push_back(std::move(kept));
      hook = hook_;
    }
    if (hook) {
      if (auto answer = hook(ctx, request)) return *answer;
    }
    HttpRequest routed = request;
    if (routed.url.compare(0, origin_.size(), origin_) == 0) {
      routed.url = "https://" + address_ + routed.url.substr(origin_.size());
    }
    return curl_->Do(ctx, routed);
  }

  void SetHook(Hook hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  const std::string origin_;
  const std::string address_;
  const std::shared_ptr<HttpsTransport> curl_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;  // guarded by mu_
  Hook hook_;                          // guarded by mu_
};

class OpsTest : public ::testing::Test {
 protected:
  // Tests that need other service options set them before SetUp runs.
  ls::Options service_options_;

  void SetUp() override {
    service_ = std::make_unique<ls::LocalService>(service_options_);
    auto started = service_->Start();
    ASSERT_TRUE(started) << started.error();
    ada_ = AddUser("ada", "Ada");
    bob_ = AddUser("bob", "Bob");
    ASSERT_GT(ada_, 0);
    ASSERT_GT(bob_, 0);
    ls::NewChat chat;
    chat.title = "Team";
    chat.owner_id = ada_;
    chat.member_ids = {bob_};
    chat_ = service_->AddChat(chat);
    ASSERT_FALSE(chat_.empty());
    storage_ = std::make_shared<StorageRoute>(service_options_.storage_origin,
                                              service_->storage_address(), service_->ca_path());
    Options opts;
    opts.UploadTransport = storage_;
    client_ = std::make_unique<Client>(service_->NewChannel(), std::move(opts));
  }

  void TearDown() override { client_.reset(); }

  int64_t AddUser(const std::string& username, const std::string& name) {
    return service_->AddUser(User(username, name));
  }

  // Signs Ada in as a finished sign-in does.
  void SignIn() {
    tokens_ = service_->SignIn(ada_, kDevice);
    auto generation = InstallSession(*client_, tokens_.access_token,
                                     {ada_, tokens_.refresh_token, kDevice, "Ada", "ada", ""});
    ASSERT_TRUE(generation) << generation.error().text();
  }

  // A bound operation by name, as the page calls it.
  OpResult Op(const std::string& method, const nlohmann::json& args) {
    return RunOp(*client_, method, args);
  }

  // The failure text of an operation, or "<ok>".
  std::string Failure(const OpResult& result) { return result ? "<ok>" : result.error(); }

  size_t Calls(const std::string& method) const { return service_->requests(method).size(); }
  // Requests of `method` that the service received, as JSON objects.
  std::vector<nlohmann::json> Sent(const std::string& method) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : service_->requests(method)) out.push_back(Fields(r));
    return out;
  }
  // Every request the service received, apart from the live stream, which
  // the session opens (and may reopen) on a task of its own.
  std::vector<ls::RequestRecord> Requests() const {
    std::vector<ls::RequestRecord> out;
    for (auto& r : service_->requests()) {
      if (r.method != "/api.v1.StreamService/ChatEvent") out.push_back(std::move(r));
    }
    return out;
  }
  // Every PUT the storage receiver was reached with.
  size_t StoragePuts() const {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.message_type == "storage";
    return n;
  }

  static constexpr char kDevice[] = "device-ada";

  std::unique_ptr<ls::LocalService> service_;
  std::shared_ptr<StorageRoute> storage_;
  std::unique_ptr<Client> client_;
  ls::SessionTokens tokens_;
  int64_t ada_ = 0, bob_ = 0;
  std::string chat_;
};

}  // namespace chat::testing

#endif  // CORVAMESH_TESTING_BACKEND_OPS_FIXTURE_H_
