// PollService: creating, reading, voting on and closing polls.
#include <algorithm>
#include <set>

#include "api/v1/poll_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// The poll when the caller is a member of its conversation.
Status LocatePoll(Call& c, int64_t poll_id, Chat** chat, StoredPoll** poll) {
  // Authentication comes first because the membership check below depends on who the caller is.
  if (Status st = c.Authenticate(); !st.ok()) return st;
  StoredPoll* p = c.state.FindPoll(poll_id);
  if (p == nullptr) return Error(StatusCode::NOT_FOUND, "no such poll");
  // The membership error is replaced by the one for a missing poll, so an outsider cannot find out
  // which poll ids exist. `*poll` is set on success only.
  if (Status st = MemberChat(c, p->base.chat_id(), chat); !st.ok()) {
    return Error(StatusCode::NOT_FOUND, "no such poll");
  }
  *poll = p;
  return Status::OK;
}

// Asks the view rather than the stored poll, because ViewPoll also reports expiry: a poll whose
// time has run out refuses votes even though nobody closed it.
Status CheckOpen(State& state, const StoredPoll& poll, int64_t viewer) {
  v1::Poll view;
  state.ViewPoll(poll, viewer, &view);
  if (view.is_closed() || view.is_expired()) {
    return Error(StatusCode::FAILED_PRECONDITION, "the poll is closed");
  }
  return Status::OK;
}

// Accepts ids that belong to the poll and occur once. `min` is 1 for voting and 0 for taking votes
// back, where an empty list has a meaning of its own. With options 11, 12 and 13, the list 11, 12
// passes, while 11, 11 fails at the second id and 14 as unknown.
Status CheckOptions(const StoredPoll& poll, const google::protobuf::RepeatedField<int64_t>& ids,
                    size_t min) {
  std::set<int64_t> seen;
  for (int64_t id : ids) {
    bool known = std::any_of(poll.base.options().begin(), poll.base.options().end(),
                             [&](const v1::PollOption& o) { return o.id() == id; });
    if (!known || !seen.insert(id).second) return Error(StatusCode::INVALID_ARGUMENT, "bad option");
  }
  if (seen.size() < min || seen.size() > 10) {
    return Error(StatusCode::INVALID_ARGUMENT, "wrong number of options");
  }
  return Status::OK;
}

// Sends the new counts of every option to the chat's members. Call it after the votes have
// changed, since the numbers are taken from a fresh view. That view is made for user 0 and not for
// the voter, as one event serves all members; it does not say who voted.
void EmitVoted(State& state, const Chat& chat, const StoredPoll& poll) {
  v1::Poll view;
  state.ViewPoll(poll, 0, &view);
  v1::ChatEventResponse event;
  auto* e = event.mutable_poll_voted_event();
  e->set_poll_id(std::to_string(poll.base.id()));
  e->set_chat_id(chat.id);
  e->set_message_id(std::to_string(poll.base.message_id()));
  for (const v1::PollOption& o : view.options()) {
    v1::PollOptionUpdate* u = e->add_option_updates();
    u->set_option_id(std::to_string(o.id()));
    u->set_vote_count(o.vote_count());
    u->set_vote_percentage(o.vote_percentage());
  }
  e->set_total_voters(view.total_voters());
  state.EmitToMembers(chat, event);
}

// Appends the user's votes in ascending id order, as they are kept in a std::set. A user without
// an entry leaves `out` as it was.
void FillVotes(const StoredPoll& poll, int64_t user,
               google::protobuf::RepeatedField<int64_t>* out) {
  auto it = poll.votes.find(user);
  if (it == poll.votes.end()) return;
  for (int64_t id : it->second) out->Add(id);
}

