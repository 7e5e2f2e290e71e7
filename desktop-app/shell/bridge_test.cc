/*
 * Runs a real Bridge from the caller's side: each test builds a table of small methods, opens a
 * session, hands it JSON text and checks the replies, the thread counts or the refusal log.
 * Methods that block, either until cancelled or until a Gate opens, hold calls in flight so that
 * limits and ordering can be checked at a known moment. Replies arrive on worker threads, so they
 * come back through promises or the locked Replies collector. Whatever a reply callback captures
 * has to live until that reply has come, which is why the tests collect their answers or wait for
 * idle before they return.
 */
#include "desktop-app/shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop-app/shell/operation_id.h"
#include "desktop-app/shell/test_support.h"
#include "internal/status/status.h"

namespace shell {
namespace {

using nlohmann::json;
using testing::Block;

// One method for each way a call can end: a value, a returned failure, a null result, an
// exception, and Block, which the tests rely on to stay in flight until its call is cancelled and
// then fail with "cancelled".
std::vector<Service> TestServices() {
  Service svc;
  svc.package = "test";
  svc.type = "Svc";
  svc.methods = {
      {"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }},
      {"Fail",
       [](const json&, CallToken&) -> MethodResult {
         // The string becomes the "error" text of the reply word for word, unlike the text of a
         // thrown exception, which is replaced by the fixed one.
         return corva::Unexpected(std::string("Invalid identifier or page cursor"));
       }},
      {"Void", [](const json&, CallToken&) -> MethodResult { return nullptr; }},
      {"Throw", [](const json&, CallToken&) -> MethodResult { throw std::runtime_error("boom"); }},
      {"Block", Block},
  };
  return {svc};
}

// The prefix has to match the package and type set in TestServices and GateService. If they drift
// apart, requests get "unknown operation" instead of reaching the method.
uint32_t Id(const char* method) { return Fnv1a32(std::string("test.Svc.") + method); }

// Turns the callback interface into a blocking call. It returns only when the reply comes, so it
// must not be used for a Block request unless something else cancels that call.
std::string Send(BridgeSession& session, const std::string& message) {
  // Reply is a std::function, which needs a copyable callable, and a promise can only be moved;
  // hence the shared pointer. A second reply to the same request would make set_value throw.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  session.Handle(message, [promise](std::string reply) { promise->set_value(std::move(reply)); });
  return future.get();
}

TEST(Bridge, ReplyTable) {
  auto bridge = Bridge::Create(TestServices());
  ASSERT_TRUE(bridge) << bridge.error().text();
  auto session = (*bridge)->NewSession();
  const std::string echo = std::to_string(Id("Echo"));
  // The rows go from calls that run, through an id that fits but has no method (12345), to
  // envelopes that do not decode. 4294967296 is 2^32, one more than a uint32 id can hold. A call
  // number that is negative, a string or absent cannot be echoed, so those replies have no "c". A
  // cancel for call 99, which is not in flight, still gets "{}".
  struct Case {
    std::string message;
    std::string reply;
  } cases[] = {
      // Results come back whole: nested records, quotes, emoji, U+2028.
      {R"({"c":1,"id":)" + echo + R"(,"args":["a \"q\" 😀 \u2028",2,{"k":[true,null]}]})",
       R"({"c":1,"ok":true,"result":["a \"q\" 😀 \u2028",2,{"k":[true,null]}]})"},
      {R"({"c":2,"id":)" + std::to_string(Id("Fail")) + R"(,"args":[]})",
       R"({"c":2,"ok":false,"error":"Invalid identifier or page cursor"})"},
      {R"({"c":3,"id":)" + std::to_string(Id("Void")) + R"(,"args":[]})",
       R"({"c":3,"ok":true,"result":null})"},
      {R"({"c":4,"id":)" + std::to_string(Id("Throw")) + R"(,"args":[]})",
       R"({"c":4,"ok":false,"error":"Something went wrong. Try again"})"},
      {R"({"c":5,"id":12345,"args":[]})", R"({"c":5,"ok":false,"error":"unknown operation"})"},
      {R"({"c":6,"id":)" + echo + R"(,"args":{"0":"a"}})",
       R"({"c":6,"ok":false,"error":"malformed request"})"},
      {R"({"c":7,"id":)" + echo + R"(,"args":"a"})",
       R"({"c":7,"ok":false,"error":"malformed request"})"},
      {R"({"c":8,"id":)" + echo + "}", R"({"c":8,"ok":false,"error":"malformed request"})"},
      {R"({"c":9,"id":"1","args":[]})", R"({"c":9,"ok":false,"error":"malformed request"})"},
      {R"({"c":10,"id":-1,"args":[]})", R"({"c":10,"ok":false,"error":"malformed request"})"},
      {R"({"c":11,"id":4294967296,"args":[]})",
       R"({"c":11,"ok":false,"error":"malformed request"})"},
      {R"({"c":12,"id":1.5,"args":[]})", R"({"c":12,"ok":false,"error":"malformed request"})"},
      {R"({"c":-1,"id":)" + echo + R"(,"args":[]})", R"({"ok":false,"error":"malformed request"})"},
      {R"({"c":"1","id":)" + echo + R"(,"args":[]})",
       R"({"ok":false,"error":"malformed request"})"},
      {R"({"id":)" + echo + R"(,"args":[]})", R"({"ok":false,"error":"malformed request"})"},
      {"not json", R"({"ok":false,"error":"malformed request"})"},
      {"", R"({"ok":false,"error":"malformed request"})"},
      {"[1,2]", R"({"ok":false,"error":"malformed request"})"},
      {"\"text\"", R"({"ok":false,"error":"malformed request"})"},
      {R"({"cancel":99})", "{}"},
      {R"({"cancel":"x"})", "{}"},
      {R"({"ready":true})", "{}"},
  };
  for (const Case& c : cases) {
    // Both sides are parsed before comparing, so key order and the choice of escapes do not matter
    // here; ResultOrderAndInvalidUtf8 compares the raw text instead.
    EXPECT_EQ(json::parse(Send(*session, c.message)), json::parse(c.reply)) << c.message;
  }
}

