// RssDiscoveryService and RssFeedService: the directory of feeds (its
// categories, popular lists, search, joining a feed's conversation and
// registering a new address) and the RSS feeds attached to conversations.
// Directory lists page by an offset cursor with next_cursor, has_more and
// total_count, as the hosted service does.
#include <algorithm>

#include "api/v1/rss_discovery_service.grpc.pb.h"
#include "api/v1/rss_feed_service.grpc.pb.h"
#include "testing/localservice/core.h"
#include "testing/localservice/feeds.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// Technology and its children hold 4 feeds from the table and 30 blogs. A page of 30 thus leaves 4
// for the second one.
constexpr int kDefaultPage = 30;
constexpr int kMaxPage = 100;

// Top-level categories of the built-in directory, then their children.
struct SeedCategory {
  int64_t id;
  // Zero marks a top-level category; otherwise this is the id of another entry in the table.
  int64_t parent;
  const char* name;
  const char* slug;
  const char* icon;
};
// Categories are listed to clients in this order. Parents are found by id, so a child may stand
// anywhere in the table.
constexpr SeedCategory kCategories[] = {
    {1, 0, "News", "news", "📰"},           {2, 0, "Technology", "technology", "💻"},
    {3, 0, "Science", "science", "🔬"},     {4, 0, "Games", "games", "🎮"},
    {5, 0, "Design", "design", "🎨"},       {101, 1, "World", "world", "🌍"},
    {102, 1, "Business", "business", "💼"}, {201, 2, "Programming", "programming", "⌨️"},
    {202, 2, "Gadgets", "gadgets", "📱"},
};

struct SeedFeed {
  // An id from kCategories. A feed whose id is not found there is added without a primary
  // category.
  int64_t category;
  const char* title;
  // The bare host; the feed, icon and site addresses are all built from it.
  const char* host;
  const char* description;
  int subscribers;
};
// The position in this table decides a feed's id, and through the id its creation day and trending
// score. Inserting a row in the middle shifts all three for every feed after it, so new rows
// disturb least at the end.
constexpr SeedFeed kFeeds[] = {
    {1, "Morning Briefing", "briefing.example.com", "The day's news in five minutes.", 5400},
    {101, "World Desk", "world.example.com", "Reports from correspondents around the world.", 3100},
    {101, "Harbour Times", "harbour.example.org", "A port city's paper since 1871.", 860},
    {102, "Market Close", "markets.example.com", "What moved the markets today.", 2900},
    {2, "Circuit Weekly", "circuit.example.com", "Technology news without the hype.", 4800},
    {201, "Compiler Notes", "compilers.example.dev", "Languages, compilers and tooling.", 2200},
    {201, "The Diff", "diff.example.dev", "Code review stories from real teams.", 1900},
    {202, "Pocket Hardware", "pocket.example.com", "Phones, watches and everything with a battery.",
     2600},
    {3, "Lab Bench", "labbench.example.org", "Experiments explained.", 3300},
    {3, "Night Sky", "nightsky.example.org", "What to look at tonight.", 1500},
    {3, "Field Notes", "fieldnotes.example.org", "Ecology from the ground up.", 700},
    {4, "Save Point", "savepoint.example.com", "Reviews and release dates.", 2700},
    {4, "Speedrun Digest", "speedrun.example.com", "Records, routes and glitches.", 900},
    {5, "Grid Systems", "grid.example.net", "Layout and typography.", 1800},
    {5, "Colour Theory", "colour.example.net", "Palettes, contrast and accessibility.", 1200},
    {5, "Pixel Pushers", "pixels.example.net", "Interface design, one screen at a time.", 1000},
};
// Technology also lists a long tail of smaller blogs, so that its popular
// list has a second page.
constexpr int kTechBlogs = 30;

// The feed count is not set here, since Tree works it out afresh for each answer.
void SeedCategoryRecord(const SeedCategory& c, v1::FeedCategory* out) {
  out->set_id(c.id);
  out->set_name(c.name);
  out->set_slug(c.slug);
  out->set_icon(c.icon);
  out->set_parent_id(c.parent);
}

