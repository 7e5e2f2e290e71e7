#include "desktop-app/early_answers.h"

#include <utility>

namespace corva {

EarlyAnswers::EarlyAnswers(std::shared_ptr<net::Context> root) : root_(std::move(root)) {}

EarlyAnswers::~EarlyAnswers() { Join(); }

void EarlyAnswers::Join() {
  if (thread_.joinable()) thread_.join();
}

void EarlyAnswers::Prepare(const std::vector<chat::Operation>& operations,
                           std::vector<Step> steps) {
  MutexLock lock(mu_);
  if (started_) return;
  slots_.clear();
  for (Step& step : steps) {
    Slot slot;
    for (const chat::Operation& op : operations) {
      if (op.method == step.method) slot.run = op.run;
    }
    // A step of no operation is never made: a call finds no answer for it.
    if (!slot.run) slot.state = State::kDropped;
    slot.step = std::move(step);
    slots_.push_back(std::move(slot));
  }
}

void EarlyAnswers::Start() {
  {
    MutexLock lock(mu_);
    if (started_) return;
    started_ = true;
  }
  thread_ = std::thread([this] { Run(); });
}

void EarlyAnswers::Run() {
  for (size_t i = 0;; ++i) {
    std::function<chat::OpResult(std::shared_ptr<net::Context>, const nlohmann::json&)> run;
    nlohmann::json args;
    {
      MutexLock lock(mu_);
      if (i >= slots_.size()) return;
      Slot& slot = slots_[i];
      // Each step builds on the one before: without a restored session
      // there is no list to ask for.
      const bool follows = i == 0 || slots_[i - 1].valued;
      if (slot.state != State::kPending || !follows) {
        for (size_t j = i; j < slots_.size(); ++j) {
          if (slots_[j].state == State::kPending) slots_[j].state = State::kDropped;
        }
        cv_.NotifyAll();
        return;
      }
      slot.state = State::kRunning;
      run = slot.run;
      args = slot.step.args;
    }
    chat::OpResult answer = run(root_->WithCancel(), args);
    MutexLock lock(mu_);
    Slot& slot = slots_[i];
    slot.valued = answer.has_value() && !answer.value().is_null();
    slot.answer = std::move(answer);
    // Dropped while it was being made: the answer is kept only for the
    // next step to know whether it follows.
    if (slot.state == State::kRunning) slot.state = State::kDone;
    cv_.NotifyAll();
  }
}

std::optional<chat::OpResult> EarlyAnswers::Take(const std::string& method,
                                                 const nlohmann::json& args) {
  MutexLock lock(mu_);
  if (!started_) return std::nullopt;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.step.method != method || slot.step.args != args) continue;
    const bool waited = slot.state == State::kPending || slot.state == State::kRunning;
    cv_.Wait(mu_, [&]() CORVA_REQUIRES(mu_) {
      return slot.state != State::kPending && slot.state != State::kRunning;
    });
    if (slot.state != State::kDone) return std::nullopt;
    // Handed out only in order: a page that did not take the steps before
    // (it made them afresh) may see another state than the one this was
    // made in.
    bool in_order = true;
    for (size_t j = 0; j < i; ++j) in_order = in_order && slots_[j].state == State::kTaken;
    if (!in_order || !slot.answer || (!slot.answer->has_value() && !waited)) {
      slot.state = State::kDropped;
      return std::nullopt;
    }
    slot.state = State::kTaken;
    return std::move(slot.answer);
  }
  return std::nullopt;
}

void EarlyAnswers::Changed() {
  MutexLock lock(mu_);
  for (Slot& slot : slots_) {
    if (!slot.step.shows_changes) continue;
    if (slot.state == State::kPending || slot.state == State::kRunning ||
        slot.state == State::kDone) {
      slot.state = State::kDropped;
    }
  }
  cv_.NotifyAll();
}

}  // namespace corva
