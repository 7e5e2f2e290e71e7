// The live stream of a session: one ChatEvent call held open for the whole
// session, reconnected after breaks and resumed from the largest sequence
// number seen, and the dispatch of each received event to the page.
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_callback.h>

#include <algorithm>

#include "api/v1/stream_service.grpc.pb.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/chat/records/records.h"
#include "internal/log/log.h"

namespace chat {
namespace {

namespace v1 = api::v1;

constexpr std::chrono::milliseconds kFirstWait{1'000};
constexpr std::chrono::milliseconds kLongestWait{30'000};
// A started call on a ready connection that the service has not refused
// within this time counts as open, even before the service's response
// headers (some services send them only with the first event).
constexpr std::chrono::milliseconds kOpenSettle{250};
// After a read fails the service's status normally follows at once; a call
// that is still running this long after is stuck behind an item that
// could not be read, and is cancelled.
constexpr std::chrono::milliseconds kFinishGrace{250};
// An open that stayed up this long is no reconnect loop: a refusal after
// it is answered with a refresh and an immediate reconnect again.
constexpr std::chrono::milliseconds kLastingOpen{30'000};

// A blocking view of one ChatEvent call for the stream task. The call itself
// runs on gRPC's callback threads; the task waits for each step in turn, so
// it handles one event completely before it asks for the next.
//
// The synchronous stub cannot tell a stream that the service opened from a
// call that it refused at once (both begin with the initial metadata step),
// while the callback API reports the refusal as a failed metadata read.
class EventReader final : public grpc::ClientReadReactor<v1::ChatEventResponse> {
 public:
  enum class Open { kOpen, kRefused, kTimedOut };

  // Starts the call. `context` must outlive Finish().
  EventReader(v1::StreamService::Stub* stub, grpc::ClientContext* context,
              v1::ChatEventRequest request)
      : context_(context), request_(std::move(request)) {
    stub->async()->ChatEvent(context, &request_, this);
    // Reads are started from the stream task, outside any reaction, so the
    // call must not finish until that task says it is done reading.
    AddHold();
    StartCall();
  }

  // Blocks until the stream counts as open: the service's headers came, or
  // the call has run on a ready connection for `settle` without being
  // refused. kRefused when the call ended first, kTimedOut when neither
  // happened within `limit`.
  Open WaitOpen(grpc::Channel* channel, std::chrono::milliseconds settle,
                std::chrono::milliseconds limit) {
    using Steady = std::chrono::steady_clock;
    const auto give_up = Steady::now() + limit;
    // max() while the connection is not ready. (Not an optional: GCC's
    // uninitialised-use analysis trips over one here at -O2.)
    constexpr Steady::time_point kNotReady = Steady::time_point::max();
    Steady::time_point ready_since = kNotReady;
    while (true) {
      const bool ready = channel->GetState(false) == GRPC_CHANNEL_READY;
      const auto now = Steady::now();
      if (!ready) {
        ready_since = kNotReady;
      } else if (ready_since == kNotReady) {
        ready_since = now;
      }
      corva::MutexLock lock(mu_);
      if (metadata_done_) return opened_ ? Open::kOpen : Open::kRefused;
      if (finished_) return Open::kRefused;
      if (ready_since != kNotReady && now - ready_since >= settle) return Open::kOpen;
      if (now >= give_up) return Open::kTimedOut;
      // The connection's state has no waiter here: look again shortly.
      changed_.WaitFor(mu_, std::chrono::milliseconds(20));
    }
  }

  // Blocks for the next event. False once the stream has ended or an item
  // could not be read.
  bool Read(v1::ChatEventResponse* event) {
    {
      corva::MutexLock lock(mu_);
      read_done_ = false;
    }
    StartRead(&incoming_);
    corva::MutexLock lock(mu_);
    changed_.Wait(mu_, [this]() CORVA_REQUIRES(mu_) { return read_done_; });
    if (!read_ok_) return false;
    event->Swap(&incoming_);
    // The previous event, swapped in, is freed here rather than by gRPC's
    // thread when it parses the next one into the buffer.
    incoming_.Clear();
    return true;
  }

  // Gives up reading and blocks until the call has finished; its status.
  // When the call does not finish within `grace` (the service still holds
  // it open after a read failed), it is cancelled and `stuck` set.
  grpc::Status Finish(std::chrono::milliseconds grace, bool* stuck) {
    RemoveHold();
    corva::MutexLock lock(mu_);
    if (!changed_.WaitFor(mu_, grace, [this]() CORVA_REQUIRES(mu_) { return finished_; })) {
      *stuck = true;
      lock.Unlock();
      context_->TryCancel();
      lock.Lock();
      changed_.Wait(mu_, [this]() CORVA_REQUIRES(mu_) { return finished_; });
    }
    return status_;
  }
  // Cancels the call and blocks until it has finished.
  void Cancel() {
    context_->TryCancel();
    bool stuck = false;
    (void)Finish(std::chrono::hours(1), &stuck);
  }

  void OnReadInitialMetadataDone(bool ok) override {
    corva::MutexLock lock(mu_);
    metadata_done_ = true;
    opened_ = ok;
    changed_.NotifyAll();
  }
  void OnReadDone(bool ok) override {
    corva::MutexLock lock(mu_);
    read_done_ = true;
    read_ok_ = ok;
    changed_.NotifyAll();
  }
  void OnDone(const grpc::Status& status) override {
    corva::MutexLock lock(mu_);
    finished_ = true;
    status_ = status;
    changed_.NotifyAll();
  }

 private:
  grpc::ClientContext* const context_;
  const v1::ChatEventRequest request_;
  v1::ChatEventResponse incoming_;  // written by gRPC between StartRead and OnReadDone

  corva::Mutex mu_;
  corva::CondVar changed_;
  bool metadata_done_ CORVA_GUARDED_BY(mu_) = false;
  bool opened_ CORVA_GUARDED_BY(mu_) = false;
  bool read_done_ CORVA_GUARDED_BY(mu_) = false;
  bool read_ok_ CORVA_GUARDED_BY(mu_) = false;
  bool finished_ CORVA_GUARDED_BY(mu_) = false;
  grpc::Status status_ CORVA_GUARDED_BY(mu_);
};

// The failures of a refresh after which the session is over.
bool EndsSession(const Error& error) {
  return error.Is(texts::kSessionExpired) || error.Is(texts::kSignIn) ||
         error.Is(texts::kEmailNeedsVerification);
}

// The wait before the next attempt: drawn between the current step and the
// next one (1–2 s, 2–4 s, … 16–30 s; 30 s once the steps reach it), so that
// clients broken off together do not come back together. `r` is in [0, 1).
std::chrono::milliseconds Jittered(std::chrono::milliseconds step, double r) {
  const auto top = std::min(step * 2, kLongestWait);
  r = std::clamp(r, 0.0, 1.0);
  return step + std::chrono::milliseconds(
                    static_cast<int64_t>(static_cast<double>((top - step).count()) * r));
}

}  // namespace

void Session::Reconnect(std::shared_ptr<grpc::Channel> fresh) {
  if (fresh) conn_.replace(std::move(fresh));
  std::shared_ptr<Context> attempt;
  {
    corva::MutexLock lock(mu_);
    attempt = stream_attempt_;
  }
  // Ends the open stream (or its open, or the wait before the next one);
  // the stream task starts the next attempt at once. Outside mu_: the
  // cancellation runs the call's callbacks.
  if (attempt) attempt->Cancel();
}

void Session::StreamTask(std::shared_ptr<Context> session, uint64_t generation) {
  if (!conn_) return;
  int64_t last_sequence = 0;
  std::chrono::milliseconds wait = kFirstWait;
  // True after a refused stream was answered by a refresh and an immediate
  // reconnect, until an event arrives, an open lasts or a break of another
  // kind. A service that keeps refusing while refreshes keep succeeding
  // would otherwise be asked again without pause for ever; the second
  // refusal in a row waits.
  bool reconnected_at_once = false;
  // The resume point at which an item last failed to arrive (it could not
  // be read, or it is larger than a message may be), or -1. The same
  // failure again from the same point is that item, and the stream resumes
  // past it rather than asking for it for ever.
  int64_t failed_item_at = -1;

  while (true) {
    if (session->Done()) return;
    std::string token;
    int64_t me = 0;
    std::string device_id;
    std::shared_ptr<Context> attempt = session->WithCancel();
    {
      corva::MutexLock lock(mu_);
      if (generation != generation_) return;
      token = access_;
      me = stored_.user_id;
      device_id = stored_.device_id;
      stream_attempt_ = attempt;
    }
    // Each attempt on the connection as it is now: Reconnect may have
    // replaced it.
    std::shared_ptr<grpc::Channel> channel = conn_.get();
    auto stub = v1::StreamService::NewStub(channel);

    v1::ChatEventRequest request;
    request.set_last_sequence_id(last_sequence);
    grpc::Status status;
    bool opened = false;
    bool item_failed = false;
    std::chrono::system_clock::time_point opened_at;
    {
      // The attempt's context without a deadline: the stream lives as long
      // as the session, dropping the session cancels it, and so does
      // Reconnect.
      Rpc rpc(attempt, token);
      EventReader reader(stub.get(), rpc.get(), std::move(request));
      EventReader::Open open = reader.WaitOpen(channel.get(), kOpenSettle, opts_.stream_open_limit);
      if (open == EventReader::Open::kOpen) {
        bool current = false;
        {
          corva::MutexLock lock(mu_);
          current = generation == generation_;
          if (current) ++thread_epoch_;
        }
        if (!current) {
          reader.Cancel();
          return;
        }
        opened = true;
        opened_at = opts_.clock->Now();
        // The service forgets thread subscriptions with the stream they were
        // made on, so every open joins the viewed thread again.
        spawn([this] { ThreadSubscriptionTask(); });
        opts_.emit("stream:status", true);

        v1::ChatEventResponse event;
        while (reader.Read(&event)) {
          last_sequence = std::max(last_sequence, event.sequence_id());
          handle(event, me, device_id, generation);
          wait = kFirstWait;
          reconnected_at_once = false;
          failed_item_at = -1;
        }
        bool stuck = false;
        status = reader.Finish(attempt->Done() ? std::chrono::hours(1) : kFinishGrace, &stuck);
        // A read failed and the service kept the call open: gRPC could not
        // parse the item. Larger than a message may be: gRPC ended the call.
        item_failed = (stuck && !attempt->Done()) ||
                      status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED;
        if (stuck && !attempt->Done()) {
          status = grpc::Status(grpc::StatusCode::INTERNAL, "unreadable stream item");
        }
      } else if (open == EventReader::Open::kTimedOut) {
        reader.Cancel();
        status = grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "stream did not open in time");
      } else {
        bool stuck = false;
        status = reader.Finish(std::chrono::hours(1), &stuck);
      }
    }
    {
      corva::MutexLock lock(mu_);
      if (stream_attempt_ == attempt) stream_attempt_.reset();
    }

    if (session->Done()) return;
    opts_.emit("stream:status", false);
    // Reconnect asked for a new attempt: at once, from where it stands.
    if (attempt->Done()) continue;
    if (opened && opts_.clock->Now() - opened_at >= kLastingOpen) reconnected_at_once = false;

    if (item_failed) {
      if (failed_item_at == last_sequence) {
        corva::Log("live stream: skipped an event after sequence " + std::to_string(last_sequence) +
                   " that could not be received (" + status.error_message() + ")");
        // Sequence numbers count up, so the next one is the item's. The
        // page reloads what it shows on the reconnect, as after any break.
        failed_item_at = -1;
        last_sequence += 1;
        continue;
      }
      failed_item_at = last_sequence;
    }

    // A stream that the service ends cleanly is a break like any other.
    if (status.ok()) status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream ended");
    const Error error = Error::FromStatus(status);
    if (EmailVerificationRequired(error)) {
      expire(generation);
      return;
    }
    if (error.code() == grpc::StatusCode::UNAUTHENTICATED) {
      auto refreshed = RefreshAccess(generation, token);
      if (refreshed && !reconnected_at_once) {
        reconnected_at_once = true;
        continue;
      }
      if (!refreshed && EndsSession(refreshed.error())) return;
    } else {
      reconnected_at_once = false;
    }

    // The wait is the session's, so that dropping the session ends it, and
    // the next attempt's own context ends it for Reconnect.
    std::shared_ptr<Context> pause = session->WithCancel();
    {
      corva::MutexLock lock(mu_);
      if (generation != generation_) return;
      stream_attempt_ = pause;
    }
    const bool slept = opts_.clock->Sleep(pause, Jittered(wait, opts_.random()));
    {
      corva::MutexLock lock(mu_);
      if (stream_attempt_ == pause) stream_attempt_.reset();
    }
    if (session->Done()) return;
    if (slept) wait = std::min(wait * 2, kLongestWait);
  }
}

void Session::handle(const v1::ChatEventResponse& event, int64_t me, const std::string& device_id,
                     uint64_t generation) {
  {
    corva::MutexLock lock(mu_);
    if (generation != generation_) return;
  }
  using E = v1::ChatEventResponse;
  switch (event.event_case()) {
    case E::kNewMessageEvent: {
      const auto& e = event.new_message_event();
      NewMessage message{e.chat_id(),         Decimal(e.message_id()), "",          e.sender_name(),
                         e.content_preview(), e.sender_id() == me,     e.is_muted()};
      opts_.emit("chat:message", ToNewMessage(message));
      if (message.mine || message.muted) return;
      bool open = false;
      {
        corva::MutexLock lock(mu_);
        open = active_chat_ == e.chat_id();
      }
      opts_.notify(message, open);
      return;
    }
    case E::kMessageEditedEvent: {
      const auto& e = event.message_edited_event();
      ChangedNotice notice{false, e.chat_id(), DecimalOrEmpty(e.message_id()), ""};
      if (e.reply_id() > 0) {
        notice.parent_id = notice.message_id;
        notice.message_id = Decimal(e.reply_id());
      }
      opts_.emit("chat:changed", ToChangedNotice(notice));
      return;
    }
    case E::kReactionEvent: {
      const auto& e = event.reaction_event();
      opts_.emit("chat:changed",
                 ToChangedNotice({false, e.chat_id(), DecimalOrEmpty(e.message_id()), ""}));
      return;
    }
    case E::kUserLeftEvent: {
      const auto& e = event.user_left_event();
      if (e.user_id() == me)
        opts_.emit("chat:changed", ToChangedNotice({true, e.chat_id(), "", ""}));
      return;
    }
    case E::kUserBannedEvent: {
      const auto& e = event.user_banned_event();
      if (e.banned_user_id() == me) {
        opts_.emit("chat:changed", ToChangedNotice({true, e.chat_id(), "", ""}));
      }
      return;
    }
    case E::kMessageDeletedEvent: {
      const auto& e = event.message_deleted_event();
      opts_.emit("chat:message-deleted", ToDeletedMessage({e.chat_id(), Decimal(e.message_id())}));
      return;
    }
    case E::kThreadReplyContentEvent: {
      const auto& e = event.thread_reply_content_event();
      opts_.emit("thread:content",
                 ToThreadContentNotice({e.chat_id(), DecimalOrEmpty(e.parent_message_id()),
                                        DecimalOrEmpty(e.reply_id()), e.full_content(), e.status(),
                                        DecimalOrEmpty(event.sequence_id())}));
      return;
    }
    case E::kThreadReplyEvent:
      HandleThreadReply(event.thread_reply_event(), me);
      return;
    case E::kUserTypingEvent: {
      const auto& e = event.user_typing_event();
      if (e.user_id() == me) return;
      opts_.emit("chat:typing",
                 ToTyping({e.chat_id(), DecimalOrEmpty(e.user_id()), "", false, true, ""}));
      return;
    }
    case E::kBotTypingEvent: {
      const auto& e = event.bot_typing_event();
      opts_.emit("chat:typing", ToTyping({e.chat_id(), DecimalOrEmpty(e.bot_id()), e.bot_username(),
                                          true, e.is_typing(), e.status_text()}));
      return;
    }
    case E::kSessionRevokedEvent: {
      const auto& e = event.session_revoked_event();
      if (!e.device_id().empty() && e.device_id() == device_id) expire(generation);
      return;
    }
    default:
      // Pongs, joins, reads, polls, mentions, bot chunks, notifications and
      // the rest change nothing that the page shows from this stream.
      return;
  }
}

}  // namespace chat