// The arguments reach the method exactly as the page wrote them: containers
// after nested ones, duplicate keys (the last wins), escapes, numbers of
// every kind and long texts; text that is not one JSON value is refused.
TEST(Bridge, ArgumentsReachTheMethodAsWritten) {
  auto bridge = Bridge::Create(TestServices());
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  // Left open after "args": so that each row can add its own text and, where it wants one, the
  // closing brace.
  const std::string head = R"({"c":1,"id":)" + std::to_string(Id("Echo")) + R"(,"args":)";
  const std::string long_text(100'000, 'y');
  // The expected result is the JSON library's own parse of the same text, so a row passes only if
  // the bridge's reading agrees with it. The extremes are the largest uint64 and the smallest
  // int64, which would lose digits if they passed through a double.
  const std::string written[] = {
      R"([[1,[2,3]],{"a":{"b":[4,{"c":[]}]},"d":5},[6],{},[[[]]],"e"])",
      R"([{"k":1,"k":{"x":2},"k":[3]},{"k":"last","k":"wins"}])",
      R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00",{"\u006b\"ey":"v"}])",
      R"([0,-1,18446744073709551615,-9223372036854775808,1.5,-2.5e-3,1E2,true,false,null])",
      "[\"" + long_text + "\",{\"" + long_text + "\":\"" + long_text + "\"},[\"" + long_text +
          "\"]]",
  };
  for (const std::string& args : written) {
    json reply = json::parse(Send(*session, head + args + "}"));
    EXPECT_EQ(reply, (json{{"c", 1}, {"ok", true}, {"result", json::parse(args)}}))
        << args.substr(0, 60);
  }
  const std::string refused[] = {
      head + "[1]} x",   head + "[1,]}",       head + "[1}",   head + "[\"\\u12\"]}",
      head + "[1e999]}", head + "[\"\xff\"]}", head + "[01]}",
  };
  for (const std::string& message : refused) {
    // Although each message begins with call number 1, the reply carries no "c": the number is not
    // used when the message as a whole is not valid JSON.
    EXPECT_EQ(json::parse(Send(*session, message)),
              (json{{"ok", false}, {"error", "malformed request"}}))
        << message;
  }
}

