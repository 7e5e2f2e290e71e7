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
#include "desktop-app/internal/net/https.h"
#include "testing/backend/local_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {

// Records the requests it is handed and passes them on to `next`, unless a
// hook answers first, in place of the network. Bodies are kept only when
// asked: uploads may be tens of megabytes.
class RecordingRoute : public net::HttpsTransport {
 public:
  using Hook = std::function<std::optional<net::HttpResult>(const std::shared_ptr<net::Context>&,
                                                            const net::HttpRequest&)>;

  RecordingRoute(std::shared_ptr<net::HttpsTransport> next, bool keep_bodies)
      : next_(std::move(next)), keep_bodies_(keep_bodies) {}

  net::HttpResult Do(const std::shared_ptr<net::Context>& ctx,
                     const net::HttpRequest& request) override {
    Hook hook;
    {
      std::lock_guard lock(mu_);
      net::HttpRequest kept = request;
      if (!keep_bodies_) kept.body.clear();
      requests_.push_back(std::move(kept));
      hook = hook_;
    }
    if (hook) {
      if (auto answer = hook(ctx, request)) return *answer;
    }
    return next_->Do(ctx, Route(request));
  }

  void SetHook(Hook hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  std::vector<net::HttpRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 protected:
  // The request as it goes on to `next`.
  virtual net::HttpRequest Route(const net::HttpRequest& request) const { return request; }

 private:
  const std::shared_ptr<net::HttpsTransport> next_;
  const bool keep_bodies_;
  mutable std::mutex mu_;
  std::vector<net::HttpRequest> requests_;  // guarded by mu_
  Hook hook_;                               // guarded by mu_
};

// Hands requests for `origin` to `address` (host:port on loopback) and
// records them (without their bodies).
class StorageRoute final : public RecordingRoute {
 public:
  StorageRoute(std::string origin, std::string address, const std::string& ca_path)
      : RecordingRoute(net::NewCurlTransport({.ca_file = ca_path, .connect_to = {}}),
                       /*keep_bodies=*/false),
        origin_(std::move(origin)),
        address_(std::move(address)) {}

 protected:
  net::HttpRequest Route(const net::HttpRequest& request) const override {
    net::HttpRequest routed = request;
    if (routed.url.compare(0, origin_.size(), origin_) == 0) {
      routed.url = "https://" + address_ + routed.url.substr(origin_.size());
    }
    return routed;
  }

 private:
  const std::string origin_;
  const std::string address_;
};

class OpsTest : public SignedInTest {
 protected:
  // Tests that need other service options set them before SetUp runs.
  ls::Options service_options_;

  void SetUp() override {
    service_ = std::make_unique<ls::LocalService>(service_options_);
    local_ = service_.get();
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
                                              service_->StorageAddress(), service_->CaPath());
    client_ = NewClient();
  }

  // A client of the service whose uploads go through storage_ and whose
  // calls of the HTTPS API go to `api_origin` through `personal`.
  std::unique_ptr<Client> NewClient(std::string api_origin = "",
                                    std::shared_ptr<net::HttpsTransport> personal = nullptr) const {
    Options opts;
    opts.upload_transport = storage_;
    opts.api_origin = std::move(api_origin);
    opts.personal_transport = std::move(personal);
    return std::make_unique<Client>(service_->NewChannel(), std::move(opts));
  }

  // A transport to the local service's bots HTTPS API as the program
  // reaches it: libcurl over TLS with the test CA, its connections sent to
  // the bots server by a connect-to entry.
  std::shared_ptr<net::HttpsTransport> BotsTransport() const {
    return net::NewCurlTransport(
        {.ca_file = service_->CaPath(), .connect_to = {service_->BotsRoute()}});
  }

  // The failure text of an operation, or "<ok>".
  std::string Failure(const OpResult& result) { return result ? "<ok>" : result.error().text(); }

  // Requests of `method` that the service received, as JSON objects.
  std::vector<nlohmann::json> Sent(const std::string& method) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : service_->Requests(method)) out.push_back(Fields(r));
    return out;
  }
  // Every request the service received, apart from the live stream, which
  // the session opens (and may reopen) on a task of its own.
  std::vector<ls::RequestRecord> Requests() const {
    std::vector<ls::RequestRecord> out;
    for (auto& r : service_->Requests()) {
      if (r.method != "/api.v1.StreamService/ChatEvent") out.push_back(std::move(r));
    }
    return out;
  }
  // Every PUT the storage receiver was reached with.
  size_t StoragePuts() const {
    size_t n = 0;
    for (const auto& r : service_->Requests()) n += r.message_type == "storage";
    return n;
  }

  std::unique_ptr<ls::LocalService> service_;
  std::shared_ptr<StorageRoute> storage_;
};

}  // namespace chat::testing

#endif  // CORVAMESH_TESTING_BACKEND_OPS_FIXTURE_H_
