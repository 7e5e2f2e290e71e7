// The people lists, following and blocking, the signed-in user's profile,
// and the activity lists (notifications, threads, mentions, shared files).
#include <grpcpp/grpcpp.h>

#include "api/v1/auth_service.grpc.pb.h"
#include "api/v1/file_service.grpc.pb.h"
#include "api/v1/mention_service.grpc.pb.h"
#include "api/v1/notification_service.grpc.pb.h"
#include "api/v1/social_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/people.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/workspace_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using namespace workspace;

// Serves the people lists, follow and block switches, the user's own profile and the activity
// lists by sending gRPC requests through the session and turning the answers into rows, pages or a
// profile. Numeric ids and cursors arrive as text and are parsed before any call. WorkspacePeople
// chooses its request inside one session call by kind and query, while the activity lists each
// build one request and let CallPage collect the rows. Paging follows what each response offers: a
// next token or cursor, a flag for more, or a total count. Shared files use a text cursor and
// accept only the kinds tested here, the empty one included.
bool SharedKind(const std::string& kind) {
  return kind.empty() || kind == "image" || kind == "video" || kind == "audio" || kind == "file" ||
         kind == "link";
}

// A switch of the signed-in user towards one other user (following,
// blocking): `on` sends `set`, else `unset`; both requests name only the user.
template <class SetRequest, class SetResponse, class UnsetRequest, class UnsetResponse>
OpResult SwitchForUser(Session& core, const std::string& user_text, bool on,
                       grpc::Status (v1::SocialService::Stub::*set)(grpc::ClientContext*,
                                                                    const SetRequest&,
                                                                    SetResponse*),
                       grpc::Status (v1::SocialService::Stub::*unset)(grpc::ClientContext*,
                                                                      const UnsetRequest&,
                                                                      UnsetResponse*)) {
  // Parsed once, before the session call, so a bad id is refused whichever way the switch goes.
  auto user = WorkspaceNumber(user_text, false);
  if (!user) return Fail(user.error());
  // Only the request for the chosen direction is built and sent. The present state is not asked
  // for first, so switching on something already on still reaches the service.
  return Done(core.Call([&](const CallContext& cc) -> Result<> {
    if (on) {
      SetRequest request;
      request.set_user_id(*user);
      return Unary(core, cc, set, request);
    }
    UnsetRequest request;
    request.set_user_id(*user);
    return Unary(core, cc, unset, request);
  }));
}

}  // namespace

void People::Register(std::vector<Operation>& ops) {
  // Operations that take arguments are bound with one text each, even those with several
  // parameters; the three without parameters have none.
  opargs::Registrar bind(this, ops);
  bind("WorkspacePeople", &People::WorkspacePeople, texts::kInvalidNumber);
  bind("WorkspaceFollow", &People::WorkspaceFollow, texts::kInvalidNumber);
  bind("WorkspaceBlock", &People::WorkspaceBlock, texts::kInvalidNumber);
  bind("WorkspaceMyProfile", &People::WorkspaceMyProfile);
  bind("WorkspaceSaveProfile", &People::WorkspaceSaveProfile, texts::kEnterNameAndBio);
  bind("WorkspaceNotifications", &People::WorkspaceNotifications, texts::kInvalidNumber);
  bind("WorkspaceReadNotification", &People::WorkspaceReadNotification, texts::kInvalidNumber);
  bind("WorkspaceReadAllNotifications", &People::WorkspaceReadAllNotifications);
  bind("WorkspaceThreads", &People::WorkspaceThreads, texts::kInvalidNumber);
  bind("WorkspaceMentions", &People::WorkspaceMentions, texts::kInvalidNumber);
  bind("WorkspaceReadMention", &People::WorkspaceReadMention, texts::kInvalidNumber);
  bind("WorkspaceReadAllMentions", &People::WorkspaceReadAllMentions);
  bind("WorkspaceShared", &People::WorkspaceShared, texts::kInvalidResourceFilter);
}

