// InviteService: the invitation links of a conversation (made, listed,
// enabled, disabled and deleted by its owner and managers) and joining a
// conversation by the code of one of them. PlatformInviteService: the
// personal invitation code of a user, good for a week.
#include <openssl/rand.h>

#include <algorithm>
#include <map>

#include "api/v1/invite_service.grpc.pb.h"
#include "api/v1/platform_invite_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// CreateInviteLink appends the code directly, so this has to keep its closing slash.
constexpr char kInviteOrigin[] = "https://corvamesh.com/join/";
constexpr int kPersonalInvites = 5;

// `n` random ASCII letters and digits.
std::string RandomAlnum(size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char byte = 0;
  // Bytes 248 to 255 add nothing and are drawn again, so the loop may run more than `n` times.
  // Byte 65 gives index 65 % 62 = 3, the letter D.
  while (out.size() < n) {
    RAND_bytes(&byte, 1);
    if (byte < 248) out += kAlphabet[byte % 62];  // 248 = 4 * 62: no bias
  }
  return out;
}

// Looks at the role alone, not at the membership status, so a caller has to establish first that
// the member is an active one.
bool ManagesInvites(const Member& m) {
  return m.role == v1::CHAT_MEMBER_ROLE_OWNER || m.role == v1::CHAT_MEMBER_ROLE_MANAGER;
}

