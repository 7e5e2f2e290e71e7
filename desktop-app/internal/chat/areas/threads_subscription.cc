// The thread subscription of Threads: leaving the thread joined last and
// joining the one the page views (threads.h).
#include <grpcpp/grpcpp.h>

#include <limits>
#include <string>
#include <utility>

#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/threads.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"

namespace chat {
namespace {

namespace v1 = api::v1;

constexpr std::chrono::milliseconds kLeaveTimeout{10'000};
// The same at the quit: best effort within the quit's time.
constexpr std::chrono::milliseconds kLeaveAtQuit{500};

}  // namespace

void Threads::StreamOpened() {
  {
    corva::MutexLock lock(view_mu_);
    ++stream_epoch_;
  }
  FollowView();
}

// A task of the session core, which waits for its tasks before the Client
// lets its areas go (Session::End).
void Threads::FollowView() {
  core_.Spawn([this] { ThreadSubscriptionTask(); });
}

void Threads::Quitting() { closing_.store(true); }

void Threads::LeaveAtQuit() { ThreadSubscriptionTask(); }

void Threads::ThreadSubscriptionTask() {
  // Held for the whole run, across the leave and join calls, so runs never
  // overlap; each run reads the wanted thread afresh.
  corva::MutexLock thread_lock(thread_mu_);
  while (true) {
    std::string chat, parent, token;
    uint64_t generation = 0, epoch = 0;
    // The session first: a drop that is under way has cleared the view by
    // the time it is read.
    if (auto snap = core_.TakeSnapshot()) {
      token = std::move(snap->access);
      generation = snap->generation;
      corva::MutexLock lock(view_mu_);
      chat = thread_chat_;
      parent = active_thread_;
      epoch = stream_epoch_;
    } else {
      generation = core_.Now().generation;
      corva::MutexLock lock(view_mu_);
      epoch = stream_epoch_;
    }
    if (joined_thread_.chat == chat && joined_thread_.parent == parent &&
        joined_thread_.generation == generation && joined_thread_.epoch == epoch) {
      return;
    }

    if (!joined_thread_.parent.empty()) {
      // Left with the token it was joined with and a context of its own, so
      // a thread is still left after its session was dropped. Best effort:
      // the service also forgets it with the stream.
      Connection& conn = core_.connection();
      auto id = ParseId(joined_thread_.parent);
      if (conn && id) {
        auto stub = v1::ThreadService::NewStub(conn);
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

    // The session, the view and the stream are still those the run read.
    auto unchanged = [&] {
      if (core_.Now().generation != generation) return false;
      corva::MutexLock lock(view_mu_);
      return thread_chat_ == chat && active_thread_ == parent && stream_epoch_ == epoch;
    };
    auto joined = core_.Call([&](const CallContext& cc) -> Result<> {
      if (!unchanged()) return std::unexpected(Error::Text("thread view changed"));
      auto id = ParseId(parent);
      if (!id) return std::unexpected(Error::Text(kInvalidID));
      v1::JoinThreadRequest request;
      request.set_chat_id(chat);
      request.set_parent_message_id(*id);
      v1::JoinThreadResponse response;
      return Unary(core_, cc, &v1::ThreadService::Stub::JoinThread, request, &response);
    });

    joined_thread_ = ThreadSubscription{chat, parent, token, generation, epoch};
    // A refresh inside `Call` may have replaced the token; leave with the
    // newest one of this session.
    if (auto snap = core_.TakeSnapshot(); snap && snap->generation == generation) {
      joined_thread_.token = std::move(snap->access);
    }
    if (joined) continue;
    if (unchanged()) {
      // An epoch that no stream open ever reaches: the next trigger leaves
      // and joins again.
      joined_thread_.epoch = std::numeric_limits<uint64_t>::max();
      return;
    }
  }
}

}  // namespace chat