OpResult People::WorkspacePeople(const std::string& kind, const std::string& query_text,
                                 const std::string& cursor_text, const std::string& user_text) {
  // Cursor and user are parsed for every kind, including those that ignore the user, so a
  // malformed user id fails even the "blocked" list.
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  auto user = WorkspaceNumber(user_text, true);
  if (!user) return Fail(user.error());
  // Trimmed before the branches test it, so a query of blanks counts as no query: "  ann "
  // searches for "ann", while "   " gives the suggestions or the plain list.
  const std::string query(messagecontent::TrimSpace(query_text));

  WorkspacePage page;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    // Starts from an empty page on each run of the lambda, so rows from an earlier attempt cannot
    // remain or appear twice.
    page = WorkspacePage{};
    // Generic because the search and the suggestions return different responses whose lists both
    // hold UserSearchResult.
    auto add_results = [&](const auto& results) {
      for (const v1::UserSearchResult& r : results) {
        // A missing user is passed as null. Reading user() on an absent field would give a default
        // message that looks like a real but empty user.
        WorkspaceRow row = WorkspaceUser(r.has_user() ? &r.user() : nullptr);
        row.following = r.is_following();
        page.rows.push_back(std::move(row));
      }
    };
    // Must stand before the next branch, which tests only the kind and would otherwise take every
    // search as a request for suggestions.
    if (kind == "people" && !query.empty()) {
      v1::SearchUsersRequest request;
      request.set_username(query);
      request.set_limit(kListPage);
      request.set_page_token(*cursor);
      return UnaryRead(core_, cc, &v1::SocialService::Stub::SearchUsers, request,
                       [&](const v1::SearchUsersResponse& response) {
                         add_results(response.users());
                         SetNextNumber(page, response.next_page_token());
                       });
    }
    if (kind == "people") {
      // The suggestions are one list without pages.
      if (*cursor != 0) return Refuse();
      v1::ListSuggestedUsersRequest request;
      request.set_limit(kListPage);
      // No next cursor is set from this answer, which fits the refusal of a cursor other than zero
      // above.
      return UnaryRead(
          core_, cc, &v1::SocialService::Stub::ListSuggestedUsers, request,
          [&](const v1::ListSuggestedUsersResponse& response) { add_results(response.users()); });
    }
    // Query and user play no part here: the request carries only the limit and the offset.
    if (kind == "blocked") {
      v1::ListBlockedUsersRequest request;
      request.set_limit(kListPage);
      request.set_offset(*cursor);
      return UnaryRead(
          core_, cc, &v1::SocialService::Stub::ListBlockedUsers, request,
          [&](const v1::ListBlockedUsersResponse& response) {
            for (const v1::FollowerInfo& info : response.blocked_users()) {
              page.rows.push_back(WorkspaceUser(info.has_user() ? &info.user() : nullptr));
            }
            SetNextNumber(page, response.next_page_token());
          });
    }
    if (kind == "followers") {
      v1::ListFollowersRequest request;
      // Zero is sent on as it is. The "following" branches below treat zero as the signed-in user.
      request.set_user_id(*user);
      request.set_limit(kListPage);
      request.set_offset(*cursor);
      return UnaryRead(core_, cc, &v1::SocialService::Stub::ListFollowers, request,
                       [&](const v1::ListFollowersResponse& response) {
                         for (const v1::FollowerInfo& info : response.followers()) {
                           WorkspaceRow row =
                               WorkspaceUser(info.has_user() ? &info.user() : nullptr);
                           // The status is only a fallback: a detail already set by WorkspaceUser
                           // stays.
                           if (row.detail.empty()) row.detail = info.status();
                           page.rows.push_back(std::move(row));
                         }
                         SetNextNumber(page, response.next_page_token());
                       });
    }
    // Like the people search, this has to come before the plain "following" branch, which does not
    // look at the query and would return the unfiltered list.
    if (kind == "following" && !query.empty()) {
      // The service searches only the signed-in user's own list.
      if (*user != 0 && *user != core_.Now().user_id) return Refuse();
      v1::SearchFollowingRequest request;
      request.set_query(query);
      request.set_limit(kListPage);
      request.set_offset(*cursor);
      return UnaryRead(core_, cc, &v1::SocialService::Stub::SearchFollowing, request,
                       [&](const v1::SearchFollowingResponse& response) {
                         for (const v1::User& u : response.users()) {
                           WorkspaceRow row = WorkspaceUser(&u);
                           // Set without asking the response, because the check above leaves only
                           // the signed-in user's own list.
                           row.following = true;
                           page.rows.push_back(std::move(row));
                         }
                         // An answer without users ends the list whatever total_count says;
                         // otherwise the position would not advance and a caller could ask for the
                         // same page again.
                         if (response.users_size() > 0) {
                           // The next position is worked out from the cursor, the number of users
                           // received and the total, as no token is read from this answer.
                           SetNextBelow(page, *cursor, response.users_size(),
                                        response.total_count());
                         }
                       });
    }
    if (kind == "following") {
      v1::ListFollowingRequest request;
      request.set_user_id(*user);
      request.set_limit(kListPage);
      request.set_offset(*cursor);
      return UnaryRead(core_, cc, &v1::SocialService::Stub::ListFollowing, request,
                       [&](const v1::ListFollowingResponse& response) {
                         // The flag on a row describes the signed-in user, not the owner of the
                         // list. If user 7 is signed in, rows of list 0 or 7 are marked as
                         // followed. In the list of user 9 they are left unmarked, which does not
                         // prove that user 7 follows none of them.
                         const bool own = *user == 0 || *user == core_.Now().user_id;
                         for (const v1::FollowerInfo& info : response.following()) {
                           WorkspaceRow row =
                               WorkspaceUser(info.has_user() ? &info.user() : nullptr);
                           row.following = own;
                           page.rows.push_back(std::move(row));
                         }
                         SetNextNumber(page, response.next_page_token());
                       });
    }
    // An unknown kind is caught only here, inside the session call, after the arguments were
    // parsed; a new kind needs its own branch above.
    return Refuse();
  });
  // The page is read only after success, so rows gathered before a failure are not shown.
  if (!result) return Fail(result.error());
  return ToWorkspacePage(page);
}

