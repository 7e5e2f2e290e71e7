// The dispatch core shared by the page transports (the web view's message
// handler and the loopback HTTP host). It knows the bound methods by id,
// decodes the page's messages, runs the calls on a bounded pool of worker
// threads with a queue, and produces the reply text.
//
// Messages (JSON text):
//   request  {"c": <call number>, "id": <uint32>, "args": [ ... ]}
//   cancel   {"cancel": <call number>}
//   ready    {"ready": true}
// Replies:
//   {"c": n, "ok": true, "result": <json>} or {"c": n, "ok": false, "error": "<text>"}
// A request with an id that no method has gets "unknown operation"; anything
// that does not decode as one of the three messages gets "malformed request"
// (with "c" when the message carried a usable one). A call that cannot be
// started (the queue is full, no worker thread can be made, or the bridge
// is closed for the quit) gets kInternalFailure without running. So does a
// message longer than PageLimits allows (with "c" when the message begins
// with it, as the page's requests do), one with more values or deeper
// nesting than a call's arguments may have, a request beyond what one page
// load may have waiting, and one beyond what the whole bridge may hold; the
// first refusal of each kind is logged.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_BRIDGE_H_
#define CORVAMESH_DESKTOP_APP_SHELL_BRIDGE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/shell/service.h"
#include "internal/status/status.h"
#include "internal/threads/mutex.h"

namespace shell {

inline constexpr char kUnknownOperation[] = "unknown operation";
inline constexpr char kMalformedRequest[] = "malformed request";
// A method that threw instead of returning its failure, or a call that
// could not be started.
inline constexpr char kInternalFailure[] = "Something went wrong. Try again";

// The worker pool behind the calls. Workers are made when calls wait and
// none is free, up to `workers`, and end after `idle_exit` without work, so
// an idle program keeps no threads. Calls beyond the running ones wait in
// the queue, oldest first, up to `queue` of them. The pool is large enough
// that calls which block for minutes (uploads, a browser sign-in) leave
// room for the quick ones.
struct PoolOptions {
  int workers = 32;
  size_t queue = 4096;
  std::chrono::milliseconds idle_exit{10000};
  // Starts a detached thread running `fn`; false when none can be made.
  // Empty: std::thread. Tests put a failing one in.
  std::function<bool(std::function<void()> fn)> start_thread;
};

// What one page load may put on the bridge, so that a page that has gone
// wrong cannot fill the program's memory. The longest message the page
// sends is an upload: the whole file in base64 (the largest an operation
// accepts, a 49,999,999-byte archive, is 66,666,668 characters) with its
// other arguments; the default leaves a margin above it. Calls waiting for
// their answers (queued or running) are capped in number, and their
// messages together in size: four of the largest uploads at once.
//
// Every page load of the bridge together (a reload does not start afresh
// while the old load's calls still run) may hold `bridge_bytes` of
// messages: counted from before a long message is read until its call is
// answered, so a message is refused on its length alone, unread, when
// there is no room. The arguments of a call are capped in shape as well:
// the parsed form of many small values is many times the text's size,
// while the text of one long value (an upload) is not, so at most
// `argument_values` values nested at most `argument_depth` deep.
inline constexpr size_t kMaxPageMessageBytes = 65u << 20;  // 68,157,440
struct PageLimits {
  size_t message_bytes = kMaxPageMessageBytes;
  size_t waiting_calls = 256;
  size_t waiting_bytes = 4 * kMaxPageMessageBytes;
  size_t bridge_bytes = 2 * kMaxPageMessageBytes;
  size_t argument_values = size_t{1} << 16;
  size_t argument_depth = 64;
};

class Bridge;

// Room in the bridge's budget taken for a long message before its text is
// read. Given back when dropped, unless a call took it over.
class MessageRoom {
 public:
  MessageRoom() = default;
  MessageRoom(MessageRoom&& other) noexcept;
  MessageRoom& operator=(MessageRoom&& other) noexcept;
  MessageRoom(const MessageRoom&) = delete;
  MessageRoom& operator=(const MessageRoom&) = delete;
  ~MessageRoom();

 private:
  friend class Bridge;
  friend class BridgeSession;
  MessageRoom(std::shared_ptr<Bridge> bridge, size_t bytes)
      : bridge_(std::move(bridge)), bytes_(bytes) {}
  void GiveBack();

  std::shared_ptr<Bridge> bridge_;
  size_t bytes_ = 0;
};

// One page load's view of the bridge: its calls in flight (by call number)
// and whether it said it is ready for events.
class BridgeSession {
 public:
  // Receives the reply text of a request. Called exactly once per request,
  // on the worker thread that ran the call (or on the calling thread for
  // requests that are answered at once).
  using Reply = std::function<void(std::string reply)>;

  ~BridgeSession();

