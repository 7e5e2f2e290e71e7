// The live stream of a session: one ChatEvent call held open for the whole
// session, reconnected after breaks and resumed from the largest sequence
// number seen, and the dispatch of each received event to the page.
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_callback.h>

#include <algorithm>

#include "api/v1/stream_service.grpc.pb.h"
#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/helpers.h"
#include "desktop-app/internal/chat/ids.h"
#include "desktop-app/internal/chat/records.h"
#include "desktop-app/internal/chat/texts.h"

namespace chat {
namespace {

namespace v1 = api::v1;

constexpr std::chrono::milliseconds kFirstWait{1'000};
constexpr std::chrono::milliseconds kLongestWait{30'000};

// A blocking view of one ChatEvent call for the stream task. The call itself
// runs on gRPC's callback threads; the task waits for each step in turn, so
// it handles one event completely before it asks for the next.
//
// The synchronous stub cannot tell a stream that the service opened from a
// call that it refused at once (both begin with the initial metadata step),
// while the callback API reports the refusal as a failed metadata read.
class EventReader final : public grpc::ClientReadReactor<v1::ChatEventResponse> {
 public:
  // Starts the call. `context` must outlive Finish().
  EventReader(v1::StreamService::Stub* stub, grpc::ClientContext* context,
              v1::ChatEventRequest request)
      : request_(std::move(request)) {
    stub->async()->ChatEvent(context, &request_, this);
    // Reads are started from the stream task, outside any reaction, so the
    // call must not finish until that task says it is done reading.
    AddHold();
    StartCall();
  }

  // Blocks until the service answered the open. True when the stream is
  // open; false when the call ended without opening.
  bool WaitOpen() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return metadata_done_; });
    return opened_;
  }

  // Blocks for the next event. False once the stream has ended.
  bool Read(v1::ChatEventResponse* event) {
    {
      std::lock_guard lock(mu_);
      read_done_ = false;
    }
    StartRead(&incoming_);
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return read_done_; });
    if (!read_ok_) return false;
    event->Swap(&incoming_);
    return true;
  }

  // Gives up reading and blocks until the call has finished. Its status.
  grpc::Status Finish() {
    RemoveHold();
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return finished_; });
    return status_;
  }

  void OnReadInitialMetadataDone(bool ok) override {
    std::lock_guard lock(mu_);
    metadata_done_ = true;
    opened_ = ok;
    changed_.notify_all();
  }
  void OnReadDone(bool ok) override {
    std::lock_guard lock(mu_);
    read_done_ = true;
    read_ok_ = ok;
    changed_.notify_all();
  }
  void OnDone(const grpc::Status& status) override {
    std::lock_guard lock(mu_);
    finished_ = true;
    status_ = status;
    changed_.notify_all();
  }

 private:
  const v1::ChatEventRequest request_;
  v1::ChatEventResponse incoming_;  // written by gRPC between StartRead and OnReadDone

  std::mutex mu_;
  std::condition_variable changed_;
  bool metadata_done_ = false;  // guarded by mu_, like the fields below
  bool opened_ = false;
  bool read_done_ = false;
  bool read_ok_ = false;
  bool finished_ = false;
  grpc::Status status_;
};

// The failures of a refresh after which the session is over.
bool EndsSession(const Error& error) {
  return error.Is(texts::kSessionExpired) || error.Is(texts::kSignIn) ||
         error.Is(texts::kEmailNeedsVerification);
}

}  // namespace

