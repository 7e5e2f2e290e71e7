// ChatService, MemberService, MentionService and NotificationService.
#include <algorithm>

#include "api/v1/chat_service.grpc.pb.h"
#include "api/v1/member_service.grpc.pb.h"
#include "api/v1/mention_service.grpc.pb.h"
#include "api/v1/notification_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// Owners and managers both count as moderators. Callers pass a dereferenced member, so a missing
// record has to be ruled out before the call. The status is not looked at: a member who has left
// but kept a manager role still passes.
bool IsModerator(const Member& m) {
  return m.role == v1::CHAT_MEMBER_ROLE_OWNER || m.role == v1::CHAT_MEMBER_ROLE_MANAGER;
}

// Turns the chat type and the member's role into flags. GetChat reports these flags and UpdateChat
// enforces one of them, so a rule changed here changes both what the client is told and what
// UpdateChat permits. In a group, a manager gets metadata, invites and member moderation, while
// integrations, roles and acting on managers need the owner.
void FillCapabilities(const Chat& chat, const Member& m, v1::ChatSettingsCapabilities* out) {
  bool owner = m.role == v1::CHAT_MEMBER_ROLE_OWNER;
  bool group = chat.type == v1::CHAT_TYPE_GROUP;
  out->set_edit_metadata(group && IsModerator(m));
  out->set_manage_invites(group && IsModerator(m));
  out->set_manage_integrations(group && owner);
  out->set_manage_roles(group && owner);
  // The one flag that does not require a group: the owner of a direct or self chat may delete it
  // too, which matches the check in DeleteChat.
  out->set_delete_chat(owner);
  out->set_moderate_members(group && IsModerator(m));
  out->set_moderate_managers(group && owner);
}

// Gives the absolute end of a mute counted from now. A value without its own case, including an
// unspecified one, falls to the default and mutes for 100 years of 365 days, so there is always an
// end time to store and no separate flag for a permanent mute.
Time MuteUntil(Time now, v1::MuteDuration d) {
  using std::chrono::hours;
  switch (d) {
    case v1::MUTE_DURATION_1_HOUR:
      return now + hours(1);
    case v1::MUTE_DURATION_8_HOURS:
      return now + hours(8);
    case v1::MUTE_DURATION_24_HOURS:
      return now + hours(24);
    case v1::MUTE_DURATION_1_WEEK:
      return now + hours(24 * 7);
    default:
      return now + hours(24 * 365 * 100);  // forever
  }
}

// Call this after the member's status has been changed. The broadcast then reaches those who
// remain, and the second send delivers the same event to the one who left.
void EmitLeft(State& state, const Chat& chat, int64_t user_id) {
  v1::ChatEventResponse event;
  event.mutable_user_left_event()->set_chat_id(chat.id);
  event.mutable_user_left_event()->set_user_id(user_id);
  state.EmitToMembers(chat, event);
  state.Emit(user_id, event);  // the one who left no longer counts as a member
}

// Handlers that work across the caller's chats run through ServeUser, and those that name one chat
// run through ServeMember, which hands the lambda that chat. The ServeMember lambdas dereference
// FindMember(c.user_id) without a null check, so they depend on the caller having a member record
// there.
class ChatServiceImpl final : public ServiceImpl<v1::ChatService> {
 public:
  using ServiceImpl::ServiceImpl;

