// The user's discovery preferences and the feed languages of the settings
// page.
#include <grpcpp/grpcpp.h>

#include "api/v1/feed_recommendation.grpc.pb.h"
#include "desktop-app/internal/chat/args.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/texts.h"
#include "desktop-app/internal/chat/workspace_ops.h"
#include "desktop-app/internal/chat/workspace_records.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using workspace::Fail;

}  // namespace

// Appends the two operations to `ops` under the names they are called by. The handlers capture
// `this`, so the client must outlive the list. Both ignore the context they are run with.
void Client::discoveryOperations(std::vector<Operation>& ops) {
  ops.push_back({"DiscoveryPreferences",
                 [this](std::shared_ptr<Context>, const nlohmann::json&) -> OpResult {
                   return DiscoveryPreferences();
                 }});
  ops.push_back({"DiscoverySaveFeedLanguages",
                 [this](std::shared_ptr<Context>, const nlohmann::json& args) -> OpResult {
                   auto languages = StringListArg(args, 0);
                   // An argument that does not read as a list of strings ends here, before any
                   // call to the service.
                   if (!languages) return Fail(texts::kInvalidLanguage);
                   return DiscoverySaveFeedLanguages(*languages);
                 }});
}

OpResult Client::DiscoveryPreferences() {
  v1::GetDiscoveryPreferencesResponse response;
  auto result = call([&](const CallContext& cc) -> Result<> {
    // `call` may run this body again after a refresh, so each attempt starts from an empty answer.
    response.Clear();
    auto stub = v1::FeedRecommendationService::NewStub(conn_);
    Rpc rpc(cc);
    return FromGrpc(
        stub->GetDiscoveryPreferences(rpc.get(), v1::GetDiscoveryPreferencesRequest(), &response));
  });
  if (!result) return Fail(result.error());
  return toDiscoveryPreferences(response);
}

OpResult Client::DiscoverySaveFeedLanguages(const std::vector<std::string>& languages) {
  // Checked once, ahead of `call`: a rejected list returns its error without reading or writing
  // any preferences.
  auto trimmed = FeedLanguages(languages);
  if (!trimmed) return Fail(trimmed.error());
  v1::SetDiscoveryPreferencesResponse saved;
  // Read and write share one run of `call`: a refresh repeats both, so the
  // write never carries preferences read under an older token's attempt.
  auto result = call([&](const CallContext& cc) -> Result<> {
    saved.Clear();
    auto stub = v1::FeedRecommendationService::NewStub(conn_);
    v1::GetDiscoveryPreferencesResponse current;
    {
      // A gRPC client context serves one call only, so the read has its own `Rpc`, ended with this
      // block, and the write below makes another.
      Rpc rpc(cc);
      auto r = FromGrpc(
          stub->GetDiscoveryPreferences(rpc.get(), v1::GetDiscoveryPreferencesRequest(), &current));
      if (!r) return r;
    }
    v1::SetDiscoveryPreferencesRequest request;
    // The request carries the other preferences as just read, so that saving languages does not
    // blank them. Languages come from `trimmed` alone: with "en" and "de" stored and "fr" given,
    // only "fr" is sent.
    v1::DiscoveryPreferences* p = request.mutable_preferences();
    *p->mutable_category_ids() = current.preferences().category_ids();
    *p->mutable_hidden_sources() = current.preferences().hidden_sources();
    p->set_completed(current.preferences().completed());
    for (const std::string& language : *trimmed) p->add_languages(language);
    Rpc rpc(cc);
    return FromGrpc(stub->SetDiscoveryPreferences(rpc.get(), request, &saved));
  });
  if (!result) return Fail(result.error());
  // Built from the service's answer, not from `trimmed`. Starting as an array makes an empty list
  // come out as [] rather than null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const std::string& language : saved.preferences().languages()) out.push_back(language);
  return out;
}

}  // namespace chat
