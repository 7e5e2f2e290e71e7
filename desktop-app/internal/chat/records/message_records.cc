/*
 * Turns protocol records of message edits, polls, sessions, linked accounts and pending deletion
 * into the JSON objects the page reads. The functions share no state; the list writers build their
 * arrays first and then move them into the result. Keys are assigned one by one into ordered JSON,
 * so the order of the statements is the order of the keys.
 */
#include "desktop-app/internal/chat/records/message_records.h"

#include <algorithm>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/records/records.h"

namespace chat {

using Json = nlohmann::ordered_json;

Json ToMessageEdit(const api::v1::MessageEdit& edit) {
  Json out = Json::object();
  out["revision"] = Decimal(edit.revision());
  out["content"] = edit.content();
  // The getter of an unset field returns a default record at second 0, so absence has to be passed
  // as a null pointer to come out as empty text.
  out["editedAt"] = Timestamp(edit.has_edited_at() ? &edit.edited_at() : nullptr);
  return out;
}

Json MessageEditPage(const google::protobuf::RepeatedPtrField<api::v1::MessageEdit>& edits,
                     bool has_more) {
  // Starting from an explicit array makes a message without edits give [] instead of null.
  Json list = Json::array();
  for (const api::v1::MessageEdit& edit : edits) list.push_back(ToMessageEdit(edit));
  Json out = Json::object();
  out["edits"] = std::move(list);
  out["hasMore"] = has_more;
  return out;
}

Json ToPoll(const api::v1::Poll& poll) {
  const auto& mine = poll.my_voted_option_ids();
  const bool visible =
      poll.show_results_before_vote() || !mine.empty() || poll.is_closed() || poll.is_expired();
  Json options = Json::array();
  for (const api::v1::PollOption& option : poll.options()) {
    Json o = Json::object();
    o["id"] = DecimalOrEmpty(option.id());
    o["text"] = option.text();
    // Hidden counts are zeroed here, so the page never receives them: an open poll with 5 votes
    // that the user has not voted in shows 0 while resultsVisible is false.
    o["count"] = visible ? option.vote_count() : 0;
    // The user's own choice is marked whether or not the results are visible.
    o["selected"] = std::find(mine.begin(), mine.end(), option.id()) != mine.end();
    options.push_back(std::move(o));
  }
  Json out = Json::object();
  out["id"] = DecimalOrEmpty(poll.id());
  out["chatId"] = poll.chat_id();
  out["messageId"] = DecimalOrEmpty(poll.message_id());
  out["question"] = poll.question();
  // Any other poll type, an unset one included, is written as single choice.
  out["multiple"] = poll.poll_type() == api::v1::POLL_TYPE_MULTIPLE;
  out["anonymous"] = poll.is_anonymous();
  out["resultsVisible"] = visible;
  out["canVote"] = poll.can_vote();
  out["canClose"] = poll.can_close();
  out["closed"] = poll.is_closed() || poll.is_expired();
  out["expiresAt"] = Timestamp(poll.has_expires_at() ? &poll.expires_at() : nullptr);
  out["options"] = std::move(options);
  return out;
}

Json ToDesktopSession(const api::v1::Session& session) {
  Json out = Json::object();
  out["id"] = DecimalOrEmpty(session.session_id());
  out["name"] = !session.device_name().empty()   ? session.device_name()
                : !session.device_type().empty() ? session.device_type()
                                                 : "Unknown device";
  out["platform"] = session.device_type();
  // Hands the time over with its fraction of a second, unlike Timestamp, which cuts it off first.
  out["lastUsed"] = DesktopStamp(session.has_last_used_at() ? &session.last_used_at() : nullptr);
  out["current"] = session.is_current();
  return out;
}

Json ToLinkedAccount(const api::v1::LinkedAccount& account) {
  Json out = Json::object();
  out["provider"] = account.provider();
  out["email"] = account.email();
  out["linkedAt"] = DesktopStamp(account.has_linked_at() ? &account.linked_at() : nullptr);
  return out;
}

Json ToDeletion(const api::v1::GetAccountDeletionStatusResponse& status) {
  Json out = Json::object();
  out["pending"] = status.has_pending_deletion();
  out["status"] = status.status();
  out["scheduledAt"] =
      DesktopStamp(status.has_scheduled_deletion_at() ? &status.scheduled_deletion_at() : nullptr);
  return out;
}

}  // namespace chat
