// MessageService: sending, history, search, read marks, edits with
// revisions, deletion, reactions, pins and draft polishing.
#include <algorithm>
#include <cctype>

#include "api/v1/message_service.grpc.pb.h"
#include "testing/localservice/history.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// Counted with CodePoints, not bytes, so an emoji joined from several parts uses one for each
// part: four people and three joiners make 7.
constexpr size_t kMaxEmojiChars = 32;

// The caller's conversation and one of its messages; NOT_FOUND when either
// is unknown to the caller or the message is deleted.
Status Locate(Call& c, const std::string& chat_id, int64_t message_id, Chat** chat,
              StoredMessage** message) {
  // The handlers that use this run under Serve and read c.user_id afterwards, so the caller is
  // authenticated here, before the membership lookup.
  if (Status st = c.Authenticate(); !st.ok()) return st;
  if (Status st = MemberChat(c, chat_id, chat); !st.ok()) return st;
  StoredMessage* m = c.state.FindMessage(message_id);
  // FindMessage searches by id alone. Without the chat comparison, a member of one chat could
  // reach a message of another by sending its id with their own chat's. *message is written only
  // on success.
  if (m == nullptr || m->base.chat_id() != chat_id || m->base.deleted()) {
    return Error(StatusCode::NOT_FOUND, "no such message");
  }
  *message = m;
  return Status::OK;
}

// Tells the chat's members that one user's reaction came or went. Both callers check first that
// the stored reactions really changed, so a repeated request sends no second event.
void EmitReaction(State& state, const Chat& chat, int64_t message_id, int64_t user_id,
                  const std::string& emoji, v1::ReactionEventType type) {
  v1::ChatEventResponse event;
  auto* e = event.mutable_reaction_event();
  e->set_chat_id(chat.id);
  e->set_message_id(message_id);
  e->set_user_id(user_id);
  e->set_emoji(emoji);
  e->set_event_type(type);
  SetTimestamp(e->mutable_timestamp(), state.Now());
  state.EmitToMembers(chat, event);
}