TEST(Bridge, ResultOrderAndInvalidUtf8) {
  Service svc{"", "test", "Svc", {}, {}, {}};
  svc.methods.push_back({"Record", [](const json&, CallToken&) -> MethodResult {
                           // ordered_json keeps insertion order, while plain json sorts its keys.
                           // Sorted, "bad" would come first, and the text comparison below would
                           // fail.
                           nlohmann::ordered_json r;
                           r["state"] = "disabled";
                           r["version"] = "";
                           // The literal is split because b is a hex digit: written as one piece,
                           // \xffb would be read as a single escape too large for a char.
                           r["bad"] = std::string(
                               "a\xff"
                               "b");
                           return r;
                         }});
  auto bridge = Bridge::Create({svc});
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  std::string id = std::to_string(Fnv1a32("test.Svc.Record"));
  // Key order is the record's own; an invalid byte is replaced, not fatal.
  EXPECT_EQ(Send(*session, R"({"c":1,"id":)" + id + R"(,"args":[]})"),
            "{\"c\":1,\"ok\":true,\"result\":{\"state\":\"disabled\",\"version\":\"\","
            "\"bad\":\"a\xEF\xBF\xBD"
            "b\"}}");
}

TEST(Bridge, ReadyMessageReachesTheSession) {
  auto bridge = Bridge::Create(TestServices());
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  int ready = 0;
  // A plain int is enough because the callback runs on the thread that handles the message, and
  // Send handles it on the test's own thread.
  session->SetOnReady([&] { ++ready; });
  Send(*session, R"({"ready":false})");
  EXPECT_EQ(ready, 0);
  Send(*session, R"({"ready":true})");
  EXPECT_EQ(ready, 1);
}

