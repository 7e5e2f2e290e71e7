// The answers made ahead of the page: handed to the first matching call
// only, in order, never a failure, and dropped once what they show changed;
// and through the Client service, as the page's calls take them.
#include "desktop-app/early_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/startup.h"
#include "internal/status/status.h"

namespace corva {
namespace {

using nlohmann::json;
using Answer = nlohmann::ordered_json;

// Two operations standing in for restoring the session and listing: each
// counts its runs and answers what the test set, after the test lets it go
// when it is held.
struct Fake {
  // Atomic because the steps' thread increments the counters while the test thread reads them.
  std::atomic<int> restores{0};
  std::atomic<int> lists{0};
  // Neither null nor an error, so the slot counts as valued and the list step runs after it.
  chat::OpResult restore_answer = Answer{{"userId", "7"}};
  chat::OpResult list_answer = Answer{{"chats", Answer::array({"a"})}};
  std::promise<void> release_list;
  std::shared_future<void> list_released;
  bool hold_list = false;

  // Call once per Fake: a promise gives out its future a single time, and a second get_future
  // throws. The lambdas keep `this`, so the Fake is declared before the EarlyAnswers, whose
  // destructor joins the thread that runs them.
  std::vector<chat::Operation> Operations() {
    list_released = release_list.get_future().share();
    return {
        {"Restore",
         {},
         [this](std::shared_ptr<net::Context>, const json&) -> chat::OpResult {
           ++restores;
           return restore_answer;
         }},
        {"Chats",
         {"number"},
         [this](std::shared_ptr<net::Context>, const json&) -> chat::OpResult {
           ++lists;
           // Blocks the steps' thread with its slot at kRunning. Run calls operations without
           // holding mu_, so Take and Changed can still get in.
           if (hold_list) list_released.wait();
           return list_answer;
         }},
    };
  }
};

// The last field is shows_changes: Changed() leaves Restore alone and drops Chats. Take compares
// the arguments too, so [0] here matches a call with [0] and not one with [30].
std::vector<EarlyAnswers::Step> StartSteps() {
  return {{"Restore", json::array(), false}, {"Chats", json::array({0}), true}};
}

// Waits (briefly) until the steps' thread has made what it will make.
void Settle(EarlyAnswers& early) { early.Join(); }

TEST(EarlyAnswers, HandsEachAnswerToTheFirstMatchingCallOnly) {
  Fake fake;
  EarlyAnswers early(net::Context::Background());
  early.Prepare(fake.Operations(), StartSteps());
  EXPECT_FALSE(early.Take("Restore", json::array())) << "nothing is made before Start";
  early.Start();
  // After the join no slot is pending or running, so the calls below return without waiting.
  Settle(early);
  EXPECT_EQ(fake.restores, 1);
  EXPECT_EQ(fake.lists, 1);
  // Other arguments are another call.
  EXPECT_FALSE(early.Take("Chats", json::array({30})));
  // Has to come before the list is taken: slot 1 is handed out only once slot 0 is kTaken.
  auto restored = early.Take("Restore", json::array());
  ASSERT_TRUE(restored && restored->has_value());
  EXPECT_EQ(restored->value(), (Answer{{"userId", "7"}}));
  auto listed = early.Take("Chats", json::array({0}));
  ASSERT_TRUE(listed && listed->has_value());
  EXPECT_EQ(listed->value(), (Answer{{"chats", Answer::array({"a"})}}));
  // A second call (a reload of the page) is made afresh.
  EXPECT_FALSE(early.Take("Restore", json::array()));
  EXPECT_FALSE(early.Take("Chats", json::array({0})));
}

TEST(EarlyAnswers, WhatIsNotHandedOut) {
  struct Case {
    const char* name;
    chat::OpResult restore;
    bool take_restore_first;
    bool changed;
    // 0 where Restore gave an error or null: its slot is then not valued, and Run drops the list
    // step without calling it.
    int lists_made;
    // Whether Take returns anything at all. A null answer is still a value, so it is handed over,
    // while an error that was ready before the call is not.
    bool restore_handed, list_handed;
  } cases[] = {
      {"a failed restore is made afresh and nothing is listed",
       corva::Unexpected(std::string("No connection")), true, false, 0, false, false},
      {"no saved session: nothing to list", Answer(nullptr), true, false, 0, true, false},
      {"the list asked for before the session was taken: made afresh", Answer{{"userId", "7"}},
       false, false, 1, true, false},
      {"an event after the list was made drops it, not the restored session",
       Answer{{"userId", "7"}}, true, true, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    fake.restore_answer = c.restore;
    EarlyAnswers early(net::Context::Background());
    early.Prepare(fake.Operations(), StartSteps());
    early.Start();
    Settle(early);
    EXPECT_EQ(fake.lists, c.lists_made);
    if (c.changed) early.Changed();
    std::optional<chat::OpResult> list;
    // Slot 0 is only kDone at this point, so the list is out of order: its slot becomes kDropped,
    // and Restore can still be taken afterwards.
    if (!c.take_restore_first) list = early.Take("Chats", json::array({0}));
    EXPECT_EQ(early.Take("Restore", json::array()).has_value(), c.restore_handed);
    if (c.take_restore_first) list = early.Take("Chats", json::array({0}));
    EXPECT_EQ(list.has_value(), c.list_handed);
  }
}

TEST(EarlyAnswers, ACallWaitsForTheAnswerBeingMadeUnlessWhatItShowsChanged) {
  struct Case {
    const char* name;
    bool changed;
    bool fails;
    bool handed;
  } cases[] = {
      {"made", false, false, true},
      {"changed while made", true, false, false},
      // Waited for, a failure is what the call would have answered itself.
      {"failed while the call waited", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool changed = c.changed;
    Fake fake;
    fake.hold_list = true;
    // Set before Start, so the steps' thread never reads the answer while it is being written.
    if (c.fails) fake.list_answer = corva::Unexpected(std::string("No connection"));
    EarlyAnswers early(net::Context::Background());
    early.Prepare(fake.Operations(), StartSteps());
    early.Start();
    // Waits if the restore is still being made, and marks slot 0 kTaken, without which the list
    // would be refused in every case.
    ASSERT_TRUE(early.Take("Restore", json::array()));
    while (fake.lists == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // On its own thread, because Take blocks until the list is released or dropped.
    auto call =
        std::async(std::launch::async, [&] { return early.Take("Chats", json::array({0})); });
    // The pause also lets the call enter Take while the slot is running; the failure case is
    // handed over only to a call that waited.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the call waits while the list is being made";
    // Comes before the release, while the slot is kRunning: it turns kDropped, and Run later
    // stores the answer without making it kDone.
    if (changed) early.Changed();
    fake.release_list.set_value();
    EXPECT_EQ(call.get().has_value(), c.handed);
    Settle(early);
  }
}

TEST(EarlyAnswers, TheClientServiceStartsThemAndItsCallsTakeThem) {
  Fake fake;
  // One set of operations serves both the steps and the service, so the counters add up the runs
  // from either side.
  std::vector<chat::Operation> operations = fake.Operations();
  EarlyAnswers early(net::Context::Background());
  early.Prepare(operations, StartSteps());
  shell::Service service = ClientService(operations, net::Context::Background(), &early);
  ASSERT_TRUE(service.startup);
  ASSERT_TRUE(service.startup());
  Settle(early);
  auto method = [&](const std::string& name) {
    for (const shell::Method& m : service.methods) {
      if (m.name == name) return m.run;
    }
    // An empty callable of the same type as `run`; decltype does not evaluate the index.
    return decltype(service.methods[0].run)();
  };
  shell::CallToken token;
  EXPECT_EQ(method("Restore")(json::array(), token),
            (shell::MethodResult(Answer{{"userId", "7"}})));
  EXPECT_EQ(method("Chats")(json::array({0}), token),
            (shell::MethodResult(Answer{{"chats", Answer::array({"a"})}})));
  // Still 1 after both calls: they were served from the slots, not by running the operations
  // again.
  EXPECT_EQ(fake.restores, 1);
  EXPECT_EQ(fake.lists, 1);
  // Later calls reach the operations.
  EXPECT_TRUE(method("Restore")(json::array(), token));
  EXPECT_TRUE(method("Chats")(json::array({0}), token));
  // Both slots are kTaken, so Take had nothing to give and each operation ran once more: 1 ahead
  // plus 1 afresh.
  EXPECT_EQ(fake.restores, 2);
  EXPECT_EQ(fake.lists, 2);
}

}  // namespace
}  // namespace corva
