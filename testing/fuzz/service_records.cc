// The records built from the service's answers: the input is parsed as one
// of the messages the list calls return (the first byte picks which), and
// the page's records are built from it. Building must not fail on any
// message the protocol can carry, and every record must serialize.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api/v1/auth_service.pb.h"
#include "api/v1/chat_service.pb.h"
#include "api/v1/feed_recommendation.pb.h"
#include "api/v1/file_service.pb.h"
#include "api/v1/member_service.pb.h"
#include "api/v1/mention_service.pb.h"
#include "api/v1/message_service.pb.h"
#include "api/v1/notification_service.pb.h"
#include "api/v1/thread_service.pb.h"
#include "desktop-app/internal/chat/message_records.h"
#include "desktop-app/internal/chat/records.h"
#include "desktop-app/internal/chat/shared_records.h"
#include "desktop-app/internal/chat/workspace_records.h"

namespace {

namespace v1 = api::v1;

// A fixed clock and user, so that runs repeat.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
constexpr int64_t kMe = 42;

template <typename J>
void Serialize(const J& record) {
  // Strings that reach the page are UTF-8 (the protocol's strings are);
  // a strict dump fails loudly on anything else.
  (void)record.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto* body = data + 1;
  const int length = int(size - 1);
  switch (data[0] % 12) {
    case 0: {
      v1::ListMessagesResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& message : m.messages()) Serialize(chat::toMessage(message, kMe));
      break;
    }
    case 1: {
      v1::ListChatsResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& c : m.chats()) Serialize(chat::toChat(c, kNow));
      break;
    }
    case 2: {
      v1::GetChatResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      Serialize(chat::toWorkspaceChatDetails(m, kNow));
      break;
    }
    case 3: {
      v1::ListMessageEditsResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      Serialize(chat::messageEditPage(m.edits(), m.has_more()));
      break;
    }
    case 4: {
      v1::ListTopicDiscoveryResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      Serialize(chat::toTopicPage(m));
      break;
    }
    case 5: {
      v1::ListThreadRepliesResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& reply : m.replies()) Serialize(chat::toReply(reply, "c-1", kMe));
      break;
    }
    case 6: {
      v1::ListChatMembersResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& member : m.chat_members()) Serialize(chat::toWorkspaceRow(chat::memberRow(member)));
      break;
    }
    case 7: {
      v1::ListNotificationsResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& n : m.notifications()) Serialize(chat::toWorkspaceRow(chat::notificationRow(n)));
      break;
    }
    case 8: {
      v1::ListMentionsResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& mention : m.mentions()) Serialize(chat::toWorkspaceRow(chat::mentionRow(mention)));
      break;
    }
    case 9: {
      v1::ListUserThreadsResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& t : m.threads()) Serialize(chat::toWorkspaceRow(chat::threadRow(t)));
      break;
    }
    case 10: {
      v1::ListUserSharedMediaResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& item : m.items()) Serialize(chat::toWorkspaceRow(chat::sharedRow(item)));
      break;
    }
    default: {
      v1::ListSessionsResponse m;
      if (!m.ParseFromArray(body, length)) return 0;
      for (const auto& session : m.sessions()) Serialize(chat::toDesktopSession(session));
      break;
    }
  }
  return 0;
}
