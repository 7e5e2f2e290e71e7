// The personal article feed and its comments, the user's discovery
// preferences and the feed languages of the settings page.
#include <grpcpp/grpcpp.h>

#include <unordered_map>

#include "api/v1/feed_recommendation.grpc.pb.h"
#include "desktop-app/internal/chat/areas/discovery.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/discover_records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using workspace::Done;
using workspace::Fail;

using opargs::PageText;

// The user's discovery preferences as the service holds them, inside a call
// body: a write sends the parts it does not change as they were read.
Result<> ReadPreferences(Session& core, const CallContext& cc,
                         v1::GetDiscoveryPreferencesResponse* current) {
  // Runs under the caller's `cc`, so the read belongs to the same attempt as the write that
  // follows it. A failure comes back as the result, and both callers return it before they build a
  // request.
  return Unary(core, cc, &v1::FeedRecommendationService::Stub::GetDiscoveryPreferences,
               v1::GetDiscoveryPreferencesRequest(), current);
}

}  // namespace

void Discovery::Register(std::vector<Operation>& ops) {
  // Texts in braces follow the order of the arguments: for DiscoveryAddComment a wrong article
  // gives kInvalidNumber, a wrong body kWriteComment and a wrong receipt kInvalidReceipt.
  opargs::Registrar bind(this, ops);
  bind("DiscoveryPreferences", &Discovery::DiscoveryPreferences);
  bind("DiscoverySaveFeedLanguages", &Discovery::DiscoverySaveFeedLanguages,
       texts::kInvalidLanguage);
  bind("DiscoveryArticles", &Discovery::DiscoveryArticles, texts::kInvalidPageCursor);
  bind("DiscoveryFeedback", &Discovery::DiscoveryFeedback,
       {texts::kInvalidNumber, texts::kInvalidArticleAction, texts::kInvalidArticleAction});
  bind("DiscoverySavePreferences", &Discovery::DiscoverySavePreferences, texts::kInvalidNumber);
  bind("DiscoveryComments", &Discovery::DiscoveryComments,
       {texts::kInvalidNumber, texts::kInvalidPageCursor});
  bind("DiscoveryAddComment", &Discovery::DiscoveryAddComment,
       {texts::kInvalidNumber, texts::kWriteComment, texts::kInvalidReceipt});
  bind("DiscoveryModerateComment", &Discovery::DiscoveryModerateComment, texts::kInvalidNumber);
}

OpResult Discovery::DiscoveryPreferences() {
  v1::GetDiscoveryPreferencesResponse response;
  // A lone read needs no shared run, so it goes through CallUnary; ReadPreferences is for bodies
  // that already hold a CallContext.
  auto result = CallUnary(core_, &v1::FeedRecommendationService::Stub::GetDiscoveryPreferences,
                          v1::GetDiscoveryPreferencesRequest(), response);
  if (!result) return Fail(result.error());
  return ToDiscoveryPreferences(response);
}

OpResult Discovery::DiscoverySaveFeedLanguages(const std::vector<std::string>& languages) {
  // The list is checked before any service call, and the checked result, not the raw argument, is
  // what the write sends.
  auto trimmed = FeedLanguages(languages);
  if (!trimmed) return Fail(trimmed.error());
  v1::SetDiscoveryPreferencesResponse saved;
  // Read and write share one run of `Call`: a refresh repeats both, so the
  // write never carries preferences read under an older token's attempt.
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    // `saved` lives outside the body, which may run again, so each run starts by emptying it.
    saved.Clear();
    v1::GetDiscoveryPreferencesResponse current;
    // Going on after a failed read would send empty categories and hidden sources in place of the
    // stored ones.
    if (auto r = ReadPreferences(core_, cc, &current); !r) return r;
    v1::SetDiscoveryPreferencesRequest request;
    v1::DiscoveryPreferences* p = request.mutable_preferences();
    *p->mutable_category_ids() = current.preferences().category_ids();
    *p->mutable_hidden_sources() = current.preferences().hidden_sources();
    // The flag is carried over as read: choosing languages alone does not mark the preferences
    // completed, whereas DiscoverySavePreferences sets it.
    p->set_completed(current.preferences().completed());
    for (const std::string& language : *trimmed) p->add_languages(language);
    return Unary(core_, cc, &v1::FeedRecommendationService::Stub::SetDiscoveryPreferences, request,
                 &saved);
  });
  if (!result) return Fail(result.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // The answer is built from the service's reply rather than from `trimmed`, so the page shows
  // what was stored even if the two differ.
  for (const std::string& language : saved.preferences().languages()) out.push_back(language);
  return out;
}