OpResult People::WorkspaceFollow(const std::string& user_text, bool follow) {
  // The order of the two methods carries the meaning: the first is sent for true, the second for
  // false. All types are deduced, so swapping them would still compile and reverse the switch.
  return SwitchForUser(core_, user_text, follow, &v1::SocialService::Stub::FollowUser,
                       &v1::SocialService::Stub::UnfollowUser);
}

OpResult People::WorkspaceBlock(const std::string& user_text, bool block) {
  // Only the block relation is switched here; no follow or unfollow request is sent along with it.
  return SwitchForUser(core_, user_text, block, &v1::SocialService::Stub::BlockUser,
                       &v1::SocialService::Stub::UnblockUser);
}

OpResult People::WorkspaceMyProfile() {
  v1::GetMeResponse response;
  auto result = CallUnary(core_, &v1::AuthService::Stub::GetMe, v1::GetMeRequest(), response);
  if (!result) return Fail(result.error());
  // An answer without a user reaches WorkspaceProfile as null, so that case is decided there and
  // not hidden behind an empty user.
  return WorkspaceProfile(response.has_user() ? &response.user() : nullptr);
}

OpResult People::WorkspaceSaveProfile(const std::string& name, const std::string& username,
                                      const std::string& bio, bool discoverable) {
  constexpr size_t kMaxBio = 500;  // code points
  // The name must hold more than blanks, but is sent untrimmed. The bio is counted as given, outer
  // blanks included: 500 code points pass, 501 do not.
  if (messagecontent::Blank(name) || CodePoints(bio) > kMaxBio)
    return Fail(texts::kEnterNameAndBio);
  // Sent as given: the service decides what a user name may be.
  v1::UpdateProfileRequest request;
  request.set_name(name);
  request.set_username(username);
  request.set_bio(bio);
  // All four fields are set on every save, so the caller must pass the whole profile; an empty bio
  // is sent as an empty bio, not as "unchanged".
  request.set_discoverable(discoverable);
  v1::UpdateProfileResponse response;
  auto result = CallUnary(core_, &v1::AuthService::Stub::UpdateProfile, request, response);
  if (!result) return Fail(result.error());
  // Built from the service's answer and not from the arguments, so the caller sees the profile as
  // the service returned it.
  return WorkspaceProfile(response.has_user() ? &response.user() : nullptr);
}

OpResult People::WorkspaceNotifications(const std::string& cursor_text) {
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListNotificationsRequest request;
  request.set_limit(kListPage);
  request.set_offset(*cursor);
  // The callback captures by reference because it needs the cursor again to work out the next
  // offset.
  return CallPage(core_, &v1::NotificationService::Stub::ListNotifications, request,
                  [&](const v1::ListNotificationsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.notifications(), NotificationRow);
                    if (response.has_more()) {
                      // The answer says only that more exist, not where. The next offset comes
                      // from this one and the number received: after 20 notifications from offset
                      // 40 the next page starts at 60. It counts the notifications in the answer,
                      // not the rows built from them.
                      SetNextOffset(page, *cursor, response.notifications_size());
                    }
                  });
}

