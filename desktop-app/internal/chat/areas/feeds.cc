// The feed directory of the Discover page (categories, a category's feeds,
// search, joining and registering a feed) and the RSS feeds attached to one
// conversation.
#include <grpcpp/grpcpp.h>

#include "api/v1/rss_discovery_service.grpc.pb.h"
#include "api/v1/rss_feed_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/feeds.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using workspace::AddRows;
using workspace::CallPage;
using workspace::Fail;
using workspace::SetNextNumber;

// Both unsearched listings, of one category and of the whole directory, ask for this order. A
// search request sets no order and leaves the ranking to the service.
constexpr char kPopular[] = "popular";

// The icon is joined into the title as text: an icon "#" and a name "News" give "# News". The
// avatar field is not set here.
WorkspaceRow CategoryRow(const v1::FeedCategory& category) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(category.id());
  row.title = category.icon() + " " + category.name();
  return row;
}

// Rows of both levels end up in one flat list, so the title carries the parent: "News" and "Local"
// give "News / Local". The id is the child's alone, so the row stands for the subcategory and not
// for its parent.
WorkspaceRow SubcategoryRow(const v1::FeedCategory& parent, const v1::FeedCategory& child) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(child.id());
  row.title = parent.name() + " / " + child.name();
  return row;
}

// The directory's own addresses go to the page as the service gave them:
// the page opens a site only through its https-only link opener.
WorkspaceRow DirectoryRow(const v1::GlobalFeed& feed, bool with_icon) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(feed.feed_id());
  row.title = feed.title();
  row.detail = feed.description();
  // WorkspaceFeeds asks for icons, DiscoveryCategoryFeeds does not; its rows keep the avatar's
  // default.
  if (with_icon) row.avatar = feed.icon_url();
  row.url = feed.site_url();
  return row;
}

// An address that anyone in the conversation may have attached: shown only
// when it is a plain https address.
WorkspaceRow ChatFeedRow(const v1::RssFeed& feed) {
  WorkspaceRow row;
  row.id = DecimalOrEmpty(feed.id());
  row.title = feed.title();
  row.detail = feed.description();
  // DisplayUrl gives empty text for an address it refuses. The feed is then still listed, with its
  // title and state but without an address, so it can still be paused or removed.
  row.url = DisplayUrl(feed.feed_url());
  row.active = feed.is_active();
  return row;
}

}  // namespace

void Feeds::Register(std::vector<Operation>& ops) {
  // The texts bound here do not replace the checks in the methods: an id, a cursor or an address
  // is still tested there by its value before a request goes out.
  opargs::Registrar bind(this, ops);
  bind("DiscoveryCategories", &Feeds::DiscoveryCategories);
  bind("DiscoveryCategoryFeeds", &Feeds::DiscoveryCategoryFeeds, texts::kInvalidNumber);
  bind("WorkspaceFeeds", &Feeds::WorkspaceFeeds, texts::kInvalidNumber);
  bind("WorkspaceJoinFeed", &Feeds::WorkspaceJoinFeed, texts::kInvalidNumber);
  bind("DiscoveryRegisterFeed", &Feeds::DiscoveryRegisterFeed, texts::kEnterFeedURL);
  bind("DesktopRss", &Feeds::DesktopRss, texts::kSelectConversation);
  // Title and description are optional texts; another type reads as none.
  bind("DesktopAddRss", &Feeds::DesktopAddRss,
       {texts::kSelectConversation, texts::kEnterFeedURL, opargs::Rule::Or("")});
  bind("DesktopRssAction", &Feeds::DesktopRssAction, texts::kInvalidNumber);
}

OpResult Feeds::DiscoveryCategories() {
  v1::ListCategoriesRequest request;
  // Subcategories come nested in the same answer, so one call is enough for the whole page.
  request.set_include_subcategories(true);
  return CallPage(core_, &v1::RssDiscoveryService::Stub::ListCategories, request,
                  [](const v1::ListCategoriesResponse& response, WorkspacePage& page) {
                    // One level of subcategories: the page's category picker is flat.
                    for (const v1::FeedCategory& category : response.categories()) {
                      // The parent goes in before its children, which gives an order such as
                      // "News", "News / Local", "News / World", "Sports". A child's own
                      // subcategories are not visited.
                      page.rows.push_back(CategoryRow(category));
                      AddRows(page, category.subcategories(), [&](const v1::FeedCategory& child) {
                        return SubcategoryRow(category, child);
                      });
                    }
                  });
}

OpResult Feeds::DiscoveryCategoryFeeds(const std::string& category_text,
                                       const std::string& cursor_text) {
  // The second argument tells whether zero is accepted. An id must be positive, while a cursor may
  // be 0, the start of the list. Both are checked before the request is built, so a bad one costs
  // no remote call.
  auto category = WorkspaceNumber(category_text, false);
  if (!category) return Fail(category.error());
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListFeedsByCategoryRequest request;
  request.set_category_id(*category);
  request.set_page_size(kListPage);
  request.set_cursor(*cursor);
  request.set_sort_by(kPopular);
  return CallPage(core_, &v1::RssDiscoveryService::Stub::ListFeedsByCategory, request,
                  [](const v1::ListFeedsByCategoryResponse& response, WorkspacePage& page) {
                    AddRows(page, response.feeds(),
                            [](const v1::GlobalFeed& feed) { return DirectoryRow(feed, false); });
                    // The cursor and the flag are copied independently of each other.
                    // WorkspaceFeeds passes the two together to SetNextNumber instead, so the two
                    // operations can differ in when they report more rows.
                    page.next = DecimalOrEmpty(response.next_cursor());
                    page.has_more = response.has_more();
                  });
}