// The category as a feed carries it: without counts or children.
void CategoryRef(const v1::FeedCategory& c, v1::FeedCategory* out) {
  out->set_id(c.id());
  out->set_name(c.name());
  out->set_slug(c.slug());
  out->set_icon(c.icon());
  out->set_parent_id(c.parent_id());
}

// An '@' before the path separates a user name from the host, as in user@host. FeedHost refuses
// such addresses.
bool HasUserInfo(const std::string& authority) { return authority.find('@') != std::string::npos; }

// "popular" (the default), "newest" or "trending"; nothing else.
bool SortFeeds(std::vector<const DirectoryFeed*>& feeds, const std::string& sort_by) {
  // Equal counts fall back to the feed id, which keeps the order the same from one page request to
  // the next.
  auto popular = [](const DirectoryFeed* a, const DirectoryFeed* b) {
    if (a->base.subscriber_count() != b->base.subscriber_count()) {
      return a->base.subscriber_count() > b->base.subscriber_count();
    }
    return a->base.feed_id() < b->base.feed_id();
  };
  if (sort_by.empty() || sort_by == "popular") {
    std::stable_sort(feeds.begin(), feeds.end(), popular);
  } else if (sort_by == "newest") {
    // Feeds created in the same second keep the order in which the caller passed them, because the
    // sort is stable.
    std::stable_sort(feeds.begin(), feeds.end(),
                     [](const DirectoryFeed* a, const DirectoryFeed* b) {
                       return a->base.created_at().seconds() > b->base.created_at().seconds();
                     });
  } else if (sort_by == "trending") {
    std::stable_sort(feeds.begin(), feeds.end(),
                     [](const DirectoryFeed* a, const DirectoryFeed* b) {
                       return a->base.trending_score() > b->base.trending_score();
                     });
  } else {
    // The list is left as it was; callers that pass on a client's sort turn this into
    // INVALID_ARGUMENT.
    return false;
  }
  return true;
}

// One page of `feeds` from the offset `cursor`: the feeds, next_cursor
// (0 at the end), has_more and total_count.
template <class Resp>
Status Page(const std::vector<const DirectoryFeed*>& feeds, int64_t cursor, int64_t page_size,
            Resp* resp) {
  // This has to come before the cast: -1 as a size_t is a huge number, which would be clamped to
  // the end and answered with an empty page instead of an error.
  if (cursor < 0) return Error(StatusCode::INVALID_ARGUMENT, "negative cursor");
  const size_t limit = static_cast<size_t>(PageLimit(page_size, kDefaultPage, kMaxPage));
  // A cursor past the end, for instance after the directory was cleared, gives an empty last page
  // and no error.
  const size_t start = std::min(static_cast<size_t>(cursor), feeds.size());
  // With 34 feeds and a limit of 30, cursor 0 covers 0 to 29 and returns next_cursor 30. Cursor 30
  // then covers 30 to 33, with has_more false and next_cursor 0.
  const size_t end = std::min(feeds.size(), start + limit);
  for (size_t i = start; i < end; ++i) *resp->add_feeds() = feeds[i]->base;
  resp->set_has_more(end < feeds.size());
  resp->set_next_cursor(end < feeds.size() ? static_cast<int64_t>(end) : 0);
  resp->set_total_count(static_cast<int32_t>(feeds.size()));
  return Status::OK;
}

// Only the text is lowered here; the query must come in lower case already or it will miss.
bool ContainsQuery(const std::string& text, const std::string& lower_query) {
  return Lower(text).find(lower_query) != std::string::npos;
}

// The feed's conversation, made on first use, with the caller joined.
// `joined` says whether the caller was not a member before.
Chat* JoinFeedChat(State& state, DirectoryFeed& feed, int64_t user_id, bool* joined) {
  // A remembered id whose conversation can no longer be found counts as no conversation, and a new
  // one is made.
  Chat* chat = feed.chat_id.empty() ? nullptr : state.FindChat(feed.chat_id);
  if (chat == nullptr) {
    // The caller is passed as creator, which makes them a member at once; the lines below then
    // take the ownership away again.
    chat = state.CreateChat(feed.base.title(), v1::CHAT_TYPE_FEED, user_id, {},
                            feed.base.description());
    // A feed's conversation belongs to the service, not to whoever came first.
    chat->owner_id = 0;
    // The result is used without a null check because CreateChat was just given this user.
    chat->FindMember(user_id)->role = v1::CHAT_MEMBER_ROLE_MEMBER;
    // Storing the id on the directory entry is what brings the next caller into this same
    // conversation.
    feed.chat_id = chat->id;
    *joined = true;
  } else if (!chat->IsActiveMember(user_id)) {
    state.Join(chat, user_id, v1::CHAT_MEMBER_ROLE_MEMBER);
    *joined = true;
  } else {
    *joined = false;
  }
  // Asking again as an active member changes nothing. Since the count is raised here, a caller
  // that returns the feed must copy it after this function.
  if (*joined) feed.base.set_subscriber_count(feed.base.subscriber_count() + 1);
  return chat;
}

