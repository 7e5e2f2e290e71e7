// The people lists, following and blocking, the signed-in user's profile,
// and the activity lists (notifications, threads, mentions, shared files).
#include <grpcpp/grpcpp.h>

#include "api/v1/auth_service.grpc.pb.h"
#include "api/v1/file_service.grpc.pb.h"
#include "api/v1/mention_service.grpc.pb.h"
#include "api/v1/notification_service.grpc.pb.h"
#include "api/v1/social_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/args.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/op_helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/workspace_ops.h"
#include "desktop-app/internal/chat/records/workspace_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using namespace workspace;

// Rows asked for per request, sent as the limit or, for mentions, as the page size. Paging by
// offset counts the rows received rather than this number, since a page may come back shorter.
constexpr int kPage = 30;
// Counted in code points, not bytes: 500 four-byte emoji take 2000 bytes and still fit, while 501
// ASCII letters do not.
constexpr size_t kMaxBio = 500;

// An empty kind passes as well and goes out as an empty field. The comparison is exact, so "Image"
// is refused.
bool SharedKind(const std::string& kind) {
  return kind.empty() || kind == "image" || kind == "video" || kind == "audio" || kind == "file" ||
         kind == "link";
}

}  // namespace

// One text given to `bind` covers every parameter of the method: WorkspacePeople takes four
// strings, and whichever fails to read yields kInvalidNumber. Methods without parameters need no
// text, as they have no argument that could fail. The registered lambdas keep a copy of the `this`
// pointer, so the client must outlive `ops`, though `bind` itself may go away.
void Client::peopleOperations(std::vector<Operation>& ops) {
  opargs::Registrar bind(this, ops);
  bind("WorkspacePeople", &Client::WorkspacePeople, texts::kInvalidNumber);
  bind("WorkspaceFollow", &Client::WorkspaceFollow, texts::kInvalidNumber);
  bind("WorkspaceBlock", &Client::WorkspaceBlock, texts::kInvalidNumber);
  bind("WorkspaceMyProfile", &Client::WorkspaceMyProfile);
  bind("WorkspaceSaveProfile", &Client::WorkspaceSaveProfile, texts::kEnterNameAndBio);
  bind("WorkspaceNotifications", &Client::WorkspaceNotifications, texts::kInvalidNumber);
  bind("WorkspaceReadNotification", &Client::WorkspaceReadNotification, texts::kInvalidNumber);
  bind("WorkspaceReadAllNotifications", &Client::WorkspaceReadAllNotifications);
  bind("WorkspaceThreads", &Client::WorkspaceThreads, texts::kInvalidNumber);
  bind("WorkspaceMentions", &Client::WorkspaceMentions, texts::kInvalidNumber);
  bind("WorkspaceReadMention", &Client::WorkspaceReadMention, texts::kInvalidNumber);
  bind("WorkspaceReadAllMentions", &Client::WorkspaceReadAllMentions);
  bind("WorkspaceShared", &Client::WorkspaceShared, texts::kInvalidResourceFilter);
}

