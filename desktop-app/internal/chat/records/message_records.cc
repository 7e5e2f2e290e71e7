#include "desktop-app/internal/chat/records/message_records.h"

#include <algorithm>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/records/records.h"

namespace chat {

using Json = nlohmann::ordered_json;

Json toMessageEdit(const api::v1::MessageEdit& edit) {
  Json out = Json::object();
  out["revision"] = decimal(edit.revision());
  out["content"] = edit.content();
  out["editedAt"] = timestamp(edit.has_edited_at() ? &edit.edited_at() : nullptr);
  return out;
}

Json messageEditPage(const google::protobuf::RepeatedPtrField<api::v1::MessageEdit>& edits,
                     bool has_more) {
  Json list = Json::array();
  for (const api::v1::MessageEdit& edit : edits) list.push_back(toMessageEdit(edit));
  Json out = Json::object();
  out["edits"] = std::move(list);
  out["hasMore"] = has_more;
  return out;
}

Json toPoll(const api::v1::Poll& poll) {
  const auto& mine = poll.my_voted_option_ids();
  const bool visible =
      poll.show_results_before_vote() || !mine.empty() || poll.is_closed() || poll.is_expired();
  Json options = Json::array();
  for (const api::v1::PollOption& option : poll.options()) {
    Json o = Json::object();
    o["id"] = decimalOrEmpty(option.id());
    o["text"] = option.text();
    o["count"] = visible ? option.vote_count() : 0;
    o["selected"] = std::find(mine.begin(), mine.end(), option.id()) != mine.end();
    options.push_back(std::move(o));
  }
  Json out = Json::object();
  out["id"] = decimalOrEmpty(poll.id());
  out["chatId"] = poll.chat_id();
  out["messageId"] = decimalOrEmpty(poll.message_id());
  out["question"] = poll.question();
  out["multiple"] = poll.poll_type() == api::v1::POLL_TYPE_MULTIPLE;
  out["anonymous"] = poll.is_anonymous();
  out["resultsVisible"] = visible;
  out["canVote"] = poll.can_vote();
  out["canClose"] = poll.can_close();
  out["closed"] = poll.is_closed() || poll.is_expired();
  out["expiresAt"] = timestamp(poll.has_expires_at() ? &poll.expires_at() : nullptr);
  out["options"] = std::move(options);
  return out;
}

Json toDesktopSession(const api::v1::Session& session) {
  Json out = Json::object();
  out["id"] = decimalOrEmpty(session.session_id());
  out["name"] = !session.device_name().empty()   ? session.device_name()
                : !session.device_type().empty() ? session.device_type()
                                                 : "Unknown device";
  out["platform"] = session.device_type();
  out["lastUsed"] = desktopStamp(session.has_last_used_at() ? &session.last_used_at() : nullptr);
  out["current"] = session.is_current();
  return out;
}

Json toLinkedAccount(const api::v1::LinkedAccount& account) {
  Json out = Json::object();
  out["provider"] = account.provider();
  out["email"] = account.email();
  out["linkedAt"] = desktopStamp(account.has_linked_at() ? &account.linked_at() : nullptr);
  return out;
}

Json toDeletion(const api::v1::GetAccountDeletionStatusResponse& status) {
  Json out = Json::object();
  out["pending"] = status.has_pending_deletion();
  out["status"] = status.status();
  out["scheduledAt"] =
      desktopStamp(status.has_scheduled_deletion_at() ? &status.scheduled_deletion_at() : nullptr);
  return out;
}

}  // namespace chat