  // Checks run in a fixed order: title, repeated key, then the initial members. A repeated request
  // gets the existing chat back before its member list is examined, but it still needs a title
  // that is not blank.
  Status CreateChat(ServerContext* ctx, const v1::CreateChatRequest* req,
                    v1::CreateChatResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      if (Trim(req->title()).empty()) return Error(StatusCode::INVALID_ARGUMENT, "title required");
      // The same key from the same user gives the same conversation.
      if (!req->idempotency_key().empty()) {
        // Only chats the caller owns now are compared, so another user's chat with the same key is
        // not returned, and neither is one whose ownership has since passed to someone else.
        for (Chat* existing : c.state.ChatsOf(c.user_id)) {
          if (existing->owner_id == c.user_id &&
              existing->idempotency_key == req->idempotency_key()) {
            c.state.ViewChat(*existing, c.user_id, resp->mutable_chat());
            return Status::OK;
          }
        }
      }
      // All ids are checked before anything is created, so one unknown user refuses the request
      // without leaving a half-filled chat behind.
      for (int64_t id : req->initial_member_user_ids()) {
        if (c.state.FindAccount(id) == nullptr) return Error(StatusCode::NOT_FOUND, "unknown user");
      }
      std::vector<int64_t> members(req->initial_member_user_ids().begin(),
                                   req->initial_member_user_ids().end());
      Chat* chat = c.state.CreateChat(req->title(), v1::CHAT_TYPE_GROUP, c.user_id, members,
                                      req->description());
      // Stored on the new chat so that the loop above can find it when the request is repeated. An
      // empty key is stored as well, but an empty key in a request skips that loop and never
      // matches.
      chat->idempotency_key = req->idempotency_key();
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      return Status::OK;
    });
  }

  // Looks for an existing direct chat with the other person before making one, and sets created
  // only when a new chat was made.
  Status GetOrCreateDirectChat(ServerContext* ctx, const v1::GetOrCreateDirectChatRequest* req,
                               v1::GetOrCreateDirectChatResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The caller's own id is refused here because a chat with oneself is a separate type, made
      // by GetOrCreateSelfChat.
      if (req->user_id() == c.user_id || c.state.FindAccount(req->user_id()) == nullptr) {
        return Error(StatusCode::INVALID_ARGUMENT, "no such person");
      }
      for (Chat* chat : c.state.ChatsOf(c.user_id)) {
        // The type test comes first because the two people may also share groups. The other person
        // matches by having a member record, whatever its status, so a direct chat they have left
        // is reused rather than doubled.
        if (chat->type == v1::CHAT_TYPE_DIRECT && chat->FindMember(req->user_id()) != nullptr) {
          c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
          return Status::OK;
        }
      }
      Chat* chat = c.state.CreateChat("", v1::CHAT_TYPE_DIRECT, c.user_id, {req->user_id()}, "");
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      resp->set_created(true);
      return Status::OK;
    });
  }

  // Keeps to one self chat per user as long as ChatsOf still lists the first: later calls return
  // it and leave created unset.
  Status GetOrCreateSelfChat(ServerContext* ctx, const v1::GetOrCreateSelfChatRequest* req,
                             v1::GetOrCreateSelfChatResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (Chat* chat : c.state.ChatsOf(c.user_id)) {
        if (chat->type == v1::CHAT_TYPE_SELF) {
          c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
          return Status::OK;
        }
      }
      Chat* chat = c.state.CreateChat("Notes to self", v1::CHAT_TYPE_SELF, c.user_id, {}, "");
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      resp->set_created(true);
      return Status::OK;
    });
  }

  Status ListChats(ServerContext* ctx, const v1::ListChatsRequest* req,
                   v1::ListChatsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      std::vector<Chat*> chats = c.state.ChatsOf(c.user_id);
      // The window is computed over the full list, and start and end are then used as indexes into
      // it, with end exclusive.
      const PageWindow w = OffsetPage(chats.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i)
        c.state.ViewChat(*chats[i], c.user_id, resp->add_chats());
      // The token is set only when more chats follow, so an empty token tells the client that this
      // was the last page.
      if (w.more) resp->set_next_page_token(w.next);
      return Status::OK;
    });
  }

  Status GetChat(ServerContext* ctx, const v1::GetChatRequest* req,
                 v1::GetChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      FillCapabilities(*chat, *chat->FindMember(c.user_id), resp->mutable_capabilities());
      return Status::OK;
    });
  }

  // Permission and title are both checked before the first write, so a refused request leaves the
  // chat as it was.
  Status UpdateChat(ServerContext* ctx, const v1::UpdateChatRequest* req,
                    v1::UpdateChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      v1::ChatSettingsCapabilities caps;
      FillCapabilities(*chat, *chat->FindMember(c.user_id), &caps);
      // This flag requires a group, so the title and description of direct and self chats cannot
      // be edited here, even by their owner.
      if (!caps.edit_metadata()) return Error(StatusCode::PERMISSION_DENIED, "not allowed");
      if (req->has_title() && Trim(req->title()).empty()) {
        return Error(StatusCode::INVALID_ARGUMENT, "title required");
      }
      // An absent field keeps its old value. A description that is present but empty clears the
      // old one, while a present title must contain more than white space. The title is stored as
      // sent, not trimmed.
      if (req->has_title()) chat->title = req->title();
      if (req->has_description()) chat->description = req->description();
      chat->updated = c.state.Now();
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      return Status::OK;
    });
  }

  Status DeleteChat(ServerContext* ctx, const v1::DeleteChatRequest* req,
                    v1::DeleteChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      if (chat->FindMember(c.user_id)->role != v1::CHAT_MEMBER_ROLE_OWNER) {
        return Error(StatusCode::PERMISSION_DENIED, "only the owner deletes");
      }
      c.state.DeleteChat(req->chat_id());
      return Status::OK;
    });
  }

  // Adds unread messages over the caller's chats to unread notifications. Two chats with 2 and 3
  // unread messages plus 4 unread notifications give chat 5, notification 4 and total 9.
  Status UnreadCount(ServerContext* ctx, const v1::UnreadCountRequest* req,
                     v1::UnreadCountResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int chats = 0;
      for (Chat* chat : c.state.ChatsOf(c.user_id)) chats += c.state.UnreadCount(*chat, c.user_id);
      int notes = 0;
      for (const Notification& n : c.state.notifications(c.user_id))
        notes += n.record.is_read() ? 0 : 1;
      resp->mutable_unread_count()->set_chat(chats);
      resp->mutable_unread_count()->set_notification(notes);
      resp->mutable_unread_count()->set_total(chats + notes);
      return Status::OK;
    });
  }

  Status MuteChat(ServerContext* ctx, const v1::MuteChatRequest* req,
                  v1::MuteChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      Member* m = chat->FindMember(c.user_id);
      // A new mute replaces the old end time instead of extending it: choosing 1 hour during an 8
      // hour mute shortens it to 1 hour from now.
      m->muted_until = MuteUntil(c.state.Now(), req->duration());
      SetTimestamp(resp->mutable_muted_until(), *m->muted_until);
      return Status::OK;
    });
  }

  Status UnmuteChat(ServerContext* ctx, const v1::UnmuteChatRequest* req,
                    v1::UnmuteChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // An empty optional is the unmuted state, so unmuting a chat that was not muted also
      // succeeds.
      chat->FindMember(c.user_id)->muted_until.reset();
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status PinChat(ServerContext* ctx, const v1::PinChatRequest* req,
                 v1::PinChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      Member* m = chat->FindMember(c.user_id);
      // A chat that is already pinned keeps its place, so repeating the call does not move it to
      // the end.
      if (!m->pinned) {
        // Finds the highest order among the caller's pinned chats and puts the new one after it.
        // Orders 1 and 3 give 4, and with nothing pinned the first chat gets 1. Gaps left by
        // unpinned chats are not filled.
        int last = 0;
        for (Chat* other : c.state.ChatsOf(c.user_id)) {
          const Member* om = other->FindMember(c.user_id);
          if (om->pinned) last = std::max(last, om->pin_order);
        }
        m->pinned = true;
        m->pin_order = last + 1;
      }
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status UnpinChat(ServerContext* ctx, const v1::UnpinChatRequest* req,
                   v1::UnpinChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      Member* m = chat->FindMember(c.user_id);
      m->pinned = false;
      // Clears the place together with the flag, so pinning the chat again gives it a new position
      // at the end.
      m->pin_order = 0;
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status ListPinnedChats(ServerContext* ctx, const v1::ListPinnedChatsRequest* req,
                         v1::ListPinnedChatsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (Chat* chat : c.state.ChatsOf(c.user_id)) {
        if (chat->FindMember(c.user_id)->pinned) {
          c.state.ViewChat(*chat, c.user_id, resp->add_pinned_chats());
        }
      }
      return Status::OK;
    });
  }

  // Numbers the listed chats from 1 in the order given. Pins are stored on the caller's own member
  // record, so other members' pins are not affected.
  Status ReorderPinnedChats(ServerContext* ctx, const v1::ReorderPinnedChatsRequest* req,
                            v1::ReorderPinnedChatsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int order = 1;
      for (const std::string& id : req->chat_ids()) {
        Chat* chat = nullptr;
        if (Status st = MemberChat(c, id, &chat); !st.ok()) return st;
        Member* m = chat->FindMember(c.user_id);
        // The counter moves only for pinned chats. For the ids A, B, C with B not pinned, A gets 1
        // and C gets 2, and B is passed over without an error.
        if (m->pinned) m->pin_order = order++;
      }
      resp->set_success(true);
      return Status::OK;
    });
  }
};

