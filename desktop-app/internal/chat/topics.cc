// Topic watches: the user's topic cards and whether the feature is on.
#include <grpcpp/grpcpp.h>

#include "api/v1/feed_recommendation.grpc.pb.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/workspace_ops.h"
#include "desktop-app/internal/chat/workspace_records.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using workspace::Fail;

// The most topics asked for; TopicDiscovery sends one request and does not page further.
constexpr int kTopicPage = 20;

}  // namespace

void Client::topicOperations(std::vector<Operation>& ops) {
  // The operation takes no arguments, so its context and JSON body are ignored. The lambda holds a
  // plain pointer to the client, which must outlive the list.
  ops.push_back({"TopicDiscovery", [this](std::shared_ptr<Context>, const nlohmann::json&) -> OpResult {
                   return TopicDiscovery();
                 }});
}

OpResult Client::TopicDiscovery() {
  v1::ListTopicDiscoveryResponse response;
  auto result = call([&](const CallContext& cc) -> Result<> {
    // Each run of the body starts from an empty response.
    response.Clear();
    auto stub = v1::FeedRecommendationService::NewStub(conn_);
    v1::ListTopicDiscoveryRequest request;
    request.set_limit(kTopicPage);
    Rpc rpc(cc);
    return FromGrpc(stub->ListTopicDiscovery(rpc.get(), request, &response));
  });
  // The response is converted only after success.
  if (!result) return Fail(result.error());
  return toTopicPage(response);
}

}  // namespace chat
