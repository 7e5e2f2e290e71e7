// The live stream against the local service: resumption, back-off, status,
// the page event of every alternative, notifications and revocation.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <future>
#include <optional>

#include "api/v1/member_service.grpc.pb.h"
#include "api/v1/message_service.grpc.pb.h"
#include "desktop-app/internal/chat/core/arrival_records.h"
#include "testing/backend/live_fixture.h"
#include "testing/localservice/core.h"
#include "testing/localservice/stall_proxy.h"

namespace chat::testing {
namespace {

namespace v1 = api::v1;
using std::chrono::milliseconds;

using StreamTest = LiveTest;

std::vector<bool> Statuses(const Recorder& recorder) {
  std::vector<bool> out;
  for (const auto& e : recorder.Events()) {
    if (e.name == "stream:status") out.push_back(e.payload.get<bool>());
  }
  return out;
}

// Blocks until "stream:status" was emitted `count` times.
bool WaitForStatuses(const Recorder& recorder, size_t count) {
  return recorder.WaitFor("stream:status", count);
}

grpc::Status Refused() { return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired"); }

// The thread reply event of `e`: `type` of reply `reply` by `user` under
// message `parent` of "c1" (0: not set), for the rest to fill in.
v1::ThreadReplyEvent* ThreadReply(v1::ChatEventResponse& e, v1::ThreadReplyEventType type,
                                  int64_t parent, int64_t reply, int64_t user) {
  v1::ThreadReplyEvent* t = e.mutable_thread_reply_event();
  t->set_type(type);
  t->set_chat_id("c1");
  t->set_parent_message_id(parent);
  t->set_reply_id(reply);
  t->set_user_id(user);
  return t;
}

// The new message event of `e`: message `message` of `chat` by `sender`,
// for the rest to fill in.
v1::NewMessageEvent* MessageEvent(v1::ChatEventResponse& e, const std::string& chat,
                                  int64_t message, int64_t sender) {
  v1::NewMessageEvent* m = e.mutable_new_message_event();
  m->set_chat_id(chat);
  m->set_message_id(message);
  m->set_sender_id(sender);
  return m;
}

v1::ChatEventResponse Reaction(const std::string& chat, int64_t message, int64_t sequence = 0) {
  v1::ChatEventResponse event;
  event.set_sequence_id(sequence);
  event.mutable_reaction_event()->set_chat_id(chat);
  event.mutable_reaction_event()->set_message_id(message);
  return event;
}

TEST_F(StreamTest, ResumesFromTheLargestSequenceSeen) {
  SignIn();
  // Past every number the set-up used (one sequence numbers every user's
  // events).
  const int64_t base = 1000;
  for (const auto& e : service_.Events(ada_))
    ASSERT_LT(e.sequence_id(), base) << "seed events overlap";
  service_.Push(ada_, Reaction(chat_, 1, base + 5));
  service_.Push(ada_, Reaction(chat_, 2, base + 9));
  service_.Push(ada_, Reaction(chat_, 3, base + 3));
  ASSERT_TRUE(recorder_.WaitFor("chat:changed", 3));
  ASSERT_EQ(service_.BreakStreams(ada_), 1);
  ASSERT_TRUE(service_.WaitForRequests(kChatEvent, 2, kPatience));

  auto opens = service_.Requests(kChatEvent);
  EXPECT_TRUE(Field(opens[0], "lastSequenceId").is_null());  // 0 on the first open
  EXPECT_EQ(Field(opens[1], "lastSequenceId"), std::to_string(base + 9));
  EXPECT_TRUE(Field(opens[1], "userId").is_null());
  EXPECT_TRUE(Field(opens[1], "deviceId").is_null());
  EXPECT_EQ(opens[1].Bearer(), tokens_.access_token);
}

TEST_F(StreamTest, EventSentDuringABreakIsReplayed) {
  SignIn();
  // One event first: a first connection starts from now, so the resume
  // point is the sequence of the last event received.
  ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
  ASSERT_GT(service_.AddMessage(chat_, bob_, "before the break"), 0);
  ASSERT_TRUE(recorder_.WaitFor("chat:message"));
  clock_->Hold();
  service_.BreakStreams(ada_);
  ASSERT_TRUE(clock_->WaitForWaits(1));
  // No stream is open now: the message only reaches the service's log.
  int64_t id = service_.AddMessage(chat_, bob_, "while you were away");
  ASSERT_GT(id, 0);
  clock_->Release();
  ASSERT_TRUE(recorder_.WaitFor("chat:message", 2));

  auto messages = recorder_.Payloads("chat:message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(messages[1])["messageId"], std::to_string(id));
  EXPECT_EQ(Statuses(recorder_), (std::vector<bool>{true, false, true}));
}

TEST_F(StreamTest, WaitsDoubleUpToThirtySecondsAndRestartAfterAnEvent) {
  SignIn();
  ls::Fault unavailable;
  service_.FailNext(kChatEvent, 7, unavailable);
  service_.BreakStreams(ada_);
  // The break and seven refused opens, then an open.
  ASSERT_TRUE(WaitForStatuses(recorder_, 1 + 8 + 1));
  std::vector<milliseconds> want = {milliseconds(1000),  milliseconds(2000),  milliseconds(4000),
                                    milliseconds(8000),  milliseconds(16000), milliseconds(30000),
                                    milliseconds(30000), milliseconds(30000)};
  EXPECT_EQ(clock_->Waits(), want);

  // An open alone keeps the long wait.
  service_.BreakStreams(ada_);
  ASSERT_TRUE(WaitForStatuses(recorder_, 12));
  want.push_back(milliseconds(30000));
  EXPECT_EQ(clock_->Waits(), want);

  // One event brings it back to a second.
  ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
  service_.Push(ada_, Reaction(chat_, 1));
  ASSERT_TRUE(recorder_.WaitFor("chat:changed"));
  service_.BreakStreams(ada_);
  ASSERT_TRUE(WaitForStatuses(recorder_, 14));
  want.push_back(milliseconds(1000));
  EXPECT_EQ(clock_->Waits(), want);

  std::vector<bool> statuses = {true, false};
  for (int i = 0; i < 7; ++i) statuses.push_back(false);
  for (int i = 0; i < 2; ++i) {
    statuses.push_back(true);
    statuses.push_back(false);
  }
  statuses.push_back(true);
  EXPECT_EQ(Statuses(recorder_), statuses);
}

// A refused stream after a good refresh is asked again at once only the
// first time; a service that keeps refusing gets the usual waits.
TEST_F(StreamTest, RefusedStreamReconnectsAtOnceOnlyOnceInARow) {
  SignIn();
  ls::Fault refused;
  refused.code = grpc::StatusCode::UNAUTHENTICATED;
  service_.FailNext(kChatEvent, 3, refused);
  service_.BreakStreams(ada_, Refused());
  // The break and three refused opens, then an open.
  ASSERT_TRUE(WaitForStatuses(recorder_, 1 + 4 + 1));
  EXPECT_EQ(clock_->Waits(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000),
                                                        milliseconds(4000)}));
  EXPECT_EQ(Calls(kRefresh), 4u);

  // After an event the next refusal is a first one again.
  ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
  int64_t last = service_.Push(ada_, Reaction(chat_, 1));
  ASSERT_TRUE(recorder_.WaitFor("chat:changed"));
  service_.BreakStreams(ada_, Refused());
  ASSERT_TRUE(WaitForStatuses(recorder_, 8));
  EXPECT_EQ(clock_->Waits().size(), 3u);
  auto opens = service_.Requests(kChatEvent);
  ASSERT_EQ(opens.size(), 6u);
  EXPECT_EQ(Field(opens.back(), "lastSequenceId"), std::to_string(last));
  auto refreshes = service_.Requests(kRefresh);
  ASSERT_EQ(refreshes.size(), 5u);
  EXPECT_NE(opens.back().Bearer(), tokens_.access_token);
  EXPECT_NE(opens.back().Bearer(), opens[opens.size() - 2].Bearer());
}

// Thousands of clients broken off by one service restart must not all come
// back in the same second: each wait is drawn between its step and the next.
TEST_F(StreamTest, WaitsCarryJitterWithinTheirBounds) {
  random_ = 0.5;
  SignIn();
  service_.FailNext(kChatEvent, 6, ls::Fault{});
  service_.BreakStreams(ada_);
  ASSERT_TRUE(WaitForStatuses(recorder_, 1 + 7 + 1));
  EXPECT_EQ(clock_->Waits(),
            (std::vector<milliseconds>{milliseconds(1500), milliseconds(3000), milliseconds(6000),
                                       milliseconds(12000), milliseconds(23000),
                                       milliseconds(30000), milliseconds(30000)}));
}

// A service that sends its response headers only with the first event: the
// stream counts as open once the call runs unrefused, so the page leaves
// "Connecting…" and reloads what it shows without waiting for an event.
TEST_F(StreamTest, OpenDoesNotWaitForTheServicesHeaders) {
  service_.SetStreamHeadersWithFirstEvent(true);
  SignIn();  // waits for "stream:status"
  EXPECT_EQ(Statuses(recorder_), std::vector<bool>{true});
  EXPECT_TRUE(recorder_.Payloads("chat:message").empty());
  // A break reconnects and reports the open again, still before any event.
  ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
  service_.BreakStreams(ada_);
  ASSERT_TRUE(WaitForStatuses(recorder_, 3));
  EXPECT_EQ(Statuses(recorder_), (std::vector<bool>{true, false, true}));
  // Events still arrive on it.
  ASSERT_GT(service_.AddMessage(chat_, bob_, "after the quiet open"), 0);
  ASSERT_TRUE(recorder_.WaitFor("chat:message"));
}

// A refused open after a refresh waits (the loop guard), but an open that
// lasted is no loop: a token expiry after a long quiet open reconnects at
// once again.
TEST_F(StreamTest, RefusalAfterALastingOpenReconnectsAtOnce) {
  SignIn();
  service_.BreakStreams(ada_, Refused());
  ASSERT_TRUE(WaitForStatuses(recorder_, 3));
  EXPECT_TRUE(clock_->Waits().empty());
  ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
  clock_->Advance(std::chrono::minutes(15));  // quiet: no event all along
  service_.BreakStreams(ada_, Refused());
  ASSERT_TRUE(WaitForStatuses(recorder_, 5));
  EXPECT_TRUE(clock_->Waits().empty());
  EXPECT_EQ(Calls(kRefresh), 2u);
}

// One item the client cannot take must not end the live stream: the first
// failure is a break like any other, the same failure again from the same
// resume point finds the item's number and resumes right after it, and
// everything after it arrives. One sequence numbers every user's events, so
// other users' events may lie between the last event read and the item:
// the search for its number waits out no back-off, whatever the gap. A
// second such item behind an event of Ada's is found the same way once
// that event has arrived, and so it is when an attempt of the first search
// is answered too late to fail in time (as on a slow link): the point it
// seemed to clear fails later, and the search goes on past that point
// rather than try it again and again.
TEST_F(StreamTest, ItemThatCannotBeReceivedIsSkipped) {
  struct Case {
    const char* name;
    ls::LocalService::Unreadable kind;
    int others;        // other users' events before the item, and after it
    bool second;       // an event of Ada's and a second such item follow
    bool late_answer;  // the first search's first probe is answered late
    // The first search's first attempt, right after the last event read,
    // is answered late: the item has not failed by the time the attempt
    // stops waiting, as on a slow link or a loaded machine.
    bool late_first = false;
  };
  const std::vector<Case> cases = {
      {"malformed", ls::LocalService::Unreadable::kMalformed, 0, false, false},
      {"over the size limit", ls::LocalService::Unreadable::kOversize, 0, false, false},
      {"malformed, behind 500 other users' events", ls::LocalService::Unreadable::kMalformed, 500,
       false, false},
      {"over the size limit, behind 500 other users' events",
       ls::LocalService::Unreadable::kOversize, 500, false, false},
      {"two malformed with an event of Ada's between, a probe answered late",
       ls::LocalService::Unreadable::kMalformed, 500, true, true},
      {"over the size limit, behind 500 other users' events, the first attempt answered late",
       ls::LocalService::Unreadable::kOversize, 500, false, false, true},
  };
  const int64_t carol = AddUser("carol", "Carol");
  auto elsewhere = [&](int count) {
    for (int i = 0; i < count; ++i) service_.Push(i % 2 == 0 ? bob_ : carol, Reaction("c9", i + 1));
  };
  SignIn();
  size_t messages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
    ASSERT_GT(service_.AddMessage(chat_, bob_, "before"), 0);
    ASSERT_TRUE(recorder_.WaitFor("chat:message", ++messages));
    int64_t last_read = 0;
    for (const auto& e : service_.Events(ada_)) last_read = std::max(last_read, e.sequence_id());
    const size_t opens = Calls(kChatEvent);
    const size_t waits = clock_->Waits().size();
    const size_t statuses = Statuses(recorder_).size();
    // The retry from the last event read and the search's first attempt
    // (right after that event) run at once; the first probe past them
    // opens and then stays quiet for longer than a probe waits.
    if (c.late_answer) service_.Delay(kChatEvent, milliseconds(5'000), 1, 2);
    if (c.late_first) service_.Delay(kChatEvent, milliseconds(5'000), 1, 1);

    ::testing::internal::CaptureStderr();
    elsewhere(c.others);
    std::vector<int64_t> bad = {service_.PushUnreadable(ada_, c.kind)};
    // Ada's readable events after it, each with other users' between.
    std::vector<std::string> after;
    if (c.second) {
      elsewhere(c.others);
      const int64_t id = service_.AddMessage(chat_, bob_, "between");
      ASSERT_GT(id, 0);
      after.push_back(std::to_string(id));
      elsewhere(c.others / 10);
      bad.push_back(service_.PushUnreadable(ada_, c.kind));
    }
    for (int i = 0; i < 3; ++i) {
      elsewhere(c.others / 10);
      const int64_t id = service_.AddMessage(chat_, bob_, "after " + std::to_string(i));
      ASSERT_GT(id, 0);
      after.push_back(std::to_string(id));
    }
    messages += after.size();
    // A bound against a hang, not a timing: each probe past the item waits
    // out its real quiet time, and a gap of 500 takes about eighteen of
    // them, so a loaded machine needs far longer than a quiet one's 20 s.
    const bool arrived = recorder_.WaitFor("chat:message", messages, milliseconds(180'000));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived) << Calls(kChatEvent) - opens << " stream opens\n" << logged;
    auto payloads = recorder_.Payloads("chat:message");
    std::vector<std::string> got;
    for (size_t i = payloads.size() - after.size(); i < payloads.size(); ++i) {
      got.push_back(nlohmann::json::parse(payloads[i])["messageId"].get<std::string>());
    }
    EXPECT_EQ(got, after);

    // What was skipped is logged. Each item is skipped once. On a loaded
    // machine an item may also take longer to fail than an attempt waits,
    // so the point just before it seems to be its number: the stream skips
    // that point, goes live, meets the item again and looks for it once
    // more. That costs a break and a search but loses nothing, as nothing
    // of Ada's lies between the last event read and the item (the messages
    // above all arrived): such a skip is allowed only short of an item.
    std::vector<int64_t> skipped;
    for (size_t at = logged.find("skipped the event at sequence "); at != std::string::npos;
         at = logged.find("skipped the event at sequence ", at + 1)) {
      skipped.push_back(
          std::stoll(logged.substr(at + std::strlen("skipped the event at sequence "))));
    }
    for (const int64_t item : bad) {
      EXPECT_EQ(std::count(skipped.begin(), skipped.end(), item), 1) << item << "\n" << logged;
    }
    for (const int64_t point : skipped) {
      if (std::find(bad.begin(), bad.end(), point) != bad.end()) continue;
      EXPECT_TRUE(point > last_read && point < bad.back()) << point << "\n" << logged;
    }
    const size_t searches = skipped.size();
    if (c.late_first) {
      EXPECT_EQ(searches, bad.size() + 1) << logged;
    }

    // One wait after the first failure at each search; the searches wait
    // for nothing and take about twice the logarithm of the gap in
    // attempts each (a search that went on past a point it had seemed to
    // clear counts twice).
    EXPECT_EQ(clock_->Waits().size(), waits + searches);
    auto all = service_.Requests(kChatEvent);
    ASSERT_GE(all.size(), opens + 2 * bad.size());
    EXPECT_EQ(Field(all[opens], "lastSequenceId"), std::to_string(last_read));
    EXPECT_EQ(Field(all.back(), "lastSequenceId"), std::to_string(bad.back()));
    size_t most = 0;
    int64_t read_before = last_read;
    for (const int64_t item : bad) {
      for (const auto& e : service_.Events(ada_)) {
        if (e.sequence_id() < item && e.has_new_message_event()) {
          read_before = std::max(read_before, e.sequence_id());
        }
      }
      const auto gap = static_cast<uint64_t>(item - read_before);
      most += (item == bad.front() && c.late_answer ? 2 : 1) *
              (4 + 2 * static_cast<size_t>(std::bit_width(gap)));
    }
    // A search that started again from a point short of the item spans
    // no more than the gap before it.
    const auto widest = static_cast<uint64_t>(bad.back() - last_read);
    most += (searches > bad.size() ? searches - bad.size() : 0) *
            (4 + 2 * static_cast<size_t>(std::bit_width(widest)));
    EXPECT_LE(all.size() - opens, most);
    // Each break told the page, so it reloads its list and history; the
    // search's attempts did not.
    std::vector<bool> told;
    for (size_t i = 0; i < searches; ++i) told.insert(told.end(), {false, true, false, true});
    auto now = Statuses(recorder_);
    EXPECT_EQ(std::vector<bool>(now.begin() + static_cast<long>(statuses), now.end()), told);
  }
}

// After a network change or a wake from sleep the stream may sit on a
// connection that carries nothing while it looks open. Reconnect moves to
// a fresh connection at once and resumes where the stream stood.
TEST_F(StreamTest, ReconnectLeavesAConnectionThatStoppedCarryingData) {
  ls::StallProxy proxy;
  ASSERT_TRUE(proxy.Start(service_.Address()));
  client_ = NewClient(service_.NewChannelTo(proxy.Address()));
  SignIn();
  ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
  ASSERT_GT(service_.AddMessage(chat_, bob_, "while it works"), 0);
  ASSERT_TRUE(recorder_.WaitFor("chat:message"));

  ASSERT_GE(proxy.Stall(), 1);
  const int64_t lost = service_.AddMessage(chat_, bob_, "into the void");
  ASSERT_GT(lost, 0);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(recorder_.Payloads("chat:message").size(), 1u);  // the stall is real
  EXPECT_EQ(Statuses(recorder_), std::vector<bool>{true});   // and looks open

  client_->LinkChanged(LinkChange::kWoke, service_.NewChannelTo(proxy.Address()));
  ASSERT_TRUE(recorder_.WaitFor("chat:message", 2));
  EXPECT_EQ(nlohmann::json::parse(recorder_.Payloads("chat:message").back())["messageId"],
            std::to_string(lost));
  EXPECT_TRUE(clock_->Waits().empty());  // no back-off on the way
  EXPECT_EQ(Statuses(recorder_), (std::vector<bool>{true, false, true}));
  // Calls go through the new connection too.
  EXPECT_TRUE(Op("Chats", {0}).has_value());
}

// What the desktop saw decides between leaving the stream alone and
// reconnecting it: a change of routes or addresses mostly leaves the link
// working, and then the stream stays open and the page reloads nothing; a
// check that gets no answer, a network that went away and a wake from sleep
// each reconnect (on the fresh connection), at once for the last two.
TEST_F(StreamTest, LinkChangeReconnectsOnlyWhenTheLinkFails) {
  struct Case {
    const char* name;
    LinkChange change;
    bool stall;    // the connection stops carrying data first
    bool restart;  // the stream is opened again
    bool checked;  // the service is asked on the current connection first
  };
  const std::vector<Case> cases = {
      {"a route change on a working link", LinkChange::kNetworkChanged, false, false, true},
      {"a route change that broke the link", LinkChange::kNetworkChanged, true, true, true},
      {"the network is gone", LinkChange::kNetworkGone, false, true, false},
      {"woken from sleep", LinkChange::kWoke, false, true, false},
  };
  static constexpr char kGetMe[] = "AuthService/GetMe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ls::StallProxy proxy;
    ASSERT_TRUE(proxy.Start(service_.Address()));
    client_ = NewClient(service_.NewChannelTo(proxy.Address()));
    recorder_.Clear();
    SignIn();
    ASSERT_TRUE(service_.WaitForStreams(ada_, 1, kPatience));
    const size_t opens = Calls(kChatEvent);
    ASSERT_TRUE(WaitForAnswers(kGetMe, Calls(kGetMe)));  // the sign-in's own
    const size_t checks = Calls(kGetMe);
    if (c.stall) {
      ASSERT_GE(proxy.Stall(), 1);
    }

    client_->LinkChanged(c.change, service_.NewChannelTo(proxy.Address()));
    if (c.restart) {
      ASSERT_TRUE(WaitForStatuses(recorder_, 3));
    } else {
      ASSERT_TRUE(WaitForAnswers(kGetMe, checks + 1));
      std::this_thread::sleep_for(milliseconds(300));  // time to reconnect, were it to
    }
    // The stream carries what comes next, on whichever connection.
    const int64_t next = service_.AddMessage(chat_, bob_, "after the change");
    ASSERT_GT(next, 0);
    ASSERT_TRUE(recorder_.WaitFor("chat:message"));
    EXPECT_EQ(nlohmann::json::parse(recorder_.Payloads("chat:message").back())["messageId"],
              std::to_string(next));

    EXPECT_EQ(Calls(kChatEvent) - opens, c.restart ? 1u : 0u);
    EXPECT_EQ(Statuses(recorder_),
              c.restart ? (std::vector<bool>{true, false, true}) : std::vector<bool>{true});
    // (A check on the stalled link never reaches the service.)
    EXPECT_EQ(Calls(kGetMe) - checks, c.checked && !c.stall ? 1u : 0u);
    EXPECT_TRUE(clock_->Waits().empty());  // no back-off on the way
    client_.reset();
  }
}

// A connection that is made but never completes (here a relay that takes
// the TCP connection and passes nothing on) must not leave the page
// "Connecting…" for ever: past the open limit the attempt is a break, with
// the usual wait.
TEST_F(StreamTest, OpenThatTakesTooLongIsABreak) {
  ls::StallProxy proxy;
  ASSERT_TRUE(proxy.Start(service_.Address()));
  proxy.FreezeNew(true);
  client_ = NewClient(service_.NewChannelTo(proxy.Address()), milliseconds(300));
  clock_->Hold();
  tokens_ = service_.SignIn(ada_, kDevice);
  // Device registration waits out its own deadline on this connection.
  auto started = std::async(std::launch::async, [&] {
    return InstallSession(*client_, tokens_.access_token,
                          {ada_, tokens_.refresh_token, kDevice, "Ada", "ada", ""});
  });
  ASSERT_TRUE(clock_->WaitForWaits(1));
  EXPECT_EQ(Statuses(recorder_), std::vector<bool>{false});
  EXPECT_EQ(clock_->Waits(), std::vector<milliseconds>{milliseconds(1000)});
  // With a connection that works, the next attempt opens.
  proxy.FreezeNew(false);
  client_->LinkChanged(LinkChange::kWoke, service_.NewChannelTo(proxy.Address()));
  ASSERT_TRUE(WaitForStatuses(recorder_, 2));
  EXPECT_EQ(Statuses(recorder_), (std::vector<bool>{false, true}));
  started.wait();
}

// A reconnect (here after a wake from sleep) also cuts short the wait
// before the next attempt.
TEST_F(StreamTest, ReconnectEndsTheWait) {
  SignIn();
  clock_->Hold();
  service_.BreakStreams(ada_);
  ASSERT_TRUE(clock_->WaitForWaits(1));
  client_->LinkChanged(LinkChange::kWoke);
  ASSERT_TRUE(WaitForStatuses(recorder_, 3));
  EXPECT_EQ(Statuses(recorder_), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Calls(kChatEvent), 2u);
  // Without a session it changes nothing.
  client_->session().Reset();
  client_->LinkChanged(LinkChange::kWoke);
  client_.reset();
  EXPECT_EQ(Calls(kChatEvent), 2u);
}

TEST_F(StreamTest, RejectedRefreshEndsTheTask) {
  SignIn();
  ls::Fault rejected;
  rejected.code = grpc::StatusCode::UNAUTHENTICATED;
  service_.FailNext(kRefresh, 1, rejected);
  service_.BreakStreams(ada_, Refused());
  ASSERT_TRUE(recorder_.WaitFor("session:expired"));
  client_.reset();  // waits for the stream task
  EXPECT_EQ(Calls(kChatEvent), 1u);
  EXPECT_EQ(Statuses(recorder_), (std::vector<bool>{true, false}));
  EXPECT_TRUE(clock_->Waits().empty());
}

TEST_F(StreamTest, EmailVerificationRequiredExpiresTheSession) {
  SignIn();
  ls::Fault verify;
  verify.code = grpc::StatusCode::PERMISSION_DENIED;
  verify.reason = "EMAIL_VERIFICATION_REQUIRED";
  service_.BreakStreams(ada_, ls::FaultStatus(verify));
  ASSERT_TRUE(recorder_.WaitFor("session:expired"));
  client_.reset();
  EXPECT_EQ(Calls(kChatEvent), 1u);
  EXPECT_EQ(Calls(kRefresh), 0u);
}

TEST_F(StreamTest, SessionDroppedDuringTheWaitEndsSilently) {
  SignIn();
  clock_->Hold();
  service_.BreakStreams(ada_);
  ASSERT_TRUE(clock_->WaitForWaits(1));
  client_->session().Reset();
  client_.reset();
  EXPECT_EQ(Statuses(recorder_), (std::vector<bool>{true, false}));
  EXPECT_EQ(Calls(kChatEvent), 1u);
}

TEST_F(StreamTest, RevocationEndsOnlyThisDevicesSession) {
  SignIn();
  v1::ChatEventResponse other;
  other.mutable_session_revoked_event()->set_device_id("device-elsewhere");
  service_.Push(ada_, other);
  v1::ChatEventResponse empty;
  empty.mutable_session_revoked_event()->set_session_id(tokens_.session_id);
  service_.Push(ada_, empty);
  service_.Push(ada_, Reaction(chat_, 1));
  ASSERT_TRUE(recorder_.WaitFor("chat:changed"));
  EXPECT_TRUE(recorder_.Payloads("session:expired").empty());
  EXPECT_TRUE(Op("Chats", {0}).has_value());

  service_.RevokeSession(tokens_.session_id);
  ASSERT_TRUE(recorder_.WaitFor("session:expired"));
  EXPECT_EQ(Op("Chats", {0}).error(), "Sign in to continue");
}

// Every alternative of the envelope, pushed in order, and the page events
// and notifications that come out.
TEST_F(StreamTest, EachEventBecomesItsPageEvent) {
  SignIn();
  client_->conversations().SetActiveChat("c-open");
  client_->threads().SetActiveThread("70");
  const int64_t me = ada_;
  const std::string my_id = std::to_string(me);
  struct Case {
    const char* name;
    std::function<void(v1::ChatEventResponse&)> build;
    // The emitted events as "name payload" lines; "$seq" stands for the
    // envelope's sequence number.
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"message from someone else",
       [](auto& e) {
         auto* m = MessageEvent(e, "c1", 0, 77);
         m->set_sender_name("Bob");
         m->set_content_preview("hi");
       },
       {R"(chat:message {"chatId":"c1","messageId":"0","threadId":"","senderName":"Bob","preview":"hi","mine":false,"muted":false})"}},
      {"own message",
       [&](auto& e) { MessageEvent(e, "c1", 2, me)->set_sender_name("Ada"); },
       {R"(chat:message {"chatId":"c1","messageId":"2","threadId":"","senderName":"Ada","preview":"","mine":true,"muted":false})"}},
      {"message in a muted conversation",
       [](auto& e) { MessageEvent(e, "c1", 3, 77)->set_is_muted(true); },
       {R"(chat:message {"chatId":"c1","messageId":"3","threadId":"","senderName":"","preview":"","mine":false,"muted":true})"}},
      {"message in the open conversation",
       [](auto& e) { MessageEvent(e, "c-open", 4, 77); },
       {R"(chat:message {"chatId":"c-open","messageId":"4","threadId":"","senderName":"","preview":"","mine":false,"muted":false})"}},
      {"edited message",
       [](auto& e) {
         e.mutable_message_edited_event()->set_chat_id("c1");
         e.mutable_message_edited_event()->set_message_id(7);
       },
       {R"(chat:changed {"chatId":"c1","messageId":"7","parentId":""})"}},
      {"edited thread reply",
       [](auto& e) {
         e.mutable_message_edited_event()->set_chat_id("c1");
         e.mutable_message_edited_event()->set_message_id(7);
         e.mutable_message_edited_event()->set_reply_id(8);
       },
       {R"(chat:changed {"chatId":"c1","messageId":"8","parentId":"7"})"}},
      {"edit of message 0",
       [](auto& e) { e.mutable_message_edited_event()->set_chat_id("c1"); },
       {R"(chat:changed {"chatId":"c1","messageId":"","parentId":""})"}},
      {"reaction on message 0",
       [](auto& e) { e.mutable_reaction_event()->set_chat_id("c1"); },
       {R"(chat:changed {"chatId":"c1","messageId":"","parentId":""})"}},
      {"bot acknowledgment",
       [](auto& e) {
         e.mutable_bot_request_acknowledgment_event()->set_chat_id("c1");
         e.mutable_bot_request_acknowledgment_event()->set_message_id(3);
       },
       {}},
      {"someone else left",
       [](auto& e) {
         e.mutable_user_left_event()->set_chat_id("c1");
         e.mutable_user_left_event()->set_user_id(77);
       },
       {}},
      {"we left",
       [&](auto& e) {
         e.mutable_user_left_event()->set_chat_id("c1");
         e.mutable_user_left_event()->set_user_id(me);
       },
       {R"(chat:changed {"accessLost":true,"chatId":"c1","messageId":"","parentId":""})"}},
      {"someone else banned",
       [&](auto& e) {
         e.mutable_user_banned_event()->set_chat_id("c1");
         e.mutable_user_banned_event()->set_user_id(me);
         e.mutable_user_banned_event()->set_banned_user_id(77);
       },
       {}},
      {"we were banned",
       [&](auto& e) {
         e.mutable_user_banned_event()->set_chat_id("c2");
         e.mutable_user_banned_event()->set_user_id(77);
         e.mutable_user_banned_event()->set_banned_user_id(me);
       },
       {R"(chat:changed {"accessLost":true,"chatId":"c2","messageId":"","parentId":""})"}},
      {"deleted message 0",
       [](auto& e) { e.mutable_message_deleted_event()->set_chat_id("c1"); },
       {R"(chat:message-deleted {"chatId":"c1","messageId":"0"})"}},
      {"growing thread reply",
       [](auto& e) {
         auto* t = e.mutable_thread_reply_content_event();
         t->set_chat_id("c1");
         t->set_reply_id(5);
         t->set_content_chunk(" far");
         t->set_full_content("so far");
         t->set_status("STREAMING");
       },
       {R"(thread:content {"chatId":"c1","parentId":"","replyId":"5","content":"so far","status":"STREAMING","sequence":"$seq"})"}},
      {"reply from someone else who asks to notify",
       [](auto& e) {
         auto* t = ThreadReply(e, v1::THREAD_REPLY_CREATED, 70, 0, 77);
         t->set_sender_username("bob");
         t->set_content("yes");
         t->set_thread_reply_count(3);
         t->set_sender_type(v1::SENDER_TYPE_USER);
         t->set_notify_on_reply(true);
       },
       {R"(thread:reply {"chatId":"c1","parentId":"70","replyId":"0","deleted":false,"count":3,"senderName":"bob","preview":"yes","mine":false})"}},
      {"own reply",
       [&](auto& e) {
         auto* t = ThreadReply(e, v1::THREAD_REPLY_CREATED, 71, 9, me);
         t->set_sender_type(v1::SENDER_TYPE_USER);
         t->set_notify_on_reply(true);
       },
       {R"(thread:reply {"chatId":"c1","parentId":"71","replyId":"9","deleted":false,"count":0,"senderName":"Someone","preview":"","mine":true})"}},
      {"our bot's reply without notification",
       [&](auto& e) {
         ThreadReply(e, v1::THREAD_REPLY_CREATED, 71, 10, me)->set_sender_type(v1::SENDER_TYPE_BOT);
       },
       {R"(thread:reply {"chatId":"c1","parentId":"71","replyId":"10","deleted":false,"count":0,"senderName":"Someone","preview":"","mine":false})"}},
      {"deleted reply never notifies",
       [](auto& e) {
         ThreadReply(e, v1::THREAD_REPLY_DELETED, 71, 11, 77)->set_notify_on_reply(true);
       },
       {R"(thread:reply {"chatId":"c1","parentId":"71","replyId":"11","deleted":true,"count":0,"senderName":"Someone","preview":"","mine":false})"}},
      {"reaction on a reply",
       [](auto& e) { ThreadReply(e, v1::THREAD_REPLY_REACTION_ADDED, 71, 0, 0); },
       {R"(chat:changed {"chatId":"c1","messageId":"","parentId":"71"})"}},
      {"reaction taken back",
       [](auto& e) { ThreadReply(e, v1::THREAD_REPLY_REACTION_REMOVED, 71, 12, 0); },
       {R"(chat:changed {"chatId":"c1","messageId":"12","parentId":"71"})"}},
      {"thread event of no known type",
       [](auto& e) { e.mutable_thread_reply_event()->set_chat_id("c1"); },
       {}},
      {"we are typing",
       [&](auto& e) {
         e.mutable_user_typing_event()->set_chat_id("c1");
         e.mutable_user_typing_event()->set_user_id(me);
       },
       {}},
      {"someone else is typing",
       [](auto& e) {
         e.mutable_user_typing_event()->set_chat_id("c1");
         e.mutable_user_typing_event()->set_user_id(77);
       },
       {R"(chat:typing {"chatId":"c1","userId":"77","name":"","bot":false,"active":true,"status":""})"}},
      {"a bot stopped typing",
       [](auto& e) {
         auto* b = e.mutable_bot_typing_event();
         b->set_chat_id("c1");
         b->set_bot_username("helper");
         b->set_status_text("done");
       },
       {R"(chat:typing {"chatId":"c1","userId":"","name":"helper","bot":true,"active":false,"status":"done"})"}},
      {"revocation without a device",
       [](auto& e) { e.mutable_session_revoked_event()->set_session_id(1); },
       {}},
      {"pong", [](auto& e) { e.set_pong("pong"); }, {}},
      {"envelope without an event", [](auto&) {}, {}},
      {"join", [](auto& e) { e.mutable_user_joined_event()->set_chat_id("c1"); }, {}},
      {"mention", [](auto& e) { e.mutable_mention_event()->set_chat_id("c1"); }, {}},
      {"poll vote", [](auto& e) { e.mutable_poll_voted_event()->set_chat_id("c1"); }, {}},
      {"notification", [](auto& e) { e.mutable_notification_event()->set_unread_count(3); }, {}},
      {"thread bot status",
       [](auto& e) { e.mutable_thread_bot_status_event()->set_chat_id("c1"); },
       {}},
  };

  recorder_.Clear();
  std::vector<std::string> want;
  for (const Case& c : cases) {
    v1::ChatEventResponse event;
    c.build(event);
    int64_t seq = service_.Push(ada_, event);
    for (std::string line : c.want) {
      if (auto at = line.find("$seq"); at != std::string::npos)
        line.replace(at, 4, std::to_string(seq));
      want.push_back(line);
    }
  }
  service_.Push(ada_, Reaction("end", 1));
  want.push_back(R"(chat:changed {"chatId":"end","messageId":"1","parentId":""})");

  const size_t changes =
      static_cast<size_t>(std::count_if(want.begin(), want.end(), [](const std::string& line) {
        return line.starts_with("chat:changed");
      }));
  ASSERT_TRUE(recorder_.WaitFor("chat:changed", changes));
  std::vector<std::string> got;
  for (const auto& e : recorder_.Events()) got.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(got, want);

  // Only others' new messages outside muted conversations, and others'
  // replies that ask for it; `open` follows the open conversation and thread.
  std::vector<std::string> notified;
  for (const auto& n : recorder_.Notifications()) {
    notified.push_back(ToNewMessage(n.message).dump() + (n.open ? " open" : " closed"));
  }
  EXPECT_EQ(
      notified,
      (std::vector<std::string>{
          R"({"chatId":"c1","messageId":"0","threadId":"","senderName":"Bob","preview":"hi","mine":false,"muted":false} closed)",
          R"({"chatId":"c-open","messageId":"4","threadId":"","senderName":"","preview":"","mine":false,"muted":false} open)",
          R"({"chatId":"c1","messageId":"0","threadId":"70","senderName":"bob","preview":"yes","mine":false,"muted":false} open)",
      }));
}

// A new message in the conversation the page has open comes with its record,
// the one the history lists, after the notice's own keys; one elsewhere, or
// one the service no longer lists, comes without, for the page to fetch.
TEST_F(StreamTest, MessageInTheOpenConversationCarriesItsRecord) {
  SignIn();
  const std::string other = AddChat("Other", bob_, {ada_});
  ASSERT_FALSE(other.empty());
  client_->conversations().SetActiveChat(chat_);
  recorder_.Clear();
  const int64_t open_id = service_.AddMessage(chat_, bob_, "in the open one");
  ASSERT_GT(open_id, 0);
  ASSERT_TRUE(recorder_.WaitFor("chat:message", 1));
  ASSERT_GT(service_.AddMessage(other, bob_, "in another one"), 0);
  ASSERT_TRUE(recorder_.WaitFor("chat:message", 2));
  v1::ChatEventResponse gone;
  MessageEvent(gone, chat_, open_id + 1000, bob_);
  service_.Push(ada_, gone);
  ASSERT_TRUE(recorder_.WaitFor("chat:message", 3));

  auto payloads = recorder_.Payloads("chat:message");
  ASSERT_EQ(payloads.size(), 3u);
  const auto open = nlohmann::ordered_json::parse(payloads[0]);
  std::vector<std::string> keys;
  for (const auto& item : open.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"chatId", "messageId", "threadId", "senderName",
                                            "preview", "mine", "muted", "message"}));
  auto listed = Op("Messages", {chat_, 0});
  ASSERT_TRUE(listed.has_value());
  const auto& newest = (*listed)["messages"].back();
  EXPECT_EQ(newest["id"], std::to_string(open_id));
  // The same record, key for key in the same order.
  EXPECT_EQ(open["message"].dump(), nlohmann::ordered_json(newest).dump());
  EXPECT_FALSE(nlohmann::json::parse(payloads[1]).contains("message"));
  EXPECT_FALSE(nlohmann::json::parse(payloads[2]).contains("message"));
}

// When the read of the record fails, is refused for the token or does not
// answer within its deadline, the event still goes out, without the record:
// the stream never waits on a refresh, and the page fetches instead.
TEST_F(StreamTest, MessageWhoseRecordCannotBeReadComesWithout) {
  constexpr char kListMessages[] = "MessageService/ListMessages";
  struct Case {
    const char* name;
    std::optional<ls::Fault> fault;
    std::chrono::milliseconds delay{0};
  };
  const Case cases[] = {
      {"unavailable", ls::Fault{}},
      {"unauthenticated", ls::Fault{.code = grpc::StatusCode::UNAUTHENTICATED}},
      {"late", std::nullopt, milliseconds(5'000)},
  };
  SignIn();
  client_->conversations().SetActiveChat(chat_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    service_.ClearRequests();
    if (c.fault) service_.FailNext(kListMessages, 1, *c.fault);
    if (c.delay.count() > 0) service_.Delay(kListMessages, c.delay);
    ASSERT_GT(service_.AddMessage(chat_, bob_, c.name), 0);
    ASSERT_TRUE(recorder_.WaitFor("chat:message", 1));
    const auto payload = nlohmann::json::parse(recorder_.Payloads("chat:message")[0]);
    EXPECT_FALSE(payload.contains("message"));
    EXPECT_EQ(payload["preview"], c.name);
    EXPECT_TRUE(service_.Requests(kRefresh).empty());
  }
}

// The record of a message in the open conversation is read beside the
// stream: while the service takes its time to list the newest messages,
// the events behind it (another conversation's message here) go on at
// once, and the open conversation's own still come, in their order, each
// with its record.
TEST_F(StreamTest, ASlowRecordReadHoldsUpNoOtherEvent) {
  constexpr char kListMessages[] = "MessageService/ListMessages";
  SignIn();
  const std::string other = AddChat("Other", bob_, {ada_});
  ASSERT_FALSE(other.empty());
  client_->conversations().SetActiveChat(chat_);
  recorder_.Clear();
  service_.Delay(kListMessages, milliseconds(800), 3);
  std::vector<std::string> open_ids;
  for (int i = 0; i < 3; ++i) {
    open_ids.push_back(
        std::to_string(service_.AddMessage(chat_, bob_, "burst " + std::to_string(i))));
  }
  const int64_t other_id = service_.AddMessage(other, bob_, "elsewhere");
  ASSERT_GT(other_id, 0);
  ASSERT_TRUE(recorder_.WaitFor("chat:message", 4));
  auto payloads = recorder_.Payloads("chat:message");
  ASSERT_EQ(payloads.size(), 4u);
  // The other conversation's message did not wait for the slow reads.
  EXPECT_EQ(nlohmann::json::parse(payloads[0])["messageId"], std::to_string(other_id));
  std::vector<std::string> got;
  for (size_t i = 1; i < payloads.size(); ++i) {
    const auto payload = nlohmann::json::parse(payloads[i]);
    got.push_back(payload["messageId"]);
    EXPECT_TRUE(payload.contains("message")) << payloads[i];
  }
  EXPECT_EQ(got, open_ids);
}

// A burst into the open conversation shares its record reads: a few a
// second, never one per message. Every message still comes, and those
// within the newest a read lists (all of a read's when it is not more)
// with their records; the page fetches the rest.
TEST_F(StreamTest, ABurstInTheOpenConversationSharesItsRecordReads) {
  constexpr char kListMessages[] = "/api.v1.MessageService/ListMessages";
  constexpr int kBurst = 300;
  SignIn();
  client_->conversations().SetActiveChat(chat_);
  recorder_.Clear();
  service_.ClearRequests();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_GT(service_.AddMessage(chat_, bob_, "burst " + std::to_string(i)), 0);
  }
  ASSERT_TRUE(recorder_.WaitFor("chat:message", kBurst));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const size_t reads = service_.Requests(kListMessages).size();
  // One read at once, then at most one every quarter of a second.
  EXPECT_LE(reads, 2 + static_cast<size_t>(seconds * 4))
      << reads << " reads in " << seconds << " s";
  EXPECT_LT(reads, static_cast<size_t>(kBurst) / 10);
  int with_record = 0;
  for (const auto& payload : recorder_.Payloads("chat:message")) {
    if (nlohmann::json::parse(payload).contains("message")) ++with_record;
  }
  EXPECT_GE(with_record, ArrivalRecords::kMostLooked);
  EXPECT_EQ(recorder_.Payloads("chat:message").size(), static_cast<size_t>(kBurst));
}

// What other people do in a shared conversation, through the service.
TEST_F(StreamTest, OthersActionsArriveLive) {
  SignIn();
  ls::SessionTokens bob = service_.SignIn(bob_);
  auto channel = service_.NewChannel();
  auto messages = v1::MessageService::NewStub(channel);
  recorder_.Clear();

  int64_t first = service_.AddMessage(chat_, bob_, "hello Ada");
  ASSERT_TRUE(recorder_.WaitForNotifications(1));
  client_->conversations().SetActiveChat(chat_);
  service_.AddMessage(chat_, bob_, "are you there?");
  ASSERT_TRUE(recorder_.WaitForNotifications(2));
  ASSERT_TRUE(Op("Send", {chat_, "yes"}).has_value());
  ASSERT_TRUE(recorder_.WaitFor("chat:message", 3));

  {
    grpc::ClientContext ctx;
    ls::Authorize(&ctx, bob.access_token);
    v1::EditMessageRequest edit;
    edit.set_chat_id(chat_);
    edit.set_message_id(first);
    edit.set_content("hello, Ada");
    v1::EditMessageResponse edited;
    ASSERT_TRUE(messages->EditMessage(&ctx, edit, &edited).ok());
  }
  service_.AddReaction(chat_, first, bob_, "👍");
  service_.Typing(chat_, bob_);
  {
    grpc::ClientContext ctx;
    ls::Authorize(&ctx, bob.access_token);
    v1::DeleteMessageRequest del;
    del.set_chat_id(chat_);
    del.set_message_id(first);
    v1::DeleteMessageResponse deleted;
    ASSERT_TRUE(messages->DeleteMessage(&ctx, del, &deleted).ok());
  }
  {
    grpc::ClientContext ctx;
    ls::Authorize(&ctx, bob.access_token);
    v1::BanChatMemberRequest ban;
    ban.set_chat_id(chat_);
    ban.set_user_id(ada_);
    v1::BanChatMemberResponse banned;
    ASSERT_TRUE(v1::MemberService::NewStub(channel)->BanChatMember(&ctx, ban, &banned).ok());
  }
  ASSERT_TRUE(recorder_.WaitFor("chat:changed", 3));

  const std::string id = std::to_string(first);
  EXPECT_EQ(recorder_.Payloads("chat:changed"),
            (std::vector<std::string>{
                R"({"chatId":")" + chat_ + R"(","messageId":")" + id + R"(","parentId":""})",
                R"({"chatId":")" + chat_ + R"(","messageId":")" + id + R"(","parentId":""})",
                R"({"accessLost":true,"chatId":")" + chat_ + R"(","messageId":"","parentId":""})",
            }));
  EXPECT_EQ(
      recorder_.Payloads("chat:message-deleted"),
      (std::vector<std::string>{R"({"chatId":")" + chat_ + R"(","messageId":")" + id + R"("})"}));
  EXPECT_EQ(recorder_.Payloads("chat:typing"),
            (std::vector<std::string>{R"({"chatId":")" + chat_ + R"(","userId":")" +
                                      std::to_string(bob_) +
                                      R"(","name":"","bot":false,"active":true,"status":""})"}));
  auto notified = recorder_.Notifications();
  ASSERT_EQ(notified.size(), 2u);  // not for Ada's own "yes"
  EXPECT_EQ(notified[0].message.preview, "hello Ada");
  EXPECT_FALSE(notified[0].open);
  EXPECT_EQ(notified[1].message.sender_name, "Bob");
  EXPECT_TRUE(notified[1].open);
}

}  // namespace
}  // namespace chat::testing
