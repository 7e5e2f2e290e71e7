/*
 * Decides what one event of the chat stream means for the desktop app: a named event for the page,
 * a notification, the end of the session, or nothing. StreamEventActions picks the case and hands
 * thread replies to ThreadReplyActions, and both wrap page payloads with Emit. Nothing is sent or
 * stored here, as the result only describes what the caller is to do. The user's own id and device
 * id separate their own actions from those of others.
 */
#include "desktop-app/internal/chat/records/event_records.h"

#include <string>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/records/records.h"

namespace chat {
namespace {

namespace v1 = api::v1;

// Sets only the page part. Callers that also want a notification add it to the returned action.
StreamEventAction Emit(std::string name, nlohmann::ordered_json payload) {
  StreamEventAction action;
  action.page = PageEvent{std::move(name), std::move(payload)};
  return action;
}

StreamEventAction ThreadReplyActions(const v1::ThreadReplyEvent& event, int64_t me) {
  switch (event.type()) {
    case v1::THREAD_REPLY_CREATED:
    // Creation and deletion share one page event, told apart by the deleted flag, and both carry
    // the new reply count.
    case v1::THREAD_REPLY_DELETED: {
      const bool created = event.type() == v1::THREAD_REPLY_CREATED;
      ThreadReplyNotice notice;
      notice.chat_id = event.chat_id();
      notice.parent_id = Decimal(event.parent_message_id());
      notice.reply_id = Decimal(event.reply_id());
      notice.deleted = !created;
      notice.count = event.thread_reply_count();
      notice.sender_name =
          event.sender_username().empty() ? std::string(texts::kSomeone) : event.sender_username();
      notice.preview = event.content();
      // The id alone is not enough: a sender of another kind, such as a bot, may have the same
      // number as the user, so the kind must be "user" as well.
      notice.mine = event.user_id() == me && SenderKind(event.sender_type()) == "user";
      StreamEventAction action = Emit("thread:reply", ToThreadReplyNotice(notice));
      // Deleted replies, the user's own replies and those the server did not mark for notification
      // update the page silently.
      if (created && !notice.mine && event.notify_on_reply()) {
        // The notice has already been turned into the payload, so its fields can be reused here.
        // The parent id is filled in, unlike for an ordinary chat message.
        action.notification =
            EventNotification{NewMessage{notice.chat_id, notice.reply_id, notice.parent_id,
                                         notice.sender_name, notice.preview, false, false},
                              true};
      }
      return action;
    }
    case v1::THREAD_REPLY_REACTION_ADDED:
    case v1::THREAD_REPLY_REACTION_REMOVED:
      // The reply is named as the changed message and the thread's first message as its parent,
      // the same layout that an edited reply gets.
      return Emit("chat:changed",
                  ToChangedNotice({false, event.chat_id(), DecimalOrEmpty(event.reply_id()),
                                   DecimalOrEmpty(event.parent_message_id())}));
    default:
      return {};
  }
}

}  // namespace

StreamEventAction StreamEventActions(const v1::ChatEventResponse& event, int64_t me,
                                     const std::string& device_id) {
  using E = v1::ChatEventResponse;
  // An event with no case set reaches the default branch and gives an empty action.
  switch (event.event_case()) {
    case E::kNewMessageEvent: {
      const auto& e = event.new_message_event();
      NewMessage message{e.chat_id(),         Decimal(e.message_id()), "",          e.sender_name(),
                         e.content_preview(), e.sender_id() == me,     e.is_muted()};
      // The payload must be built before the message is moved into the notification below. A muted
      // chat or the user's own message still reaches the page and only loses the notification.
      StreamEventAction action = Emit("chat:message", ToNewMessage(message));
      if (!message.mine && !message.muted) {
        action.notification = EventNotification{std::move(message), false};
      }
      return action;
    }
    case E::kMessageEditedEvent: {
      const auto& e = event.message_edited_event();
      ChangedNotice notice{false, e.chat_id(), DecimalOrEmpty(e.message_id()), ""};
      // An edited reply arrives with the parent in message_id. The parent has to be saved before
      // the id is overwritten: message 10 with reply 25 becomes message "25" under parent "10".
      // Without a reply the parent stays empty.
      if (e.reply_id() > 0) {
        notice.parent_id = notice.message_id;
        notice.message_id = Decimal(e.reply_id());
      }
      return Emit("chat:changed", ToChangedNotice(notice));
    }
    case E::kReactionEvent: {
      const auto& e = event.reaction_event();
      return Emit("chat:changed",
                  ToChangedNotice({false, e.chat_id(), DecimalOrEmpty(e.message_id()), ""}));
    }
    case E::kUserLeftEvent: {
      const auto& e = event.user_left_event();
      // Other people leaving do not matter here. Only the user's own departure is reported, with
      // the first flag true and no message id.
      if (e.user_id() != me) return {};
      return Emit("chat:changed", ToChangedNotice({true, e.chat_id(), "", ""}));
    }
    case E::kUserBannedEvent: {
      const auto& e = event.user_banned_event();
      // Same rule as for leaving: a ban counts only when it hits this user, and the page gets the
      // same notice.
      if (e.banned_user_id() != me) return {};
      return Emit("chat:changed", ToChangedNotice({true, e.chat_id(), "", ""}));
    }
    case E::kMessageDeletedEvent: {
      const auto& e = event.message_deleted_event();
      return Emit("chat:message-deleted", ToDeletedMessage({e.chat_id(), Decimal(e.message_id())}));
    }
    case E::kThreadReplyContentEvent: {
      const auto& e = event.thread_reply_content_event();
      // The sequence id is taken from the enclosing event, since the other values come from the
      // inner one.
      return Emit("thread:content",
                  ToThreadContentNotice({e.chat_id(), DecimalOrEmpty(e.parent_message_id()),
                                         DecimalOrEmpty(e.reply_id()), e.full_content(), e.status(),
                                         DecimalOrEmpty(event.sequence_id())}));
    }
    case E::kThreadReplyEvent:
      return ThreadReplyActions(event.thread_reply_event(), me);
    case E::kUserTypingEvent: {
      const auto& e = event.user_typing_event();
      // The server's echo of the user's own typing is dropped.
      if (e.user_id() == me) return {};
      // This event has no name and no on/off state, so the name is empty and typing is always
      // true. The bot case below passes on both.
      return Emit("chat:typing",
                  ToTyping({e.chat_id(), DecimalOrEmpty(e.user_id()), "", false, true, ""}));
    }
    case E::kBotTypingEvent: {
      const auto& e = event.bot_typing_event();
      return Emit("chat:typing",
                  ToTyping({e.chat_id(), DecimalOrEmpty(e.bot_id()), e.bot_username(), true,
                            e.is_typing(), e.status_text()}));
    }
    case E::kSessionRevokedEvent: {
      const auto& e = event.session_revoked_event();
      StreamEventAction action;
      // Requires a device id in the event, because otherwise an event without one would match a
      // client whose own id is still empty and end its session. Revoking another device gives an
      // action that does nothing.
      action.ends_session = !e.device_id().empty() && e.device_id() == device_id;
      return action;
    }
    default:
      // Pongs, joins, reads, polls, mentions, bot chunks, notifications and
      // the rest change nothing that the page shows from this stream.
      return {};
  }
}

}  // namespace chat
