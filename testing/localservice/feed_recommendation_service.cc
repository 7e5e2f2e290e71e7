// FeedRecommendationService: the user's discovery preferences and topic
// cards. The article timeline, participation and comments are not served.
#include <algorithm>

#include "api/v1/feed_recommendation.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

constexpr int kMaxLanguages = 10;
constexpr size_t kMaxLanguageBytes = 35;

class FeedRecommendationServiceImpl final : public ServiceImpl<v1::FeedRecommendationService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status GetDiscoveryPreferences(ServerContext* ctx, const v1::GetDiscoveryPreferencesRequest* req,
                                 v1::GetDiscoveryPreferencesResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      const Community& community = c.state.community();
      // Someone who never saved preferences gets no record, only the
      // interests to choose from.
      if (auto it = community.preferences.find(c.user_id); it != community.preferences.end()) {
        *resp->mutable_preferences() = it->second;
      }
      for (const v1::DiscoveryInterest& interest : community.interests) *resp->add_interests() = interest;
      return Status::OK;
    });
  }

  Status SetDiscoveryPreferences(ServerContext* ctx, const v1::SetDiscoveryPreferencesRequest* req,
                                 v1::SetDiscoveryPreferencesResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      Community& community = c.state.community();
      const v1::DiscoveryPreferences& p = req->preferences();
      if (p.languages_size() > kMaxLanguages) return Error(StatusCode::INVALID_ARGUMENT, "too many languages");
      for (const std::string& language : p.languages()) {
        if (language.empty() || language.size() > kMaxLanguageBytes || Trim(language) != language) {
          return Error(StatusCode::INVALID_ARGUMENT, "bad language");
        }
      }
      for (int64_t id : p.category_ids()) {
        bool known = std::any_of(community.interests.begin(), community.interests.end(),
                                 [&](const v1::DiscoveryInterest& i) { return i.id() == id; });
        if (!known) return Error(StatusCode::INVALID_ARGUMENT, "unknown category");
      }
      // Languages are stored in lower case, each once, in the order given.
      v1::DiscoveryPreferences stored = p;
      stored.clear_languages();
      for (const std::string& language : p.languages()) {
        std::string code = Lower(language);
        if (std::find(stored.languages().begin(), stored.languages().end(), code) ==
            stored.languages().end()) {
          stored.add_languages(code);
        }
      }
      community.preferences[c.user_id] = stored;
      *resp->mutable_preferences() = stored;
      return Status::OK;
    });
  }

  Status ListTopicDiscovery(ServerContext* ctx, const v1::ListTopicDiscoveryRequest* req,
                            v1::ListTopicDiscoveryResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      const Community& community = c.state.community();
      resp->set_enabled(community.topics_enabled);
      if (!community.topics_enabled) return Status::OK;
      auto it = community.topics.find(c.user_id);
      if (it == community.topics.end()) return Status::OK;
      int limit = PageLimit(req->limit(), 20, 50);
      for (const v1::TopicDiscoveryCard& card : it->second) {
        if (resp->cards_size() >= limit) break;
        *resp->add_cards() = card;
      }
      return Status::OK;
    });
  }
};

}  // namespace

std::unique_ptr<grpc::Service> NewFeedRecommendationService(Core* core) {
  return std::make_unique<FeedRecommendationServiceImpl>(core);
}

}  // namespace corva::localservice