// The address without a trailing slash, scheme and host in lower case: two
// spellings of one feed register once.
std::string FeedKey(const std::string& typed) {
  // FeedHost does the validation. A non-empty host also proves that typed holds more than blanks,
  // so the searches below cannot come back empty-handed.
  std::string host = FeedHost(typed);
  if (host.empty()) return "";
  const size_t first = typed.find_first_not_of(" \t\r\n\f");
  const std::string url = typed.substr(first, typed.find_last_not_of(" \t\r\n\f") - first + 1);
  size_t path = url.find_first_of("/?#", 8);
  std::string rest = path == std::string::npos ? "" : url.substr(path);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return host + rest;
}

// The handlers work on the one directory in the community state. Listing and searching gather
// pointers to its feeds, sort them and let Page copy out one window; the two joining handlers
// change the directory and share JoinFeedChat.
class RssDiscoveryServiceImpl final : public ServiceImpl<v1::RssDiscoveryService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status ListCategories(ServerContext* ctx, const v1::ListCategoriesRequest* req,
                        v1::ListCategoriesResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      const FeedDirectory& dir = c.state.community().feeds;
      for (const v1::FeedCategory& category : dir.categories) {
        // Children are not listed at this level; they appear nested under their parent when
        // include_subcategories is set.
        if (category.parent_id() == 0)
          Tree(dir, category, req->include_subcategories(), resp->add_categories());
      }
      return Status::OK;
    });
  }

  Status ListFeedsByCategory(ServerContext* ctx, const v1::ListFeedsByCategoryRequest* req,
                             v1::ListFeedsByCategoryResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      FeedDirectory& dir = c.state.community().feeds;
      const v1::FeedCategory* category = dir.FindCategory(req->category_id());
      if (category == nullptr) return Error(StatusCode::NOT_FOUND, "no such category");
      std::vector<const DirectoryFeed*> feeds;
      for (const DirectoryFeed& feed : dir.feeds) {
        // Feeds of subcategories count too: asking for 2 also returns those filed under 201 and
        // 202.
        if (!dir.InCategory(feed, category->id())) continue;
        // An empty language means no filter. The comparison ignores case but wants the whole tag,
        // so "EN" finds "en" while "en-US" does not.
        if (!req->language().empty() && Lower(feed.base.language()) != Lower(req->language()))
          continue;
        // The pointers lead into dir.feeds and hold only because nothing is added to it before
        // Page has copied the feeds.
        feeds.push_back(&feed);
      }
      if (!SortFeeds(feeds, req->sort_by()))
        return Error(StatusCode::INVALID_ARGUMENT, "unknown sort");
      if (Status st = Page(feeds, req->cursor(), req->page_size(), resp); !st.ok()) return st;
      Tree(dir, *category, false, resp->mutable_category());
      // Direct children only, each with its count but without its own children.
      for (const v1::FeedCategory& child : dir.categories) {
        if (child.parent_id() == category->id()) Tree(dir, child, false, resp->add_subcategories());
      }
      return Status::OK;
    });
  }

  Status ListGlobalFeeds(ServerContext* ctx, const v1::ListGlobalFeedsRequest* req,
                         v1::ListGlobalFeedsResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      std::vector<const DirectoryFeed*> feeds;
      for (const DirectoryFeed& feed : c.state.community().feeds.feeds) feeds.push_back(&feed);
      if (!SortFeeds(feeds, req->sort_by()))
        return Error(StatusCode::INVALID_ARGUMENT, "unknown sort");
      return Page(feeds, req->cursor(), req->page_size(), resp);
    });
  }

  Status SearchFeeds(ServerContext* ctx, const v1::SearchFeedsRequest* req,
                     v1::SearchFeedsResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      const std::string query = Lower(Trim(req->query()));
      // An empty string is found in every text, so without this check a blank query would return
      // the whole directory.
      if (query.empty()) return Error(StatusCode::INVALID_ARGUMENT, "empty query");
      std::vector<const DirectoryFeed*> feeds;
      for (const DirectoryFeed& feed : c.state.community().feeds.feeds) {
        const v1::GlobalFeed& f = feed.base;
        if (ContainsQuery(f.title(), query) || ContainsQuery(f.description(), query) ||
            ContainsQuery(f.feed_url(), query) || ContainsQuery(f.site_url(), query)) {
          feeds.push_back(&feed);
        }
      }
      // The result can be ignored because "popular" is one of the names SortFeeds knows.
      SortFeeds(feeds, "popular");
      return Page(feeds, req->cursor(), req->page_size(), resp);
    });
  }

  Status GetOrJoinFeedChat(ServerContext* ctx, const v1::GetOrJoinFeedChatRequest* req,
                           v1::GetOrJoinFeedChatResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      DirectoryFeed* feed = c.state.community().feeds.FindFeed(req->feed_id());
      if (feed == nullptr) return Error(StatusCode::NOT_FOUND, "no such feed");
      bool joined = false;
      // This may create the conversation and writes to the directory entry, so feed must point at
      // the stored feed and not at a copy.
      Chat* chat = JoinFeedChat(c.state, *feed, c.user_id, &joined);
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      resp->set_joined(joined);
      return Status::OK;
    });
  }

  Status RegisterAndJoinFeed(ServerContext* ctx, const v1::RegisterAndJoinFeedRequest* req,
                             v1::RegisterAndJoinFeedResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      // The key is used only for comparing; a new feed stores the address as the client typed it.
      const std::string key = FeedKey(req->feed_url());
      if (key.empty())
        return Error(StatusCode::INVALID_ARGUMENT, "an https feed address is required");
      const std::string host = FeedHost(req->feed_url());
      // Addresses under the reserved .invalid domain never answer: the
      // service cannot fetch a feed there.
      if (host.size() >= 8 && host.compare(host.size() - 8, 8, ".invalid") == 0) {
        // The address is well formed, so the error differs from the INVALID_ARGUMENT given for one
        // that cannot be parsed.
        return Error(StatusCode::FAILED_PRECONDITION, "no feed found at that address");
      }
      FeedDirectory& dir = c.state.community().feeds;
      DirectoryFeed* feed = nullptr;
      for (DirectoryFeed& known : dir.feeds) {
        // Both sides go through FeedKey, so a seeded address in another spelling matches as well.
        // The loop runs to the end, and of several matches the last one is used.
        if (FeedKey(known.base.feed_url()) == key) feed = &known;
      }
      // This must be set before the block below, after which feed is never null.
      resp->set_was_existing(feed != nullptr);
      if (feed == nullptr) {
        // Only the host is known about a new feed, so title, description and site address are made
        // from it. It gets no category, which means it shows up in the global list and in search
        // but under no category.
        DirectoryFeed added;
        v1::GlobalFeed& f = added.base;
        f.set_feed_id(c.state.NextId());
        f.set_feed_url(req->feed_url());
        f.set_title(host);
        f.set_description("Articles from " + host);
        f.set_site_url("https://" + host + "/");
        f.set_language("en");
        SetTimestamp(f.mutable_created_at(), c.state.Now());
        dir.feeds.push_back(std::move(added));
        // added has been moved from, so the pointer has to be taken from the stored element for
        // the join to change the directory.
        feed = &dir.feeds.back();
      }
      bool joined = false;
      // The join comes before the feed is copied into the response, so the count includes the
      // caller: a newly registered feed goes out with 1 subscriber.
      Chat* chat = JoinFeedChat(c.state, *feed, c.user_id, &joined);
      *resp->mutable_feed() = feed->base;
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      resp->set_joined(joined);
      return Status::OK;
    });
  }

 private:
  // The category with its counts and, when asked, its children (every
  // level below it).
  static void Tree(const FeedDirectory& dir, const v1::FeedCategory& category, bool children,
                   v1::FeedCategory* out) {
    CategoryRef(category, out);
    int count = 0;
    // InCategory gives a bool that adds 0 or 1. A feed under 201 is counted for 201 and again for
    // its parent 2, so the counts of a parent and its children must not be added up.
    for (const DirectoryFeed& feed : dir.feeds) count += dir.InCategory(feed, category.id());
    out->set_feed_count(count);
    if (!children) return;
    for (const v1::FeedCategory& child : dir.categories) {
      if (child.parent_id() == category.id()) Tree(dir, child, true, out->add_subcategories());
    }
  }
};

