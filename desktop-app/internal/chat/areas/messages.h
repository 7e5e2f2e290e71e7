// Message operations: mentions, edits, actions, search, pins and draft polish.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_MESSAGES_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Messages : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // WorkspacePage of members from `cursor`, then on the first page the
  // conversation's active bots. The conversation id must also be a canonical
  // positive decimal (texts::kInvalidNumber).
  OpResult MentionCandidates(const std::string& chat_id, const std::string& cursor);
  // Saves an edit made on `base_revision` and answers with the Message.
  // texts::kInvalidRevision, texts::kEnterEditText, texts::kNoLongerEditable
  // (NOT_FOUND, PERMISSION_DENIED), texts::kMessageChanged (ABORTED),
  // texts::kSaveUnconfirmed, texts::kSignIn when the session changed meanwhile.
  OpResult EditMessage(const std::string& chat_id, const std::string& message_id,
                       const std::string& parent_id, const std::string& text,
                       const std::string& base_revision);
  // MessageEditPage of 20 revisions before `before_revision` ("0": the
  // newest). The texts of EditMessage for ids, revisions and remote codes.
  OpResult MessageEdits(const std::string& chat_id, const std::string& message_id,
                        const std::string& parent_id, const std::string& before_revision);
  // "react", "unreact", "pin", "unpin", "bookmark" or "delete" on a message; on
  // a thread reply only "react", "unreact" and "delete". JSON null.
  // texts::kChooseReaction; texts::kSomethingWrong for any other action and for
  // a refused pin (the pin limit).
  OpResult MessageAction(const std::string& chat_id, const std::string& message_id,
                         const std::string& parent_id, const std::string& action,
                         const std::string& emoji);
  // MessageSearchPage of 30. texts::kEnterSearch.
  OpResult MessageSearch(const std::string& chat_id, const std::string& query,
                         const std::string& cursor);
  // The pinned messages (at most 50) as a list of Message.
  OpResult PinnedMessages(const std::string& chat_id);
  // The polished draft as text. texts::kChoosePolish, texts::kNoSuggestion.
  OpResult PolishDraft(const std::string& text, int64_t style, const std::string& locale);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_MESSAGES_H_