OpResult People::WorkspaceReadNotification(const std::string& id_text) {
  auto id = WorkspaceNumber(id_text, false);
  // Zero or more checks aside, an id that cannot be parsed ends here and nothing is marked.
  if (!id) return Fail(id.error());
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    v1::MarkAsReadRequest request;
    request.set_notification_id(*id);
    return UnaryConfirmed(core_, cc, &v1::NotificationService::Stub::MarkAsRead, request);
  }));
}

OpResult People::WorkspaceReadAllNotifications() {
  // The request is empty: no ids and no cursor are sent, so the choice does not depend on which
  // pages were loaded.
  return Done(
      CallUnary(core_, &v1::NotificationService::Stub::MarkAllAsRead, v1::MarkAllAsReadRequest()));
}

OpResult People::WorkspaceThreads(const std::string& cursor_text) {
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListUserThreadsRequest request;
  request.set_limit(kListPage);
  request.set_offset(*cursor);
  return CallPage(core_, &v1::ThreadService::Stub::ListUserThreads, request,
                  [&](const v1::ListUserThreadsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.threads(), ThreadRow);
                    // There is no flag for more here, so the position reached is weighed against
                    // total_count to decide whether another page follows.
                    SetNextBelow(page, *cursor, response.threads_size(), response.total_count());
                  });
}

OpResult People::WorkspaceMentions(const std::string& cursor_text) {
  auto cursor = WorkspaceNumber(cursor_text, true);
  if (!cursor) return Fail(cursor.error());
  v1::ListMentionsRequest request;
  // This request names its limit page_size and takes a cursor, where notifications and threads use
  // a limit and an offset.
  request.set_page_size(kListPage);
  request.set_cursor(*cursor);
  return CallPage(core_, &v1::MentionService::Stub::ListMentions, request,
                  [](const v1::ListMentionsResponse& response, WorkspacePage& page) {
                    AddRows(page, response.mentions(), MentionRow);
                    // The answer has both a cursor and a flag for more, and both are handed on, so
                    // the cursor is not judged by its value alone.
                    SetNextNumber(page, response.next_cursor(), response.has_more());
                  });
}

OpResult People::WorkspaceReadMention(const std::string& id_text, bool is_thread_reply) {
  auto id = WorkspaceNumber(id_text, false);
  if (!id) return Fail(id.error());
  v1::MarkMentionAsReadRequest request;
  // A mention is identified by its message, not by an id of its own, and the flag below tells the
  // service whether that message is a thread reply.
  request.set_message_id(*id);
  request.set_is_thread_reply(is_thread_reply);
  return Done(CallUnary(core_, &v1::MentionService::Stub::MarkMentionAsRead, request));
}

OpResult People::WorkspaceReadAllMentions() {
  // The method name differs from the single one above by one letter, and its request is empty.
  return Done(CallUnary(core_, &v1::MentionService::Stub::MarkMentionsAsRead,
                        v1::MarkMentionsAsReadRequest()));
}

OpResult People::WorkspaceShared(const std::string& query, const std::string& cursor,
                                 const std::string& chat_id, const std::string& kind) {
  // Only the kind is checked here. Query, cursor and conversation go to the service as given, and
  // an empty kind passes too.
  if (!SharedKind(kind)) return Fail(texts::kInvalidResourceFilter);
  v1::ListUserSharedMediaRequest request;
  request.set_shared(true);
  request.set_limit(kListPage);
  request.set_search(query);
  // Unlike the other lists of this area, the cursor is not parsed as a number; it is text from the
  // service's previous answer and returns there unchanged.
  request.set_cursor(cursor);
  request.set_chat_id(chat_id);
  request.set_kind(kind);
  return CallPage(core_, &v1::FileService::Stub::ListUserSharedMedia, request,
                  [](const v1::ListUserSharedMediaResponse& response, WorkspacePage& page) {
                    AddRows(page, response.items(), SharedRow);
                    // SetNext takes the cursor as text, matching the request above; SetNextNumber
                    // serves the numeric ones.
                    SetNext(page, response.next_cursor());
                  });
}

}  // namespace chat