// Worked example for "hi   there": CONCISE gives "hi there", FRIENDLY "Hi there. Thanks!",
// PROFESSIONAL "Hello, Hi there. Kind regards." A style other than these three gets just the
// capital and the full stop.
std::string Polish(const std::string& draft, v1::MessagePolishStyle style) {
  // Collapse runs of white space; the styles then differ in their finish.
  std::string out;
  // A gap is remembered here and written as one blank when the next visible character arrives, so
  // white space at the end of the draft never reaches the result.
  bool space = false;
  for (char ch : Trim(draft)) {
    // The cast matters for UTF-8 text: where char is signed, bytes from 0x80 up are negative, and
    // isspace is undefined for such values.
    if (std::isspace(static_cast<unsigned char>(ch))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(ch);
  }
  // out[0] and out.back() below need at least one character.
  if (out.empty()) return out;
  if (style != v1::MESSAGE_POLISH_STYLE_CONCISE) {
    // toupper sees a single byte, so in the default C locale a first letter outside ASCII stays as
    // it is.
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    if (std::string(".!?").find(out.back()) == std::string::npos) out.push_back('.');
  }
  if (style == v1::MESSAGE_POLISH_STYLE_FRIENDLY) out += " Thanks!";
  if (style == v1::MESSAGE_POLISH_STYLE_PROFESSIONAL) out = "Hello, " + out + " Kind regards.";
  return out;
}

// Each handler passes a lambda to one of three wrappers: ServeMember where the chat is all it
// needs, Serve where Locate finds both chat and message, and ServeUser for the rest. The class
// adds no fields; what lasts between calls is changed through c.state and the pointers obtained
// from it.
class MessageServiceImpl final : public ServiceImpl<v1::MessageService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status SendMessage(ServerContext* ctx, const v1::SendMessageRequest* req,
                     v1::SendMessageResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Zero is what an unset sender_id reads as, and it is accepted. The field is merely checked:
      // the message is posted under c.user_id in either case.
      if (req->sender_id() != 0 && req->sender_id() != c.user_id) {
        return Error(StatusCode::PERMISSION_DENIED, "sender is not the caller");
      }
      Chat* chat = nullptr;
      if (Status st = MemberChat(c, req->chat_id(), &chat); !st.ok()) return st;
      std::vector<int64_t> files(req->file_attachment_ids().begin(),
                                 req->file_attachment_ids().end());
      int64_t id = 0;
      // A refusal from PostMessage goes back to the client unchanged, and id is read only after
      // success.
      if (Status st = c.state.PostMessage(chat, c.user_id, req->content(), files, &id); !st.ok()) {
        return st;
      }
      resp->set_message_id(id);
      // The result of FindMessage is used without a null check, which relies on the message just
      // posted being found under its new id.
      c.state.ViewMessage(*c.state.FindMessage(id), c.user_id, resp->mutable_message());
      return Status::OK;
    });
  }

  Status ListMessages(ServerContext* ctx, const v1::ListMessagesRequest* req,
                      v1::ListMessagesResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // Index 0 is the newest message, so a higher index means an older one. The arithmetic below
      // depends on this order.
      std::vector<const StoredMessage*> all = c.state.Newest(*chat);
      // Cursors are message ids: older_cursor pages towards the past,
      // newer_cursor towards the present; otherwise offset from the newest.
      size_t start = static_cast<size_t>(std::max<int64_t>(0, req->offset()));
      int limit = PageLimit(req->limit(), 30, 100);
      // If both cursors are sent, older_cursor wins, and with either cursor the offset has no
      // effect.
      if (!req->older_cursor().empty()) {
        int64_t cursor = std::atoll(req->older_cursor().c_str());
        // The cursor message itself is left out: with ids 9 8 7 6 5 and cursor 7, start becomes 3
        // and the page begins at 6.
        start = 0;
        while (start < all.size() && all[start]->base.message_id() >= cursor) ++start;
      } else if (!req->newer_cursor().empty()) {
        int64_t cursor = std::atoll(req->newer_cursor().c_str());
        // Walks from the oldest end to find how many messages are newer than the cursor. With ids
        // 9 8 7 6 5, cursor 6 and limit 2, first_newer drops from 5 to 3 and start becomes 1, so
        // the page is 8 7: the two next to the cursor, not the two newest.
        size_t first_newer = all.size();
        while (first_newer > 0 && all[first_newer - 1]->base.message_id() <= cursor) --first_newer;
        start = first_newer > static_cast<size_t>(limit) ? first_newer - limit : 0;
        // Makes the page stop just before the cursor when few messages are newer. In the example
        // above with limit 10, start is 0 and the limit shrinks to 3; otherwise 6 and 5 would be
        // sent again.
        limit = static_cast<int>(first_newer - start);
      }
      // An offset past the last message leaves start above end. The loop then adds nothing, and
      // the cursors stay unset because of the end > start test.
      size_t end = std::min(all.size(), start + limit);
      for (size_t i = start; i < end; ++i)
        c.state.ViewMessage(*all[i], c.user_id, resp->add_messages());
      resp->set_chat_id(chat->id);
      // "Before" and "after" refer to time, not to index: older messages lie beyond end, newer
      // ones below start.
      resp->set_has_more_before(end < all.size());
      resp->set_has_more_after(start > 0);
      if (end > start) {
        resp->set_newer_cursor(std::to_string(all[start]->base.message_id()));
        resp->set_older_cursor(std::to_string(all[end - 1]->base.message_id()));
      }
      // The token is the index just past this page, which fits as the next request's offset: 75
      // messages read from offset 0 with limit 30 give 30.
      if (end < all.size()) resp->set_next_page_token(static_cast<int64_t>(end));
      return Status::OK;
    });
  }

  Status ListMessagesAround(ServerContext* ctx, const v1::ListMessagesAroundRequest* req,
                            v1::ListMessagesAroundResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      std::vector<const StoredMessage*> all = c.state.Newest(*chat);
      std::reverse(all.begin(), all.end());  // oldest first
      // These three fields are filled before the search, so an answer without a target still
      // carries them.
      resp->set_chat_id(chat->id);
      resp->set_target_message_id(req->message_id());
      resp->set_total_count(static_cast<int>(all.size()));
      auto it = std::find_if(all.begin(), all.end(), [&](const StoredMessage* m) {
        return m->base.message_id() == req->message_id() && !m->base.deleted();
      });
      // A message that is gone leaves the target out; that is not an error.
      if (it == all.end()) return Status::OK;
      // Position in the oldest-first order, so lower indexes are the messages before the target
      // and higher ones those after it.
      const size_t pos = static_cast<size_t>(it - all.begin());
      const AroundWindow w = AroundPage(all.size(), pos, req->before_count(), req->after_count());
      auto view = [&](const StoredMessage& m, v1::Message* out) {
        c.state.ViewMessage(m, c.user_id, out);
      };
      // The target goes into its own field, and the two sides are added separately below. The same
      // view lambda serves all three, so every message is shown as the caller sees it.
      view(*all[pos], resp->mutable_target_message());
      PutAroundSides(
          all, pos, w, view, [](const StoredMessage& m) { return m.base.message_id(); },
          resp->mutable_messages_before(), resp->mutable_messages_after(), resp);
      return Status::OK;
    });
  }

  Status SearchMessages(ServerContext* ctx, const v1::SearchMessagesRequest* req,
                        v1::SearchMessagesResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // The query is trimmed before it is measured, so one made of blanks counts as empty. Lower
      // is applied to the query and to each message's content, which makes the match ignore case
      // as far as Lower does.
      std::string query = Lower(Trim(req->query()));
      if (query.empty() || CodePoints(query) > 200) {
        return Error(StatusCode::INVALID_ARGUMENT, "query must have 1 to 200 characters");
      }
      std::vector<const StoredMessage*> hits;
      for (const StoredMessage* m : c.state.Newest(*chat)) {
        if (!m->base.deleted() && Lower(m->base.content()).find(query) != std::string::npos) {
          hits.push_back(m);
        }
      }
      // The page token is an index into hits, written in decimal. An empty token reads as 0 and a
      // negative one is raised to 0. With 75 hits and limit 30 the tokens are "30" and "60", and
      // the third page has none.
      size_t start =
          static_cast<size_t>(std::max<long long>(0, std::atoll(req->page_token().c_str())));
      int limit = PageLimit(req->limit(), 30, 100);
      size_t end = std::min(hits.size(), start + limit);
      for (size_t i = start; i < end; ++i) {
        c.state.ViewMessage(*hits[i], c.user_id, resp->add_messages());
        v1::ChatSearchHit* h = resp->add_hits();
        h->set_id(hits[i]->base.message_id());
        *h->mutable_created_at() = hits[i]->base.create_time();
        h->set_snippet(hits[i]->base.content().substr(0, 200));
      }
      if (end < hits.size()) resp->set_next_page_token(std::to_string(end));
      resp->set_total_count(static_cast<int>(hits.size()));
      // Counts the chat's whole message list, including deleted messages that the loop above
      // skipped.
      resp->set_examined_candidates(static_cast<int>(chat->messages.size()));
      return Status::OK;
    });
  }

  Status MarkMessageAsRead(ServerContext* ctx, const v1::MarkMessageAsReadRequest* req,
                           v1::MarkMessageAsReadResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      // Locate has already confirmed the membership, so the result is used without a null check.
      // The pointer leads to the stored member, and writing through it moves the read mark.
      Member* me = chat->FindMember(c.user_id);
      // The mark only moves forward. If it stands at 12 and a late request names 9, nothing
      // changes and no event is sent, yet the call succeeds.
      if (req->message_id() > me->last_read_message_id) {
        me->last_read_message_id = req->message_id();
        v1::ChatEventResponse event;
        auto* e = event.mutable_user_read_event();
        e->set_chat_id(chat->id);
        e->set_user_id(c.user_id);
        e->set_message_id(req->message_id());
        // The caller's id is passed as an extra argument here, unlike in the other events this
        // service sends.
        c.state.EmitToMembers(*chat, event, c.user_id);
      }
      resp->set_chat_id(chat->id);
      resp->set_message_id(req->message_id());
      return Status::OK;
    });
  }

  Status DeleteMessage(ServerContext* ctx, const v1::DeleteMessageRequest* req,
                       v1::DeleteMessageResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      const Member* me = chat->FindMember(c.user_id);
      bool moderator =
          me->role == v1::CHAT_MEMBER_ROLE_OWNER || me->role == v1::CHAT_MEMBER_ROLE_MANAGER;
      // The sender may delete their own message whatever their role; an owner or manager may
      // delete anyone's.
      if (m->base.sender_id() != c.user_id && !moderator) {
        return Error(StatusCode::PERMISSION_DENIED, "not your message");
      }
      // The entry stays in the state with a flag. Locate treats a flagged message as missing, so
      // deleting it again gives NOT_FOUND.
      m->base.set_deleted(true);
      // Pins refer to messages by id and are stored apart from them. A pin left behind would still
      // count towards the pin limit and appear in the pinned list.
      chat->pins.erase(
          std::remove_if(chat->pins.begin(), chat->pins.end(),
                         [&](const Pin& p) { return p.message_id == req->message_id(); }),
          chat->pins.end());
      std::vector<const StoredMessage*> rest = c.state.Newest(*chat);
      v1::ChatEventResponse event;
      auto* e = event.mutable_message_deleted_event();
      e->set_chat_id(chat->id);
      e->set_message_id(req->message_id());
      // Finds the newest message still present, which works because the flag was set above. If 9
      // is being deleted and 8 was deleted earlier, 7 is reported. When nothing remains, the field
      // stays unset.
      for (const StoredMessage* r : rest) {
        if (!r->base.deleted()) {
          e->set_new_last_message_id(r->base.message_id());
          break;
        }
      }
      SetTimestamp(e->mutable_timestamp(), c.state.Now());
      c.state.EmitToMembers(*chat, event);
      resp->set_message_id(req->message_id());
      return Status::OK;
    });
  }

  Status AddReaction(ServerContext* ctx, const v1::AddReactionRequest* req,
                     v1::AddReactionResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      if (req->emoji().empty() || CodePoints(req->emoji()) > kMaxEmojiChars) {
        return Error(StatusCode::INVALID_ARGUMENT, "bad emoji");
      }
      // Reacting twice with the same emoji is not an error: when Add reports no change the event
      // is skipped, but the reaction and summary are still returned.
      if (m->reactions.Add(req->emoji(), c.user_id)) {
        EmitReaction(c.state, *chat, req->message_id(), c.user_id, req->emoji(),
                     v1::REACTION_ADDED);
      }
      v1::Reaction* r = resp->mutable_reaction();
      // The returned reaction is put together from the request, and every call draws a new id for
      // it, a repeat included.
      r->set_id(c.state.NextId());
      r->set_message_id(req->message_id());
      r->set_user_id(c.user_id);
      r->set_user_name(c.state.Username(c.user_id));
      r->set_emoji(req->emoji());
      SetTimestamp(r->mutable_created_at(), c.state.Now());
      m->reactions.Fill(resp->mutable_reaction_summary(), c.user_id);
      return Status::OK;
    });
  }

  Status RemoveReaction(ServerContext* ctx, const v1::RemoveReactionRequest* req,
                        v1::RemoveReactionResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      // Removing a reaction that is not there still ends with status OK; the client learns of it
      // from success being false. The summary is filled in both cases.
      bool removed = m->reactions.Remove(req->emoji(), c.user_id);
      if (removed) {
        EmitReaction(c.state, *chat, req->message_id(), c.user_id, req->emoji(),
                     v1::REACTION_REMOVED);
      }
      resp->set_success(removed);
      m->reactions.Fill(resp->mutable_reaction_summary(), c.user_id);
      return Status::OK;
    });
  }

  Status GetReactionSummary(ServerContext* ctx, const v1::GetReactionSummaryRequest* req,
                            v1::GetReactionSummaryResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      for (int64_t id : req->message_ids()) {
        StoredMessage* m = c.state.FindMessage(id);
        // An id that is unknown or belongs to another chat gets no entry in the map and does not
        // fail the rest of the request.
        if (m == nullptr || m->base.chat_id() != chat->id) continue;
        m->reactions.Fill(&(*resp->mutable_summaries())[id], id, c.user_id);
      }
      return Status::OK;
    });
  }

  Status PinMessage(ServerContext* ctx, const v1::PinMessageRequest* req,
                    v1::PinMessageResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      // This runs before the limit check, so pinning an already pinned message returns the
      // existing pin even when the list is full, and pushes nothing out.
      for (const Pin& p : chat->pins) {
        if (p.message_id == req->message_id()) {
          FillPin(c, p, resp->mutable_pinned_message());
          return Status::OK;
        }
      }
      if (static_cast<int>(chat->pins.size()) >= c.state.options().pin_limit) {
        // Reaching the limit is reported in the response, not as an error status. With limit 3 and
        // pins A B C, a request for D without replace_oldest changes nothing and names A as the
        // oldest. With a limit of 0 there is no oldest pin to name.
        if (!req->replace_oldest() || chat->pins.empty()) {
          resp->set_is_limit_reached(true);
          if (!chat->pins.empty()) FillPin(c, chat->pins.front(), resp->mutable_oldest_pin());
          return Status::OK;
        }
        // The oldest pin must be copied into the response before the erase, which destroys the
        // element front() refers to.
        FillPin(c, chat->pins.front(), resp->mutable_oldest_pin());
        chat->pins.erase(chat->pins.begin());
      }
      Pin pin;
      pin.id = c.state.NextId();
      pin.message_id = req->message_id();
      pin.by_user_id = c.user_id;
      pin.at = c.state.Now();
      // Appending keeps pins in the order they were made. The replacement above takes front() as
      // the oldest, and ListPinnedMessages reads the list backwards to get the newest first.
      chat->pins.push_back(pin);
      FillPin(c, pin, resp->mutable_pinned_message());
      return Status::OK;
    });
  }

  Status UnpinMessage(ServerContext* ctx, const v1::UnpinMessageRequest* req,
                      v1::UnpinMessageResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      auto it = std::find_if(chat->pins.begin(), chat->pins.end(),
                             [&](const Pin& p) { return p.message_id == req->message_id(); });
      // A message that exists but is not pinned gives NOT_FOUND, so a second unpin fails, whereas
      // a second RemoveReaction merely reports false.
      if (it == chat->pins.end()) return Error(StatusCode::NOT_FOUND, "not pinned");
      chat->pins.erase(it);
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status ListPinnedMessages(ServerContext* ctx, const v1::ListPinnedMessagesRequest* req,
                            v1::ListPinnedMessagesResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // Newest pin first.
      std::vector<Pin> pins(chat->pins.rbegin(), chat->pins.rend());
      int limit = PageLimit(req->limit(), 50, 100);
      size_t start = static_cast<size_t>(std::max(0, req->offset()));
      size_t end = std::min(pins.size(), start + limit);
      for (size_t i = start; i < end; ++i) FillPin(c, pins[i], resp->add_pinned_messages());
      // The total covers all pins of the chat, not just this page, so a client can tell whether to
      // raise the offset.
      resp->set_total_count(static_cast<int>(pins.size()));
      return Status::OK;
    });
  }

  Status GetPinnedMessageCount(ServerContext* ctx, const v1::GetPinnedMessageCountRequest* req,
                               v1::GetPinnedMessageCountResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call&, Chat* chat) -> Status {
      resp->set_count(static_cast<int>(chat->pins.size()));
      return Status::OK;
    });
  }

  Status PolishMessage(ServerContext* ctx, const v1::PolishMessageRequest* req,
                       v1::PolishMessageResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call&) -> Status {
      // Emptiness is judged on the trimmed draft but length on the draft as sent, so surrounding
      // blanks count towards the 4000.
      if (Trim(req->message()).empty() || CodePoints(req->message()) > 4000) {
        return Error(StatusCode::INVALID_ARGUMENT, "draft must have 1 to 4000 characters");
      }
      // Proto3 enums are open, so a client can send a number without a named value. The range
      // check also refuses 0, the value of an unset field.
      if (req->style() < 1 || req->style() > 4)
        return Error(StatusCode::INVALID_ARGUMENT, "bad style");
      resp->set_polished_message(Polish(req->message(), req->style()));
      return Status::OK;
    });
  }

  Status EditMessage(ServerContext* ctx, const v1::EditMessageRequest* req,
                     v1::EditMessageResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      // Editing is stricter than deletion: an owner or manager cannot edit another member's
      // message.
      if (m->base.sender_id() != c.user_id || m->base.message_type() != v1::MESSAGE_TYPE_TEXT ||
          m->base.content_type() != "TX") {
        return Error(StatusCode::PERMISSION_DENIED, "this message cannot be edited");
      }
      // Keeps one client from overwriting another's edit unseen. If two clients both read revision
      // 2 and the first saves, the message is at 3, and the second one's expected 2 is refused
      // with ABORTED.
      if (req->expected_revision() != m->base.edit_revision()) {
        return Error(StatusCode::ABORTED, "the message changed meanwhile");
      }
      // This is the last check that can fail, so a refused edit leaves content, revision and
      // history untouched.
      if (Status st = CheckEditedContent(req->content()); !st.ok()) return st;
      // Must come before set_content and set_edit_revision: CurrentVersion reads m->base, and
      // afterwards the old text and its revision number would be gone.
      m->edits.push_back(CurrentVersion(m->base, m->base.create_time()));
      m->base.set_content(req->content());
      m->base.set_edit_revision(m->base.edit_revision() + 1);
      SetTimestamp(m->base.mutable_edited_at(), c.state.Now());
      v1::ChatEventResponse event;
      auto* e = event.mutable_message_edited_event();
      e->set_chat_id(chat->id);
      e->set_message_id(req->message_id());
      // The event carries the new revision but not the new text, so a client has to fetch the
      // message to show the change.
      e->set_revision(m->base.edit_revision());
      SetTimestamp(e->mutable_timestamp(), c.state.Now());
      c.state.EmitToMembers(*chat, event);
      c.state.ViewMessage(*m, c.user_id, resp->mutable_message());
      return Status::OK;
    });
  }

  Status ListMessageEdits(ServerContext* ctx, const v1::ListMessageEditsRequest* req,
                          v1::ListMessageEditsResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* m = nullptr;
      if (Status st = Locate(c, req->chat_id(), req->message_id(), &chat, &m); !st.ok()) return st;
      int limit = PageLimit(req->limit(), 20, 100);
      // Every version, newest first: the current one heads the list, so a
      // client that meets a conflict can review it and save against its
      // revision; the original is revision 0.
      resp->set_has_more(ListVersions(CurrentVersion(m->base, m->base.create_time()), m->edits,
                                      req->before_revision(), limit, resp->mutable_edits()));
      return Status::OK;
    });
  }

 private:
  // Turns a stored pin into its response form. The message is looked up by id at the time of the
  // call, so a later edit shows up in the pin, and the message field stays unset if the lookup
  // finds nothing.
  void FillPin(Call& c, const Pin& pin, v1::PinnedMessage* out) {
    out->set_id(pin.id);
    if (StoredMessage* m = c.state.FindMessage(pin.message_id)) {
      c.state.ViewMessage(*m, c.user_id, out->mutable_message());
    }
    out->set_pinned_by_user_id(pin.by_user_id);
    out->set_pinned_by_username(c.state.Username(pin.by_user_id));
    SetTimestamp(out->mutable_pinned_at(), pin.at);
  }
};

}  // namespace

// The class lives in the unnamed namespace, so this function is how other code obtains it. The
// caller owns the returned object and sees it as a plain grpc::Service.
std::unique_ptr<grpc::Service> NewMessageService(Core* core) {
  return std::make_unique<MessageServiceImpl>(core);
}

}  // namespace corva::localservice