// Picks one of six requests from `kind` and, for "people" and "following", from whether a query is
// left after trimming. Both numbers are parsed up front, so a malformed cursor or user text fails
// even for a kind that does not use it. The chosen branch fills `page`, which is turned into JSON
// only after the call has succeeded.
OpResult Client::WorkspacePeople(const std::string& kind, const std::string& query_text,
                                 const std::string& cursor_text, const std::string& user_text) {
  auto cursor = workspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  auto user = workspaceNumber(user_text, true);
  if (!user) return Fail(user.error());
  // Trimming decides the branch too: a query of blanks becomes empty, so "people" then lists
  // suggestions instead of searching.
  const std::string query(messagecontent::TrimSpace(query_text));

  WorkspacePage page;
  auto result = call([&](const CallContext& cc) -> Result<> {
    // The page lives outside the lambda, so it is reset here; otherwise a repeated run would
    // append its rows to those of the run before.
    page = WorkspacePage{};
    // Shared by the search and the suggestions, whose results have the same type. The following
    // flag sits on the result, not on the user inside it, so it is copied over separately. A
    // result without a user is passed on as a null pointer, not as an empty user.
    auto add_results = [&](const auto& results) {
      for (const v1::UserSearchResult& r : results) {
        WorkspaceRow row = workspaceUser(r.has_user() ? &r.user() : nullptr);
        row.following = r.is_following();
        page.rows.push_back(std::move(row));
      }
    };
    // Must stand before the plain "people" test below, which does not look at the query and would
    // otherwise take searches as well.
    if (kind == "people" && !query.empty()) {
      v1::SearchUsersRequest request;
      request.set_username(query);
      request.set_limit(kPage);
      // The cursor serves as a page token here; the blocked, followers and following requests
      // below send it as an offset.
      request.set_page_token(*cursor);
      return unaryRead(cc, &v1::SocialService::Stub::SearchUsers, request,
                       [&](const v1::SearchUsersResponse& response) {
                         add_results(response.users());
                         SetNextNumber(page, response.next_page_token());
                       });
    }
    if (kind == "people") {
      // The suggestions are one list without pages.
      if (*cursor != 0) return Refuse();
      v1::ListSuggestedUsersRequest request;
      request.set_limit(kPage);
      return unaryRead(cc, &v1::SocialService::Stub::ListSuggestedUsers, request,
                       [&](const v1::ListSuggestedUsersResponse& response) {
                         add_results(response.users());
                       });
    }
    if (kind == "blocked") {
      v1::ListBlockedUsersRequest request;
      request.set_limit(kPage);
      // Although the cursor goes out as an offset, the next one is taken from the reply's
      // next_page_token and not computed from the number of rows.
      request.set_offset(*cursor);
      return unaryRead(cc, &v1::SocialService::Stub::ListBlockedUsers, request,
                       [&](const v1::ListBlockedUsersResponse& response) {
                         for (const v1::FollowerInfo& info : response.blocked_users()) {
                           page.rows.push_back(
                               workspaceUser(info.has_user() ? &info.user() : nullptr));
                         }
                         SetNextNumber(page, response.next_page_token());
                       });
    }
    if (kind == "followers") {
      v1::ListFollowersRequest request;
      // The parsed number is sent unchanged, zero included.
      request.set_user_id(*user);
      request.set_limit(kPage);
      request.set_offset(*cursor);
      return unaryRead(cc, &v1::SocialService::Stub::ListFollowers, request,
                       [&](const v1::ListFollowersResponse& response) {
                         for (const v1::FollowerInfo& info : response.followers()) {
                           WorkspaceRow row =
                               workspaceUser(info.has_user() ? &info.user() : nullptr);
                           // The follower's status only fills a gap: a detail that workspaceUser
                           // has already set is kept.
                           if (row.detail.empty()) row.detail = info.status();
                           page.rows.push_back(std::move(row));
                         }
                         SetNextNumber(page, response.next_page_token());
                       });
    }
    // Stands before the plain "following" branch for the same reason as the people search: that
    // one ignores the query.
    if (kind == "following" && !query.empty()) {
      // The service searches only the signed-in user's own list.
      if (*user != 0 && *user != userID()) return Refuse();
      v1::SearchFollowingRequest request;
      request.set_query(query);
      request.set_limit(kPage);
      request.set_offset(*cursor);
      return unaryRead(cc, &v1::SocialService::Stub::SearchFollowing, request,
                       [&](const v1::SearchFollowingResponse& response) {
                         for (const v1::User& u : response.users()) {
                           WorkspaceRow row = workspaceUser(&u);
                           // Set without asking the service, because these rows come from the
                           // signed-in user's own following list.
                           row.following = true;
                           page.rows.push_back(std::move(row));
                         }
                         // An empty page leaves the next cursor alone even if total_count promises
                         // more. Going on from it would ask for the same offset again: 30 plus 0
                         // rows is still 30.
                         if (response.users_size() > 0) {
                           SetNextBelow(page, *cursor, response.users_size(),
                                        response.total_count());
                         }
                       });
    }
    if (kind == "following") {
      v1::ListFollowingRequest request;
      request.set_user_id(*user);
      request.set_limit(kPage);
      request.set_offset(*cursor);
      return unaryRead(cc, &v1::SocialService::Stub::ListFollowing, request,
                       [&](const v1::ListFollowingResponse& response) {
                         // Zero stands for the signed-in user. On that user's own list every row
                         // is someone they follow; on another user's list the rows tell whom that
                         // other user follows, so the flag is written as false.
                         const bool own = *user == 0 || *user == userID();
                         for (const v1::FollowerInfo& info : response.following()) {
                           WorkspaceRow row =
                               workspaceUser(info.has_user() ? &info.user() : nullptr);
                           row.following = own;
                           page.rows.push_back(std::move(row));
                         }
                         SetNextNumber(page, response.next_page_token());
                       });
    }
    // Reached by a kind that none of the branches knows, such as "friends"; no request has been
    // sent by then.
    return Refuse();
  });
  if (!result) return Fail(result.error());
  return toWorkspacePage(page);
}

