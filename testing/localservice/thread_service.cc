// ThreadService: replies under a message, their edits, reactions and read
// marks, the user's threads, and which thread a user is viewing.
#include <algorithm>

#include "api/v1/thread_service.grpc.pb.h"
#include "testing/localservice/history.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// The thread's root in a conversation of the caller. An empty chat_id
// matches the root's own conversation.
Status LocateThread(Call& c, const std::string& chat_id, int64_t parent_id, Chat** chat,
                    StoredMessage** parent) {
  // Authentication precedes the lookup, so a caller who fails it gets that error and learns
  // nothing about whether the id exists.
  if (Status st = c.Authenticate(); !st.ok()) return st;
  StoredMessage* p = c.state.FindMessage(parent_id);
  // A thread in another conversation than the one named gets the same answer as an id that does
  // not exist.
  if (p == nullptr || (!chat_id.empty() && p->base.chat_id() != chat_id)) {
    return Error(StatusCode::NOT_FOUND, "no such thread");
  }
  // Membership is checked on the conversation stored with the root, not on the request's chat_id,
  // so leaving chat_id empty does not get round it. `*parent` is set only after this succeeds.
  if (Status st = MemberChat(c, p->base.chat_id(), chat); !st.ok()) return st;
  *parent = p;
  return Status::OK;
}

// A reply of the caller's conversations. Zero or empty thread coordinates
// are not checked.
Status LocateReply(Call& c, const std::string& chat_id, int64_t parent_id, int64_t reply_id,
                   Chat** chat, StoredMessage** parent, StoredReply** reply) {
  if (Status st = c.Authenticate(); !st.ok()) return st;
  StoredReply* r = c.state.FindReply(reply_id);
  // Each coordinate is compared only when given: with chat_id "" and parent_id 0 the reply id
  // alone decides, and the membership check below still applies.
  if (r == nullptr || (!chat_id.empty() && r->chat_id != chat_id) ||
      (parent_id != 0 && r->base.parent_message_id() != parent_id)) {
    return Error(StatusCode::NOT_FOUND, "no such reply");
  }
  if (Status st = MemberChat(c, r->chat_id, chat); !st.ok()) return st;
  *parent = c.state.FindMessage(r->base.parent_message_id());
  // A reply whose root can no longer be found is treated as missing, so a handler that gets this
  // far may use `parent` without a null check.
  if (*parent == nullptr) return Error(StatusCode::NOT_FOUND, "no such thread");
  *reply = r;
  return Status::OK;
}

// Resolves the root's reply ids in their stored order. Ids without a stored reply are skipped, so
// the result can be shorter than parent.replies. The pointers refer to the state's own records and
// must not be used after the reply is erased.
std::vector<const StoredReply*> RepliesOf(State& state, const StoredMessage& parent) {
  std::vector<const StoredReply*> out;
  for (int64_t id : parent.replies) {
    if (const StoredReply* r = state.FindReply(id)) out.push_back(r);
  }
  return out;
}

// Tells the members of the chat about a change to a reply. Call it after the change is applied,
// because the reply count is read from `parent` at that moment. `reply` may be a copy, which is
// how a deletion can still describe what is gone.
void EmitReplyEvent(State& state, const Chat& chat, const StoredMessage& parent,
                    const StoredReply& reply, v1::ThreadReplyEventType type, int64_t actor,
                    const std::string& emoji) {
  v1::ChatEventResponse event;
  auto* e = event.mutable_thread_reply_event();
  e->set_type(type);
  e->set_parent_message_id(parent.base.message_id());
  e->set_chat_id(chat.id);
  e->set_reply_id(reply.base.id());
  // A deletion carries the reply's author here, not the person who deleted it; the other event
  // types carry the acting user. When a manager removes a member's reply, user_id is the member's.
  e->set_user_id(type == v1::THREAD_REPLY_DELETED ? reply.base.user_id() : actor);
  e->set_content(reply.base.content().substr(0, 200));
  e->set_sender_username(state.DisplayName(reply.base.user_id()));
  e->set_sender_avatar_url(state.Avatar(reply.base.user_id()));
  e->set_emoji(emoji);
  e->set_thread_reply_count(static_cast<int>(parent.replies.size()));
  SetTimestamp(e->mutable_timestamp(), state.Now());
  e->set_sender_type(reply.base.sender_type());
  e->set_content_type(reply.base.content_type());
  e->set_status(reply.base.status());
  state.EmitToMembers(chat, event);
}

