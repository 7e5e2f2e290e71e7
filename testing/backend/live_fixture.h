// A signed-in Client against the local service, for the tests of the live
// stream, conversations and threads: what it emitted, notified and put on
// the badge, and a clock whose waits the test controls.
#ifndef CORVAMESH_TESTING_BACKEND_LIVE_FIXTURE_H_
#define CORVAMESH_TESTING_BACKEND_LIVE_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/client.h"
#include "testing/backend/local_fixture.h"
#include "testing/localservice/local_service.h"

namespace chat::testing {

// How long a test waits for something the backend does on its own tasks
// before it gives up. Only failing tests ever wait this long.
inline constexpr std::chrono::milliseconds kPatience{10'000};

inline constexpr char kChatEvent[] = "StreamService/ChatEvent";

// A clock whose Sleep records the delay asked for and then either returns at
// once (the default) or, when held, blocks until the test releases it or the
// context ends.
class TestClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override {
    std::lock_guard lock(mu_);
    return std::chrono::system_clock::now() + ahead_;
  }
  // Moves Now() forward, as if that much time had passed.
  void Advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mu_);
    ahead_ += by;
  }

  bool Sleep(const std::shared_ptr<net::Context>& ctx, std::chrono::milliseconds delay) override {
    {
      std::lock_guard lock(mu_);
      waits_.push_back(delay);
      changed_.notify_all();
      if (!held_) return !ctx->Done();
    }
    // Registered without mu_ held: on a context that is already done the
    // callback runs at once, on this thread.
    int id = ctx->OnCancel([this] {
      std::lock_guard lock(mu_);
      changed_.notify_all();
    });
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return released_ > 0 || ctx->Done(); });
      if (!ctx->Done()) --released_;
    }
    ctx->Remove(id);
    return !ctx->Done();
  }

  // Makes the next waits block until Release().
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  // Ends one blocked (or the next) wait.
  void Release() {
    std::lock_guard lock(mu_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<std::chrono::milliseconds> Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  bool WaitForWaits(size_t count) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return waits_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  int released_ = 0;
  std::chrono::milliseconds ahead_{0};
  std::vector<std::chrono::milliseconds> waits_;
};

// Everything the Client handed to the shell, in order.
class Recorder {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };
  struct Notification {
    NewMessage message;
    bool open = false;
  };

  void Emit(const std::string& name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mu_);
    events_.push_back({name, payload});
    changed_.notify_all();
  }
  void Notify(const NewMessage& message, bool open) {
    std::lock_guard lock(mu_);
    notifications_.push_back({message, open});
    changed_.notify_all();
  }
  void Badge(int count) {
    std::lock_guard lock(mu_);
    badges_.push_back(count);
  }

  std::vector<Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of one event, as JSON text, in order.
  std::vector<std::string> Payloads(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Event& e : events_) {
      if (e.name == name) out.push_back(e.payload.dump());
    }
    return out;
  }
  std::vector<Notification> Notifications() const {
    std::lock_guard lock(mu_);
    return notifications_;
  }
  std::vector<int> Badges() const {
    std::lock_guard lock(mu_);
    return badges_;
  }
  // Blocks until `name` was emitted at least `count` times, at most
  // `patience`.
  bool WaitFor(const std::string& name, size_t count = 1,
               std::chrono::milliseconds patience = kPatience) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, patience, [&] {
      size_t n = 0;
      for (const Event& e : events_) n += e.name == name;
      return n >= count;
    });
  }
  bool WaitForNotifications(size_t count) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return notifications_.size() >= count; });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    notifications_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<Notification> notifications_;
  std::vector<int> badges_;
};

class LiveTest : public SignedInTest {
 protected:
  void SetUp() override {
    local_ = &service_;
    ASSERT_TRUE(service_.Start());
    ada_ = AddUser("ada", "Ada");
    bob_ = AddUser("bob", "Bob");
    ASSERT_GT(ada_, 0);
    ASSERT_GT(bob_, 0);
    chat_ = AddChat("Team", bob_, {ada_});
    ASSERT_FALSE(chat_.empty());
    clock_ = std::make_shared<TestClock>();
    client_ = NewClient(service_.NewChannel());
  }

  // A client on `channel` that records into recorder_ and waits on clock_.
  std::unique_ptr<Client> NewClient(std::shared_ptr<grpc::Channel> channel,
                                    std::chrono::milliseconds open_limit = {}) {
    Options opts;
    opts.stream_open_limit = open_limit;
    opts.emit = [this](const std::string& name, const nlohmann::ordered_json& payload) {
      recorder_.Emit(name, payload);
    };
    opts.notify = [this](const NewMessage& m, bool open) { recorder_.Notify(m, open); };
    opts.badge = [this](int count) { recorder_.Badge(count); };
    opts.clock = clock_;
    // The waits are the plain steps unless a test asks for jitter.
    opts.random = [this] { return random_.load(); };
    return std::make_unique<Client>(std::move(channel), std::move(opts));
  }

  std::string AddChat(const std::string& title, int64_t owner, std::vector<int64_t> members) {
    ls::NewChat chat;
    chat.title = title;
    chat.owner_id = owner;
    chat.member_ids = std::move(members);
    return service_.AddChat(chat);
  }

  // Signs Ada in as a finished sign-in does and waits for her stream.
  void SignIn() {
    SignedInTest::SignIn();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(recorder_.WaitFor("stream:status"));
  }

  // Blocks until `count` calls of `method` have been answered (the request
  // log shows a call as soon as it arrives, before its handler ran).
  bool WaitForAnswers(const std::string& method, size_t count) const {
    if (!service_.WaitForRequests(method, count, kPatience)) return false;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      size_t answered = 0;
      for (const auto& r : service_.Requests(method)) answered += r.finished;
      if (answered >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  ls::LocalService service_;
  Recorder recorder_;
  std::shared_ptr<TestClock> clock_;
  std::atomic<double> random_{0.0};  // what the reconnect jitter draws
};

}  // namespace chat::testing

#endif  // CORVAMESH_TESTING_BACKEND_LIVE_FIXTURE_H_
