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
#include "desktop-app/internal/chat/records/message_records.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"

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

// Parses the bytes as `Message` and hands it to `build` when they parse.
template <typename Message, typename Build>
void From(const uint8_t* body, size_t length, Build build) {
  Message m;
  if (m.ParseFromArray(body, int(length))) build(m);
}

// Every row of a list, as the page gets it.
template <typename List, typename Row>
void Rows(const List& list, Row row) {
  for (const auto& item : list) Serialize(chat::ToWorkspaceRow(row(item)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 12) {
    case 0:
      From<v1::ListMessagesResponse>(body, n, [](const auto& m) {
        for (const auto& message : m.messages()) Serialize(chat::ToMessage(message, kMe));
      });
      break;
    case 1:
      From<v1::ListChatsResponse>(body, n, [](const auto& m) {
        for (const auto& c : m.chats()) Serialize(chat::ToChat(c, kNow));
      });
      break;
    case 2:
      From<v1::GetChatResponse>(
          body, n, [](const auto& m) { Serialize(chat::ToWorkspaceChatDetails(m, kNow)); });
      break;
    case 3:
      From<v1::ListMessageEditsResponse>(body, n, [](const auto& m) {
        Serialize(chat::MessageEditPage(m.edits(), m.has_more()));
      });
      break;
    case 4:
      From<v1::ListTopicDiscoveryResponse>(body, n,
                                           [](const auto& m) { Serialize(chat::ToTopicPage(m)); });
      break;
    case 5:
      From<v1::ListThreadRepliesResponse>(body, n, [](const auto& m) {
        for (const auto& reply : m.replies()) Serialize(chat::ToReply(reply, "c-1", kMe));
      });
      break;
    case 6:
      From<v1::ListChatMembersResponse>(
          body, n, [](const auto& m) { Rows(m.chat_members(), chat::MemberRow); });
      break;
    case 7:
      From<v1::ListNotificationsResponse>(
          body, n, [](const auto& m) { Rows(m.notifications(), chat::NotificationRow); });
      break;
    case 8:
      From<v1::ListMentionsResponse>(body, n,
                                     [](const auto& m) { Rows(m.mentions(), chat::MentionRow); });
      break;
    case 9:
      From<v1::ListUserThreadsResponse>(body, n,
                                        [](const auto& m) { Rows(m.threads(), chat::ThreadRow); });
      break;
    case 10:
      From<v1::ListUserSharedMediaResponse>(
          body, n, [](const auto& m) { Rows(m.items(), chat::SharedRow); });
      break;
    default:
      From<v1::ListSessionsResponse>(body, n, [](const auto& m) {
        for (const auto& session : m.sessions()) Serialize(chat::ToDesktopSession(session));
      });
      break;
  }
  return 0;
}
