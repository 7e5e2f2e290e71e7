// Conversations: the list, history, sending, read marks and the open conversation.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_CONVERSATIONS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_CONVERSATIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"
#include "internal/threads/mutex.h"

namespace chat {

// The conversation that the page has open is this area's, under its own
// lock, open_mu_ (innermost, see session.h); every drop of the session
// forgets it (SessionDropped), and the live stream asks it whether a new
// message is in it (Shows).
class Conversations : public Area, private SessionObserver, private StreamObserver {
 public:
  explicit Conversations(Session& core);

  void Register(std::vector<Operation>& ops) override;

  // ChatPage of 30 conversations from `offset` (negative counts as 0);
  // nextOffset is offset + 30 after a full page, else 0.
  OpResult Chats(int64_t offset);
  // MessagePage of up to `count` messages from `offset` counted from the
  // newest (negative counts as 0), oldest first; hasMore after a full page.
  // `count` is 30 when absent or below 1 (callers that never give one keep
  // the page they always had) and at most 100, the service's largest page.
  // texts::kSelectConversation for a blank id.
  OpResult Messages(const std::string& chat_id, int64_t offset, int64_t count);
  // Sends a text message and answers with its Message. texts::kEnterMessage for
  // a blank id or text, text that is not UTF-8 or longer than 40000 bytes.
  OpResult Send(const std::string& chat_id, const std::string& text);
  // Marks the conversation read up to `message_id`. texts::kInvalidMessage for
  // a blank conversation id or a message id that ParseId rejects. JSON null.
  OpResult MarkRead(const std::string& chat_id, const std::string& message_id);
  // The conversation that the page shows (empty: none), for the
  // notification flag. Never fails; no network.
  void SetActiveChat(const std::string& chat_id);
  // Hands the unread count (negative as 0) to Options::Badge when set.
  // Never fails; no lock, no network.
  void SetUnreadBadge(int64_t count);
  // One thread reply as a Message, or JSON null when the service no longer
  // knows it. texts::kSelectConversation for an id with white space around it;
  // texts::kInvalidNumber for ids that are not canonical.
  OpResult ThreadReply(const std::string& chat_id, const std::string& parent_id,
                       const std::string& reply_id);

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it

  // Under the core's locks (observer.h): forgets the open conversation;
  // whether a new message outside a thread is in it.
  void SessionDropped() override;
  bool Shows(const NewMessage& message, bool in_thread) override;

  // The lock of the open conversation (see the order at the top of session.h).
  corva::Mutex open_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  std::string active_chat_ CORVA_GUARDED_BY(open_mu_);  // the conversation the page has open
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_CONVERSATIONS_H_