// Membership is a status on a record that stays in chat->members. Leaving, removal, banning and
// unbanning change that status and erase nothing, so code here must check the status wherever an
// active member is required.
class MemberServiceImpl final : public ServiceImpl<v1::MemberService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status ListChatMembers(ServerContext* ctx, const v1::ListChatMembersRequest* req,
                         v1::ListChatMembersResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // With no status in the request the list shows active members. Banned or inactive ones have
      // to be asked for by name.
      v1::ChatMemberStatus wanted = req->status() == v1::CHAT_MEMBER_STATUS_UNSPECIFIED
                                        ? v1::CHAT_MEMBER_STATUS_ACTIVE
                                        : req->status();
      // Holds pointers into chat->members, so that vector must not grow or shrink before the page
      // has been written.
      std::vector<const Member*> rows;
      int active = 0;
      for (const Member& m : chat->members) {
        // Counted whatever the filter is. With 5 active and 2 banned members, a request for the
        // banned ones returns a total count of 2 and an active count of 5.
        if (m.status == v1::CHAT_MEMBER_STATUS_ACTIVE) ++active;
        if (m.status == wanted) rows.push_back(&m);
      }
      const PageWindow w = OffsetPage(rows.size(), req->page_token(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) {
        c.state.ViewMember(*chat, *rows[i], resp->add_chat_members());
      }
      resp->set_chat_id(chat->id);
      resp->set_next_page_token(w.next);
      resp->set_total_count(static_cast<int>(rows.size()));
      resp->set_active_count(active);
      resp->set_actor_role(chat->FindMember(c.user_id)->role);
      return Status::OK;
    });
  }

  Status GetChatMember(ServerContext* ctx, const v1::GetChatMemberRequest* req,
                       v1::GetChatMemberResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // The record is returned whatever its status, so a person who left or was banned can still
      // be looked up.
      const Member* m = chat->FindMember(req->user_id());
      if (m == nullptr) return Error(StatusCode::NOT_FOUND, "not a member");
      c.state.ViewMember(*chat, *m, resp->mutable_chat_member());
      return Status::OK;
    });
  }

  // Lets the owner switch an active member between the member and manager roles.
  Status UpdateChatMember(ServerContext* ctx, const v1::UpdateChatMemberRequest* req,
                          v1::UpdateChatMemberResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      if (chat->FindMember(c.user_id)->role != v1::CHAT_MEMBER_ROLE_OWNER) {
        return Error(StatusCode::PERMISSION_DENIED, "only the owner changes roles");
      }
      // The owner role cannot be granted here. In this service it changes hands only when the
      // owner leaves, which keeps the role and chat->owner_id in step.
      if (req->role() != v1::CHAT_MEMBER_ROLE_MEMBER &&
          req->role() != v1::CHAT_MEMBER_ROLE_MANAGER) {
        return Error(StatusCode::INVALID_ARGUMENT, "unsupported role");
      }
      Member* m = chat->FindMember(req->user_id());
      if (m == nullptr || m->status != v1::CHAT_MEMBER_STATUS_ACTIVE) {
        return Error(StatusCode::NOT_FOUND, "not a member");
      }
      // This also covers owners who name themselves, so a chat cannot lose its owner through a
      // role change.
      if (m->role == v1::CHAT_MEMBER_ROLE_OWNER) {
        return Error(StatusCode::FAILED_PRECONDITION, "the owner keeps the role");
      }
      m->role = req->role();
      c.state.ViewMember(*chat, *m, resp->mutable_chat_member());
      return Status::OK;
    });
  }

  Status UpdateChatMemberSubname(ServerContext* ctx, const v1::UpdateChatMemberSubnameRequest* req,
                                 v1::UpdateChatMemberSubnameResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // The record is found by the caller's id, so people can change only their own subname.
      Member* m = chat->FindMember(c.user_id);
      m->subname = req->subname();
      c.state.ViewMember(*chat, *m, resp->mutable_chat_member());
      return Status::OK;
    });
  }

  Status DeleteChatMember(ServerContext* ctx, const v1::DeleteChatMemberRequest* req,
                          v1::DeleteChatMemberResponse* resp) override {
    // Uses Serve instead of ServeMember because Moderate does the authentication and finds the
    // chat itself.
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Member* target = nullptr;
      Chat* chat = nullptr;
      if (Status st = Moderate(c, req->chat_id(), req->user_id(), &chat, &target); !st.ok()) {
        return st;
      }
      // Moderate accepts a target of any status. Without this check, removing a banned person
      // would make them inactive and so lift the ban.
      if (target->status != v1::CHAT_MEMBER_STATUS_ACTIVE) {
        return Error(StatusCode::NOT_FOUND, "not a member");
      }
      // Has to come before EmitLeft, which expects the target to have stopped counting as a
      // member.
      target->status = v1::CHAT_MEMBER_STATUS_INACTIVE;
      EmitLeft(c.state, *chat, req->user_id());
      resp->set_chat_id(chat->id);
      return Status::OK;
    });
  }

  // Needs a member record but not an active one, so someone who has already left can still be
  // banned. A person who was never in the chat gives NOT_FOUND.
  Status BanChatMember(ServerContext* ctx, const v1::BanChatMemberRequest* req,
                       v1::BanChatMemberResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Member* target = nullptr;
      Chat* chat = nullptr;
      if (Status st = Moderate(c, req->chat_id(), req->user_id(), &chat, &target); !st.ok()) {
        return st;
      }
      target->status = v1::CHAT_MEMBER_STATUS_BANNED;
      target->pinned = false;
      v1::ChatEventResponse event;
      auto* e = event.mutable_user_banned_event();
      e->set_chat_id(chat->id);
      // user_id is the moderator who acted, and banned_user_id is the person banned.
      e->set_user_id(c.user_id);
      e->set_banned_user_id(req->user_id());
      c.state.EmitToMembers(*chat, event);
      // The target is already marked banned when the broadcast goes out, so the event is also sent
      // to them directly.
      c.state.Emit(req->user_id(), event);
      return Status::OK;
    });
  }

  Status UnbanChatMember(ServerContext* ctx, const v1::UnbanChatMemberRequest* req,
                         v1::UnbanChatMemberResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      if (!IsModerator(*chat->FindMember(c.user_id))) {
        return Error(StatusCode::PERMISSION_DENIED, "not allowed");
      }
      Member* m = chat->FindMember(req->user_id());
      if (m == nullptr || m->status != v1::CHAT_MEMBER_STATUS_BANNED) {
        return Error(StatusCode::NOT_FOUND, "not banned");
      }
      // Unbanning ends the ban but does not bring the person back into the chat: they become
      // inactive, as if they had left.
      m->status = v1::CHAT_MEMBER_STATUS_INACTIVE;
      return Status::OK;
    });
  }

  Status LeaveChat(ServerContext* ctx, const v1::LeaveChatRequest* req,
                   v1::LeaveChatResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      Member* m = chat->FindMember(c.user_id);
      // Set before a new owner is searched for. The loop below takes the first active member, and
      // it must not pick the one who is leaving.
      m->status = v1::CHAT_MEMBER_STATUS_INACTIVE;
      m->pinned = false;
      // The leaver drops to plain member, so coming back later does not produce a second owner.
      if (m->role == v1::CHAT_MEMBER_ROLE_OWNER) {
        // Ownership passes to the longest-standing remaining member.
        m->role = v1::CHAT_MEMBER_ROLE_MEMBER;
        // Takes the first active record in stored order, whatever its role. If A owns the chat and
        // leaves, B is inactive and C is active, C becomes the owner even if a manager stands
        // further down the list.
        for (Member& other : chat->members) {
          if (other.status == v1::CHAT_MEMBER_STATUS_ACTIVE) {
            other.role = v1::CHAT_MEMBER_ROLE_OWNER;
            // The role and owner_id both record who owns the chat, so they have to change
            // together. CreateChat relies on owner_id when it looks for a repeated key.
            chat->owner_id = other.user_id;
            break;
          }
        }
      }
      EmitLeft(c.state, *chat, c.user_id);
      resp->set_chat_id(chat->id);
      resp->set_success(true);
      return Status::OK;
    });
  }

 private:
  // The caller must moderate the conversation; managers cannot act on the
  // owner or other managers, nobody on themselves.
  Status Moderate(Call& c, const std::string& chat_id, int64_t user_id, Chat** chat,
                  Member** target) {
    // Must come first, because the membership lookup and the role checks below depend on
    // c.user_id.
    if (Status st = c.Authenticate(); !st.ok()) return st;
    if (Status st = MemberChat(c, chat_id, chat); !st.ok()) return st;
    const Member* actor = (*chat)->FindMember(c.user_id);
    // Removal and banning work only in groups, so the owner of a direct chat is refused as well.
    if (!IsModerator(*actor) || (*chat)->type != v1::CHAT_TYPE_GROUP) {
      return Error(StatusCode::PERMISSION_DENIED, "not allowed");
    }
    *target = (*chat)->FindMember(user_id);
    // The null test has to stand before the role check below, which dereferences the target.
    // Naming oneself gives the same answer as naming a stranger.
    if (*target == nullptr || user_id == c.user_id)
      return Error(StatusCode::NOT_FOUND, "not a member");
    // A manager may act on a plain member but not on another manager or the owner. The owner
    // passes for any target that got this far.
    if (actor->role != v1::CHAT_MEMBER_ROLE_OWNER && IsModerator(**target)) {
      return Error(StatusCode::PERMISSION_DENIED, "not allowed");
    }
    return Status::OK;
  }
};