void Client::streamTask(std::shared_ptr<Context> session, uint64_t generation) {
  if (!conn_) return;
  auto stub = v1::StreamService::NewStub(conn_);
  int64_t last_sequence = 0;
  std::chrono::milliseconds wait = kFirstWait;
  // True after a refused stream was answered by a refresh and an immediate
  // reconnect, until an event arrives or a break of another kind. A service
  // that keeps refusing while refreshes keep succeeding would otherwise be
  // asked again without pause for ever; the second refusal in a row waits.
  bool reconnected_at_once = false;

  while (true) {
    if (session->Done()) return;
    std::string token;
    int64_t me = 0;
    std::string device_id;
    {
      std::lock_guard lock(mu_);
      if (generation != generation_) return;
      token = access_;
      me = stored_.UserID;
      device_id = stored_.DeviceID;
    }

    v1::ChatEventRequest request;
    request.set_last_sequence_id(last_sequence);
    grpc::Status status;
    {
      // The session context without a deadline: the stream lives as long as
      // the session, and dropping the session cancels it.
      Rpc rpc(session, token);
      EventReader reader(stub.get(), rpc.get(), std::move(request));
      if (reader.WaitOpen()) {
        bool current = false;
        {
          std::lock_guard lock(mu_);
          current = generation == generation_;
          if (current) ++threadEpoch_;
        }
        if (!current) {
          rpc.get()->TryCancel();
          (void)reader.Finish();
          return;
        }
        // The service forgets thread subscriptions with the stream they were
        // made on, so every open joins the viewed thread again.
        spawn([this] { threadSubscriptionTask(); });
        opts_.Emit("stream:status", true);

        v1::ChatEventResponse event;
        while (reader.Read(&event)) {
          last_sequence = std::max(last_sequence, event.sequence_id());
          handle(event, me, device_id, generation);
          wait = kFirstWait;
          reconnected_at_once = false;
        }
      }
      status = reader.Finish();
    }

    if (session->Done()) return;
    opts_.Emit("stream:status", false);

    // A stream that the service ends cleanly is a break like any other.
    if (status.ok()) status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream ended");
    const Error error = Error::FromStatus(status);
    if (emailVerificationRequired(error)) {
      expire(generation);
      return;
    }
    if (error.code() == grpc::StatusCode::UNAUTHENTICATED) {
      auto refreshed = refreshAccess(generation, token);
      if (refreshed && !reconnected_at_once) {
        reconnected_at_once = true;
        continue;
      }
      if (!refreshed && EndsSession(refreshed.error())) return;
    } else {
      reconnected_at_once = false;
    }

    if (!opts_.Clock->Sleep(session, wait)) return;
    wait = std::min(wait * 2, kLongestWait);
  }
}

void Client::handle(const v1::ChatEventResponse& event, int64_t me, const std::string& device_id,
                    uint64_t generation) {
  {
    std::lock_guard lock(mu_);
    if (generation != generation_) return;
  }
  using E = v1::ChatEventResponse;
  switch (event.event_case()) {
    case E::kNewMessageEvent: {
      const auto& e = event.new_message_event();
      NewMessage message{e.chat_id(),     decimal(e.message_id()),  "", e.sender_name(),
                         e.content_preview(), e.sender_id() == me, e.is_muted()};
      opts_.Emit("chat:message", toNewMessage(message));
      if (message.mine || message.muted) return;
      bool open = false;
      {
        std::lock_guard lock(mu_);
        open = activeChat_ == e.chat_id();
      }
      opts_.Notify(message, open);
      return;
    }
    case E::kMessageEditedEvent: {
      const auto& e = event.message_edited_event();
      ChangedNotice notice{false, e.chat_id(), decimalOrEmpty(e.message_id()), ""};
      if (e.reply_id() > 0) {
        notice.parentId = notice.messageId;
        notice.messageId = decimal(e.reply_id());
      }
      opts_.Emit("chat:changed", toChangedNotice(notice));
      return;
    }
    case E::kReactionEvent: {
      const auto& e = event.reaction_event();
      opts_.Emit("chat:changed",
                 toChangedNotice({false, e.chat_id(), decimalOrEmpty(e.message_id()), ""}));
      return;
    }
    case E::kUserLeftEvent: {
      const auto& e = event.user_left_event();
      if (e.user_id() == me) opts_.Emit("chat:changed", toChangedNotice({true, e.chat_id(), "", ""}));
      return;
    }
    case E::kUserBannedEvent: {
      const auto& e = event.user_banned_event();
      if (e.banned_user_id() == me) {
        opts_.Emit("chat:changed", toChangedNotice({true, e.chat_id(), "", ""}));
      }
      return;
    }
    case E::kMessageDeletedEvent: {
      const auto& e = event.message_deleted_event();
      opts_.Emit("chat:message-deleted", toDeletedMessage({e.chat_id(), decimal(e.message_id())}));
      return;
    }
    case E::kThreadReplyContentEvent: {
      const auto& e = event.thread_reply_content_event();
      opts_.Emit("thread:content",
                 toThreadContentNotice({e.chat_id(), decimalOrEmpty(e.parent_message_id()),
                                        decimalOrEmpty(e.reply_id()), e.full_content(), e.status(),
                                        decimalOrEmpty(event.sequence_id())}));
      return;
    }
    case E::kThreadReplyEvent:
      handleThreadReply(event.thread_reply_event(), me);
      return;
    case E::kUserTypingEvent: {
      const auto& e = event.user_typing_event();
      if (e.user_id() == me) return;
      opts_.Emit("chat:typing",
                 toTyping({e.chat_id(), decimalOrEmpty(e.user_id()), "", false, true, ""}));
      return;
    }
    case E::kBotTypingEvent: {
      const auto& e = event.bot_typing_event();
      opts_.Emit("chat:typing", toTyping({e.chat_id(), decimalOrEmpty(e.bot_id()), e.bot_username(),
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