// Requests about a chat go through ServeMember, which hands the chat to the handler. Requests that
// name a poll go through Serve and must call LocatePoll first, as that is where the caller is
// authenticated and membership checked.
class PollServiceImpl final : public ServiceImpl<v1::PollService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status CreatePoll(ServerContext* ctx, const v1::CreatePollRequest* req,
                    v1::CreatePollResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // Trimming serves just to refuse blank text; the length is that of the untrimmed question,
      // in code points. So 300 letters and a trailing space make 301 and are refused. The options
      // below follow the same pattern.
      if (Trim(req->question()).empty() || CodePoints(req->question()) > 300) {
        return Error(StatusCode::INVALID_ARGUMENT, "question must have 1 to 300 characters");
      }
      if (req->options_size() < 2 || req->options_size() > 10) {
        return Error(StatusCode::INVALID_ARGUMENT, "a poll has 2 to 10 options");
      }
      for (const std::string& o : req->options()) {
        if (Trim(o).empty() || CodePoints(o) > 100) {
          return Error(StatusCode::INVALID_ARGUMENT, "options have 1 to 100 characters");
        }
      }
      if (req->has_expires_at()) {
        // Whole seconds are compared and the nanos of the timestamp are ignored. An expiry equal
        // to the current time is already too late.
        Time expires{std::chrono::seconds(req->expires_at().seconds())};
        if (expires <= c.state.Now()) return Error(StatusCode::INVALID_ARGUMENT, "already expired");
      }
      int64_t message_id = 0;
      int64_t id = c.state.CreatePoll(chat, c.user_id, *req, &message_id);
      // The poll is read back through a view for its creator, so the reply has the same form as
      // one from GetPoll.
      c.state.ViewPoll(*c.state.FindPoll(id), c.user_id, resp->mutable_poll());
      resp->set_message_id(message_id);
      return Status::OK;
    });
  }

  Status GetPoll(ServerContext* ctx, const v1::GetPollRequest* req,
                 v1::GetPollResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredPoll* poll = nullptr;
      if (Status st = LocatePoll(c, req->poll_id(), &chat, &poll); !st.ok()) return st;
      c.state.ViewPoll(*poll, c.user_id, resp->mutable_poll());
      return Status::OK;
    });
  }

  Status ListPolls(ServerContext* ctx, const v1::ListPollsRequest* req,
                   v1::ListPollsResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      std::vector<v1::Poll> rows;
      // Polls are found through the chat's messages, so the list follows the message order. Every
      // view is built before paging because the active filter needs the expiry that the view works
      // out.
      for (const StoredMessage* m : c.state.Newest(*chat)) {
        if (m->poll_id == 0) continue;
        v1::Poll view;
        c.state.ViewPoll(*c.state.FindPoll(m->poll_id), c.user_id, &view);
        if (req->active_only() && (view.is_closed() || view.is_expired())) continue;
        rows.push_back(std::move(view));
      }
      // The page token is an offset into the filtered rows, so it fits only requests with the same
      // active_only. An empty or non-numeric token becomes 0 through atoll and gives the first
      // page.
      const PageWindow w =
          OffsetPage(rows.size(), std::atoll(req->page_token().c_str()), req->limit());
      for (size_t i = w.start; i < w.end; ++i) *resp->add_polls() = rows[i];
      if (w.more) resp->set_next_page_token(std::to_string(w.next));
      // Counts all rows that passed the filter, not those on this page.
      resp->set_total_count(static_cast<int>(rows.size()));
      return Status::OK;
    });
  }

  Status Vote(ServerContext* ctx, const v1::VoteRequest* req, v1::VoteResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredPoll* poll = nullptr;
      if (Status st = LocatePoll(c, req->poll_id(), &chat, &poll); !st.ok()) return st;
      if (Status st = CheckOpen(c.state, *poll, c.user_id); !st.ok()) return st;
      if (Status st = CheckOptions(*poll, req->option_ids(), 1); !st.ok()) return st;
      std::set<int64_t>& mine = poll->votes[c.user_id];
      if (poll->base.poll_type() == v1::POLL_TYPE_MULTIPLE) {
        // Votes add up in a multiple-choice poll: a user with 11 who sends 12 ends with both, and
        // sending 11 again changes nothing.
        mine.insert(req->option_ids().begin(), req->option_ids().end());
      } else {
        // CheckOptions lets through up to ten ids, so the single-choice rule needs its own test.
        // The assignment below then replaces the earlier choice: 11 followed by 12 leaves 12.
        if (req->option_ids_size() != 1) {
          return Error(StatusCode::INVALID_ARGUMENT, "one option in a single-choice poll");
        }
        mine = {req->option_ids(0)};
      }
      // The event and the reply are both built after the change, so they show the same counts.
      EmitVoted(c.state, *chat, *poll);
      c.state.ViewPoll(*poll, c.user_id, resp->mutable_poll());
      FillVotes(*poll, c.user_id, resp->mutable_voted_option_ids());
      return Status::OK;
    });
  }

  Status RemoveVotes(ServerContext* ctx, const v1::RemoveVotesRequest* req,
                     v1::RemoveVotesResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredPoll* poll = nullptr;
      if (Status st = LocatePoll(c, req->poll_id(), &chat, &poll); !st.ok()) return st;
      if (Status st = CheckOpen(c.state, *poll, c.user_id); !st.ok()) return st;
      if (Status st = CheckOptions(*poll, req->option_ids(), 0); !st.ok()) return st;
      std::set<int64_t>& mine = poll->votes[c.user_id];
      // No option named takes back every vote.
      if (req->option_ids().empty()) {
        mine.clear();
      } else {
        // Erasing an option the user did not vote for has no effect and is no error; with votes 11
        // and 12, naming 12 and 13 leaves 11. The event is sent in either case.
        for (int64_t id : req->option_ids()) mine.erase(id);
      }
      EmitVoted(c.state, *chat, *poll);
      c.state.ViewPoll(*poll, c.user_id, resp->mutable_poll());
      FillVotes(*poll, c.user_id, resp->mutable_voted_option_ids());
      return Status::OK;
    });
  }

  Status ClosePoll(ServerContext* ctx, const v1::ClosePollRequest* req,
                   v1::ClosePollResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      StoredPoll* poll = nullptr;
      if (Status st = LocatePoll(c, req->poll_id(), &chat, &poll); !st.ok()) return st;
      // LocatePoll has already shown the poll to be visible to the caller, so a plain refusal
      // reveals nothing new to a member.
      if (poll->base.created_by_user_id() != c.user_id) {
        return Error(StatusCode::PERMISSION_DENIED, "only the creator closes a poll");
      }
      // Closing twice succeeds, but the second call sends no event and keeps closed_by. The stored
      // flag is tested instead of CheckOpen, so an expired poll can still be closed.
      if (!poll->base.is_closed()) {
        poll->base.set_is_closed(true);
        poll->closed_by = c.user_id;
        v1::ChatEventResponse event;
        auto* e = event.mutable_poll_closed_event();
        e->set_poll_id(std::to_string(poll->base.id()));
        e->set_chat_id(chat->id);
        e->set_message_id(std::to_string(poll->base.message_id()));
        e->set_closed_by_user_id(c.user_id);
        c.state.EmitToMembers(*chat, event);
      }
      c.state.ViewPoll(*poll, c.user_id, resp->mutable_poll());
      return Status::OK;
    });
  }
};

}  // namespace

// The caller owns the service and must keep it alive while a gRPC server uses it, because
// registering a service does not pass on ownership.
std::unique_ptr<grpc::Service> NewPollService(Core* core) {
  return std::make_unique<PollServiceImpl>(core);
}

}  // namespace corva::localservice
