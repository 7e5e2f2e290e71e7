// BotService: the signed-in user's bots, their direct conversations and the
// conversations they were added to. The bot protocol names conversations by
// number (ChatNumber).
#include <algorithm>

#include "api/v1/bot_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// Each call runs as a lambda over Call, whose state holds the bots of all users in one map keyed
// by bot id. The lambdas passed to Serve get the caller through Owned, which authenticates first;
// those passed to ServeUser read c.user_id directly. A new method under Serve must therefore call
// Owned, or c.Authenticate(), before it uses c.user_id.
class BotServiceImpl final : public ServiceImpl<v1::BotService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status CreateBot(ServerContext* ctx, const v1::CreateBotRequest* req,
                   v1::CreateBotResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      if (Trim(req->name()).empty() || Trim(req->username()).empty()) {
        return Error(StatusCode::INVALID_ARGUMENT, "name and username required");
      }
      // Usernames are unique across all owners and compared without case, so "Helper" is refused
      // once "helper" exists. The scan runs before an id is drawn, so a refused request leaves the
      // state unchanged.
      for (const auto& [id, bot] : c.state.community().bots) {
        if (Lower(bot.base.username()) == Lower(req->username())) {
          return Error(StatusCode::ALREADY_EXISTS, "username taken");
        }
      }
      StoredBot bot;
      v1::Bot& b = bot.base;
      b.set_id(c.state.NextId());
      b.set_name(req->name());
      b.set_username(req->username());
      b.set_description(req->description());
      b.set_avatar_url(req->avatar_url());
      b.set_is_active(true);
      // An unspecified mode is stored as MENTION, so a new bot has a definite mode from the start.
      b.set_trigger_mode(req->trigger_mode() == v1::TRIGGER_MODE_UNSPECIFIED
                             ? v1::TRIGGER_MODE_MENTION
                             : req->trigger_mode());
      b.set_owner_user_id(c.user_id);
      SetTimestamp(b.mutable_created_at(), c.state.Now());
      SetTimestamp(b.mutable_updated_at(), c.state.Now());
      *resp->mutable_bot() = b;
      // The token goes into this response alone; the stored bot gets no copy of it here.
      resp->set_api_token(RandomToken("bot_"));
      // The move comes last because b refers into bot: the response has to be filled from it
      // before its contents are moved away.
      c.state.community().bots.emplace(b.id(), std::move(bot));
      return Status::OK;
    });
  }

  Status GetBot(ServerContext* ctx, const v1::GetBotRequest* req,
                v1::GetBotResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      StoredBot* bot = nullptr;
      if (Status st = Owned(c, req->bot_id(), &bot); !st.ok()) return st;
      *resp->mutable_bot() = bot->base;
      return Status::OK;
    });
  }

  // A partial update: a field that is absent keeps its value, while one that is present but empty
  // is written, so an empty description clears the old one. The name is the only checked field and
  // is handled first, so a refused request changes nothing. updated_at moves even when no field
  // was sent.
  Status UpdateBot(ServerContext* ctx, const v1::UpdateBotRequest* req,
                   v1::UpdateBotResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      StoredBot* bot = nullptr;
      if (Status st = Owned(c, req->bot_id(), &bot); !st.ok()) return st;
      v1::Bot& b = bot->base;
      if (req->has_name()) {
        if (Trim(req->name()).empty()) return Error(StatusCode::INVALID_ARGUMENT, "name required");
        b.set_name(req->name());
      }
      if (req->has_description()) b.set_description(req->description());
      if (req->has_avatar_url()) b.set_avatar_url(req->avatar_url());
      if (req->has_trigger_mode()) b.set_trigger_mode(req->trigger_mode());
      if (req->has_is_active()) b.set_is_active(req->is_active());
      if (req->has_webhook_url()) b.set_webhook_url(req->webhook_url());
      if (req->has_webhook_enabled()) b.set_webhook_enabled(req->webhook_enabled());
      SetTimestamp(b.mutable_updated_at(), c.state.Now());
      *resp->mutable_bot() = b;
      return Status::OK;
    });
  }

  Status DeleteBot(ServerContext* ctx, const v1::DeleteBotRequest* req,
                   v1::DeleteBotResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      StoredBot* bot = nullptr;
      if (Status st = Owned(c, req->bot_id(), &bot); !st.ok()) return st;
      // The bot's conversation links live inside StoredBot and go with it, so ListChatBots stops
      // showing it at once. The direct conversation itself is not touched. The pointer from Owned
      // dangles after this line.
      c.state.community().bots.erase(req->bot_id());
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status ListBots(ServerContext* ctx, const v1::ListBotsRequest* req,
                  v1::ListBotsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      if (req->offset() < 0) return Error(StatusCode::INVALID_ARGUMENT, "negative offset");
      // Pointers into the map are enough here, since nothing is inserted or erased before the page
      // is copied out.
      std::vector<const StoredBot*> mine;
      for (const auto& [id, bot] : c.state.community().bots) {
        if (bot.base.owner_user_id() != c.user_id) continue;
        if (req->has_is_active() && bot.base.is_active() != req->is_active()) continue;
        mine.push_back(&bot);
      }
      // Paging works on the filtered list. With 5 own bots of which 3 are active, a request for
      // active ones reports a total_count of 3, however few of them the page holds.
      const PageWindow w = OffsetPage(mine.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) *resp->add_bots() = mine[i]->base;
      resp->set_total_count(static_cast<int>(mine.size()));
      return Status::OK;
    });
  }

  Status StartBotChat(ServerContext* ctx, const v1::StartBotChatRequest* req,
                      v1::StartBotChatResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      StoredBot* bot = nullptr;
      if (Status st = Owned(c, req->bot_id(), &bot); !st.ok()) return st;
      // Checked before the lookup, so an inactive bot is refused even when its direct conversation
      // already exists.
      if (!bot->base.is_active())
        return Error(StatusCode::FAILED_PRECONDITION, "bot is switched off");
      // The stored conversation is reused only while it exists and the caller is still an active
      // member. Otherwise a new one takes its place in direct_chat, and later calls return that
      // one. created is set only on that path, so a repeated call leaves it false.
      Chat* chat = c.state.FindChat(bot->direct_chat);
      if (chat == nullptr || !chat->IsActiveMember(c.user_id)) {
        chat = c.state.CreateChat(bot->base.name(), v1::CHAT_TYPE_DIRECT, c.user_id, {}, "");
        bot->direct_chat = chat->id;
        resp->set_created(true);
      }
      resp->set_chat_id(ChatNumber(chat->id));
      return Status::OK;
    });
  }

  Status AddBotToChat(ServerContext* ctx, const v1::AddBotToChatRequest* req,
                      v1::AddBotToChatResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      StoredBot* bot = nullptr;
      if (Status st = Owned(c, req->bot_id(), &bot); !st.ok()) return st;
      Chat* chat = nullptr;
      if (Status st = Integrations(c, req->chat_id(), &chat); !st.ok()) return st;
      // operator[] inserts an empty link when there is none, and id 0 marks that case. Both checks
      // come first, so a refused request leaves no empty link behind. Adding a bot again keeps the
      // link's id, who added it and when.
      v1::BotChat& link = bot->chats[chat->id];
      if (link.id() == 0) {
        link.set_id(c.state.NextId());
        link.set_bot_id(bot->base.id());
        link.set_chat_id(req->chat_id());
        link.set_added_by_user_id(c.user_id);
        SetTimestamp(link.mutable_added_at(), c.state.Now());
      }
      // These two are written on every call: adding again switches the link back on and replaces
      // the earlier override, also when the request leaves the override at its default.
      link.set_is_active(true);
      link.set_trigger_mode_override(req->trigger_mode_override());
      *resp->mutable_bot_chat() = link;
      *resp->mutable_bot_chat()->mutable_bot() = bot->base;
      return Status::OK;
    });
  }

  // The link is erased outright, not switched off, so adding the bot again later creates one with
  // a new id and a new added_at.
  Status RemoveBotFromChat(ServerContext* ctx, const v1::RemoveBotFromChatRequest* req,
                           v1::RemoveBotFromChatResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      StoredBot* bot = nullptr;
      if (Status st = Owned(c, req->bot_id(), &bot); !st.ok()) return st;
      Chat* chat = nullptr;
      if (Status st = Integrations(c, req->chat_id(), &chat); !st.ok()) return st;
      // A bot that was not in the conversation is answered, not refused.
      resp->set_success(bot->chats.erase(chat->id) > 0);
      return Status::OK;
    });
  }

  // Membership is enough here, and bots of every owner are listed, unlike in ListBots.
  Status ListChatBots(ServerContext* ctx, const v1::ListChatBotsRequest* req,
                      v1::ListChatBotsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      if (Status st = MemberChat(c, ChatIdOf(req->chat_id()), &chat); !st.ok()) return st;
      for (const auto& [id, bot] : c.state.community().bots) {
        auto it = bot.chats.find(chat->id);
        if (it == bot.chats.end()) continue;
        // A bot counts as active only if both its link and the bot itself are. A bot switched off
        // by its owner is thus reported inactive in each conversation, though its link still says
        // active, and the filter goes by this combined value.
        bool active = it->second.is_active() && bot.base.is_active();
        if (req->has_is_active() && active != req->is_active()) continue;
        // The changes below are made to the response's copy. The bot is filled in from its current
        // data, so a rename shows without updating any link.
        v1::BotChat* out = resp->add_bots();
        *out = it->second;
        out->set_is_active(active);
        *out->mutable_bot() = bot.base;
      }
      return Status::OK;
    });
  }

 private:
  // The caller's own bot; others' bots are not found.
  static Status Owned(Call& c, int64_t bot_id, StoredBot** out) {
    // Has to come before the owner comparison below, which reads c.user_id.
    if (Status st = c.Authenticate(); !st.ok()) return st;
    auto& bots = c.state.community().bots;
    auto it = bots.find(bot_id);
    // An unknown id and another user's bot give the same answer, so a caller can't learn which ids
    // exist. On success the pointer leads into the map and holds until that bot is erased.
    if (it == bots.end() || it->second.base.owner_user_id() != c.user_id) {
      return Error(StatusCode::NOT_FOUND, "no such bot");
    }
    *out = &it->second;
    return Status::OK;
  }

  // A group conversation in which the caller may manage integrations (its
  // owner or a manager).
  static Status Integrations(Call& c, int64_t chat_number, Chat** out) {
    // Does not authenticate by itself; callers run Owned first. MemberChat must succeed before the
    // lookup below, because the member pointer is then used without a null test.
    if (Status st = MemberChat(c, ChatIdOf(chat_number), out); !st.ok()) return st;
    const Member* m = (*out)->FindMember(c.user_id);
    // The type is tested as well as the role, so even the owner of a direct conversation is
    // refused.
    if ((*out)->type != v1::CHAT_TYPE_GROUP ||
        (m->role != v1::CHAT_MEMBER_ROLE_OWNER && m->role != v1::CHAT_MEMBER_ROLE_MANAGER)) {
      return Error(StatusCode::PERMISSION_DENIED, "not allowed");
    }
    return Status::OK;
  }
};

}  // namespace

// The class is in an unnamed namespace, so other files obtain it here, as a plain grpc::Service.
std::unique_ptr<grpc::Service> NewBotService(Core* core) {
  return std::make_unique<BotServiceImpl>(core);
}

}  // namespace corva::localservice