OpResult Discovery::DiscoveryArticles(bool saved_only, const std::string& cursor) {
  // The feed is asked for in the page's only language.
  constexpr char kAppLanguage[] = "en";
  // The limit counts bytes and is inclusive. An empty cursor passes and is sent as it is.
  if (cursor.size() > kMaxCursorBytes) return Fail(texts::kInvalidPageCursor);
  // One request id per operation: a retry after a token refresh is the same
  // request to the service.
  const std::string request_id = NewDeviceId();
  // The body can only return success or an error, so it hands the page and the restart flag out
  // through these two variables.
  nlohmann::ordered_json page;
  bool restartable = false;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    // Reset in each run: a flag left from an earlier attempt could otherwise turn an unrelated
    // later failure into a restart page.
    restartable = false;
    v1::GetForYouTimelineRequest request;
    request.set_limit(kListPage);
    request.set_request_id(request_id);
    request.set_cursor(cursor);
    request.set_saved_only(saved_only);
    request.set_app_language(kAppLanguage);
    v1::GetForYouTimelineResponse timeline;
    {
      auto r = Unary(core_, cc, &v1::FeedRecommendationService::Stub::GetForYouTimeline, request,
                     &timeline);
      if (!r) {
        // A cursor the service no longer knows: the page starts the feed over.
        restartable = !cursor.empty() && r.error().kind() == Error::Kind::kStatus &&
                      r.error().code() == grpc::StatusCode::INVALID_ARGUMENT;
        return r;
      }
    }
    std::unordered_map<int64_t, v1::ArticleParticipation> participation;
    // With no articles there is nothing to ask about, so the second call is skipped; the page is
    // still built, with the timeline's cursor and languages.
    if (timeline.articles_size() > 0) {
      v1::GetArticleParticipationRequest ask;
      for (const v1::RecommendedArticle& a : timeline.articles())
        ask.add_feed_item_ids(a.feed_item_id());
      v1::GetArticleParticipationResponse answer;
      // A failure here fails the whole page. `restartable` is still false at this point, so an
      // INVALID_ARGUMENT from this call is not mistaken for a stale cursor.
      if (auto r = Unary(core_, cc, &v1::FeedRecommendationService::Stub::GetArticleParticipation,
                         ask, &answer);
          !r) {
        return r;
      }
      // The later of two entries for one article wins.
      for (const v1::ArticleParticipation& p : answer.items()) participation[p.feed_item_id()] = p;
    }
    nlohmann::ordered_json articles = nlohmann::ordered_json::array();
    // Walks the timeline, not the map, because the unordered map would lose the order in which the
    // service ranked the articles.
    for (const v1::RecommendedArticle& a : timeline.articles()) {
      auto it = participation.find(a.feed_item_id());
      // Leaving an article out does not affect paging: 30 articles with participation for 28 give
      // 28 cards, and the next cursor still comes from the timeline.
      if (it != participation.end()) articles.push_back(DesktopCard(a, it->second));
    }
    page = DesktopArticlePage(std::move(articles), timeline.next_cursor(),
                              {timeline.feed_languages().begin(), timeline.feed_languages().end()},
                              false);
    return {};
  });
  if (!result) {
    // When the error's text is the sign-in one, it must reach the page; an empty feed that asks
    // for a restart would hide it.
    if (restartable && PageText(result.error()) != texts::kSignIn) {
      return DesktopArticlePage(nlohmann::ordered_json::array(), "", {}, true);
    }
    return Fail(result.error());
  }
  return page;
}

OpResult Discovery::DiscoveryFeedback(const std::string& article_text, const std::string& action,
                                      bool value) {
  auto article = WorkspaceNumber(article_text, false);
  if (!article) return Fail(article.error());
  v1::SetArticleParticipationRequest request;
  request.set_feed_item_id(*article);
  // One setter runs per request, and `value` goes to it either way: "like" with false calls
  // set_liked(false), and the other flags are left untouched.
  if (action == "like") {
    request.set_liked(value);
  } else if (action == "save") {
    request.set_saved(value);
  } else if (action == "similar") {
    request.set_more_like_this(value);
  } else if (action == "hide") {
    request.set_hidden(value);
  } else if (action == "source") {
    request.set_hide_source(value);
  } else if (action == "report") {
    request.set_reported(value);
  } else {
    // Reached before the service call, so an unknown action sends nothing. The article number is
    // checked earlier, and its error wins when both are wrong.
    return Fail(texts::kInvalidArticleAction);
  }
  v1::SetArticleParticipationResponse response;
  auto result = CallUnary(core_, &v1::FeedRecommendationService::Stub::SetArticleParticipation,
                          request, response);
  if (!result) return Fail(result.error());
  return DesktopParticipation(response.participation());
}