TEST(Bridge, CancelMessageCancelsOnlyThatCall) {
  auto bridge = Bridge::Create(TestServices());
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  const std::string block = std::to_string(Id("Block"));
  // These live on the stack and are captured by reference, so the test must have both replies
  // before it returns.
  std::promise<std::string> first, second;
  session->Handle(R"({"c":1,"id":)" + block + R"(,"args":[]})",
                  [&](std::string r) { first.set_value(r); });
  session->Handle(R"({"c":2,"id":)" + block + R"(,"args":[]})",
                  [&](std::string r) { second.set_value(r); });
  auto first_reply = first.get_future();
  auto second_reply = second.get_future();
  EXPECT_EQ(Send(*session, R"({"cancel":1})"), "{}");
  EXPECT_EQ(json::parse(first_reply.get()),
            json::parse(R"({"c":1,"ok":false,"error":"cancelled"})"));
  // A zero wait only looks at the state: timeout means that call 2 has no reply yet, though call 1
  // has already been answered.
  EXPECT_EQ(second_reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Shutdown cancels what is left, and WaitIdle returns once it finished.
  (*bridge)->CancelAll();
  (*bridge)->WaitIdle();
  EXPECT_EQ(json::parse(second_reply.get()),
            json::parse(R"({"c":2,"ok":false,"error":"cancelled"})"));
}

// A gate that calls wait at until the test opens it; counts how many wait
// at once.
struct Gate {
  // Guards every field below. Tests that read the counters directly take it too.
  std::mutex mu;
  std::condition_variable cv;
  // Set once and never cleared, so calls that arrive after Open pass without waiting.
  bool open = false;
  // Calls waiting now; it falls again as they leave.
  int inside = 0;
  int most = 0;
  // Calls that ever arrived. It never falls, so a test can wait for it without missing a call that
  // has already left.
  int entered = 0;

  // Blocks the worker thread until the gate opens and then gives the arguments back as the result.
  // It never looks at a cancellation, which is what makes the Stubborn method stubborn.
  MethodResult Pass(const json& args) {
    std::unique_lock lock(mu);
    ++entered;
    most = std::max(most, ++inside);
    // One condition variable serves both the calls waiting for open and the test waiting for
    // entered, so every waiter has to be woken; waking just one might pick another blocked call.
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    --inside;
    return args;
  }
  void WaitEntered(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// The methods hold the gate by reference, so it must outlive their calls; the tests declare it
// before the bridge.
std::vector<Service> GateService(Gate& gate) {
  Service svc;
  svc.package = "test";
  svc.type = "Svc";
  svc.methods = {
      {"Gate", [&gate](const json& args, CallToken&) -> MethodResult { return gate.Pass(args); }},
      {"Block", Block},
      {"Stubborn",  // ignores its cancellation until the gate opens
       [&gate](const json& args, CallToken&) -> MethodResult { return gate.Pass(args); }},
  };
  return {svc};
}

// Sends every message at once and collects the replies by call number.
class Replies {
 public:
  // The call number is also the only argument, so a method that returns its arguments shows in its
  // result which call it served. The callback captures this, so the collector must outlive every
  // call sent through it.
  void Send(BridgeSession& session, int64_t call, uint32_t id) {
    session.Handle(R"({"c":)" + std::to_string(call) + R"(,"id":)" + std::to_string(id) +
                       R"(,"args":[)" + std::to_string(call) + "]}",
                   [this](std::string reply) {
                     std::lock_guard lock(mu_);
                     json r = json::parse(reply);
                     // Keyed by call number, so the size counts distinct calls; a number used
                     // twice would overwrite its first reply and leave a waiter one short.
                     got_[r["c"].get<int64_t>()] = r;
                     cv_.notify_all();
                   });
  }
  // n counts the replies since the collector was made, not since the last Wait: after Wait(50),
  // one more call is awaited with Wait(51). The map is copied under the lock because more replies
  // may still arrive.
  std::map<int64_t, json> Wait(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return got_.size() >= n; });
    return got_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, json> got_;
};

// The defaults are read from PoolOptions itself, so a test that names only the worker count
// follows any change to the others.
PoolOptions Pool(int workers, size_t queue = PoolOptions{}.queue,
                 std::chrono::milliseconds idle_exit = PoolOptions{}.idle_exit) {
  PoolOptions pool;
  pool.workers = workers;
  pool.queue = queue;
  pool.idle_exit = idle_exit;
  return pool;
}

json Refused(int64_t call) {
  return json{{"c", call}, {"ok", false}, {"error", "Something went wrong. Try again"}};
}

TEST(BridgePool, BurstRunsOnBoundedWorkersAndEveryCallIsAnswered) {
  Gate gate;
  constexpr int kCalls = 2000;
  // One page with room for the whole burst.
  PageLimits limits;
  // The default of 256 waiting calls per page load would refuse most of the burst. The queue needs
  // no change: with 32 calls running, 1,968 wait, well under its 4,096.
  limits.waiting_calls = kCalls;
  auto bridge = Bridge::Create(GateService(gate), {}, limits);
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  Replies replies;
  for (int c = 1; c <= kCalls; ++c) replies.Send(*session, c, Id("Gate"));
  // As many run at once as the pool has workers; the rest wait their turn
  // instead of each taking a thread.
  gate.WaitEntered(PoolOptions{}.workers);
  // WaitEntered returns as soon as the 32nd call is in. The pause gives a worker beyond the limit
  // time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.inside, PoolOptions{}.workers);
  }
  EXPECT_EQ(replies.Count(), 0u);
  gate.Open();
  auto got = replies.Wait(kCalls);
  ASSERT_EQ(got.size(), size_t(kCalls));
  for (int c = 1; c <= kCalls; ++c) {
    EXPECT_EQ(got[c], (json{{"c", c}, {"ok", true}, {"result", json::array({c})}})) << c;
  }
  // Checked again after the drain: most records the peak over the whole run, including while
  // workers were taking calls from the queue.
  EXPECT_EQ(gate.most, PoolOptions{}.workers);
  EXPECT_EQ((*bridge)->PeakWorkers(), PoolOptions{}.workers);
  (*bridge)->WaitIdle();
}

TEST(BridgePool, IdleWorkersEnd) {
  Gate gate;
  // Opened before any call, so the calls finish at once and the workers soon have nothing to do.
  gate.Open();
  auto bridge = Bridge::Create(GateService(gate),
                               Pool(3, PoolOptions{}.queue, std::chrono::milliseconds(20)));
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  Replies replies;
  for (int c = 1; c <= 50; ++c) replies.Send(*session, c, Id("Gate"));
  replies.Wait(50);
  // An upper bound rather than an exact count, because quick calls may be served by fewer workers
  // than the pool allows.
  EXPECT_LE((*bridge)->PeakWorkers(), 3);
  // Workers end on their own time, so this polls for up to 500 times 10 ms, about five seconds,
  // against an idle time of 20 ms.
  for (int i = 0; i < 500 && (*bridge)->Workers() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ((*bridge)->Workers(), 0);
  // Work after the pool went quiet makes a worker again.
  replies.Send(*session, 51, Id("Gate"));
  EXPECT_EQ(replies.Wait(51)[51]["ok"], true);
}

TEST(BridgePool, CallsThatCannotStartAnswerWithTheFixedText) {
  struct Case {
    const char* name;
    PoolOptions pool;
    int calls;
    // With one worker and two queue places, call 1 runs, calls 2 and 3 wait, and calls 4 and 5
    // find the queue full. When no thread can be made, nothing is left to run a call, so all three
    // are refused.
    std::vector<int64_t> refused;  // the rest run once the gate opens
  };
  Case cases[] = {
      {"queue full", Pool(1, 2), 5, {4, 5}},
      {"no thread can be made", Pool(PoolOptions{}.workers), 3, {1, 2, 3}},
  };
  cases[1].pool.start_thread = [](std::function<void()>) { return false; };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    auto bridge = Bridge::Create(GateService(gate), c.pool);
    ASSERT_TRUE(bridge);
    auto session = (*bridge)->NewSession();
    Replies replies;
    // The first call is running (or refused) before the others come.
    replies.Send(*session, 1, Id("Gate"));
    // Call 1 must have left the queue first; otherwise it could still hold one of the two places
    // and call 3 would be refused instead. When call 1 itself is refused, nothing enters the gate,
    // and waiting here would hang.
    if (c.refused.front() != 1) gate.WaitEntered(1);
    for (int call = 2; call <= c.calls; ++call) replies.Send(*session, call, Id("Gate"));
    // The gate is still closed, so whatever has arrived by now can only be a refusal; the size
    // check shows that no other call was answered.
    auto early = replies.Wait(c.refused.size());
    EXPECT_EQ(early.size(), c.refused.size());
    for (int64_t call : c.refused) EXPECT_EQ(early[call], Refused(call)) << call;
    gate.Open();
    auto got = replies.Wait(size_t(c.calls));
    for (int call = 1; call <= c.calls; ++call) {
      if (std::find(c.refused.begin(), c.refused.end(), call) != c.refused.end()) continue;
      EXPECT_EQ(got[call]["ok"], true) << call;
    }
    (*bridge)->WaitIdle();
  }
}

TEST(BridgePool, CloseAnswersQueuedCallsCancelsRunningOnesAndRefusesLaterOnes) {
  Gate gate;
  auto bridge = Bridge::Create(GateService(gate), Pool(2));
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  Replies replies;
  replies.Send(*session, 1, Id("Block"));
  replies.Send(*session, 2, Id("Stubborn"));
  // Only the Stubborn call goes through the gate. Calls are taken oldest first, so once it has
  // entered, Block has left the queue too and both workers are busy.
  gate.WaitEntered(1);
  replies.Send(*session, 3, Id("Gate"));  // queued behind the two
  (*bridge)->Close();
  replies.Send(*session, 4, Id("Gate"));
  // Calls 1, 3 and 4 are answered while call 2 still holds its worker, so waiting for a fourth
  // reply here would hang.
  auto got = replies.Wait(3);
  EXPECT_EQ(got[1], (json{{"c", 1}, {"ok", false}, {"error", "cancelled"}}));
  EXPECT_EQ(got[3], Refused(3));
  EXPECT_EQ(got[4], Refused(4));
  // A call that ignores its cancellation holds the wait to its limit.
  EXPECT_FALSE((*bridge)->WaitIdle(std::chrono::milliseconds(50)));
  gate.Open();
  EXPECT_TRUE((*bridge)->WaitIdle(std::chrono::seconds(60)));
  // Call 2 was cancelled but returned a value, and that value is what gets sent: cancelling does
  // not override a method's own result.
  EXPECT_EQ(replies.Wait(4)[2]["ok"], true);
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.entered, 1);  // call 3 never ran
  }
}

