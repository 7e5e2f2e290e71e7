// Threads: reply pages, one message, replies, read marks, the viewed thread and typing.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_THREADS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_THREADS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"
#include "internal/threads/mutex.h"

namespace chat {

// The thread that the page views and the one whose replies count as open
// are this area's, under its own lock, view_mu_ (innermost, see
// session.h); every drop of the session forgets them (SessionDropped), and
// the live stream asks whether a new reply is in the open thread (Shows).
//
// The thread subscription (threads_subscription.cc) follows the viewed
// thread: it leaves the thread joined last and joins the viewed one on a
// task of the core's, after each change of the view, each drop of the
// session and each open of the live stream (StreamOpened: the service
// forgets subscriptions with the stream they were made on). Its runs never
// overlap: each holds the thread lock, thread_mu_, across its leave and
// join calls, which is why that lock comes before every lock of the core.
class Threads : public Area, private SessionObserver, private StreamObserver {
 public:
  explicit Threads(Session& core);

  void Register(std::vector<Operation>& ops) override;

  // ThreadPage of 50 replies from `offset`; after a full page the newer cursor
  // and has-more of the reply after the last one. texts::kSelectThread.
  OpResult ThreadReplies(const std::string& chat_id, const std::string& parent_id, int64_t offset);
  // ThreadPage of the 50 replies after `cursor`. texts::kInvalidThreadCursor.
  OpResult ThreadRepliesAfter(const std::string& chat_id, const std::string& parent_id,
                              const std::string& cursor);
  // ThreadPage of the newest replies: the last 50 when the thread is longer.
  // texts::kSelectThread.
  OpResult ThreadLatestReplies(const std::string& chat_id, const std::string& parent_id);
  // One message as a Message. texts::kInvalidMessage;
  // texts::kMessageUnavailable when the service has none.
  OpResult Message(const std::string& chat_id, const std::string& message_id);
  // Sends a thread reply and answers with its Message. texts::kSelectThread;
  // texts::kEnterReply; texts::kReplyIncomplete when the service returns no
  // reply.
  OpResult SendThreadReply(const std::string& chat_id, const std::string& parent_id,
                           const std::string& text);
  // Marks a thread read, up to `reply_id` when non-empty.
  // texts::kInvalidThread, texts::kInvalidReply. JSON null.
  OpResult MarkThreadRead(const std::string& parent_id, const std::string& reply_id);
  // The thread that the page shows (empty parent: none); starts the thread
  // subscription task and returns at once. texts::kInvalidThread changes
  // nothing. No network on the caller's task.
  OpResult SetThreadView(const std::string& chat_id, const std::string& parent_id);
  // The program quits (the shell's shutdown hook, before the session's
  // drop): from now on the leave of a joined thread gets a short time, so
  // that the quit never waits long on a connection that went quiet.
  void Quitting();
  // After the session's drop at the quit: leaves the joined thread in
  // place. Takes thread_mu_; blocks on the network for the quit's short
  // time at most.
  void LeaveAtQuit();
  // The thread whose new replies count as open for notifications. Never
  // fails; no network.
  void SetActiveThread(const std::string& parent_id);
  // Tells the conversation that the user is typing. texts::kSelectConversation
  // for an id that is empty or has white space around it. JSON null.
  OpResult SendTyping(const std::string& chat_id);

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it

  // A ThreadPage of 50 from `offset` for the session `generation`; with
  // `with_cursor`, a full page also asks for the cursor after its last reply.
  OpResult FetchReplies(uint64_t generation, const std::string& chat_id,
                        const std::string& parent_id, int64_t offset, bool with_cursor);
  // Under the core's locks (observer.h): forgets the viewed and the open
  // thread and starts the subscription task, which leaves a joined thread;
  // whether a new thread reply is in the open thread; a new open of the
  // stream, after which the subscription task joins the viewed thread
  // again.
  void SessionDropped() override;
  bool Shows(const NewMessage& message, bool in_thread) override;
  void StreamOpened() override;

  // Starts ThreadSubscriptionTask on a task of the core's. Takes only the
  // core's task lock.
  void FollowView();
  // Leaves the previously joined thread and joins the viewed one. Takes
  // thread_mu_.
  void ThreadSubscriptionTask() CORVA_EXCLUDES(thread_mu_);
  // The thread last joined: where, the token to leave it with, and the
  // session generation and stream epoch at which it was joined. All empty
  // and zero when nothing is joined.
  struct ThreadSubscription {
    std::string chat;
    std::string parent;
    std::string token;
    uint64_t generation = 0;
    uint64_t epoch = 0;
  };

  // The thread lock (see the top of this class): held across `Call`.
  corva::Mutex thread_mu_ CORVA_ACQUIRED_BEFORE(core_.CallLock());
  ThreadSubscription joined_thread_ CORVA_GUARDED_BY(thread_mu_);
  // Set by Quitting.
  std::atomic<bool> closing_{false};
  // The lock of the viewed thread (see the order at the top of session.h).
  corva::Mutex view_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  std::string thread_chat_ CORVA_GUARDED_BY(view_mu_);    // conversation of the viewed thread
  std::string active_thread_ CORVA_GUARDED_BY(view_mu_);  // the thread the page has open
  uint64_t stream_epoch_ CORVA_GUARDED_BY(view_mu_) = 0;  // raised on every open of the stream
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_THREADS_H_
