// Topic watches: the suggested topics, watching one, its state and a fresh check.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_TOPICS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_TOPICS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Topics : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // TopicPage of at most 20 cards.
  OpResult TopicDiscovery();
  // Topic watches. Watch and request ids must be canonical lower-case UUID text
  // (texts::kInvalidWatch, texts::kInvalidRequest); an answer without a card is
  // texts::kTopicUnavailable. Watches a suggested topic; answers with its
  // TopicCard. Source ids canonical positive decimal, the reply "" or "0" for
  // none, else texts::kInvalidSource.
  OpResult WatchTopic(const std::string& request_id, const std::string& chat_id,
                      const std::string& message_id, const std::string& reply_id,
                      const std::string& title, const std::string& question);
  // Sets a watch's state ("watching", "completed", "dismissed", else
  // texts::kInvalidState) and its update notifications; the TopicCard.
  OpResult SetTopicState(const std::string& watch_id, const std::string& state, bool notify);
  // Asks for a fresh check of a watch; TopicCheck {"card", "queued"}.
  OpResult CheckTopic(const std::string& watch_id);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_TOPICS_H_
