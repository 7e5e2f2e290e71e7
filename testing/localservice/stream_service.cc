// StreamService: the live event stream ChatEvent with resumption, typing,
// and the missed-events query.
#include <algorithm>

#include "api/v1/stream_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// How often a waiting stream looks whether its call was cancelled, which
// does not signal the condition variable.
constexpr std::chrono::milliseconds kCancelPoll{50};

// Serves live events and catch-up queries from the same per-user EventLog. ChatEvent occupies its
// call for as long as the client stays connected, alternating between writing a batch without the
// lock and waiting for more under Core::mu. The other two methods are single exchanges run through
// the shared ServeMember and ServeUser helpers.
class StreamServiceImpl final : public ServiceImpl<v1::StreamService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status ChatEvent(ServerContext* ctx, const v1::ChatEventRequest* req,
                   grpc::ServerWriter<v1::ChatEventResponse>* writer) override {
    static const std::string kMethod =
        "/" + std::string(v1::StreamService::service_full_name()) + "/ChatEvent";
    int64_t record = 0;
    Status status = core_->Begin(kMethod, ctx, *req, &record);
    if (!status.ok()) {
      core_->Finish(record, status);
      return status;
    }
    int64_t user_id = 0;
    std::list<Core::OpenStream>::iterator self;
    int64_t position = 0;  // index of the next event of the user's log to send
    std::vector<v1::ChatEventResponse> batch;
    bool headers_now = true;
    {
      // Registering the stream, copying the backlog and fixing the position happen under one lock,
      // so an event logged meanwhile can be neither lost nor sent twice.
      std::lock_guard<std::mutex> lock(core_->mu);
      Call call(core_->state, ctx);
      headers_now = !core_->headers_with_first_event;
      status = call.Authenticate();
      if (status.ok()) {
        user_id = call.user_id;
        // The iterator is kept for the whole call; list iterators stay valid while other streams
        // are added and removed.
        self = core_->streams.insert(core_->streams.end(),
                                     Core::OpenStream{user_id, false, grpc::Status::OK});
        // Resume: everything after the client's last sequence id, in order.
        // 0 is a session's first connection, which starts from now: what
        // happened before it is history the client reads through the lists,
        // and replaying it would count every old message as new.
        if (const EventLog* log = core_->state.Events(user_id)) {
          for (const v1::ChatEventResponse& e : log->events) {
            // With a last id of 5 and logged ids 4 to 8, the batch gets 6, 7 and 8.
            if (req->last_sequence_id() > 0 && e.sequence_id() > req->last_sequence_id())
              batch.push_back(e);
          }
          // Positions count trimmed events too: 10 dropped and 4 held gives 14. A user without a
          // log stays at 0, so the first events logged later are all sent.
          position = log->dropped + static_cast<int64_t>(log->events.size());
        }
      }
    }
    // A failed authentication leaves before any stream was registered, so there is nothing to
    // erase here.
    if (!status.ok()) {
      core_->Finish(record, status);
      return status;
    }
    core_->changed.notify_all();
    // Otherwise the first Write carries them.
    if (headers_now) writer->SendInitialMetadata();

    while (true) {
      bool write_failed = false;
      // Written from copies with the mutex released, because Write can block on a slow client and
      // would otherwise stall every other user of Core.
      for (const v1::ChatEventResponse& e : batch) {
        if (!writer->Write(e)) {
          write_failed = true;
          break;
        }
      }
      batch.clear();
      // The break above leaves only the inner loop; this flag carries the failure out of the outer
      // one.
      if (write_failed) {
        status = Error(StatusCode::CANCELLED, "client went away");
        break;
      }
      std::unique_lock<std::mutex> lock(core_->mu);
      auto more = [&] {
        const EventLog* log = core_->state.Events(user_id);
        return log != nullptr && log->dropped + static_cast<int64_t>(log->events.size()) > position;
      };
      // The lock is released during the wait. The predicate is rechecked on each notification and
      // when the poll interval runs out, which is how a cancelled call gets noticed.
      core_->changed.wait_for(lock, kCancelPoll, [&] {
        return core_->stopping || self->broken || ctx->IsCancelled() || more();
      });
      // The ending conditions are tested before new events are collected, so a stopping, broken or
      // cancelled stream ends without sending what is still pending. Stopping wins over the other
      // two.
      if (core_->stopping) {
        status = Error(StatusCode::UNAVAILABLE, "service stopping");
        break;
      }
      // The status was left in the list entry by whoever broke the stream, and it becomes the
      // result of the call.
      if (self->broken) {
        status = self->status;
        break;
      }
      if (ctx->IsCancelled()) {
        status = Error(StatusCode::CANCELLED, "cancelled");
        break;
      }
      if (const EventLog* log = core_->state.Events(user_id)) {
        int64_t end = log->dropped + static_cast<int64_t>(log->events.size());
        // Events trimmed before this stream got to them are skipped. At position 14, with 16
        // dropped and 3 held, end is 19 and events 16 to 18 are copied from indexes 0 to 2. After
        // a plain timeout end equals position, the batch stays empty and the loop waits again.
        for (int64_t i = std::max(position, log->dropped); i < end; ++i) {
          batch.push_back(log->events[static_cast<size_t>(i - log->dropped)]);
        }
        position = end;
      }
    }
    {
      // Every way out of the loop passes here, so the entry is removed exactly once; self must not
      // be used afterwards.
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->streams.erase(self);
    }
    core_->Finish(record, status);
    return status;
  }

  Status SendTyping(ServerContext* ctx, const v1::SendTypingRequest* req,
                    v1::SendTypingResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      // A request with is_typing false still succeeds but emits no event.
      if (req->is_typing()) {
        v1::ChatEventResponse event;
        event.mutable_user_typing_event()->set_chat_id(chat->id);
        event.mutable_user_typing_event()->set_user_id(c.user_id);
        c.state.EmitToMembers(*chat, event, c.user_id);
      }
      resp->set_success(true);
      return Status::OK;
    });
  }

  Status GetMissedEvents(ServerContext* ctx, const v1::GetMissedEventsRequest* req,
                         v1::GetMissedEventsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int limit = PageLimit(req->limit(), 100, 1000);
      if (const EventLog* log = c.state.Events(c.user_id)) {
        for (const v1::ChatEventResponse& e : log->events) {
          if (e.sequence_id() <= req->last_sequence_id()) continue;
          // The limit is tested only when another matching event turns up, so has_more is never
          // set for a page that ends exactly at the last event. With limit 2 and ids 6, 7 and 8 to
          // return, 8 sets the flag; with just 6 and 7 it stays false.
          if (resp->events_size() == limit) {
            resp->set_has_more(true);
            break;
          }
          *resp->add_events() = e;
        }
        // This is the newest id in the log, not the last one returned: a page ending at 7 still
        // reports 8 when next_sequence is 9. To fetch the next page, continue from the last
        // returned event.
        resp->set_latest_sequence_id(log->next_sequence - 1);
      }
      return Status::OK;
    });
  }
};

}  // namespace

std::unique_ptr<grpc::Service> NewStreamService(Core* core) {
  return std::make_unique<StreamServiceImpl>(core);
}

}  // namespace corva::localservice