// The flag chooses between two separate requests, so the page states the wanted result rather than
// toggling the present one. The id is parsed before `call`, and a failure there sends nothing.
OpResult Client::WorkspaceFollow(const std::string& user_text, bool follow) {
  auto user = workspaceNumber(user_text, false);
  if (!user) return Fail(user.error());
  return Done(call([&](const CallContext& cc) -> Result<> {
    if (follow) {
      v1::FollowUserRequest request;
      request.set_user_id(*user);
      return unary(cc, &v1::SocialService::Stub::FollowUser, request);
    }
    v1::UnfollowUserRequest request;
    request.set_user_id(*user);
    return unary(cc, &v1::SocialService::Stub::UnfollowUser, request);
  }));
}

// Works like WorkspaceFollow: true blocks and false unblocks, each with its own request, after the
// id has been parsed.
OpResult Client::WorkspaceBlock(const std::string& user_text, bool block) {
  auto user = workspaceNumber(user_text, false);
  if (!user) return Fail(user.error());
  return Done(call([&](const CallContext& cc) -> Result<> {
    if (block) {
      v1::BlockUserRequest request;
      request.set_user_id(*user);
      return unary(cc, &v1::SocialService::Stub::BlockUser, request);
    }
    v1::UnblockUserRequest request;
    request.set_user_id(*user);
    return unary(cc, &v1::SocialService::Stub::UnblockUser, request);
  }));
}

OpResult Client::WorkspaceMyProfile() {
  v1::GetMeResponse response;
  auto result = callUnary(&v1::AuthService::Stub::GetMe, v1::GetMeRequest(), response);
  if (!result) return Fail(result.error());
  // A reply without a user is passed as null, which lets workspaceProfile tell it from a user
  // whose fields are empty.
  return workspaceProfile(response.has_user() ? &response.user() : nullptr);
}

// Name and bio are checked here, and either failure gives the same text. The name is tested for
// being blank but not trimmed, so " Ann " is sent with its spaces.
OpResult Client::WorkspaceSaveProfile(const std::string& name, const std::string& username,
                                      const std::string& bio, bool discoverable) {
  if (messagecontent::Blank(name) || CodePoints(bio) > kMaxBio) return Fail(texts::kEnterNameAndBio);
  // Sent as given: the service decides what a user name may be.
  v1::UpdateProfileRequest request;
  request.set_name(name);
  request.set_username(username);
  request.set_bio(bio);
  request.set_discoverable(discoverable);
  v1::UpdateProfileResponse response;
  auto result = callUnary(&v1::AuthService::Stub::UpdateProfile, request, response);
  if (!result) return Fail(result.error());
  // Built from the service's answer and not from the arguments, so the page shows the profile as
  // the service returned it.
  return workspaceProfile(response.has_user() ? &response.user() : nullptr);
}

// The cursor is an offset into the list. The lambda captures it by reference because the next
// offset depends on where this page began.
OpResult Client::WorkspaceNotifications(const std::string& cursor_text) {
  auto cursor = workspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListNotificationsRequest request;
  request.set_limit(kPage);
  request.set_offset(*cursor);
  return CallPage(*this, &v1::NotificationService::Stub::ListNotifications, request,
                  [&](const v1::ListNotificationsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.notifications(), notificationRow);
                    // The next offset is set only when the service says that more follows. It is
                    // worked out from the rows received: after offset 30 and 12 rows,
                    // SetNextOffset gets 30 and 12, not 30 and kPage.
                    if (response.has_more()) {
                      SetNextOffset(page, *cursor, response.notifications_size());
                    }
                  });
}

