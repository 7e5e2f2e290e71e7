// Discovery: feed languages, preferences, articles, participation and comments.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_DISCOVERY_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_DISCOVERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Discovery : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // DesktopDiscoveryPreferences.
  OpResult DiscoveryPreferences();
  // Replaces the feed languages, keeping the other preferences as read, in one
  // run of `Call` (read, then write); answers with the languages as stored.
  // texts::kChooseLanguages, texts::kInvalidLanguage.
  OpResult DiscoverySaveFeedLanguages(const std::vector<std::string>& languages);
  // DesktopArticlePage of 30 recommended (or only saved) articles from the
  // opaque `cursor`, each with the user's participation: GetForYouTimeline,
  // then GetArticleParticipation, in one run of `Call`; articles without a
  // participation are left out. texts::kInvalidPageCursor for a cursor over
  // 8192 bytes. A cursor the service refuses as INVALID_ARGUMENT gives the
  // restart page ({"articles": [], "next": "", "languages": [], "restart":
  // true}) instead of a failure.
  OpResult DiscoveryArticles(bool saved_only, const std::string& cursor);
  // Sets one participation flag ("like", "save", "similar", "hide", "source",
  // "report", else texts::kInvalidArticleAction) and answers with the article's
  // participation as a DesktopArticle.
  OpResult DiscoveryFeedback(const std::string& article_id, const std::string& action, bool value);
  // Replaces the chosen interests and hidden sources, keeping the languages as
  // read, and marks the preferences completed; one run of `Call` (read, then
  // write). texts::kTooManyPreferences for more than 30 categories or 200
  // hidden sources. JSON null.
  OpResult DiscoverySavePreferences(const std::vector<std::string>& category_ids,
                                    const std::vector<std::string>& hidden_sources);
  // DesktopCommentPage of 30 comments of an article from the opaque cursor.
  OpResult DiscoveryComments(const std::string& article_id, const std::string& cursor);
  // Adds a comment (trimmed, 1 to 2000 code points, else texts::kWriteComment)
  // under the page's receipt UUID (texts::kInvalidReceipt), sent as given so a
  // repeated post is recognised.
  OpResult DiscoveryAddComment(const std::string& article_id, const std::string& body,
                               const std::string& receipt);
  // Reports (report true) or deletes a comment. JSON null.
  OpResult DiscoveryModerateComment(const std::string& comment_id, bool report);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_DISCOVERY_H_