// Feeds attached to conversations live in chat_feeds, keyed by their own id and separate from the
// directory. Any member may list them; changing them takes the owner of a group.
class RssFeedServiceImpl final : public ServiceImpl<v1::RssFeedService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status ListRssFeeds(ServerContext* ctx, const v1::ListRssFeedsRequest* req,
                      v1::ListRssFeedsResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      Chat* chat = nullptr;
      if (Status st = MemberChat(c, req->chat_id(), &chat); !st.ok()) return st;
      const FeedDirectory& dir = c.state.community().feeds;
      for (const auto& [id, feed] : dir.chat_feeds) {
        if (feed.chat_id() == chat->id) *resp->add_feeds() = feed;
      }
      // The limit is sent even when the conversation has no feeds.
      resp->set_max_feeds_per_chat(dir.max_feeds_per_chat);
      return Status::OK;
    });
  }

  Status AddRssFeed(ServerContext* ctx, const v1::AddRssFeedRequest* req,
                    v1::AddRssFeedResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      Chat* chat = nullptr;
      if (Status st = MemberChat(c, req->chat_id(), &chat); !st.ok()) return st;
      // Membership is checked first, so PERMISSION_DENIED reaches only members.
      if (Status st = MayManage(*chat, c.user_id); !st.ok()) return st;
      const std::string host = FeedHost(req->feed_url());
      if (host.empty())
        return Error(StatusCode::INVALID_ARGUMENT, "an https feed address is required");
      FeedDirectory& dir = c.state.community().feeds;
      // One pass both counts this conversation's feeds and looks for a duplicate. The duplicate is
      // answered first: attaching a known feed again gives ALREADY_EXISTS even when the
      // conversation is full.
      int attached = 0;
      for (const auto& [id, feed] : dir.chat_feeds) {
        if (feed.chat_id() != chat->id) continue;
        ++attached;
        if (FeedKey(feed.feed_url()) == FeedKey(req->feed_url())) {
          return Error(StatusCode::ALREADY_EXISTS, "feed already attached");
        }
      }
      // With a limit of 3, the third feed is accepted and the fourth refused.
      if (attached >= dir.max_feeds_per_chat) {
        return Error(StatusCode::RESOURCE_EXHAUSTED, "too many feeds in this conversation");
      }
      v1::RssFeed feed;
      feed.set_id(c.state.NextId());
      feed.set_chat_id(chat->id);
      feed.set_feed_url(req->feed_url());
      // A blank title falls back to the host. Any other title is kept as sent, outer blanks
      // included.
      feed.set_title(Trim(req->title()).empty() ? host : req->title());
      feed.set_description(req->description());
      feed.set_icon_url(req->icon_url());
      feed.set_is_active(true);
      SetTimestamp(feed.mutable_created_at(), c.state.Now());
      feed.set_created_by_user_id(c.user_id);
      *resp->mutable_feed() = feed;
      // std::move is only a cast, so feed.id() is still intact when the key is read; the contents
      // move in the assignment itself.
      dir.chat_feeds[feed.id()] = std::move(feed);
      return Status::OK;
    });
  }

  Status UpdateRssFeed(ServerContext* ctx, const v1::UpdateRssFeedRequest* req,
                       v1::UpdateRssFeedResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      v1::RssFeed* feed = nullptr;
      // On success feed points at the stored record, so the setters below take effect directly.
      if (Status st = ManagedFeed(c, req->feed_id(), &feed); !st.ok()) return st;
      // Only the fields sent change.
      if (req->has_title()) feed->set_title(req->title());
      // Being present is what counts, not the value: a description sent empty erases the old one.
      if (req->has_description()) feed->set_description(req->description());
      if (req->has_icon_url()) feed->set_icon_url(req->icon_url());
      if (req->has_is_active()) {
        // Resuming starts over: the errors of the paused run are forgotten.
        if (req->is_active() && !feed->is_active()) {
          feed->set_error_count(0);
          feed->clear_last_error();
        }
        // This comes after the comparison above, which needs the old value to tell a resumed feed
        // from one that was already active.
        feed->set_is_active(req->is_active());
      }
      *resp->mutable_feed() = *feed;
      return Status::OK;
    });
  }

  Status RemoveRssFeed(ServerContext* ctx, const v1::RemoveRssFeedRequest* req,
                       v1::RemoveRssFeedResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      v1::RssFeed* feed = nullptr;
      if (Status st = ManagedFeed(c, req->feed_id(), &feed); !st.ok()) return st;
      // feed points into this container and must not be used after the erase.
      c.state.community().feeds.chat_feeds.erase(feed->id());
      return Status::OK;
    });
  }

 private:
  // Integrations of a group are its owner's to change, as the conversation's
  // manage_integrations capability says.
  static Status MayManage(const Chat& chat, int64_t user_id) {
    const Member* m = chat.FindMember(user_id);
    // The type is tested along with the role, so feeds cannot be managed in any conversation that
    // is not a group, whatever the caller's role there.
    if (chat.type != v1::CHAT_TYPE_GROUP || m == nullptr || m->role != v1::CHAT_MEMBER_ROLE_OWNER) {
      return Error(StatusCode::PERMISSION_DENIED, "only the owner manages feeds");
    }
    return Status::OK;
  }

  // The feed when the caller may change it; NOT_FOUND when it is unknown or
  // attached to a conversation the caller is not in.
  static Status ManagedFeed(Call& c, int64_t feed_id, v1::RssFeed** out) {
    auto& feeds = c.state.community().feeds.chat_feeds;
    auto it = feeds.find(feed_id);
    if (it == feeds.end()) return Error(StatusCode::NOT_FOUND, "no such feed");
    Chat* chat = nullptr;
    // The error from MemberChat is replaced by the one for an unknown id, so an outsider cannot
    // find out which feed ids exist.
    if (Status st = MemberChat(c, it->second.chat_id(), &chat); !st.ok()) {
      return Error(StatusCode::NOT_FOUND, "no such feed");
    }
    // A member who is not the owner can already see the feed in the list, so here the refusal is
    // given openly as PERMISSION_DENIED.
    if (Status st = MayManage(*chat, c.user_id); !st.ok()) return st;
    *out = &it->second;
    return Status::OK;
  }
};

}  // namespace

