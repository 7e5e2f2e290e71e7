// Bookmarks: message and web bookmarks, their notes and tags.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_BOOKMARKS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_BOOKMARKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Bookmarks : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // DesktopBookmarkPage of 30 message or web bookmarks, live or archived;
  // filters the chosen list does not take are dropped.
  // texts::kInvalidPageCursor for a cursor over 8192 bytes.
  OpResult DesktopBookmarks(bool web, bool archived, const std::string& query,
                            const std::string& tag, const std::string& domain,
                            const std::string& cursor, bool oldest_first);
  // "archive", "restore" or "delete" one bookmark, else
  // texts::kInvalidBookmarkAction (the id is checked first). JSON null.
  OpResult DesktopBookmarkAction(bool web, const std::string& id, const std::string& action);
  // Replaces the notes (always sent, empty included) and adds and removes tags.
  // texts::kBookmarkLimits for notes over 10000 code points or over 50 tags
  // either way. JSON null.
  OpResult DesktopSaveBookmark(bool web, const std::string& id, const std::string& notes,
                               const std::vector<std::string>& add_tags,
                               const std::vector<std::string>& remove_tags);
  // Saves a web page with an optional excerpt. texts::kCheckPageURL for a url
  // that DisplayUrl refuses or that is over 8192 bytes as given (it is sent
  // exactly as given), or an excerpt over 10000 code points. JSON null.
  OpResult DesktopCreateWebBookmark(const std::string& url, const std::string& title,
                                    const std::string& selected_text);
  // Message bookmarks as a WorkspacePage of 30 rows.
  OpResult WorkspaceBookmarks(const std::string& query, const std::string& cursor);
  // Removes one message bookmark. JSON null.
  OpResult WorkspaceRemoveBookmark(const std::string& bookmark_id);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_BOOKMARKS_H_
