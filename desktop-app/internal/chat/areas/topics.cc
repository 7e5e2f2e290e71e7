// Topic watches: the user's topic cards and whether the feature is on,
// watching a suggested topic, changing a watch and asking for a fresh check.
#include <grpcpp/grpcpp.h>

#include <optional>
#include <string>
#include <type_traits>

#include "api/v1/feed_recommendation.grpc.pb.h"
#include "desktop-app/internal/chat/areas/topics.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/workspace_records.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using workspace::Fail;

constexpr int kTopicPage = 20;

// The one text form of a UUID that the page makes (crypto.randomUUID):
// lower-case hexadecimal in groups of 8, 4, 4, 4 and 12, any version. Watch
// ids come back from the service in the same form.
bool CanonicalUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A source identifier: canonical positive decimal text.
std::optional<int64_t> SourceNumber(const std::string& text) {
  auto number = WorkspaceNumber(text, false);
  if (!number) return std::nullopt;
  return *number;
}

// The page's record of an answer that it reads as the watch's card alone.
struct CardOnly {
  template <class Response>
  OpResult operator()(const Response& response) const {
    return ToTopic(response.card());
  }
};

// One call about a watch, whose answer must carry the watch's card:
// `read(answer)` for the page, else the page's text of the failure, or
// texts::kTopicUnavailable for an answer without a card.
template <class Request, class Response, class Read = CardOnly>
OpResult CardAnswer(Session& core,
                    grpc::Status (v1::FeedRecommendationService::Stub::*method)(
                        grpc::ClientContext*, const Request&, Response*),
                    const std::type_identity_t<Request>& request, Read read = {}) {
  Response response;
  auto result = CallUnary(core, method, request, response);
  if (!result) return Fail(result.error());
  if (!response.has_card()) return Fail(texts::kTopicUnavailable);
  return read(response);
}

}  // namespace

void Topics::Register(std::vector<Operation>& ops) {
  opargs::Registrar bind(this, ops);
  bind("TopicDiscovery", &Topics::TopicDiscovery);
  // A source of another type reads as text that no check accepts, so the
  // request id is still looked at first. Title and question are the
  // service's to judge; another type reads as empty text.
  bind("WatchTopic", &Topics::WatchTopic,
       {texts::kInvalidRequest, opargs::Rule::Or("-"), opargs::Rule::Or("-"), opargs::Rule::Or("-"),
        opargs::Rule::Or("")});
  // A state or flag of another type is refused with the watch's text when
  // the watch id is not one, else with the state's.
  bind(
      "SetTopicState",
      [this](const std::string& watch_id, const std::optional<std::string>& state,
             std::optional<bool> notify) -> OpResult {
        if (!state || !notify) {
          return Fail(CanonicalUUID(watch_id) ? texts::kInvalidState : texts::kInvalidWatch);
        }
        return SetTopicState(watch_id, *state, *notify);
      },
      texts::kInvalidWatch);
  bind("CheckTopic", &Topics::CheckTopic, texts::kInvalidWatch);
}

OpResult Topics::TopicDiscovery() {
  v1::ListTopicDiscoveryResponse response;
  v1::ListTopicDiscoveryRequest request;
  request.set_limit(kTopicPage);
  auto result =
      CallUnary(core_, &v1::FeedRecommendationService::Stub::ListTopicDiscovery, request, response);
  if (!result) return Fail(result.error());
  return ToTopicPage(response);
}

OpResult Topics::WatchTopic(const std::string& request_id, const std::string& chat_text,
                            const std::string& message_text, const std::string& reply_text,
                            const std::string& title, const std::string& question) {
  if (!CanonicalUUID(request_id)) return Fail(texts::kInvalidRequest);
  auto chat = SourceNumber(chat_text);
  auto message = chat ? SourceNumber(message_text) : std::nullopt;
  if (!chat || !message) return Fail(texts::kInvalidSource);
  int64_t reply = 0;
  if (!reply_text.empty() && reply_text != "0") {
    auto parsed = SourceNumber(reply_text);
    if (!parsed) return Fail(texts::kInvalidSource);
    reply = *parsed;
  }
  v1::CreateTopicWatchRequest request;
  // The page's id for this press of Watch: a retry after a token refresh
  // is the same request to the service.
  request.set_request_id(request_id);
  request.set_source_chat_id(*chat);
  request.set_source_message_id(*message);
  request.set_source_reply_id(reply);
  request.set_title(title);
  request.set_question(question);
  // Updates are a separate opt-in of the dialog.
  request.set_notify_updates(false);
  return CardAnswer(core_, &v1::FeedRecommendationService::Stub::CreateTopicWatch, request);
}

OpResult Topics::SetTopicState(const std::string& watch_id, const std::string& state, bool notify) {
  if (!CanonicalUUID(watch_id)) return Fail(texts::kInvalidWatch);
  if (state != "watching" && state != "completed" && state != "dismissed") {
    return Fail(texts::kInvalidState);
  }
  v1::SetTopicWatchStateRequest request;
  request.set_watch_id(watch_id);
  request.set_state(state);
  // Always present, false included: the page sends the value it wants.
  request.set_notify_updates(notify);
  return CardAnswer(core_, &v1::FeedRecommendationService::Stub::SetTopicWatchState, request);
}

OpResult Topics::CheckTopic(const std::string& watch_id) {
  if (!CanonicalUUID(watch_id)) return Fail(texts::kInvalidWatch);
  v1::RefreshTopicWatchRequest request;
  request.set_watch_id(watch_id);
  return CardAnswer(core_, &v1::FeedRecommendationService::Stub::RefreshTopicWatch, request,
                    [](const v1::RefreshTopicWatchResponse& response) -> OpResult {
                      return ToTopicCheck(response);
                    });
}

}  // namespace chat
