// The live stream of a session (live_stream.h): one ChatEvent call held
// open for the whole session, reconnected after breaks and resumed from the
// largest sequence number seen, and the dispatch of each received event to
// the page.
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_callback.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "api/v1/auth_service.grpc.pb.h"
#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/stream_service.grpc.pb.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/live_stream.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/chat/records/event_records.h"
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
// While the place of an item that cannot be received is looked for, an
// attempt that neither read an event nor failed this long after it opened
// has nothing before its resume point: the service replays what follows
// the point at once. Long enough for an item of several megabytes to
// arrive and fail.
constexpr std::chrono::milliseconds kProbeQuiet{2'000};

// A blocking view of one ChatEvent call for the stream task. The call runs on
// a completion queue of its own that only the stream task drives, so every
// step of the call (its start, the headers, each event, the status) is
// finished on the task's own thread: it handles one event completely before
// it asks for the next, and gRPC's threads never touch what the task reads.
//
// The synchronous stub cannot tell a stream that the service opened from a
// call that it refused at once (both begin with the initial metadata step);
// here the refusal shows as a failed start or headers step, as headers that
// only carried the status, or as the call's status arriving first.
class EventReader final {
 public:
  enum class Open { kOpen, kRefused, kTimedOut };

  // Starts the call. `context` must outlive the reader.
  EventReader(v1::StreamService::Stub* stub, grpc::ClientContext* context,
              const v1::ChatEventRequest& request)
      : context_(context), call_(stub->PrepareAsyncChatEvent(context, request, &queue_)) {
    call_->StartCall(&start_);
    call_->ReadInitialMetadata(&metadata_);
    // The status is asked for at once: it arrives whenever the call ends,
    // while the task waits for the headers or for an event alike.
    call_->Finish(&status_, &finished_);
  }

  // Waits for whatever the call has not yet finished (cancelling it), so
  // that the queue is empty when it goes.
  ~EventReader() {
    if (!(start_.done && metadata_.done && finished_.done)) {
      context_->TryCancel();
      while (!(start_.done && metadata_.done && finished_.done) && Next(kForever)) {
      }
    }
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
    }
  }

  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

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
      if (start_.done && metadata_.done) {
        return start_.ok && metadata_.ok && !TrailersOnly() ? Open::kOpen : Open::kRefused;
      }
      if (finished_.done) return Open::kRefused;
      if (ready_since != kNotReady && now - ready_since >= settle) return Open::kOpen;
      if (now >= give_up) return Open::kTimedOut;
      // The connection's state has no waiter here: look again shortly.
      Next(std::min<std::chrono::milliseconds>(
          std::chrono::milliseconds(20),
          std::chrono::ceil<std::chrono::milliseconds>(give_up - now)));
    }
  }

  enum class Got { kEvent, kEnded, kQuiet };

  // Blocks for the next event, without `limit` for as long as it takes:
  // kEnded once the stream has ended or an item could not be read, kQuiet
  // when nothing came within `limit`. After kQuiet the read is still under
  // way into `event`: the next Read must pass the same message, and the
  // message must outlive the reader.
  Got Read(v1::ChatEventResponse* event,
           std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    if (!reading_) {
      read_ = Step{};
      reading_ = true;
      // The event is parsed on this thread, inside Next, into the caller's
      // message: nothing of the previous event is left to another thread.
      call_->Read(event, &read_);
    }
    const auto give_up = std::chrono::steady_clock::now() + limit.value_or(kForever);
    while (!read_.done) {
      if (!limit) {
        Next(kForever);
        continue;
      }
      const auto left = give_up - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return Got::kQuiet;
      Next(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    reading_ = false;
    return read_.ok ? Got::kEvent : Got::kEnded;
  }

  // Gives up reading and blocks until the call has finished; its status.
  // When the call does not finish within `grace` (the service still holds
  // it open after a read failed), it is cancelled and `stuck` set.
  grpc::Status Finish(std::chrono::milliseconds grace, bool* stuck) {
    const auto give_up = std::chrono::steady_clock::now() + grace;
    while (!finished_.done) {
      const auto left = give_up - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      Next(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    if (!finished_.done) {
      *stuck = true;
      context_->TryCancel();
      while (!finished_.done) Next(kForever);
    }
    return status_;
  }
  // Cancels the call and blocks until it has finished.
  void Cancel() {
    context_->TryCancel();
    bool stuck = false;
    (void)Finish(std::chrono::hours(1), &stuck);
  }

 private:
  // One operation of the call; its address is the operation's tag.
  struct Step {
    bool done = false;
    bool ok = false;
  };
  static constexpr std::chrono::milliseconds kForever = std::chrono::hours(1);

  // True when the service answered with its status alone, without headers
  // of their own: the refusal of a call. The headers step still succeeds
  // then, with no headers, so only the call itself can tell. gRPC asks the
  // call the same for its callback clients, through their common base,
  // which is the one place its headers offer the question.
  bool TrailersOnly() const {
    struct Probe final : grpc::ClientReadReactor<v1::ChatEventResponse> {};
    return Probe().InternalTrailersOnly(context_->c_call());
  }

  // Finishes the next completed operation, or returns after `wait` when
  // none completed. False once the queue is shut down.
  bool Next(std::chrono::milliseconds wait) {
    void* tag = nullptr;
    bool ok = false;
    switch (queue_.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + wait)) {
      case grpc::CompletionQueue::GOT_EVENT: {
        auto* step = static_cast<Step*>(tag);
        step->done = true;
        step->ok = ok;
        return true;
      }
      case grpc::CompletionQueue::TIMEOUT:
        return true;
      case grpc::CompletionQueue::SHUTDOWN:
        return false;
    }
    return false;
  }

  grpc::ClientContext* const context_;
  grpc::CompletionQueue queue_;  // before call_: the call's operations report to it
  std::unique_ptr<grpc::ClientAsyncReader<v1::ChatEventResponse>> call_;
  Step start_;
  Step metadata_;
  Step read_;
  bool reading_ = false;  // a Read is under way
  Step finished_;
  grpc::Status status_;  // set when finished_ is done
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

// The search for the sequence number of an item that cannot be received.
// The numbers one user's events carry have gaps (the service numbers every
// user's events in one sequence), so the number after the last event read
// is seldom the item's, and there may be thousands between. A stream
// resumed before the item fails on it; one resumed at or past it does not.
// Steps of 1, 2, 4, ... past the last point known to fail find a point that
// passes, then halving the span between them finds the smallest such
// point: the item's number. About twice the logarithm of the gap in
// attempts, none of them waiting out a back-off.
//
// A point that passed may fail when it is tried again: a second such item
// came after it, or it only seemed to pass because the item had not failed
// within kProbeQuiet (a large item on a slow link). Trying it once more
// would fail for ever. What follows that point is an item that fails, so
// nothing readable lies between the last point that failed and it: the
// search starts over from it, as for an unknown item past it.
struct ItemSearch {
  int64_t fails = 0;    // the largest resume point known to fail
  int64_t passes = -1;  // the smallest known to pass; -1 while none is
  int64_t step = 1;
  int restarts = 0;  // how often a point that had passed failed

  // The next resume point to try.
  int64_t Next() const {
    if (passes < 0) {
      return fails > std::numeric_limits<int64_t>::max() - step
                 ? std::numeric_limits<int64_t>::max()
                 : fails + step;
    }
    if (passes - fails <= 1) return passes;
    return fails + (passes - fails) / 2;
  }
  // True when `point` passing would make it the item's number.
  bool Final(int64_t point) const { return point == fails + 1; }
  void Failed(int64_t point) {
    if (passes >= 0 && point >= passes) {
      *this = ItemSearch{.fails = point, .restarts = restarts + 1};
      return;
    }
    fails = point;
    if (passes < 0) step = std::min(step * 2, kLargestStep);
  }
  void Passed(int64_t point) { passes = point; }
  // True once the search has started over more than a few times: items
  // keep coming, or the link is too slow to tell a point that passes from
  // one whose item has not failed yet. The stream goes back to its waits
  // then, rather than probe on.
  bool Exhausted() const { return restarts > kMostRestarts; }

  static constexpr int64_t kLargestStep = int64_t{1} << 52;
  static constexpr int kMostRestarts = 4;
};

// A route or address change seldom breaks a working connection. The check
// that tells: a call the service answers at once, on the connection the
// stream is on, given this long.
constexpr std::chrono::milliseconds kLinkCheck{2'000};

// True when the service itself answered `status`: any answer but the ones
// gRPC gives for a connection that carries nothing or a call it dropped.
bool ServiceAnswered(const grpc::Status& status) {
  switch (status.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNKNOWN:
      return false;
    default:
      return true;
  }
}

}  // namespace

LiveStream::LiveStream(Session& core, SessionSteps steps)
    : core_(core),
      conn_(core.connection()),
      opts_(core.options()),
      steps_(std::move(steps)),
      arrivals_(
          [this](std::function<void()> fn) { core_.Spawn(std::move(fn)); },
          // Real time: the spacing of look-ups paces the service's
          // load, whatever clock the reconnect waits run on.
          SystemClock(),
          [this](uint64_t generation, int64_t me, const std::string& chat_id, int limit) {
            return NewestRecords(generation, me, chat_id, limit);
          },
          [this](uint64_t generation, const std::string& event,
                 const nlohmann::ordered_json& payload) { EmitAt(generation, event, payload); }) {}

void LiveStream::Observe(StreamObserver& observer) {
  corva::MutexLock lock(stream_mu_);
  observers_.push_back(&observer);
}

void LiveStream::Start(std::shared_ptr<net::Context> session, uint64_t generation, int64_t me,
                       std::string device_id) {
  core_.Spawn(
      [this, session = std::move(session), generation, me, device_id = std::move(device_id)] {
        StreamTask(session, generation, me, device_id);
      });
}

void LiveStream::Dropped(uint64_t generation) {
  corva::MutexLock lock(stream_mu_);
  generation_ = generation;
  attempt_.reset();
  live_ = false;
}

bool LiveStream::Current(uint64_t generation) {
  corva::MutexLock lock(stream_mu_);
  return generation == generation_;
}

void LiveStream::LinkChanged(LinkChange change, std::shared_ptr<grpc::Channel> fresh) {
  if (change == LinkChange::kNetworkChanged) {
    bool checked = false;
    bool start = false;
    std::shared_ptr<grpc::Channel> older;
    {
      corva::MutexLock lock(stream_mu_);
      if (live_) {
        checked = true;
        older = std::exchange(link_fresh_, std::move(fresh));
        if (link_checking_) {
          link_check_again_ = true;
        } else {
          link_checking_ = true;
          start = true;
        }
      }
    }
    if (start) core_.Spawn([this] { LinkCheckTask(); });
    // Otherwise the stream is opening or waiting to retry: a network that
    // changed may be one that works again, so it tries at once.
    if (checked) return;
  }
  Reconnect(std::move(fresh));
}

void LiveStream::LinkCheckTask() {
  while (true) {
    {
      corva::MutexLock lock(stream_mu_);
      link_check_again_ = false;
    }
    auto snap = core_.TakeSnapshot();
    bool answered = false;
    if (snap) {
      auto stub = v1::AuthService::NewStub(conn_.get());
      Rpc rpc(snap->session->WithTimeout(kLinkCheck), snap->access);
      v1::GetMeResponse response;
      answered = ServiceAnswered(stub->GetMe(rpc.get(), v1::GetMeRequest(), &response));
    }
    std::shared_ptr<grpc::Channel> fresh;
    bool reconnect = false;
    {
      corva::MutexLock lock(stream_mu_);
      // The session that was checked is still the one.
      const bool same = snap && snap->generation == generation_;
      // A change during the check may have been the one that broke it.
      if (answered && link_check_again_ && same) continue;
      link_checking_ = false;
      fresh = std::move(link_fresh_);
      reconnect = !answered && same;
    }
    if (reconnect) {
      corva::Log("live stream: the connection did not answer after a network change; reconnecting");
      Reconnect(std::move(fresh));
    }
    return;
  }
}

void LiveStream::Reconnect(std::shared_ptr<grpc::Channel> fresh) {
  if (fresh) conn_.Replace(std::move(fresh));
  std::shared_ptr<net::Context> attempt;
  {
    corva::MutexLock lock(stream_mu_);
    attempt = attempt_;
  }
  // Ends the open stream (or its open, or the wait before the next one);
  // the stream task starts the next attempt at once. Outside the lock: the
  // cancellation runs the call's callbacks.
  if (attempt) attempt->Cancel();
}

void LiveStream::StreamTask(std::shared_ptr<net::Context> session, uint64_t generation, int64_t me,
                            const std::string& device_id) {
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
  // failure again from the same point is that item, and the stream looks
  // for its number to resume right after it rather than ask for it for
  // ever.
  int64_t failed_item_at = -1;
  // The search, while one runs. Not a std::optional: GCC 12 at -O3 takes
  // the members of a disengaged one for values read before they are set
  // (-Wmaybe-uninitialized) and fails the hardened build.
  ItemSearch search;
  bool searching_item = false;
  std::string search_reason;  // why the item could not be received

  while (true) {
    if (session->Done()) return;
    std::shared_ptr<net::Context> attempt = session->WithCancel();
    // The token as it is now: a refresh may have replaced it.
    auto snap = core_.TakeSnapshot();
    if (!snap || snap->generation != generation) return;
    const std::string token = std::move(snap->access);
    {
      corva::MutexLock lock(stream_mu_);
      if (generation != generation_) return;
      attempt_ = attempt;
    }
    // Each attempt on the connection as it is now: Reconnect may have
    // replaced it.
    std::shared_ptr<grpc::Channel> channel = conn_.get();
    auto stub = v1::StreamService::NewStub(channel);

    // While the item is looked for, an attempt opens at the search's next
    // point. A probe only tells whether the item lies past that point: what
    // it reads is dropped and the page hears nothing of it. The point right
    // after one that fails is no probe: when it does not fail it is the
    // item's own number, and the stream goes on live from there.
    const bool searching = searching_item;
    const int64_t resume = searching ? search.Next() : last_sequence;
    const bool probe = searching && !search.Final(resume);
    v1::ChatEventRequest request;
    request.set_last_sequence_id(resume);
    grpc::Status status;
    bool opened = false;
    bool live = false;    // the page was told the stream is open
    bool passed = false;  // a probe found the item at or before its point
    bool item_failed = false;
    std::chrono::system_clock::time_point opened_at;
    {
      // Before the reader: a read still under way when the reader goes
      // finishes into it.
      v1::ChatEventResponse event;
      // The attempt's context without a deadline: the stream lives as long
      // as the session, dropping the session cancels it, and so does
      // Reconnect.
      Rpc rpc(attempt, token);
      EventReader reader(stub.get(), rpc.get(), request);
      EventReader::Open open = reader.WaitOpen(channel.get(), kOpenSettle, opts_.stream_open_limit);
      if (open == EventReader::Open::kOpen) {
        if (!Current(generation)) {
          reader.Cancel();
          return;
        }
        opened = true;
        opened_at = opts_.clock->Now();
        // While searching, the attempt passes when an event comes or when
        // nothing does: the service replays what follows the resume point
        // at once, so an item before it would have failed by then.
        EventReader::Got first = EventReader::Got::kEvent;
        if (searching) {
          first = reader.Read(&event, kProbeQuiet);
          if (first != EventReader::Got::kEnded && probe) {
            search.Passed(resume);
            passed = true;
            reader.Cancel();
          } else if (first != EventReader::Got::kEnded) {
            corva::Log("live stream: skipped the event at sequence " + std::to_string(resume) +
                       " (after " + std::to_string(last_sequence) +
                       ") that could not be received (" + search_reason + ")");
            last_sequence = resume;
            searching_item = false;
            failed_item_at = -1;
          }
        }
        if (!passed && first != EventReader::Got::kEnded) {
          bool current = false;
          {
            corva::MutexLock lock(stream_mu_);
            current = generation == generation_;
            if (current) {
              live_ = true;
              // Under the lock, so that no notice of an open reaches an
              // area after the session it belongs to was dropped.
              for (StreamObserver* observer : observers_) observer->StreamOpened();
            }
          }
          if (!current) {
            reader.Cancel();
            return;
          }
          live = true;
          opts_.emit("stream:status", true);

          // The search's last attempt may have read the first event.
          bool more = (searching && first == EventReader::Got::kEvent) ||
                      reader.Read(&event) == EventReader::Got::kEvent;
          while (more) {
            last_sequence = std::max(last_sequence, event.sequence_id());
            HandleEvent(event, session, generation, me, device_id);
            wait = kFirstWait;
            reconnected_at_once = false;
            failed_item_at = -1;
            more = reader.Read(&event) == EventReader::Got::kEvent;
          }
        }
        if (!passed) {
          bool stuck = false;
          status = reader.Finish(attempt->Done() ? std::chrono::hours(1) : kFinishGrace, &stuck);
          // A read failed and the service kept the call open: gRPC could
          // not parse the item. Larger than a message may be: gRPC ended
          // the call.
          item_failed = (stuck && !attempt->Done()) ||
                        status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED;
          if (stuck && !attempt->Done()) {
            status = grpc::Status(grpc::StatusCode::INTERNAL, "unreadable stream item");
          }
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
      corva::MutexLock lock(stream_mu_);
      if (attempt_ == attempt) attempt_.reset();
      live_ = false;
    }

    if (session->Done()) return;
    // The page already heard of the break that started the search.
    if (live || !searching) opts_.emit("stream:status", false);
    // Reconnect asked for a new attempt: at once, from where it stands.
    if (attempt->Done()) continue;
    if (opened && opts_.clock->Now() - opened_at >= kLastingOpen) reconnected_at_once = false;

    if (item_failed && searching && !live) {
      // Before the item: on to the next point, without a wait.
      search.Failed(resume);
      if (!search.Exhausted()) continue;
      // Points that passed keep failing when tried again. The search ends,
      // and the stream goes back to its waits from the last event read,
      // the page told it is still not live; after the wait, the same
      // failure again from there starts a fresh search.
      corva::Log("live stream: stopped looking for an item that could not be received after " +
                 std::to_string(last_sequence) + " (" + search_reason + "); retrying later");
      searching_item = false;
      opts_.emit("stream:status", false);
    }
    if (passed) continue;
    if (item_failed) {
      if (failed_item_at == last_sequence) {
        // Sequence numbers count up, but over every user's events: the
        // item's number is somewhere past the last one read.
        failed_item_at = -1;
        search = ItemSearch{.fails = last_sequence};
        searching_item = true;
        search_reason = status.error_message();
        continue;
      }
      failed_item_at = last_sequence;
    }

    // A stream that the service ends cleanly is a break like any other.
    if (status.ok()) status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream ended");
    const Error error = Error::FromStatus(status);
    if (EmailVerificationRequired(error)) {
      steps_.expire(generation);
      return;
    }
    if (error.code() == grpc::StatusCode::UNAUTHENTICATED) {
      auto refreshed = steps_.refresh(generation, token);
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
    std::shared_ptr<net::Context> pause = session->WithCancel();
    {
      corva::MutexLock lock(stream_mu_);
      if (generation != generation_) return;
      attempt_ = pause;
    }
    const bool slept = opts_.clock->Sleep(pause, Jittered(wait, opts_.random()));
    {
      corva::MutexLock lock(stream_mu_);
      if (attempt_ == pause) attempt_.reset();
    }
    if (session->Done()) return;
    if (slept) wait = std::min(wait * 2, kLongestWait);
  }
}

bool LiveStream::Shown(const NewMessage& message, bool in_thread) {
  // The open conversation and thread are the areas' (Conversations,
  // Threads).
  corva::MutexLock lock(stream_mu_);
  for (StreamObserver* observer : observers_) {
    if (observer->Shows(message, in_thread)) return true;
  }
  return false;
}

void LiveStream::HandleEvent(const v1::ChatEventResponse& event,
                             const std::shared_ptr<net::Context>& session, uint64_t generation,
                             int64_t me, const std::string& device_id) {
  if (!Current(generation)) return;
  StreamEventAction action = StreamEventActions(event, me, device_id);
  auto in_open_conversation = [&] {
    NewMessage message;
    message.chat_id = event.new_message_event().chat_id();
    return Shown(message, false);
  };
  if (action.page && event.event_case() == v1::ChatEventResponse::kNewMessageEvent &&
      in_open_conversation()) {
    // The event names the message but holds only the start of its text,
    // so the page would ask for the newest page to draw its row: a round
    // trip through the bridge on every message of the open conversation.
    // The record is read beside the stream instead (ArrivalRecords), and
    // this task goes on with the next event: at once while that
    // conversation's look-ups are busy, else once the look-up answered or
    // kOrderedWait passed, whichever comes first.
    if (!Current(generation)) return;
    const v1::NewMessageEvent& e = event.new_message_event();
    auto sent = arrivals_.Add(session, generation, me, e.chat_id(), std::to_string(e.message_id()),
                              std::move(action.page->payload));
    action.page.reset();
    if (sent) (void)sent->WaitFor(ArrivalRecords::kOrderedWait);
  }
  if (action.page) opts_.emit(action.page->name, action.page->payload);
  if (action.notification) {
    const NewMessage& message = action.notification->message;
    opts_.notify(message, Shown(message, action.notification->in_thread));
  }
  if (action.ends_session) steps_.expire(generation);
}

std::optional<std::map<std::string, nlohmann::ordered_json>> LiveStream::NewestRecords(
    uint64_t generation, int64_t me, const std::string& chat_id, int limit) {
  // One attempt with the token at hand, never a refresh (which may take
  // the whole call deadline): a slow or failed answer leaves the events as
  // they came, and the page then asks through the ordinary call path.
  constexpr std::chrono::milliseconds kLookupTimeout(1000);
  auto snap = core_.TakeSnapshot();
  if (!snap || snap->generation != generation) return std::nullopt;
  v1::ListMessagesRequest request;
  request.set_chat_id(chat_id);
  request.set_limit(limit);
  request.set_offset(0);
  v1::ListMessagesResponse response;
  const bool listed =
      WithToken(snap->session, snap->access, [&](const CallContext& cc) -> Result<> {
        v1::MessageService::Stub stub(conn_);
        Rpc rpc(cc, kLookupTimeout);
        return FromGrpc(stub.ListMessages(rpc.get(), request, &response));
      }).has_value();
  if (!listed) return std::nullopt;
  std::map<std::string, nlohmann::ordered_json> records;
  for (const v1::Message& message : response.messages()) {
    if (message.chat_id() != chat_id) continue;
    records.emplace(std::to_string(message.message_id()), ToMessage(message, me));
  }
  return records;
}

void LiveStream::EmitAt(uint64_t generation, const std::string& event,
                        const nlohmann::ordered_json& payload) {
  if (!Current(generation)) return;
  opts_.emit(event, payload);
}

}  // namespace chat