  // Handles one message. Requests are answered through `reply`; cancel and
  // ready messages are answered at once with "{}" (the transports may ignore
  // it). Never blocks on a call.
  void Handle(std::string_view message, Reply reply) { Handle(message, std::move(reply), {}); }

  // For a transport that must copy a message's text out of somewhere
  // before it can hand it over (the page's engine), so that a message
  // refused on its length is never copied: `length` is at least the
  // message's length in bytes (a JavaScript string's length in UTF-16
  // units is), `head` its first characters, for the call number of a
  // refusal. Refuses the message through `reply` when it is too long or
  // the bridge has no room for it; otherwise answers the room taken for
  // it, to be handed to Handle with its text.
  [[nodiscard]] std::optional<MessageRoom> Admit(size_t length, std::string_view head,
                                                 const Reply& reply);
  // Handles a message admitted with the room Admit took for it.
  void Handle(std::string_view message, Reply reply, MessageRoom room);

  // Cancels every call in flight; their replies still arrive.
  void CancelAll();

  // Called (on the thread that handled the message) when the page sends
  // its ready message.
  void SetOnReady(std::function<void()> fn) { on_ready_ = std::move(fn); }

 private:
  friend class Bridge;
  struct State;
  explicit BridgeSession(std::shared_ptr<Bridge> bridge);

  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<State> state_;
  std::function<void()> on_ready_;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  struct Entry {
    std::string qualified_name;  // "main.Updates.Status"
    std::function<MethodResult(const nlohmann::json&, CallToken&)> run;
  };

  // Builds the table from the services' methods. Fails when two methods
  // share an id (a duplicate name or a hash collision) or a method has no
  // function.
  [[nodiscard]] static corva::Result<std::shared_ptr<Bridge>> Create(
      const std::vector<Service>& services, PoolOptions pool = {}, PageLimits limits = {});

  std::unique_ptr<BridgeSession> NewSession();

  // The registered qualified names by id.
  std::map<uint32_t, std::string> Names() const;

  // Cancels every call in flight in every session.
  void CancelAll();
  // For the quit: refuses every later call, answers the queued ones with
  // kInternalFailure without running them, and cancels the running ones.
  void Close();
  // Blocks until no call is queued or running. Calls are cancelled first by
  // whoever wants a prompt return.
  void WaitIdle();
  // The same, for at most `limit`; false when calls still run then.
  bool WaitIdle(std::chrono::milliseconds limit);

  // The worker threads alive now, and the most there ever were at once.
  int Workers();
  int PeakWorkers();

 private:
  friend class BridgeSession;
  friend class MessageRoom;
  Bridge() = default;

  // One accepted call: runs it (`run` true) or answers it with
  // kInternalFailure without running it (false).
  using Job = std::function<void(bool run)>;

  // `bytes`: the length of the request's message, counted against the
  // session's waiting bytes until the call is answered.
  void Start(std::shared_ptr<BridgeSession::State> session, int64_t call, const Entry* entry,
             nlohmann::json args, size_t bytes, BridgeSession::Reply reply);
  // Logs the first refusal of a kind (0: too long, 1: too many waiting,
  // 2: arguments too large, 3: no room in the bridge).
  void NoteRefusal(int kind, const std::string& line);
  // Answer a message of `length` that is too long, or that finds no room,
  // with the call number its `head` begins with.
  void RefuseTooLong(size_t length, std::string_view head, const BridgeSession::Reply& reply);
  void RefuseNoRoom(size_t length, std::string_view head, const BridgeSession::Reply& reply);
  void Work();
  void Finished();

  std::map<uint32_t, Entry> entries_;
  PoolOptions pool_;
  PageLimits limits_;
  std::atomic<bool> refusal_logged_[4] = {false, false, false, false};
  // Reserves `bytes` of bridge_bytes; false when there is no room.
  bool Reserve(size_t bytes);
  void Release(size_t bytes);

  corva::Mutex mu_;
  corva::CondVar idle_;
  corva::CondVar wake_;                    // work or close for workers
  int pending_ CORVA_GUARDED_BY(mu_) = 0;  // queued + running
  int workers_ CORVA_GUARDED_BY(mu_) = 0;
  int waiting_workers_ CORVA_GUARDED_BY(mu_) = 0;
  int peak_workers_ CORVA_GUARDED_BY(mu_) = 0;
  bool closed_ CORVA_GUARDED_BY(mu_) = false;
  size_t held_bytes_ CORVA_GUARDED_BY(mu_) = 0;  // of every session's messages
  std::deque<Job> queue_ CORVA_GUARDED_BY(mu_);
  std::vector<std::weak_ptr<BridgeSession::State>> sessions_ CORVA_GUARDED_BY(mu_);
};

// The reply texts, exposed for transports that answer by themselves.
std::string ReplyOk(int64_t call, const nlohmann::ordered_json& result);
std::string ReplyError(std::optional<int64_t> call, std::string_view text);

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_BRIDGE_H_