// The result points into categories, so do not hold it across a change to that list.
const v1::FeedCategory* FeedDirectory::FindCategory(int64_t id) const {
  for (const v1::FeedCategory& c : categories) {
    if (c.id() == id) return &c;
  }
  return nullptr;
}

// Returns the stored feed for changing in place, or null. Should two feeds share an id, the first
// one added is found.
DirectoryFeed* FeedDirectory::FindFeed(int64_t feed_id) {
  for (DirectoryFeed& f : feeds) {
    if (f.base.feed_id() == feed_id) return &f;
  }
  return nullptr;
}

// True when the category is one of the feed's own or lies above one of them. For a feed filed
// under 201 and a question about 2, the walk compares 201, moves to its parent 2 and matches.
// Category 0 never matches, since the walk stops there.
bool FeedDirectory::InCategory(const DirectoryFeed& feed, int64_t category_id) const {
  auto under = [&](int64_t id) {
    // Walk up the parents; a bounded walk, in case of a cycle in seeded data.
    for (int depth = 0; id != 0 && depth < 16; ++depth) {
      // The comparison comes before the lookup, so a feed still matches its own category id when
      // the directory does not hold that category.
      if (id == category_id) return true;
      const v1::FeedCategory* c = FindCategory(id);
      // An unknown category ends the walk in the same way as a top-level one.
      id = c == nullptr ? 0 : c->parent_id();
    }
    return false;
  };
  // The primary category is tested first; the secondary ones matter only if it does not match.
  if (feed.base.has_primary_category() && under(feed.base.primary_category().id())) return true;
  for (const v1::FeedCategory& c : feed.base.secondary_categories()) {
    if (under(c.id())) return true;
  }
  return false;
}

