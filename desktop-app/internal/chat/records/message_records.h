// The page records of message edits, polls and account security, written
// from the protocol records. Keys come in the order the page's types list
// them; lists are arrays, never null.
//
// All functions are pure and thread-safe.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_MESSAGE_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_MESSAGE_RECORDS_H_

#include <google/protobuf/repeated_ptr_field.h>
#include <nlohmann/json.hpp>

#include "api/v1/auth_service.pb.h"
#include "api/v1/poll_service.pb.h"
#include "api/v1/types.pb.h"

namespace chat {

// MessageEdit: {revision (decimal, "0" included), content, editedAt (whole
// seconds, empty when absent)}.
nlohmann::ordered_json ToMessageEdit(const api::v1::MessageEdit& edit);
// MessageEditPage: {edits, hasMore}.
nlohmann::ordered_json MessageEditPage(
    const google::protobuf::RepeatedPtrField<api::v1::MessageEdit>& edits, bool has_more);

// DesktopPoll: {id, chatId, messageId, question, multiple, anonymous,
// resultsVisible, canVote, canClose, closed, expiresAt, options}, each
// option {id, text, count, selected}. Results are visible when the poll
// shows them before a vote, the user voted, or it is closed or expired;
// until then every count is 0. An expired poll counts as closed. Ids are
// decimal or empty for 0.
nlohmann::ordered_json ToPoll(const api::v1::Poll& poll);

// DesktopSession: {id, name, platform, lastUsed, current}; the name is the
// device name, else the device type, else "Unknown device".
nlohmann::ordered_json ToDesktopSession(const api::v1::Session& session);
// DesktopLinkedAccount: {provider, email, linkedAt}.
nlohmann::ordered_json ToLinkedAccount(const api::v1::LinkedAccount& account);
// DesktopDeletion: {pending, status, scheduledAt}.
nlohmann::ordered_json ToDeletion(const api::v1::GetAccountDeletionStatusResponse& status);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_MESSAGE_RECORDS_H_
