// The thread subscription: leaving the thread joined last and joining the
// one the page views (which the Threads area keeps: ViewedLocked).
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <limits>

#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/stream_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/session.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

namespace v1 = api::v1;

constexpr std::chrono::milliseconds kLeaveTimeout{10'000};
// The same at the quit: best effort within the quit's time.
constexpr std::chrono::milliseconds kLeaveAtQuit{500};

}  // namespace

void Session::ThreadSubscriptionTask() {
  // Held for the whole run, across the leave and join calls, so runs never
  // overlap; each run reads the wanted thread afresh.
  corva::MutexLock thread_lock(thread_mu_);
  while (true) {
    std::string chat, parent, token;
    uint64_t generation = 0, epoch = 0;
    {
      corva::MutexLock lock(mu_);
      if (session_) {
        ThreadView view = ViewedLocked();
        chat = std::move(view.chat);
        parent = std::move(view.parent);
      }
      token = access_;
      generation = generation_;
      epoch = thread_epoch_;
    }
    if (joined_thread_.chat == chat && joined_thread_.parent == parent &&
        joined_thread_.generation == generation && joined_thread_.epoch == epoch) {
      return;
    }

    if (!joined_thread_.parent.empty()) {
      // Left with the token it was joined with and a context of its own, so
      // a thread is still left after its session was dropped. Best effort:
      // the service also forgets it with the stream.
      auto id = ParseId(joined_thread_.parent);
      if (conn_ && id) {
        auto stub = v1::ThreadService::NewStub(conn_);
        v1::LeaveThreadRequest request;
        request.set_chat_id(joined_thread_.chat);
        request.set_parent_message_id(*id);
        v1::LeaveThreadResponse response;
        Rpc rpc(
            net::Context::Background()->WithTimeout(closing_.load() ? kLeaveAtQuit : kLeaveTimeout),
            joined_thread_.token);
        (void)stub->LeaveThread(rpc.get(), request, &response);
      }
    }
    joined_thread_ = ThreadSubscription{};
    if (parent.empty()) return;

    auto unchanged = [&]() CORVA_REQUIRES(mu_) {
      if (generation_ != generation) return false;
      ThreadView view = ViewedLocked();
      return view.chat == chat && view.parent == parent && thread_epoch_ == epoch;
    };
    auto joined = Call([&](const CallContext& cc) -> Result<> {
      {
        corva::MutexLock lock(mu_);
        if (!unchanged()) return std::unexpected(Error::Text("thread view changed"));
      }
      auto id = ParseId(parent);
      if (!id) return std::unexpected(Error::Text(kInvalidID));
      v1::JoinThreadRequest request;
      request.set_chat_id(chat);
      request.set_parent_message_id(*id);
      v1::JoinThreadResponse response;
      return Unary(cc, &v1::ThreadService::Stub::JoinThread, request, &response);
    });

    joined_thread_ = ThreadSubscription{chat, parent, token, generation, epoch};
    {
      // A refresh inside `Call` may have replaced the token; leave with the
      // newest one of this session.
      corva::MutexLock lock(mu_);
      if (generation_ == generation) joined_thread_.token = access_;
    }
    if (joined) continue;
    {
      corva::MutexLock lock(mu_);
      if (unchanged()) {
        // An epoch that no stream open ever reaches: the next trigger leaves
        // and joins again.
        joined_thread_.epoch = std::numeric_limits<uint64_t>::max();
        return;
      }
    }
  }
}

}  // namespace chat
