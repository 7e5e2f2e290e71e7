#include "desktop-app/internal/chat/core/arrival_records.h"

#include <utility>
#include <vector>

namespace chat {

ArrivalRecords::ArrivalRecords(Spawn spawn, std::shared_ptr<Clock> clock, Lookup lookup,
                               Deliver deliver)
    : spawn_(std::move(spawn)),
      clock_(std::move(clock)),
      lookup_(std::move(lookup)),
      deliver_(std::move(deliver)) {}

bool ArrivalRecords::Sent::WaitFor(std::chrono::milliseconds limit) {
  corva::MutexLock lock(mu_);
  return cv_.WaitFor(mu_, limit, [this]() CORVA_REQUIRES(mu_) { return done_; });
}

void ArrivalRecords::Sent::Done() {
  corva::MutexLock lock(mu_);
  done_ = true;
  cv_.NotifyAll();
}

std::shared_ptr<ArrivalRecords::Sent> ArrivalRecords::Add(std::shared_ptr<net::Context> session,
                                                          uint64_t generation, int64_t me,
                                                          const std::string& chat_id,
                                                          const std::string& message_id,
                                                          nlohmann::ordered_json payload) {
  bool start = false;
  std::shared_ptr<Sent> sent;
  {
    corva::MutexLock lock(lanes_mu_);
    const auto now = clock_->Now();
    // Lanes stay after they empty, so that the spacing holds across the
    // pauses of a burst; those long quiet go.
    if (lanes_.size() > 64) {
      std::erase_if(lanes_, [&](const auto& entry) {
        return !entry.second.running && now - entry.second.last_start > kLookupSpacing * 8;
      });
    }
    Lane& lane = lanes_[chat_id];
    if (lane.generation != generation) {
      // What waits for another session goes with it: its events are stale.
      lane.waiting.clear();
      lane.generation = generation;
    }
    lane.session = std::move(session);
    lane.me = me;
    if (!lane.running) {
      lane.running = true;
      start = true;
      // Only a look-up that starts at once is worth a wait.
      if (now - lane.last_start >= kLookupSpacing) sent = std::make_shared<Sent>();
    }
    lane.waiting.push_back(Waiting{message_id, std::move(payload), sent});
  }
  if (start) spawn_([this, chat_id] { LaneTask(chat_id); });
  return sent;
}

void ArrivalRecords::LaneTask(std::string chat_id) {
  while (true) {
    std::deque<Waiting> batch;
    std::shared_ptr<net::Context> session;
    uint64_t generation = 0;
    int64_t me = 0;
    std::chrono::milliseconds pause{0};
    {
      corva::MutexLock lock(lanes_mu_);
      Lane& lane = lanes_[chat_id];
      if (lane.waiting.empty()) {
        lane.running = false;
        return;
      }
      session = lane.session;
      generation = lane.generation;
      me = lane.me;
      const auto since = clock_->Now() - lane.last_start;
      if (since < kLookupSpacing) {
        pause = std::chrono::ceil<std::chrono::milliseconds>(kLookupSpacing - since);
      }
    }
    // Spaced from the last look-up, so that what arrives meanwhile joins
    // this one. The session's end cuts the wait short.
    if (pause.count() > 0 && !clock_->Sleep(session, pause) && session->Done()) {
      corva::MutexLock lock(lanes_mu_);
      Lane& lane = lanes_[chat_id];
      if (lane.generation == generation) lane.waiting.clear();
      continue;
    }
    {
      corva::MutexLock lock(lanes_mu_);
      Lane& lane = lanes_[chat_id];
      if (lane.generation != generation) continue;
      batch.swap(lane.waiting);
      lane.last_start = clock_->Now();
    }
    // As many of the newest as one read lists: more may have come since the
    // waiting ones were sent, and a burst brings them by the dozen.
    auto records = lookup_(generation, me, chat_id, kMostLooked);
    for (Waiting& waiting : batch) {
      if (records) {
        if (auto it = records->find(waiting.message_id); it != records->end()) {
          waiting.payload["message"] = it->second;
        }
      }
      deliver_(generation, "chat:message", waiting.payload);
      if (waiting.sent) waiting.sent->Done();
    }
  }
}

}  // namespace chat