FeedDirectory FeedDirectory::Default() {
  FeedDirectory dir;
  // All categories must be in place before the first add below, which looks up the feed's category
  // in dir.
  for (const SeedCategory& c : kCategories) SeedCategoryRecord(c, &dir.categories.emplace_back());
  const int64_t created = 1764547200;  // 2025-12-01T00:00:00Z
  int64_t next_id = 80001;
  // Everything but the five arguments is derived from next_id and the host, so the same directory
  // comes out each time.
  auto add = [&](int64_t category, const std::string& title, const std::string& host,
                 const std::string& description, int subscribers) {
    DirectoryFeed feed;
    v1::GlobalFeed& f = feed.base;
    f.set_feed_id(next_id);
    f.set_feed_url("https://" + host + "/feed.xml");
    f.set_title(title);
    f.set_description(description);
    f.set_icon_url("https://" + host + "/favicon.png");
    f.set_site_url("https://" + host + "/");
    f.set_language("en");
    f.set_subscriber_count(subscribers);
    // Each feed is a day younger than the one before: 80001 falls on the first day and 80046, the
    // last, 45 days later. Sorting by "newest" therefore reverses the order of adding.
    f.mutable_created_at()->set_seconds(created + 86400 * (next_id - 80001));
    // The remainder makes this order differ from the popular one. Night Sky, id 80010, scores 1500
    // / 100 + 0 = 15, while Colour Theory, id 80015, scores 1200 / 100 + 5 = 17 and moves ahead
    // despite fewer subscribers.
    f.set_trending_score(subscribers / 100.0 + (next_id % 7));
    if (const v1::FeedCategory* c = dir.FindCategory(category))
      CategoryRef(*c, f.mutable_primary_category());
    dir.feeds.push_back(std::move(feed));
    ++next_id;
  };
  for (const SeedFeed& s : kFeeds) add(s.category, s.title, s.host, s.description, s.subscribers);
  for (int i = 1; i <= kTechBlogs; ++i) {
    const std::string n = std::to_string(i);
    // Odd numbers go to Programming and even ones to Gadgets. Subscribers fall from 590 to 300,
    // below the table's lowest 700, so in the popular order the blogs follow the table's feeds and
    // run by number.
    add(i % 2 ? 201 : 202, "Side Project Log " + n, "log" + n + ".example.dev",
        "One developer's notes, part " + n + ".", 600 - 10 * i);
  }
  return dir;
}

