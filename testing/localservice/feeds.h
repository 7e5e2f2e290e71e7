// The feed side of the local service's state: the directory of RSS feeds
// that the service knows (categories, feeds and the conversation each
// feed's articles go to) and the RSS feeds attached to conversations.
//
// Plain data inside State (State::community().feeds); like the rest of State
// it never locks and is only touched with Core::mu held.
#ifndef CORVA_TESTING_LOCALSERVICE_FEEDS_H_
#define CORVA_TESTING_LOCALSERVICE_FEEDS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/v1/rss_discovery_service.pb.h"
#include "api/v1/rss_feed_service.pb.h"

namespace corva::localservice {

struct DirectoryFeed {
  // primary_category carries id, name, slug, icon and parent_id.
  api::v1::GlobalFeed base;
  // The feed's conversation, made when the first person joins it.
  std::string chat_id;
};

struct FeedDirectory {
  // Every category, top level and nested, in the order they were added;
  // parent_id names the parent (0: top level). subcategories stay empty
  // here: answers build the tree.
  std::vector<api::v1::FeedCategory> categories;
  std::vector<DirectoryFeed> feeds;  // in the order they were added
  // Feeds attached to conversations, by id (ids grow, so this is also the
  // order in which they were attached).
  std::map<int64_t, api::v1::RssFeed> chat_feeds;
  int max_feeds_per_chat = 10;

  const api::v1::FeedCategory* FindCategory(int64_t id) const;
  DirectoryFeed* FindFeed(int64_t feed_id);
  // Whether the feed is listed under the category: its primary or one of
  // its secondary categories is the category or lies below it.
  bool InCategory(const DirectoryFeed& feed, int64_t category_id) const;

  // A directory of five categories (two with subcategories) and a few dozen
  // feeds, enough for a second page of Technology; categories have ids
  // below 1000 and feeds from 80001, apart from the ids State hands out.
  static FeedDirectory Default();
};

// The host of an https address ("https://host[:port]/..."), lower case;
// empty when the text is not one or carries user information.
std::string FeedHost(const std::string& url);

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_FEEDS_H_