OpResult Feeds::WorkspaceFeeds(const std::string& query_text, const std::string& cursor_text) {
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  // The trimmed text decides which call is made: "  " becomes empty and lists the popular feeds,
  // while " rust " searches for "rust".
  const std::string query(messagecontent::TrimSpace(query_text));
  // Both answers carry the same first three fields.
  auto fill = [](const auto& response, WorkspacePage& page) {
    // The two answers are different types, so the lambda is generic and relies only on the
    // accessors they share. Both branches below pass it on, which keeps searched and listed feeds
    // in the same row shape.
    AddRows(page, response.feeds(),
            [](const v1::GlobalFeed& feed) { return DirectoryRow(feed, true); });
    SetNextNumber(page, response.next_cursor(), response.has_more());
  };
  if (!query.empty()) {
    v1::SearchFeedsRequest request;
    request.set_query(query);
    request.set_page_size(kListPage);
    request.set_cursor(*cursor);
    return CallPage(core_, &v1::RssDiscoveryService::Stub::SearchFeeds, request, fill);
  }
  v1::ListGlobalFeedsRequest request;
  request.set_page_size(kListPage);
  request.set_cursor(*cursor);
  request.set_sort_by(kPopular);
  return CallPage(core_, &v1::RssDiscoveryService::Stub::ListGlobalFeeds, request, fill);
}

// The answer leaves the call body through the captured `chat`. Failures of the id check, of the
// call and of the answer's content are told apart in that order.
OpResult Feeds::WorkspaceJoinFeed(const std::string& feed_text) {
  auto feed = WorkspaceNumber(feed_text, false);
  if (!feed) return Fail(feed.error());
  Json chat;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    v1::GetOrJoinFeedChatRequest request;
    request.set_feed_id(*feed);
    v1::GetOrJoinFeedChatResponse response;
    if (auto r =
            Unary(core_, cc, &v1::RssDiscoveryService::Stub::GetOrJoinFeedChat, request, &response);
        !r) {
      return r;
    }
    // The response lives only inside the body, so the record is built before the body returns.
    chat = ToChat(response.chat(), core_.options().clock->Now());
    return {};
  });
  if (!result) return Fail(result.error());
  // A call can succeed and still name no conversation. This test has to follow the error check,
  // because a failed call leaves `chat` null, with no id text to read.
  if (chat["id"].get<std::string>().empty()) return Fail(texts::kFeedChatUnavailable);
  return chat;
}

OpResult Feeds::DiscoveryRegisterFeed(const std::string& typed) {
  // Checked as a URL parser reads it (https, a host and no user
  // information), but sent as typed: the service recognises a feed it
  // already knows by its own spelling rules.
  if (DisplayUrl(typed).empty()) return Fail(texts::kEnterFeedURL);
  Json chat;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    v1::RegisterAndJoinFeedRequest request;
    request.set_feed_url(typed);
    v1::RegisterAndJoinFeedResponse response;
    if (auto r = Unary(core_, cc, &v1::RssDiscoveryService::Stub::RegisterAndJoinFeed, request,
                       &response);
        !r) {
      return r;
    }
    chat = ToChat(response.chat(), core_.options().clock->Now());
    return {};
  });
  if (!result) return Fail(result.error());
  // An empty id is passed on here, unlike in WorkspaceJoinFeed, so a caller has to look at the id
  // before it opens the conversation.
  return chat;
}

OpResult Feeds::DesktopRss(const std::string& chat_id) {
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  v1::ListRssFeedsRequest request;
  request.set_chat_id(chat_id);
  // No cursor is sent and no next cursor is set: the page holds just the feeds of this one answer.
  return CallPage(core_, &v1::RssFeedService::Stub::ListRssFeeds, request,
                  [](const v1::ListRssFeedsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.feeds(), ChatFeedRow);
                  });
}

OpResult Feeds::DesktopAddRss(const std::string& chat_id, const std::string& typed,
                              const std::string& title, const std::string& description) {
  // The conversation is checked before the address, so when both are bad the answer is
  // texts::kSelectConversation.
  if (!ConversationArg(chat_id)) return Fail(texts::kSelectConversation);
  // Checked as a URL parser reads it, sent as typed.
  if (DisplayUrl(typed).empty()) return Fail(texts::kEnterFeedURL);
  v1::AddRssFeedRequest request;
  request.set_chat_id(chat_id);
  request.set_feed_url(typed);
  // An omitted title or description arrives as empty text and is sent that way.
  request.set_title(title);
  request.set_description(description);
  auto result = CallUnary(core_, &v1::RssFeedService::Stub::AddRssFeed, request);
  if (!result) return Fail(result.error());
  // The service's answer is not passed on. A caller that needs the new feed's id has to list the
  // feeds again with DesktopRss.
  return nullptr;
}

OpResult Feeds::DesktopRssAction(const std::string& feed_text, bool active, bool remove) {
  auto feed = WorkspaceNumber(feed_text, false);
  if (!feed) return Fail(feed.error());
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    // Removal is tested first, so `active` true with `remove` true still removes. With `remove`
    // false, `active` false pauses the feed and true resumes it. The feed's id alone names it in
    // both requests; no conversation is sent.
    if (remove) {
      v1::RemoveRssFeedRequest request;
      request.set_feed_id(*feed);
      v1::RemoveRssFeedResponse response;
      return Unary(core_, cc, &v1::RssFeedService::Stub::RemoveRssFeed, request, &response);
    }
    // Only the flag: the feed's title, description and icon stay as they are.
    v1::UpdateRssFeedRequest request;
    request.set_feed_id(*feed);
    request.set_is_active(active);
    v1::UpdateRssFeedResponse response;
    return Unary(core_, cc, &v1::RssFeedService::Stub::UpdateRssFeed, request, &response);
  });
  if (!result) return Fail(result.error());
  return nullptr;
}

}  // namespace chat