// The service answers with a success flag of its own, so a call that went through is not yet
// enough: Confirmed gets both the outcome of the call and that flag.
OpResult Client::WorkspaceReadNotification(const std::string& id_text) {
  auto id = workspaceNumber(id_text, false);
  if (!id) return Fail(id.error());
  return Done(call([&](const CallContext& cc) -> Result<> {
    v1::MarkAsReadRequest request;
    request.set_notification_id(*id);
    v1::MarkAsReadResponse response;
    // A statement of its own, so that the response is filled before success() is read from it on
    // the next line.
    auto sent = unary(cc, &v1::NotificationService::Stub::MarkAsRead, request, &response);
    return Confirmed(sent, response.success());
  }));
}

OpResult Client::WorkspaceReadAllNotifications() {
  // No response is requested, so Done sees only whether the call itself succeeded.
  return Done(callUnary(&v1::NotificationService::Stub::MarkAllAsRead, v1::MarkAllAsReadRequest()));
}

OpResult Client::WorkspaceThreads(const std::string& cursor_text) {
  auto cursor = workspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListUserThreadsRequest request;
  request.set_limit(kPage);
  request.set_offset(*cursor);
  return CallPage(*this, &v1::ThreadService::Stub::ListUserThreads, request,
                  [&](const v1::ListUserThreadsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.threads(), threadRow);
                    // This lambda reads no has_more flag. Whether a further page exists is judged
                    // from the offset, the rows received and the total: 30 plus 30 rows is still
                    // below a total of 75.
                    SetNextBelow(page, *cursor, response.threads_size(), response.total_count());
                  });
}

OpResult Client::WorkspaceMentions(const std::string& cursor_text) {
  auto cursor = workspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListMentionsRequest request;
  request.set_page_size(kPage);
  // This number is the service's own cursor, handed back as it was received in next_cursor, and
  // not a count of rows. The lambda below therefore has no need to capture it.
  request.set_cursor(*cursor);
  return CallPage(*this, &v1::MentionService::Stub::ListMentions, request,
                  [](const v1::ListMentionsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.mentions(), mentionRow);
                    SetNextNumber(page, response.next_cursor(), response.has_more());
                  });
}

// The mention is addressed by the number of the message that holds it, and the flag tells the
// service whether that message is a thread reply.
OpResult Client::WorkspaceReadMention(const std::string& id_text, bool is_thread_reply) {
  auto id = workspaceNumber(id_text, false);
  if (!id) return Fail(id.error());
  v1::MarkMentionAsReadRequest request;
  request.set_message_id(*id);
  request.set_is_thread_reply(is_thread_reply);
  return Done(callUnary(&v1::MentionService::Stub::MarkMentionAsRead, request));
}

OpResult Client::WorkspaceReadAllMentions() {
  return Done(
      callUnary(&v1::MentionService::Stub::MarkMentionsAsRead, v1::MarkMentionsAsReadRequest()));
}

// Unlike the other lists, the cursor and the chat id stay text: they are not parsed with
// workspaceNumber but forwarded as given. Only the kind is checked before the request is built.
OpResult Client::WorkspaceShared(const std::string& query, const std::string& cursor,
                                 const std::string& chat_id, const std::string& kind) {
  if (!SharedKind(kind)) return Fail(texts::kInvalidResourceFilter);
  v1::ListUserSharedMediaRequest request;
  request.set_shared(true);
  request.set_limit(kPage);
  request.set_search(query);
  request.set_cursor(cursor);
  request.set_chat_id(chat_id);
  request.set_kind(kind);
  return CallPage(*this, &v1::FileService::Stub::ListUserSharedMedia, request,
                  [](const v1::ListUserSharedMediaResponse& response, WorkspacePage& page) {
                    AddRows(page, response.items(), sharedRow);
                    // Takes the service's text cursor directly, which the page then gives back for
                    // the next request.
                    SetNext(page, response.next_cursor());
                  });
}

}  // namespace chat