// Only a plain text reply from a user, in normal status and without attachments, can be edited.
// One failing condition is enough to refuse; who is asking is checked separately by
// EditThreadReply.
bool Editable(const v1::ThreadReply& r) {
  return r.sender_type() == v1::SENDER_TYPE_USER && r.type() == "text" &&
         r.content_type() == "TX" && r.status() == "OK" && r.file_attachments().empty();
}

// Each RPC wraps its own logic in a lambda and passes it to a serving helper. ServeThread and
// ServeReply first resolve the ids and check membership, then hand the lambda pointers to live
// records, so what it writes through them changes the stored state directly.
class ThreadServiceImpl final : public ServiceImpl<v1::ThreadService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status SendThreadReply(ServerContext* ctx, const v1::SendThreadReplyRequest* req,
                         v1::SendThreadReplyResponse* resp) override {
    return ServeThread(
        ctx, req, resp, req->chat_id(), req->parent_message_id(),
        [&](Call& c, Chat* chat, StoredMessage* parent) -> Status {
          std::vector<int64_t> files(req->file_attachment_ids().begin(),
                                     req->file_attachment_ids().end());
          int64_t id = 0;
          // On success `id` holds the new reply's id, which is then looked up again so that the
          // answer is rendered from the stored record as the caller sees it.
          if (Status st = c.state.PostReply(chat, parent, c.user_id, req->content(), files, &id);
              !st.ok()) {
            return st;
          }
          c.state.ViewReply(*c.state.FindReply(id), c.user_id, resp->mutable_reply());
          return Status::OK;
        });
  }

  Status ListThreadReplies(ServerContext* ctx, const v1::ListThreadRepliesRequest* req,
                           v1::ListThreadRepliesResponse* resp) override {
    return ServeThread(ctx, req, resp, req->chat_id(), req->parent_message_id(),
                       [&](Call& c, Chat*, StoredMessage* parent) -> Status {
                         // The paging below works on positions in this list, and both cursor scans
                         // count on its ids rising from oldest to newest.
                         std::vector<const StoredReply*> all = RepliesOf(c.state, *parent);
                         int limit = PageLimit(req->limit(), 50, 100);
                         // A negative offset counts as 0. The offset matters only when both
                         // cursors are empty, since either cursor branch replaces `start`;
                         // newer_cursor wins if both are given.
                         size_t start = static_cast<size_t>(std::max<int64_t>(0, req->offset()));
                         size_t end = 0;
                         // Cursors are reply ids: newer_cursor continues after that reply,
                         // older_cursor ends before it.
                         if (!req->newer_cursor().empty()) {
                           int64_t cursor = std::atoll(req->newer_cursor().c_str());
                           // With ids 10, 20, 30, 40, newer_cursor "20" and a limit of 1, `start`
                           // stops at 2 and `end` is 3, so the page is 30. The comparison is by
                           // value, so the cursor still works after reply 20 has been deleted.
                           start = 0;
                           while (start < all.size() && all[start]->base.id() <= cursor) ++start;
                           end = std::min(all.size(), start + limit);
                         } else if (!req->older_cursor().empty()) {
                           int64_t cursor = std::atoll(req->older_cursor().c_str());
                           // With ids 10, 20, 30, 40, older_cursor "40" and a limit of 2, `end`
                           // stops at 3 and `start` becomes 1: the page is 20, 30, the replies
                           // closest to the cursor, still oldest first.
                           end = 0;
                           while (end < all.size() && all[end]->base.id() < cursor) ++end;
                           // Both sides are unsigned, so subtracting without this comparison would
                           // wrap to a huge index when fewer than `limit` replies precede the
                           // cursor.
                           start = end > static_cast<size_t>(limit) ? end - limit : 0;
                         } else {
                           // An offset past the last reply is pulled back to the size, giving an
                           // empty page instead of a `start` beyond `end`.
                           start = std::min(start, all.size());
                           end = std::min(all.size(), start + limit);
                         }
                         for (size_t i = start; i < end; ++i)
                           c.state.ViewReply(*all[i], c.user_id, resp->add_replies());
                         resp->set_parent_message_id(parent->base.message_id());
                         // has_more looks towards newer replies in all three modes and equals
                         // has_more_after; a client paging backwards needs has_more_before.
                         resp->set_has_more(end < all.size());
                         resp->set_total_count(static_cast<int>(all.size()));
                         resp->set_has_more_before(start > 0);
                         resp->set_has_more_after(end < all.size());
                         if (end > start) {
                           resp->set_older_cursor(std::to_string(all[start]->base.id()));
                           resp->set_newer_cursor(std::to_string(all[end - 1]->base.id()));
                         } else {
                           // An empty page hands the client's own newer_cursor back, so one that
                           // asks for new replies keeps its place until some arrive. older_cursor
                           // stays unset.
                           resp->set_newer_cursor(req->newer_cursor());
                         }
                         return Status::OK;
                       });
  }

  Status ListThreadRepliesAround(ServerContext* ctx, const v1::ListThreadRepliesAroundRequest* req,
                                 v1::ListThreadRepliesAroundResponse* resp) override {
    return ServeReply(
        ctx, req, resp, req->chat_id(), req->parent_message_id(), req->reply_id(),
        [&](Call& c, Chat* chat, StoredMessage* parent, StoredReply* reply) -> Status {
          std::vector<const StoredReply*> all = RepliesOf(c.state, *parent);
          // Found by address, not by id: RepliesOf yields pointers to the same stored records that
          // LocateReply returned. A reply that exists but is not listed under its root ends as
          // NOT_FOUND.
          auto it = std::find(all.begin(), all.end(), reply);
          if (it == all.end()) return Error(StatusCode::NOT_FOUND, "no such reply");
          const size_t pos = static_cast<size_t>(it - all.begin());
          const AroundWindow w =
              AroundPage(all.size(), pos, req->before_count(), req->after_count());
          // One renderer for the target and its neighbours, so all of them are shown from the
          // caller's point of view.
          auto view = [&](const StoredReply& r, v1::ThreadReply* out) {
            c.state.ViewReply(r, c.user_id, out);
          };
          resp->set_chat_id(chat->id);
          c.state.ViewMessage(*parent, c.user_id, resp->mutable_parent_message());
          view(*reply, resp->mutable_target_reply());
          PutAroundSides(
              all, pos, w, view, [](const StoredReply& r) { return r.base.id(); },
              resp->mutable_replies_before(), resp->mutable_replies_after(), resp);
          return Status::OK;
        });
  }

  Status DeleteThreadReply(ServerContext* ctx, const v1::DeleteThreadReplyRequest* req,
                           v1::DeleteThreadReplyResponse* resp) override {
    // This request brings only the reply id, so the empty chat and zero parent switch off the
    // coordinate comparison in LocateReply.
    return ServeReply(
        ctx, req, resp, "", 0, req->reply_id(),
        [&](Call& c, Chat* chat, StoredMessage* parent, StoredReply* reply) -> Status {
          // Used without a null check, relying on the membership check LocateReply has already
          // made for this chat.
          const Member* me = chat->FindMember(c.user_id);
          bool moderator =
              me->role == v1::CHAT_MEMBER_ROLE_OWNER || me->role == v1::CHAT_MEMBER_ROLE_MANAGER;
          // Authors may delete their own replies; owners and managers of the chat may delete
          // anyone's.
          if (reply->base.user_id() != c.user_id && !moderator) {
            return Error(StatusCode::PERMISSION_DENIED, "not your reply");
          }
          // A full copy, because `reply` points at the record EraseReply is about to remove, while
          // the event still needs its author and content.
          StoredReply gone = *reply;
          // The id leaves the root's list before the event is built, so the announced count
          // already excludes the reply: deleting one of three announces 2.
          parent->replies.erase(
              std::remove(parent->replies.begin(), parent->replies.end(), req->reply_id()),
              parent->replies.end());
          c.state.EraseReply(req->reply_id());
          EmitReplyEvent(c.state, *chat, *parent, gone, v1::THREAD_REPLY_DELETED, c.user_id, "");
          resp->set_reply_id(req->reply_id());
          return Status::OK;
        });
  }

  Status AddThreadReplyReaction(ServerContext* ctx, const v1::AddThreadReplyReactionRequest* req,
                                v1::AddThreadReplyReactionResponse* resp) override {
    return ServeReply(
        ctx, req, resp, "", 0, req->reply_id(),
        [&](Call& c, Chat* chat, StoredMessage* parent, StoredReply* reply) -> Status {
          // The limit is in bytes, not characters: 128 bytes hold 32 code points of four bytes
          // each.
          if (req->emoji().empty() || req->emoji().size() > 128) {
            return Error(StatusCode::INVALID_ARGUMENT, "bad emoji");
          }
          // The event goes out only when Add reports a change. Otherwise the request still
          // succeeds and gets the same kind of answer, but the other members hear nothing.
          if (reply->reactions.Add(req->emoji(), c.user_id)) {
            EmitReplyEvent(c.state, *chat, *parent, *reply, v1::THREAD_REPLY_REACTION_ADDED,
                           c.user_id, req->emoji());
          }
          v1::ThreadReplyReaction* r = resp->mutable_reaction();
          // The id is drawn for this answer and is not passed to reply->reactions, which is given
          // just the emoji and the user. Do not expect to find a reaction by it later.
          r->set_id(c.state.NextId());
          r->set_reply_id(req->reply_id());
          r->set_user_id(c.user_id);
          r->set_emoji(req->emoji());
          SetTimestamp(r->mutable_created_at(), c.state.Now());
          // Filled after Add, so the summary includes the caller's new reaction.
          reply->reactions.Fill(resp->mutable_reaction_summary(), c.user_id);
          return Status::OK;
        });
  }

  Status RemoveThreadReplyReaction(ServerContext* ctx,
                                   const v1::RemoveThreadReplyReactionRequest* req,
                                   v1::RemoveThreadReplyReactionResponse* resp) override {
    return ServeReply(
        ctx, req, resp, "", 0, req->reply_id(),
        [&](Call& c, Chat* chat, StoredMessage* parent, StoredReply* reply) -> Status {
          // Taking away a reaction that is not there is no error: the status is OK, success is
          // false, no event is sent, and the summary still shows the current reactions.
          bool removed = reply->reactions.Remove(req->emoji(), c.user_id);
          if (removed) {
            EmitReplyEvent(c.state, *chat, *parent, *reply, v1::THREAD_REPLY_REACTION_REMOVED,
                           c.user_id, req->emoji());
          }
          resp->set_success(removed);
          reply->reactions.Fill(resp->mutable_reaction_summary(), c.user_id);
          return Status::OK;
        });
  }

  Status EditThreadReply(ServerContext* ctx, const v1::EditThreadReplyRequest* req,
                         v1::EditThreadReplyResponse* resp) override {
    return ServeReply(
        ctx, req, resp, req->chat_id(), req->parent_message_id(), req->reply_id(),
        [&](Call& c, Chat* chat, StoredMessage* parent, StoredReply* reply) -> Status {
          v1::ThreadReply& r = reply->base;
          // Being owner or manager does not help here, unlike for deletion: only the author may
          // change the text.
          if (r.user_id() != c.user_id || !Editable(r)) {
            return Error(StatusCode::PERMISSION_DENIED, "this reply cannot be edited");
          }
          // Guards against overwriting an edit the client has not seen. If two clients both loaded
          // revision 3, the first edit makes it 4, and the second, still expecting 3, gets ABORTED
          // and has to reload.
          if (req->expected_revision() != r.edit_revision()) {
            return Error(StatusCode::ABORTED, "the reply changed meanwhile");
          }
          if (Status st = CheckEditedContent(req->content()); !st.ok()) return st;
          // The outgoing version is saved before the fields change, as CurrentVersion reads them
          // from `r`. It also comes after every check, so a refused edit leaves neither the text
          // nor the history touched.
          reply->edits.push_back(CurrentVersion(r, r.created_at()));
          r.set_content(req->content());
          r.set_edit_revision(r.edit_revision() + 1);
          // Set once and copied to updated_at below, so the two times are identical after an edit.
          SetTimestamp(r.mutable_edited_at(), c.state.Now());
          *r.mutable_updated_at() = r.edited_at();
          // Edits are announced with the message-edited event, where reply_id singles out the
          // reply under its root. It carries the new revision but not the new text.
          v1::ChatEventResponse event;
          auto* e = event.mutable_message_edited_event();
          e->set_chat_id(chat->id);
          e->set_message_id(parent->base.message_id());
          e->set_reply_id(r.id());
          e->set_revision(r.edit_revision());
          SetTimestamp(e->mutable_timestamp(), c.state.Now());
          c.state.EmitToMembers(*chat, event);
          c.state.ViewReply(*reply, c.user_id, resp->mutable_reply());
          return Status::OK;
        });
  }

  Status ListThreadReplyEdits(ServerContext* ctx, const v1::ListThreadReplyEditsRequest* req,
                              v1::ListThreadReplyEditsResponse* resp) override {
    // No check of authorship: whoever can reach the reply as a member of the chat can read its
    // history.
    return ServeReply(
        ctx, req, resp, req->chat_id(), req->parent_message_id(), req->reply_id(),
        [&](Call&, Chat*, StoredMessage*, StoredReply* reply) -> Status {
          int limit = PageLimit(req->limit(), 20, 100);
          // Every version, newest first, the current one included (as for
          // messages).
          const v1::ThreadReply& r = reply->base;
          // reply->edits holds only replaced versions, which is why the current one is passed
          // separately. A reply that was never edited has an empty `edits` and just its current
          // version to offer.
          resp->set_has_more(ListVersions(CurrentVersion(r, r.created_at()), reply->edits,
                                          req->before_revision(), limit, resp->mutable_edits()));
          return Status::OK;
        });
  }

  Status ListUserThreads(ServerContext* ctx, const v1::ListUserThreadsRequest* req,
                         v1::ListUserThreadsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The full list is built and filtered before it is cut into a page, so total_count covers
      // the threads left by the unread filter, not just those returned.
      std::vector<v1::ThreadSummary> rows = Threads(c);
      if (req->unread_only()) {
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [](const v1::ThreadSummary& t) { return t.unread_count() == 0; }),
                   rows.end());
      }
      int limit = PageLimit(req->limit(), 30, 100);
      // An offset past the end needs no clamping here: `end` is then at most the row count, the
      // loop does not run, and the page is empty while total_count is still reported.
      size_t start = static_cast<size_t>(std::max<int64_t>(0, req->offset()));
      size_t end = std::min(rows.size(), start + limit);
      for (size_t i = start; i < end; ++i) *resp->add_threads() = rows[i];
      resp->set_total_count(static_cast<int>(rows.size()));
      return Status::OK;
    });
  }

  Status GetThreadUnreadCount(ServerContext* ctx, const v1::GetThreadUnreadCountRequest* req,
                              v1::GetThreadUnreadCountResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int n = 0;
      // Counts unread replies, not threads: two threads with 2 and 3 unread give 5.
      for (const v1::ThreadSummary& t : Threads(c)) n += t.unread_count();
      resp->set_unread_count(n);
      return Status::OK;
    });
  }

  Status MarkThreadAsRead(ServerContext* ctx, const v1::MarkThreadAsReadRequest* req,
                          v1::MarkThreadAsReadResponse* resp) override {
    return ServeThread(ctx, req, resp, "", req->parent_message_id(),
                       [&](Call& c, Chat*, StoredMessage* parent) -> Status {
                         // Without a target the whole thread is marked, up to the last listed
                         // reply; a thread with no replies gives 0, which moves no mark forward.
                         int64_t upto = parent->replies.empty() ? 0 : parent->replies.back();
                         if (req->has_target_thread_reply_id()) {
                           // The target must belong to this thread. Otherwise a larger id from
                           // elsewhere could mark replies as read that the user has not reached.
                           if (std::find(parent->replies.begin(), parent->replies.end(),
                                         req->target_thread_reply_id()) == parent->replies.end()) {
                             return Error(StatusCode::NOT_FOUND, "no such reply");
                           }
                           upto = req->target_thread_reply_id();
                         }
                         int64_t& read = parent->thread_read[c.user_id];
                         // The mark only moves forward: with 40 stored, a late request for 20
                         // leaves it at 40.
                         read = std::max(read, upto);
                         resp->set_parent_message_id(req->parent_message_id());
                         return Status::OK;
                       });
  }

  Status JoinThread(ServerContext* ctx, const v1::JoinThreadRequest* req,
                    v1::JoinThreadResponse* resp) override {
    // Joining goes through the thread lookup, so the thread must exist in a conversation the
    // caller belongs to.
    return ServeThread(ctx, req, resp, req->chat_id(), req->parent_message_id(),
                       [&](Call& c, Chat*, StoredMessage*) -> Status {
                         c.state.joined_threads()[c.user_id].insert(req->parent_message_id());
                         return Status::OK;
                       });
  }

  Status LeaveThread(ServerContext* ctx, const v1::LeaveThreadRequest* req,
                     v1::LeaveThreadResponse* resp) override {
    // Leaving, unlike joining, looks up neither thread nor chat, so a user can still leave after
    // the root message is gone or membership has ended.
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      c.state.joined_threads()[c.user_id].erase(req->parent_message_id());
      return Status::OK;
    });
  }

 private:
  // Serve for a method on one thread of the caller's conversations:
  // `fn(call, chat, parent)` runs once LocateThread found its root.
  template <class Req, class Resp, class Fn>
  Status ServeThread(ServerContext* ctx, const Req* req, Resp* resp, const std::string& chat_id,
                     int64_t parent_id, Fn&& fn) {
    // The lookup runs inside Serve's callback because it needs the Call. Its error is returned as
    // it is and `fn` is skipped, so `fn` can count on `chat` and `parent` being set.
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* parent = nullptr;
      if (Status st = LocateThread(c, chat_id, parent_id, &chat, &parent); !st.ok()) return st;
      return fn(c, chat, parent);
    });
  }

  // Serve for a method on one reply: `fn(call, chat, parent, reply)` runs
  // once LocateReply found it.
  template <class Req, class Resp, class Fn>
  Status ServeReply(ServerContext* ctx, const Req* req, Resp* resp, const std::string& chat_id,
                    int64_t parent_id, int64_t reply_id, Fn&& fn) {
    // As in ServeThread, a failed lookup ends the call before `fn`, which therefore never sees a
    // null chat, parent or reply.
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredMessage* parent = nullptr;
      StoredReply* reply = nullptr;
      if (Status st = LocateReply(c, chat_id, parent_id, reply_id, &chat, &parent, &reply);
          !st.ok()) {
        return st;
      }
      return fn(c, chat, parent, reply);
    });
  }

  // The threads the caller takes part in (as root author or replier),
  // newest reply first.
  std::vector<v1::ThreadSummary> Threads(Call& c) {
    // Each summary travels with the creation time of its last reply, used only as the sort key and
    // dropped at the end.
    std::vector<std::pair<google::protobuf::Timestamp, v1::ThreadSummary>> rows;
    for (Chat* chat : c.state.ChatsOf(c.user_id)) {
      for (int64_t id : chat->messages) {
        StoredMessage* m = c.state.FindMessage(id);
        // A message becomes a thread only once it has a reply.
        if (m == nullptr || m->replies.empty()) continue;
        std::vector<const StoredReply*> replies = RepliesOf(c.state, *m);
        // The replies are searched only when the caller did not write the root. Having joined
        // through JoinThread plays no part in this test.
        bool part = m->base.sender_id() == c.user_id ||
                    std::any_of(replies.begin(), replies.end(), [&](const StoredReply* r) {
                      return r->base.user_id() == c.user_id;
                    });
        // The second condition is not redundant: m->replies can hold ids that RepliesOf could not
        // resolve, and replies.back() below needs at least one element.
        if (!part || replies.empty()) continue;
        v1::Message view;
        // Rendered for the caller, because the counts, avatars and last reply time below are taken
        // from this view's thread indicator instead of being worked out again here.
        c.state.ViewMessage(*m, c.user_id, &view);
        v1::ThreadSummary t;
        t.set_parent_message_id(id);
        t.set_chat_id(chat->id);
        t.set_chat_title(chat->title);
        t.set_parent_message_preview(view.content().substr(0, 200));
        t.set_reply_count(view.thread_indicator().reply_count());
        t.set_unread_count(view.thread_indicator().unread_count());
        *t.mutable_last_reply_at() = view.thread_indicator().last_reply_at();
        *t.mutable_participant_avatars() = view.thread_indicator().participant_avatars();
        t.set_parent_message_sender_id(m->base.sender_id());
        t.set_parent_message_sender_username(m->base.sender_username());
        t.set_parent_message_sender_avatar_url(m->base.sender_avatar_url());
        *t.mutable_parent_message_created_at() = m->base.create_time();
        t.set_parent_message_sender_type(m->base.sender_type());
        // The last reply in stored order is taken as the newest; both the preview and the sort key
        // depend on that order.
        const StoredReply* last = replies.back();
        t.set_last_reply_preview(last->base.content().substr(0, 200));
        t.set_last_reply_sender_username(last->base.sender_username());
        t.set_last_reply_sender_avatar_url(last->base.sender_avatar_url());
        t.set_participant_count(view.thread_indicator().participant_count());
        rows.push_back({last->base.created_at(), std::move(t)});
      }
    }
    // Newest first, by seconds and then nanoseconds: 100 s 5 ns comes before 100 s 2 ns, and both
    // before 99 s 9 ns. Being stable, the sort leaves threads with equal times in the order the
    // chats and messages were walked, so pages do not shuffle between calls.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.first.seconds() != b.first.seconds() ? a.first.seconds() > b.first.seconds()
                                                    : a.first.nanos() > b.first.nanos();
    });
    std::vector<v1::ThreadSummary> out;
    for (auto& [at, t] : rows) out.push_back(std::move(t));
    return out;
  }
};

}  // namespace

// The only way in from outside, as the class itself is local to this file. The caller owns the
// returned service; `core` is passed as a plain pointer and its ownership is not taken here.
std::unique_ptr<grpc::Service> NewThreadService(Core* core) {
  return std::make_unique<ThreadServiceImpl>(core);
}

}  // namespace corva::localservice
