// Feeds: the feed directory and the RSS feeds attached to a conversation.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_FEEDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_FEEDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Feeds : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // The directory's categories, each followed by its direct subcategories
  // ("parent / child"), as one page.
  OpResult DiscoveryCategories();
  // 30 popular feeds of one category from the offset `cursor`; `hasMore` is
  // the service's flag as it comes.
  OpResult DiscoveryCategoryFeeds(const std::string& category_id, const std::string& cursor);
  // A search of the directory (the trimmed query) or, for a blank query, its
  // popular feeds; 30 from `cursor`. `hasMore` only with a next cursor.
  OpResult WorkspaceFeeds(const std::string& query, const std::string& cursor);
  // Joins a directory feed's conversation and answers with its Chat;
  // texts::kFeedChatUnavailable when the answer names none.
  OpResult WorkspaceJoinFeed(const std::string& feed_id);
  // Registers a feed by the address exactly as typed (texts::kEnterFeedURL
  // when DisplayUrl refuses it) and joins its conversation; the Chat of the answer (empty id when
  // it names none).
  OpResult DiscoveryRegisterFeed(const std::string& url);
  // The RSS feeds attached to a conversation, as one page.
  OpResult DesktopRss(const std::string& chat_id);
  // Attaches a feed to the conversation by the address exactly as typed,
  // checked as for DiscoveryRegisterFeed. JSON null.
  OpResult DesktopAddRss(const std::string& chat_id, const std::string& url,
                         const std::string& title, const std::string& description);
  // Removes the feed (remove true, `active` then ignored), or pauses or
  // resumes it. JSON null.
  OpResult DesktopRssAction(const std::string& feed_id, bool active, bool remove);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_FEEDS_H_