OpResult Discovery::DiscoverySavePreferences(const std::vector<std::string>& category_texts,
                                             const std::vector<std::string>& hidden_sources) {
  constexpr size_t kMaxCategories = 30;
  constexpr size_t kMaxHiddenSources = 200;
  // Both limits are inclusive: 30 categories pass and 31 fail. Entries are counted as given, so
  // duplicates count too.
  if (category_texts.size() > kMaxCategories || hidden_sources.size() > kMaxHiddenSources) {
    return Fail(texts::kTooManyPreferences);
  }
  std::vector<int64_t> categories;
  // Every id is parsed before the call starts, so one bad id rejects the whole save with nothing
  // written.
  for (const std::string& text : category_texts) {
    auto id = WorkspaceNumber(text, false);
    if (!id) return Fail(id.error());
    categories.push_back(*id);
  }
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    v1::GetDiscoveryPreferencesResponse current;
    if (auto r = ReadPreferences(core_, cc, &current); !r) return r;
    // The request is built anew in each run; one kept outside the body would collect the
    // categories and sources twice when the body repeats.
    v1::SetDiscoveryPreferencesRequest request;
    v1::DiscoveryPreferences* p = request.mutable_preferences();
    for (int64_t id : categories) p->add_category_ids(id);
    *p->mutable_languages() = current.preferences().languages();
    // Sources are sent as given, without trimming. An empty list sends none, as these lists
    // replace the stored ones instead of adding to them.
    for (const std::string& source : hidden_sources) p->add_hidden_sources(source);
    // Set whatever the lists hold, so saving with nothing chosen also counts as completed.
    p->set_completed(true);
    v1::SetDiscoveryPreferencesResponse saved;
    return Unary(core_, cc, &v1::FeedRecommendationService::Stub::SetDiscoveryPreferences, request,
                 &saved);
  }));
}

OpResult Discovery::DiscoveryComments(const std::string& article_text, const std::string& cursor) {
  auto article = WorkspaceNumber(article_text, false);
  if (!article) return Fail(article.error());
  // Same byte limit as for articles, but a cursor the service refuses is an ordinary failure here;
  // there is no restart page for comments.
  if (cursor.size() > kMaxCursorBytes) return Fail(texts::kInvalidPageCursor);
  v1::ListArticleCommentsResponse response;
  v1::ListArticleCommentsRequest request;
  request.set_feed_item_id(*article);
  request.set_cursor(cursor);
  request.set_limit(kListPage);
  auto result = CallUnary(core_, &v1::FeedRecommendationService::Stub::ListArticleComments, request,
                          response);
  if (!result) return Fail(result.error());
  return DesktopCommentPage(response);
}

OpResult Discovery::DiscoveryAddComment(const std::string& article_text, const std::string& body,
                                        const std::string& receipt) {
  constexpr size_t kMaxCommentBody = 2000;  // code points
  auto article = WorkspaceNumber(article_text, false);
  if (!article) return Fail(article.error());
  // A view into `body`, not a copy; it stays valid because `body` outlives this call.
  const std::string_view trimmed = messagecontent::TrimSpace(body);
  // The length is taken after trimming and in code points: 2000 times "é" is 4000 bytes in UTF-8
  // and still passes, as do 2000 letters with spaces around them.
  if (trimmed.empty() || CodePoints(trimmed) > kMaxCommentBody) return Fail(texts::kWriteComment);
  if (!UUIDText(receipt)) return Fail(texts::kInvalidReceipt);
  v1::AddArticleCommentResponse response;
  v1::AddArticleCommentRequest request;
  request.set_feed_item_id(*article);
  request.set_body(std::string(trimmed));
  // The id comes from the page, unlike in DiscoveryArticles, which makes its own: a post repeated
  // as a new operation can then carry the same id.
  request.set_request_id(receipt);
  auto result =
      CallUnary(core_, &v1::FeedRecommendationService::Stub::AddArticleComment, request, response);
  if (!result) return Fail(result.error());
  return DesktopComment(response.comment());
}

OpResult Discovery::DiscoveryModerateComment(const std::string& comment_text, bool report) {
  auto comment = WorkspaceNumber(comment_text, false);
  if (!comment) return Fail(comment.error());
  v1::ModerateArticleCommentRequest request;
  request.set_comment_id(*comment);
  // False is not a harmless default: it selects deletion, so callers must pass the flag
  // deliberately.
  request.set_report(report);
  return Done(
      CallUnary(core_, &v1::FeedRecommendationService::Stub::ModerateArticleComment, request));
}

}  // namespace chat