// Returns the host in lower case without its port, or an empty string for anything but an https
// address with a plain host. Callers take the empty string as their sign to refuse the address.
std::string FeedHost(const std::string& typed) {
  // As a URL parser reads an address: blanks around it do not count.
  const size_t first = typed.find_first_not_of(" \t\r\n\f");
  const std::string url =
      first == std::string::npos
          ? std::string()
          : typed.substr(first, typed.find_last_not_of(" \t\r\n\f") - first + 1);
  constexpr char kScheme[] = "https://";
  if (url.size() <= 8 || Lower(url.substr(0, 8)) != kScheme) return "";
  // The authority ends at the first slash, question mark or hash. An '@' later in the path is thus
  // not mistaken for a user name.
  const size_t end = url.find_first_of("/?#", 8);
  const std::string authority =
      url.substr(8, end == std::string::npos ? std::string::npos : end - 8);
  if (authority.empty() || HasUserInfo(authority)) return "";
  // The port is cut at the last colon: "blog.example.com:8443" gives "blog.example.com". A
  // bracketed IPv6 address has colons of its own, so "[::1]" is kept whole because it ends in ']',
  // while "[::1]:8443" loses only the port.
  std::string host =
      authority.substr(0, authority.rfind(':') == std::string::npos || authority.back() == ']'
                              ? std::string::npos
                              : authority.rfind(':'));
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) return "";
  return Lower(host);
}

std::unique_ptr<grpc::Service> NewRssDiscoveryService(Core* core) {
  return std::make_unique<RssDiscoveryServiceImpl>(core);
}