// Sets the three limits of a single page load; the budget of the whole bridge and the shape of the
// arguments keep their defaults.
PageLimits Limits(size_t message_bytes, size_t waiting_calls, size_t waiting_bytes) {
  PageLimits limits;
  limits.message_bytes = message_bytes;
  limits.waiting_calls = waiting_calls;
  limits.waiting_bytes = waiting_bytes;
  return limits;
}

// An Echo request of exactly `length` bytes.
std::string EchoOfLength(int64_t call, size_t length) {
  std::string head = R"({"c":)" + std::to_string(call) + R"(,"id":)" + std::to_string(Id("Echo")) +
                     R"(,"args":[")";
  std::string tail = "\"]}";
  // The filler makes up what head and tail leave, so length must be at least their sum; a smaller
  // one would wrap around in size_t and the string constructor would throw.
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

TEST(BridgeLimits, AMessageTooLongIsRefusedUnreadAndLoggedOnce) {
  auto bridge = Bridge::Create(TestServices(), {}, Limits(100, 16, 1000));
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  ::testing::internal::CaptureStderr();
  // The limit itself is allowed: 100 bytes pass and 101 do not. Among the refused rows the number
  // is echoed only when the message starts with "c" and a comma follows the digits directly; call
  // 5 has blanks there and so gets no number.
  struct Case {
    std::string message;
    json reply;
  } cases[] = {
      {EchoOfLength(1, 100),
       json{{"c", 1}, {"ok", true}, {"result", json::parse(EchoOfLength(1, 100))["args"]}}},
      {EchoOfLength(2, 101), Refused(2)},
      {EchoOfLength(3, 5000), Refused(3)},
      // Too long to be read at all: the call number only when it leads.
      {R"({"id":1,"c":4,"args":[")" + std::string(100, 'x') + R"("]})",
       json{{"ok", false}, {"error", "Something went wrong. Try again"}}},
      {R"({"c":5)" + std::string(100, ' ') + "}",
       json{{"ok", false}, {"error", "Something went wrong. Try again"}}},
      {"{\"cancel\":" + std::string(100, '1') + "}",
       json{{"ok", false}, {"error", "Something went wrong. Try again"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::parse(Send(*session, c.message)), c.reply) << c.message.substr(0, 40);
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  // Five messages were refused for their length, but only the first, of 101 bytes, is logged.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("refused a page message of 101 bytes (at most 100)"), std::string::npos)
      << log;
}

// The bridge holds one budget for every page load: a reload does not start
// afresh while the calls of the load before still hold their messages, and
// a long message is refused on its length, before it is read.
TEST(BridgeLimits, OneBudgetForEveryPageLoad) {
  const std::string block = std::to_string(Id("Block"));
  auto long_block = [&](int64_t c) {
    return R"({"c":)" + std::to_string(c) + R"(,"id":)" + block + R"(,"args":[")" +
           std::string(10'000, 'x') + R"("]})";
  };
  PageLimits limits = Limits(100'000, 16, 100'000);
  // Room for two long calls and 100 bytes more. The limits of a single load are far higher, so
  // only the shared budget can refuse here.
  limits.bridge_bytes = 2 * long_block(1).size() + 100;
  auto bridge = Bridge::Create(TestServices(), {}, limits);
  ASSERT_TRUE(bridge);
  auto first = (*bridge)->NewSession();
  std::vector<std::future<std::string>> answers;
  for (int64_t c : {1, 2}) {
    auto promise = std::make_shared<std::promise<std::string>>();
    answers.push_back(promise->get_future());
    first->Handle(long_block(c), [promise](std::string reply) { promise->set_value(reply); });
  }
  // The page reloads while both still wait.
  auto second = (*bridge)->NewSession();
  ::testing::internal::CaptureStderr();
  // The second session has nothing waiting itself, yet its 10,000 bytes do not fit in the 100 that
  // the first session's calls leave.
  EXPECT_EQ(json::parse(Send(*second, EchoOfLength(3, 10'000))), Refused(3));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the bridge holds as much as it may"), std::string::npos) << log;
  // A short call still finds room.
  EXPECT_EQ(json::parse(Send(*second, EchoOfLength(4, 100)))["ok"], true);
  // Once the old load's calls are answered, their room is back.
  first.reset();
  // Dropping the session has to cancel its Block calls, or these waits would never end. The next
  // request follows directly, so the room must be back by the time a reply is delivered.
  for (auto& answer : answers) answer.wait();
  EXPECT_EQ(json::parse(Send(*second, EchoOfLength(5, 10'000)))["ok"], true);
}

// A transport that must copy a message's text out of the page's engine asks
// first, on its length alone: a message that is too long or finds no room
// is refused without being copied, and room taken for one that is then not
// handled goes back.
TEST(BridgeLimits, AMessageIsAdmittedOnItsLengthBeforeItIsCopied) {
  PageLimits limits = Limits(100'000, 16, 100'000);
  limits.bridge_bytes = 25'000;
  const std::string block = std::to_string(Id("Block"));
  auto long_block = [&](int64_t c, size_t length) {
    std::string head = R"({"c":)" + std::to_string(c) + R"(,"id":)" + block + R"(,"args":[")";
    // The 3 is the closing quote, bracket and brace, so the message comes out at exactly length
    // bytes.
    return head + std::string(length - head.size() - 3, 'x') + "\"]}";
  };
  auto bridge = Bridge::Create(TestServices(), {}, limits);
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  std::vector<std::string> replies;
  // Collects without a lock, because Admit answers a refusal on the calling thread before it
  // returns.
  auto keep = [&replies](std::string reply) { replies.push_back(std::move(reply)); };
  ::testing::internal::CaptureStderr();
  // Too long, and then no room: refused at once, with the head's call number.
  EXPECT_FALSE(session->Admit(200'000, long_block(1, 10'000), keep));
  std::optional<MessageRoom> first = session->Admit(10'000, long_block(2, 10'000), keep);
  // Two rooms of 10,000 leave 5,000 of the 25,000, so the next request for 10,000 is refused even
  // though no message has been handled yet.
  std::optional<MessageRoom> second = session->Admit(10'000, long_block(3, 10'000), keep);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(session->Admit(10'000, long_block(4, 10'000), keep));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(json::parse(replies[0]), Refused(1));
  EXPECT_EQ(json::parse(replies[1]), Refused(4));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("refused a page message of 200000 bytes (at most 100000)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("refused a page message of 10000 bytes: the bridge holds as much"),
            std::string::npos)
      << log;
  // A message whose text could not be copied gives its room back.
  second.reset();
  // The text may be longer in bytes than the length asked for (UTF-16
  // units): the call takes the rest when there is room for it...
  std::vector<std::future<std::string>> answers;
  auto handle = [&](const std::string& message, MessageRoom room) {
    auto promise = std::make_shared<std::promise<std::string>>();
    answers.push_back(promise->get_future());
    session->Handle(
        message, [promise](std::string reply) { promise->set_value(reply); }, std::move(room));
  };
  // The call takes over the 10,000 already held and adds 2,000 for the longer text, so it holds
  // 12,000. With the third room of 10,000 the total is then 22,000.
  handle(long_block(2, 12'000), std::move(*first));
  std::optional<MessageRoom> third = session->Admit(10'000, long_block(5, 10'000), keep);
  ASSERT_TRUE(third);
  // ...and is refused when there is none.
  handle(long_block(5, 14'000), std::move(*third));
  // Its 14,000 bytes need 4,000 more than the room admitted, which would make 26,000 of 25,000.
  // The wait is bounded because, if the call were accepted, Block would not answer by itself.
  ASSERT_EQ(answers[1].wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(json::parse(answers[1].get()), Refused(5));
  // Once the blocked call is answered, every byte of room is back.
  session->CancelAll();
  ASSERT_EQ(answers[0].wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(json::parse(answers[0].get())["error"], "cancelled");
  (*bridge)->WaitIdle();
  // Asks for the entire budget, so it succeeds only if nothing is still held; a single byte not
  // given back would fail it.
  EXPECT_TRUE(session->Admit(25'000, long_block(6, 10'000), keep));
}

// The arguments of a call are capped in shape before they are read: many
// small values would be many times the text's size once read.
TEST(BridgeLimits, ArgumentsOfTooManyValuesOrTooDeepAreRefusedUnread) {
  // Both byte limits are far above these messages, so a refusal can come only from the number of
  // values or the depth.
  PageLimits limits = Limits(1'000'000, 16, 1'000'000);
  limits.argument_values = 1000;
  limits.argument_depth = 8;
  auto bridge = Bridge::Create(TestServices(), {}, limits);
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  const std::string echo = std::to_string(Id("Echo"));
  auto call = [&](int64_t c, const std::string& args) {
    return R"({"c":)" + std::to_string(c) + R"(,"id":)" + echo + R"(,"args":)" + args + "}";
  };
  // Builds flat arrays: numbers(3) gives [0,0,0].
  auto numbers = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i ? ",0" : "0";
    return out + "]";
  };
  // Builds empty arrays inside each other: nested(2) gives [[]]. The outer brackets added in the
  // rows make one level more, so nested(6) reaches depth 7 of 8 and nested(40) reaches 41.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string message;
    bool accepted;
  } cases[] = {
      {call(1, "[" + numbers(900) + "]"), true},
      {call(2, "[" + numbers(5000) + "]"), false},
      {call(3, "[" + nested(6) + "]"), true},
      {call(4, "[" + nested(40) + "]"), false},
      // Brackets and commas inside a text are no values.
      {call(5, "[\"" + std::string(5000, ',') + std::string(50, '[') + "\"]"), true},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    json reply = json::parse(Send(*session, c.message));
    EXPECT_EQ(reply["ok"], c.accepted) << c.message.substr(0, 60);
    if (!c.accepted) {
      EXPECT_EQ(reply["error"], "Something went wrong. Try again");
    }
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST(BridgeLimits, APageLoadHasAFewCallsWaitingAtMost) {
  const std::string block = std::to_string(Id("Block"));
  auto blocked = [&](int64_t c) {
    return R"({"c":)" + std::to_string(c) + R"(,"id":)" + block + R"(,"args":[]})";
  };
  const std::string long_call =
      R"({"c":1,"id":)" + block + R"(,"args":[")" + std::string(400, 'x') + R"("]})";
  struct Case {
    const char* name;
    PageLimits limits;
    std::vector<std::string> waiting;  // accepted, and held until cancelled
    std::string refused;               // call 9
  } cases[] = {
      {"by number", Limits(1000, 3, 100000), {blocked(1), blocked(2), blocked(3)}, blocked(9)},
      // A long call and a short one fill the bytes but for a few; another
      // short one does not fit.
      {"by size",
       Limits(1000, 16, long_call.size() + blocked(2).size() + 10),
       {long_call, blocked(2)},
       blocked(9)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge = Bridge::Create(TestServices(), {}, c.limits);
    ASSERT_TRUE(bridge);
    auto session = (*bridge)->NewSession();
    ::testing::internal::CaptureStderr();
    std::vector<std::future<std::string>> answers;
    for (const std::string& message : c.waiting) {
      auto promise = std::make_shared<std::promise<std::string>>();
      answers.push_back(promise->get_future());
      session->Handle(message, [promise](std::string reply) { promise->set_value(reply); });
    }
    EXPECT_EQ(json::parse(Send(*session, c.refused)), Refused(9));
    EXPECT_EQ(json::parse(Send(*session, blocked(10))), Refused(10));
    std::string log = ::testing::internal::GetCapturedStderr();
    // Calls 9 and 10 were both refused for the same kind of reason, so there is one line for the
    // two.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("refused a page call"), std::string::npos) << log;
    // Another page load has its own room.
    auto other = (*bridge)->NewSession();
    EXPECT_EQ(json::parse(
                  Send(*other, R"({"c":1,"id":)" + std::to_string(Id("Void")) + R"(,"args":[]})")),
              (json{{"c", 1}, {"ok", true}, {"result", nullptr}}));
    // An answered call gives its room back.
    EXPECT_EQ(Send(*session, R"({"cancel":2})"), "{}");
    // The second waiting message is call 2 in both cases, so this is the answer to the cancel just
    // sent.
    EXPECT_EQ(json::parse(answers[1].get()),
              (json{{"c", 2}, {"ok", false}, {"error", "cancelled"}}));
    // With call 2 answered, a request that would have been refused a moment ago is accepted, while
    // the other waiting calls still hold their share.
    EXPECT_EQ(json::parse(Send(*session,
                               R"({"c":11,"id":)" + std::to_string(Id("Echo")) + R"(,"args":[]})")),
              (json{{"c", 11}, {"ok", true}, {"result", json::array()}}));
    session->CancelAll();
    (*bridge)->WaitIdle();
  }
}

TEST(Bridge, CreateRefusesDuplicateMethods) {
  auto services = TestServices();
  services.push_back(services[0]);
  // The same service is listed twice, so every method clashes; the error names the first, Echo,
  // and shows both names so that a true hash collision could be told from a duplicate.
  auto bridge = Bridge::Create(services);
  ASSERT_FALSE(bridge);
  EXPECT_EQ(bridge.error().text(),
            "bound methods test.Svc.Echo and test.Svc.Echo have the same id");
}

// The ids are written out as numbers because the other tests compute theirs with the same function
// and would still pass if the hash changed, while a page sends ids as plain numbers and would no
// longer match.
TEST(OperationId, KnownIds) {
  struct Case {
    const char* name;
    uint32_t id;
  } cases[] = {
      {"main.Updates.Status", 3410801660u},
      {"main.Updates.Check", 3720228946u},
      {"main.Updates.Restart", 2001848693u},
      {"", 2166136261u},
  };
  for (const Case& c : cases) EXPECT_EQ(Fnv1a32(c.name), c.id) << c.name;
}

}  // namespace
}  // namespace shell