// Mentions of all users sit in one shared list, so each handler has to filter by the caller's id.
class MentionServiceImpl final : public ServiceImpl<v1::MentionService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status ListMentions(ServerContext* ctx, const v1::ListMentionsRequest* req,
                      v1::ListMentionsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      std::vector<const Mention*> rows;
      const auto& all = c.state.mentions();
      // Walks the list backwards, so the entries added last come first. The rows point into the
      // shared list, which must stay unchanged until the page is built.
      for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->user_id == c.user_id) rows.push_back(&*it);
      }
      const PageWindow w = OffsetPage(rows.size(), req->cursor(), req->page_size());
      for (size_t i = w.start; i < w.end; ++i) {
        const Mention& m = *rows[i];
        v1::MentionEntry* e = resp->add_mentions();
        // A parent id above zero marks a mention inside a thread reply. Its message_id then names
        // a reply and is looked up among replies, not among messages.
        if (m.parent_message_id > 0) {
          // If the reply or message is no longer found, the entry is still returned without its
          // message, so the page keeps the size its window promised. The chat and the mentioner
          // below are treated the same way.
          if (StoredReply* r = c.state.FindReply(m.message_id)) {
            e->mutable_message()->set_chat_id(m.chat_id);
            e->mutable_message()->set_message_id(r->base.id());
            e->mutable_message()->set_sender_id(r->base.user_id());
            e->mutable_message()->set_content(r->base.content());
            *e->mutable_message()->mutable_create_time() = r->base.created_at();
          }
        } else if (StoredMessage* msg = c.state.FindMessage(m.message_id)) {
          c.state.ViewMessage(*msg, c.user_id, e->mutable_message());
        }
        if (Chat* chat = c.state.FindChat(m.chat_id))
          c.state.ViewChat(*chat, c.user_id, e->mutable_chat());
        if (Account* a = c.state.FindAccount(m.mentioner_id))
          c.state.FillUser(*a, e->mutable_mentioner());
        e->set_mention_type(v1::MENTION_TYPE_USER);
        SetTimestamp(e->mutable_created_at(), m.at);
        e->set_is_read(m.read);
        e->set_parent_message_id(m.parent_message_id);
        e->set_is_thread_reply(m.parent_message_id > 0);
      }
      resp->set_has_more(w.more);
      resp->set_next_cursor(w.next);
      return Status::OK;
    });
  }

  Status GetUnreadMentionCount(ServerContext* ctx, const v1::GetUnreadMentionCountRequest* req,
                               v1::GetUnreadMentionCountResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int n = 0;
      for (const Mention& m : c.state.mentions()) n += (m.user_id == c.user_id && !m.read) ? 1 : 0;
      resp->set_count(n);
      return Status::OK;
    });
  }

  Status MarkMentionsAsRead(ServerContext* ctx, const v1::MarkMentionsAsReadRequest* req,
                            v1::MarkMentionsAsReadResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (Mention& m : c.state.mentions()) {
        // Entries that are already read are simply set again, so the call can be repeated without
        // harm.
        if (m.user_id == c.user_id) m.read = true;
      }
      SetTimestamp(resp->mutable_read_at(), c.state.Now());
      return Status::OK;
    });
  }

  Status MarkMentionAsRead(ServerContext* ctx, const v1::MarkMentionAsReadRequest* req,
                           v1::MarkMentionAsReadResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      bool found = false;
      for (Mention& m : c.state.mentions()) {
        // The id alone is not enough, since replies and messages are looked up separately. The
        // request's thread flag has to agree with the kind of mention stored.
        if (m.user_id == c.user_id && m.message_id == req->message_id() &&
            (m.parent_message_id > 0) == req->is_thread_reply()) {
          // The loop goes on after a match, so every entry of the caller for this message is
          // marked. One that was already read still counts as found.
          m.read = true;
          found = true;
        }
      }
      if (!found) return Error(StatusCode::NOT_FOUND, "no such mention");
      SetTimestamp(resp->mutable_read_at(), c.state.Now());
      return Status::OK;
    });
  }
};

