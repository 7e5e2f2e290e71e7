// ArrivalRecords: the records of new messages in the open conversation,
// read beside the live stream.
//
// The stream's event of a new message names it and holds only the start of
// its text; the page draws its row from the whole record. Reading the
// record on the stream's own task would hold every later event (typing,
// deletions, other conversations, notifications) behind a service call, so
// the dispatch hands the event here and goes on at once. Each conversation
// has one lane: its events wait in order while one look-up of that
// conversation's newest messages runs (one attempt with the token at hand,
// 1 s at most), and then go to the page, each with its record when the
// answer held it and as it came when not (the page then asks for the
// newest page itself). Events that arrived during a look-up are served
// together by the next one, which starts no sooner than kLookupSpacing
// after the previous one started: a burst of any size costs a few look-ups
// a second per conversation, never one per message.
//
// A conversation whose lane is idle is usually a quiet one: the dispatch
// then gives the look-up of its one message kOrderedWait to answer (a
// working service answers in a few milliseconds), so that the message
// keeps its place among the events around it. A lane that is busy, or a
// look-up slower than that, is never waited for.
//
// Lock: lanes_mu_ is innermost (taken alone; nothing is taken while it is
// held, and no callback runs under it).
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_ARRIVAL_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_ARRIVAL_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/core/clock.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "desktop-app/internal/net/context.h"
#include "internal/threads/mutex.h"

namespace chat {

class ArrivalRecords {
 public:
  // The page's records of the newest `limit` messages of `chat_id`, by
  // message id, as user `me` of the session `generation` sees them;
  // nullopt when they could not be read. Blocks on the network for up to
  // a second.
  using Lookup = std::function<std::optional<std::map<std::string, nlohmann::ordered_json>>(
      uint64_t generation, int64_t me, const std::string& chat_id, int limit)>;
  // Hands an event to the page; true while `generation` is current (a stale
  // event is dropped silently).
  using Deliver = std::function<void(uint64_t generation, const std::string& event,
                                     const nlohmann::ordered_json& payload)>;
  using Spawn = std::function<void(std::function<void()>)>;

  // The messages one look-up reads: the most the service lists.
  static constexpr int kMostLooked = 100;
  // The least time between the starts of two look-ups of one conversation.
  static constexpr std::chrono::milliseconds kLookupSpacing{250};
  // How long the dispatch waits for the event of an idle lane.
  static constexpr std::chrono::milliseconds kOrderedWait{50};

  // Set once an event went to the page.
  class Sent {
   public:
    // True when the event went within `limit`.
    bool WaitFor(std::chrono::milliseconds limit);
    void Done();

   private:
    corva::Mutex mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
    corva::CondVar cv_;
    bool done_ CORVA_GUARDED_BY(mu_) = false;
  };

  ArrivalRecords(Spawn spawn, std::shared_ptr<Clock> clock, Lookup lookup, Deliver deliver);
  ArrivalRecords(const ArrivalRecords&) = delete;
  ArrivalRecords& operator=(const ArrivalRecords&) = delete;

  // The "chat:message" event `payload` of message `message_id` in
  // `chat_id`, for the session `generation` (context `session`, user `me`):
  // delivered with its record under "message" once a look-up has run.
  // Returns at once: when the lane was idle, with what tells that the
  // event went (see kOrderedWait), else null.
  std::shared_ptr<Sent> Add(std::shared_ptr<net::Context> session, uint64_t generation, int64_t me,
                            const std::string& chat_id, const std::string& message_id,
                            nlohmann::ordered_json payload);

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it

  struct Waiting {
    std::string message_id;
    nlohmann::ordered_json payload;
    std::shared_ptr<Sent> sent;  // only for the event that started the lane
  };
  struct Lane {
    std::deque<Waiting> waiting;
    std::shared_ptr<net::Context> session;
    uint64_t generation = 0;
    int64_t me = 0;
    bool running = false;
    std::chrono::system_clock::time_point last_start{};
  };
  // Serves the lane of `chat_id` until it is empty.
  void LaneTask(std::string chat_id);

  const Spawn spawn_;
  const std::shared_ptr<Clock> clock_;
  const Lookup lookup_;
  const Deliver deliver_;
  corva::Mutex lanes_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  std::map<std::string, Lane> lanes_ CORVA_GUARDED_BY(lanes_mu_);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_ARRIVAL_RECORDS_H_
