// Demo data for the local service and a scripted participant.
//
// SeedDemo fills a running LocalService with a few people, conversations
// with a day of history, a thread, a poll, reactions, a pin, an edited
// message and unread messages for the demo account.
//
// DemoParticipant plays one of the seeded people: it answers messages and
// thread replies from others in its conversations (typing first), and now
// and then posts unprompted in the busiest conversation. It acts on its own
// thread until Stop() or its bounds (kMaxActions actions, kMaxRunTime).
#ifndef CORVA_TESTING_LOCALSERVICE_DEMO_H_
#define CORVA_TESTING_LOCALSERVICE_DEMO_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "testing/localservice/local_service.h"

namespace corva::localservice {

struct DemoInfo {
  std::string login;     // the e-mail address to sign in with
  std::string username;  // signs in as well
  std::string password;
  int64_t user_id = 0;
  int64_t participant_id = 0;  // who DemoParticipant plays
  std::string busy_chat_id;    // where it posts unprompted
};

// Fails (empty login) only when the service already holds the demo users.
DemoInfo SeedDemo(LocalService& service);

class DemoParticipant {
 public:
  static constexpr int kMaxActions = 500;
  static constexpr std::chrono::hours kMaxRunTime{12};

  DemoParticipant(LocalService* service, DemoInfo info,
                  std::chrono::seconds unprompted_every = std::chrono::seconds(75));
  ~DemoParticipant();  // Stops.
  void Start();
  void Stop();

 private:
  void Run();
  // Waits `d` or until stopped; returns false when stopped.
  bool Sleep(std::chrono::milliseconds d);

  LocalService* service_;
  DemoInfo info_;
  std::chrono::seconds unprompted_every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_DEMO_H_