// Drops the fraction of a second, so that the result compares with the `seconds` field of a
// protobuf Timestamp.
int64_t Seconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The links live in the community state in a map keyed by code. Joining is therefore one lookup,
// while listing and the calls that take an invitation id walk the map. The calls that manage links
// authenticate through Manager or ManagedInvite before they touch one.
class InviteServiceImpl final : public ServiceImpl<v1::InviteService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status JoinChatByInviteCode(ServerContext* ctx, const v1::JoinChatByInviteCodeRequest* req,
                              v1::JoinChatByInviteCodeResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      auto& invites = c.state.community().invites;
      auto it = invites.find(req->code());
      // A link whose conversation is not found gets the same answer as an unknown code.
      Chat* chat = it == invites.end() ? nullptr : c.state.FindChat(it->second.chat_id());
      if (chat == nullptr) return Error(StatusCode::NOT_FOUND, "no such invitation");
      v1::ChatInvite& invite = it->second;
      // Membership is settled before the state of the link. An active member gets the conversation
      // back even through a disabled, expired or used up link, and no use is counted. A member
      // with neither of these two statuses goes on to the checks below like a newcomer.
      if (Member* m = chat->FindMember(c.user_id)) {
        if (m->status == v1::CHAT_MEMBER_STATUS_BANNED) {
          return Error(StatusCode::PERMISSION_DENIED, "banned from this conversation");
        }
        if (m->status == v1::CHAT_MEMBER_STATUS_ACTIVE) {
          c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
          resp->set_already_member(true);
          return Status::OK;
        }
      }
      if (!invite.is_enabled())
        return Error(StatusCode::FAILED_PRECONDITION, "invitation disabled");
      // Whole seconds are compared and the expiry second itself is already too late: a link that
      // expires at second 100 is refused from 100 on.
      if (invite.has_expires_at() &&
          invite.expires_at().seconds() <=
              std::chrono::duration_cast<std::chrono::seconds>(c.state.Now().time_since_epoch())
                  .count()) {
        return Error(StatusCode::FAILED_PRECONDITION, "invitation expired");
      }
      // A `max_uses` of 0 means no limit. With 3, the third join raises the count from 2 to 3 and
      // the fourth is refused.
      if (invite.max_uses() > 0 && invite.use_count() >= invite.max_uses()) {
        return Error(StatusCode::FAILED_PRECONDITION, "invitation used up");
      }
      // Counted only after the last refusal, so a failed attempt uses nothing up. `invite` refers
      // to the entry in the map, so this changes the stored link.
      invite.set_use_count(invite.use_count() + 1);
      SetTimestamp(invite.mutable_last_used_at(), c.state.Now());
      c.state.Join(chat, c.user_id, v1::CHAT_MEMBER_ROLE_MEMBER);
      c.state.ViewChat(*chat, c.user_id, resp->mutable_chat());
      return Status::OK;
    });
  }

  Status CreateInviteLink(ServerContext* ctx, const v1::CreateInviteLinkRequest* req,
                          v1::CreateInviteLinkResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      if (Status st = Manager(c, req->chat_id(), &chat); !st.ok()) return st;
      if (req->max_uses() < 0) return Error(StatusCode::INVALID_ARGUMENT, "max uses below 0");
      // The same comparison as in JoinChatByInviteCode, so no link is made that would be expired
      // from the start.
      if (req->has_expires_at() && req->expires_at().seconds() <= Seconds(c.state.Now())) {
        return Error(StatusCode::INVALID_ARGUMENT, "expiry in the past");
      }
      auto& invites = c.state.community().invites;
      std::string code;
      // The code is the map's key. With a duplicate, the emplace below would keep the old link and
      // the caller would get one that was never stored.
      do {
        code = RandomAlnum(12);
      } while (invites.count(code) > 0);
      v1::ChatInvite invite;
      invite.set_id(c.state.NextId());
      invite.set_chat_id(chat->id);
      invite.set_created_by_user_id(c.user_id);
      invite.set_code(code);
      invite.set_name(req->name());
      invite.set_is_enabled(true);
      invite.set_max_uses(req->max_uses());
      if (req->has_expires_at()) *invite.mutable_expires_at() = req->expires_at();
      SetTimestamp(invite.mutable_created_at(), c.state.Now());
      *invite.mutable_updated_at() = invite.created_at();
      invite.set_invite_url(kInviteOrigin + code);
      *resp->mutable_invite() = invite;
      // Moved only now, after the reply took its copy.
      invites.emplace(code, std::move(invite));
      return Status::OK;
    });
  }

  Status ListInviteLinks(ServerContext* ctx, const v1::ListInviteLinksRequest* req,
                         v1::ListInviteLinksResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      if (Status st = Manager(c, req->chat_id(), &chat); !st.ok()) return st;
      // Newest first.
      std::vector<const v1::ChatInvite*> rows;
      // The map is keyed by random codes, so its order says nothing about age; the rows are sorted
      // by id instead. The pointers stay good because nothing changes the map during the call.
      for (const auto& [code, invite] : c.state.community().invites) {
        if (invite.chat_id() != chat->id) continue;
        if (!invite.is_enabled() && !req->include_disabled()) continue;
        rows.push_back(&invite);
      }
      std::sort(rows.begin(), rows.end(),
                [](const v1::ChatInvite* a, const v1::ChatInvite* b) { return a->id() > b->id(); });
      const PageWindow w = OffsetPage(rows.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) *resp->add_invites() = *rows[i];
      resp->set_next_page_token(w.next);
      // Counts the rows left by the filter, not those on this page: 30 matching links with a limit
      // of 10 still report 30.
      resp->set_total_count(static_cast<int32_t>(rows.size()));
      return Status::OK;
    });
  }

  Status EnableInviteLink(ServerContext* ctx, const v1::EnableInviteLinkRequest* req,
                          v1::EnableInviteLinkResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      v1::ChatInvite* invite = nullptr;
      if (Status st = ManagedInvite(c, req->invite_id(), &invite); !st.ok()) return st;
      // Only the flag changes. A link that has expired or is used up is still refused when someone
      // joins by it.
      invite->set_is_enabled(true);
      SetTimestamp(invite->mutable_updated_at(), c.state.Now());
      *resp->mutable_invite() = *invite;
      return Status::OK;
    });
  }

  Status DisableInviteLink(ServerContext* ctx, const v1::DisableInviteLinkRequest* req,
                           v1::DisableInviteLinkResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      v1::ChatInvite* invite = nullptr;
      if (Status st = ManagedInvite(c, req->invite_id(), &invite); !st.ok()) return st;
      // The entry keeps its code, use count and expiry, so EnableInviteLink can bring the same
      // link back.
      invite->set_is_enabled(false);
      SetTimestamp(invite->mutable_updated_at(), c.state.Now());
      *resp->mutable_invite() = *invite;
      return Status::OK;
    });
  }

  Status DeleteInviteLink(ServerContext* ctx, const v1::DeleteInviteLinkRequest* req,
                          v1::DeleteInviteLinkResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      v1::ChatInvite* invite = nullptr;
      if (Status st = ManagedInvite(c, req->invite_id(), &invite); !st.ok()) return st;
      // The id only served to find the link; the map is keyed by code. `invite` points into the
      // erased entry and must not be used after this.
      c.state.community().invites.erase(invite->code());
      return Status::OK;
    });
  }

 private:
  // The conversation when the caller is one of its owner or managers.
  static Status Manager(Call& c, const std::string& chat_id, Chat** chat) {
    // Authentication comes first because the role check needs `c.user_id`, and MemberChat comes
    // before the role check because that one dereferences both `*chat` and the member found in it.
    if (Status st = c.Authenticate(); !st.ok()) return st;
    if (Status st = MemberChat(c, chat_id, chat); !st.ok()) return st;
    if (!ManagesInvites(*(*chat)->FindMember(c.user_id))) {
      return Error(StatusCode::PERMISSION_DENIED, "not allowed");
    }
    return Status::OK;
  }

  // An invitation link of a conversation that the caller manages; others
  // do not learn that it exists.
  static Status ManagedInvite(Call& c, int64_t invite_id, v1::ChatInvite** out) {
    if (Status st = c.Authenticate(); !st.ok()) return st;
    for (auto& [code, invite] : c.state.community().invites) {
      if (invite.id() != invite_id) continue;
      Chat* chat = c.state.FindChat(invite.chat_id());
      // Leaving the loop here gives the same NOT_FOUND as an unknown id. An active member without
      // the role gets PERMISSION_DENIED instead.
      if (chat == nullptr || !chat->IsActiveMember(c.user_id)) break;
      if (!ManagesInvites(*chat->FindMember(c.user_id))) {
        return Error(StatusCode::PERMISSION_DENIED, "not allowed");
      }
      *out = &invite;
      return Status::OK;
    }
    return Error(StatusCode::NOT_FOUND, "no such invitation");
  }
};