std::unique_ptr<grpc::Service> NewRssFeedService(Core* core) {
  return std::make_unique<RssFeedServiceImpl>(core);
}

// ---- Seeding (local_service.h) ----

int64_t LocalService::AddFeedCategory(const std::string& name, const std::string& icon,
                                      int64_t parent_id) {
  // The seeding methods take the lock themselves. The mutex is not recursive, so they must not be
  // called by code that already holds it.
  std::lock_guard<std::mutex> lock(core_->mu);
  FeedDirectory& dir = core_->state.community().feeds;
  // A parent has to exist before its children; otherwise nothing is added and 0 is returned. This
  // also keeps a new category from closing a cycle.
  if (parent_id != 0 && dir.FindCategory(parent_id) == nullptr) return 0;
  v1::FeedCategory& c = dir.categories.emplace_back();
  c.set_id(core_->state.NextId());
  c.set_name(name);
  c.set_slug(Lower(name));
  c.set_icon(icon);
  c.set_parent_id(parent_id);
  return c.id();
}

int64_t LocalService::AddDirectoryFeed(const v1::GlobalFeed& fields, int64_t category_id) {
  std::lock_guard<std::mutex> lock(core_->mu);
  FeedDirectory& dir = core_->state.community().feeds;
  DirectoryFeed feed;
  feed.base = fields;
  // An id or creation time given in fields is kept, and only missing ones are filled in. A given
  // id is not compared with those already in the directory.
  if (feed.base.feed_id() == 0) feed.base.set_feed_id(core_->state.NextId());
  if (!feed.base.has_created_at()) SetTimestamp(feed.base.mutable_created_at(), core_->state.Now());
  // With an unknown category_id the feed is still added, with whatever primary category fields
  // carried.
  if (const v1::FeedCategory* c = dir.FindCategory(category_id)) {
    CategoryRef(*c, feed.base.mutable_primary_category());
  }
  dir.feeds.push_back(std::move(feed));
  // The id is read from the stored feed because the local one has been moved from.
  return dir.feeds.back().base.feed_id();
}

// Only the directory is emptied. Conversations already opened for its feeds and the feeds attached
// to chats stay.
void LocalService::ClearFeedDirectory() {
  std::lock_guard<std::mutex> lock(core_->mu);
  FeedDirectory& dir = core_->state.community().feeds;
  dir.categories.clear();
  dir.feeds.clear();
}

// Attaches a feed without the handler's checks on ownership, address, duplicates and the limit, so
// a conversation can be seeded past its maximum. Returns 0 when the conversation is unknown.
int64_t LocalService::AddChatFeed(const std::string& chat_id, const v1::RssFeed& fields) {
  std::lock_guard<std::mutex> lock(core_->mu);
  Chat* chat = core_->state.FindChat(chat_id);
  if (chat == nullptr) return 0;
  v1::RssFeed feed = fields;
  // The id and conversation in fields are overwritten, whatever they held.
  feed.set_id(core_->state.NextId());
  feed.set_chat_id(chat_id);
  if (!feed.has_created_at()) SetTimestamp(feed.mutable_created_at(), core_->state.Now());
  if (feed.created_by_user_id() == 0) feed.set_created_by_user_id(chat->owner_id);
  // Taken before the move, since it serves as both the key and the result.
  const int64_t id = feed.id();
  core_->state.community().feeds.chat_feeds[id] = std::move(feed);
  return id;
}

std::vector<v1::RssFeed> LocalService::ChatFeeds(const std::string& chat_id) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  // Copies are returned, so the caller can read them after the lock is released.
  std::vector<v1::RssFeed> out;
  for (const auto& [id, feed] : core_->state.community().feeds.chat_feeds) {
    if (feed.chat_id() == chat_id) out.push_back(feed);
  }
  return out;
}

std::optional<std::string> LocalService::FeedChatOf(int64_t feed_id) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  for (const DirectoryFeed& feed : core_->state.community().feeds.feeds) {
    // An empty id means that the feed is known but nobody has opened its conversation yet; nullopt
    // means that there is no such feed.
    if (feed.base.feed_id() == feed_id) return feed.chat_id;
  }
  return std::nullopt;
}

}  // namespace corva::localservice