// Unlike mentions, notifications are fetched as a separate list per user, so these handlers need
// no filter on the caller's id.
class NotificationServiceImpl final : public ServiceImpl<v1::NotificationService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status ListNotifications(ServerContext* ctx, const v1::ListNotificationsRequest* req,
                           v1::ListNotificationsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Taken by reference and paged in stored order. The total below counts read and unread
      // entries alike.
      const std::vector<Notification>& all = c.state.notifications(c.user_id);
      const PageWindow w = OffsetPage(all.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) *resp->add_notifications() = all[i].record;
      resp->set_total_count(static_cast<int>(all.size()));
      resp->set_has_more(w.more);
      return Status::OK;
    });
  }

  Status GetUnreadCount(ServerContext* ctx, const v1::GetUnreadCountRequest* req,
                        v1::GetUnreadCountResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int n = 0;
      for (const Notification& x : c.state.notifications(c.user_id))
        n += x.record.is_read() ? 0 : 1;
      resp->set_unread_count(n);
      return Status::OK;
    });
  }

  Status MarkAsRead(ServerContext* ctx, const v1::MarkAsReadRequest* req,
                    v1::MarkAsReadResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (Notification& x : c.state.notifications(c.user_id)) {
        // Only the caller's own list is searched, so the id of another user's notification gives
        // NOT_FOUND.
        if (x.record.id() == req->notification_id()) {
          x.record.set_is_read(true);
          resp->set_success(true);
          return Status::OK;
        }
      }
      return Error(StatusCode::NOT_FOUND, "no such notification");
    });
  }

  Status MarkAllAsRead(ServerContext* ctx, const v1::MarkAllAsReadRequest* req,
                       v1::MarkAllAsReadResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int n = 0;
      for (Notification& x : c.state.notifications(c.user_id)) {
        // Counted before the flag is set, so the result is the number of notifications that
        // changed: 3 unread out of 10 give 3, and a second call gives 0.
        if (!x.record.is_read()) ++n;
        x.record.set_is_read(true);
      }
      resp->set_count(n);
      return Status::OK;
    });
  }
};

}  // namespace

// The service classes are in an unnamed namespace, so other files can create them only through
// these four functions and see them as plain grpc::Service objects. Each service works on the core
// passed in.
std::unique_ptr<grpc::Service> NewChatService(Core* core) {
  return std::make_unique<ChatServiceImpl>(core);
}
std::unique_ptr<grpc::Service> NewMemberService(Core* core) {
  return std::make_unique<MemberServiceImpl>(core);
}
std::unique_ptr<grpc::Service> NewMentionService(Core* core) {
  return std::make_unique<MentionServiceImpl>(core);
}
std::unique_ptr<grpc::Service> NewNotificationService(Core* core) {
  return std::make_unique<NotificationServiceImpl>(core);
}

}  // namespace corva::localservice