// The codes are kept in this service object and not in the community state, so they last as long
// as the object does. JoinChatByInviteCode does not look them up.
class PlatformInviteServiceImpl final : public ServiceImpl<v1::PlatformInviteService> {
 public:
  using ServiceImpl::ServiceImpl;

  // The user's current code, or a new one once it has expired.
  Status GenerateInviteCode(ServerContext* ctx, const v1::GenerateInviteCodeRequest* req,
                            v1::GenerateInviteCodeResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The first call of a user creates an empty entry, and its empty code leads to a new one
      // below.
      Personal& mine = codes_[c.user_id];
      // A code made on day 0 comes back with the same expiry on day 3; at exactly seven days it is
      // replaced.
      if (mine.code.empty() || mine.expires <= c.state.Now()) {
        mine.code = RandomAlnum(8);
        mine.expires = c.state.Now() + std::chrono::hours(24 * 7);
      }
      resp->set_code(mine.code);
      SetTimestamp(resp->mutable_expires_at(), mine.expires);
      // A fixed number; handing out a code does not lower it.
      resp->set_remaining_invites(kPersonalInvites);
      return Status::OK;
    });
  }

 private:
  struct Personal {
    std::string code;
    Time expires;
  };
  std::map<int64_t, Personal> codes_;  // by user; guarded by Core::mu
};

}  // namespace

std::unique_ptr<grpc::Service> NewInviteService(Core* core) {
  return std::make_unique<InviteServiceImpl>(core);
}

std::unique_ptr<grpc::Service> NewPlatformInviteService(Core* core) {
  return std::make_unique<PlatformInviteServiceImpl>(core);
}

}  // namespace corva::localservice
