// Polls: reading one, voting and taking votes back, closing and creating.
#include <grpcpp/grpcpp.h>

#include <google/protobuf/util/time_util.h>

#include "api/v1/poll_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/polls.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/message_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {

using namespace opargs;

namespace {

namespace v1 = api::v1;

// Goes through whole nanoseconds since the Unix epoch because the tick of system_clock differs
// between platforms. A time 1.5 s after the epoch becomes 1500000000 ns, which is stored as 1
// second and 500000000 nanos.
void SetTime(google::protobuf::Timestamp* out, std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  *out = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(ns);
}

}  // namespace

// Binds each operation name the page calls to its method. The texts beside a method follow the
// order of its arguments, so a change to a parameter list has to be matched here.
void Polls::Register(std::vector<Operation>& ops) {
  Registrar bind(this, ops);
  bind("Poll", &Polls::Poll, texts::kInvalidNumber);
  bind("VotePoll", &Polls::VotePoll,
       {texts::kInvalidNumber, texts::kInvalidNumber, texts::kSomethingWrong});
  bind("CloseDesktopPoll", &Polls::CloseDesktopPoll, texts::kInvalidNumber);
  bind("CreateDesktopPoll", &Polls::CreateDesktopPoll,
       {texts::kSelectConversation, texts::kPollRange});
}

// Last step of Poll, VotePoll and CloseDesktopPoll. It is given the generation instead of taking a
// snapshot of its own, so the poll is read for the session the caller began with, even if the
// session changes in between.
OpResult Polls::PollAt(int64_t poll_id, uint64_t generation) {
  v1::GetPollRequest request;
  request.set_poll_id(poll_id);
  v1::GetPollResponse response;
  auto result = CallUnaryAt(core_, generation, &v1::PollService::Stub::GetPoll, request, response);
  if (!result) return Fail(result.error());
  if (!response.has_poll()) return Fail(texts::kPollUnavailable);
  return ToPoll(response.poll());
}

OpResult Polls::Poll(const std::string& poll_id) {
  // The snapshot is taken before the id is parsed, which keeps the promised order of errors:
  // without a session, even a malformed id gives the session's error.
  auto snap = core_.TakeSnapshot();
  if (!snap) return Fail(snap.error());
  auto id = WorkspaceNumber(poll_id, false);
  if (!id) return Fail(id.error());
  return PollAt(*id, snap->generation);
}

// Checks the session, the poll id, the number of options and then the options themselves. Nothing
// is sent until all of these pass, and the first failure decides the text.
OpResult Polls::VotePoll(const std::string& poll_id, const std::vector<std::string>& option_ids,
                         bool remove) {
  constexpr size_t kMaxVoteOptions = 10;
  auto snap = core_.TakeSnapshot();
  if (!snap) return Fail(snap.error());
  auto id = WorkspaceNumber(poll_id, false);
  if (!id) return Fail(id.error());
  // Taking votes back may name no option at all (all of the user's votes).
  if (option_ids.size() > kMaxVoteOptions || (option_ids.empty() && !remove)) {
    // Eleven options fail either way. An empty list fails for a vote but passes when `remove` is
    // set.
    return Fail(texts::kChooseOptions);
  }
  // Parses the option ids to numbers and refuses a list that names one twice, so the request below
  // carries each option once.
  auto options = DistinctIds(option_ids, texts::kDuplicatePollOption);
  if (!options) return Fail(options.error());
  const uint64_t generation = snap->generation;
  // A vote and taking votes back name the poll and the options alike.
  auto naming = [&](auto request) {
    request.set_poll_id(*id);
    for (int64_t option : *options) request.add_option_ids(option);
    return request;
  };
  // Both calls leave out the response argument, since just their success or failure matters here.
  auto result = remove ? CallUnaryAt(core_, generation, &v1::PollService::Stub::RemoveVotes,
                                     naming(v1::RemoveVotesRequest()))
                       : CallUnaryAt(core_, generation, &v1::PollService::Stub::Vote,
                                     naming(v1::VoteRequest()));
  // Once past this check the service has accepted the change, so an error from the reading below
  // does not mean that the votes stayed as they were.
  if (!result) return Fail(result.error());
  // The answer of the vote is not used: reading the poll again gives its
  // state with everyone's votes, from the same session.
  return PollAt(*id, generation);
}

// Works like VotePoll: one generation covers both the closing and the reading that follows, and a
// failed reading can come after a poll that did close.
OpResult Polls::CloseDesktopPoll(const std::string& poll_id) {
  auto snap = core_.TakeSnapshot();
  if (!snap) return Fail(snap.error());
  auto id = WorkspaceNumber(poll_id, false);
  if (!id) return Fail(id.error());
  const uint64_t generation = snap->generation;
  v1::ClosePollRequest request;
  request.set_poll_id(*id);
  auto result = CallUnaryAt(core_, generation, &v1::PollService::Stub::ClosePoll, request);
  if (!result) return Fail(result.error());
  return PollAt(*id, generation);
}

// Checks the whole form first, then builds and sends the request inside `Call`. Unlike the other
// operations it takes no snapshot and does not read the poll again, because the answer to the
// creation carries the poll.
OpResult Polls::CreateDesktopPoll(const std::string& chat_id, const std::string& question,
                                  const std::vector<std::string>& options, bool multiple,
                                  bool anonymous, bool results_before_voting, int64_t hours) {
  constexpr size_t kMaxQuestion = 300;
  constexpr size_t kMinPollOptions = 2;
  constexpr size_t kMaxPollOptions = 10;
  constexpr int64_t kMaxPollHours = 168;
  constexpr size_t kMaxOption = 100;
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  // Lengths count code points, not bytes: 300 emoji of one code point each pass, though they take
  // 1200 bytes in UTF-8. The limit of 168 hours is seven days, and checking it here also keeps the
  // addition to the clock's time far from overflow.
  if (messagecontent::Blank(question) || CodePoints(question) > kMaxQuestion ||
      options.size() < kMinPollOptions || options.size() > kMaxPollOptions || hours < 1 ||
      hours > kMaxPollHours) {
    return Fail(texts::kPollRange);
  }
  // One blank or overlong option refuses the whole poll; it is not dropped from the list.
  for (const std::string& option : options) {
    if (messagecontent::Blank(option) || CodePoints(option) > kMaxOption) {
      return Fail(texts::kPollOptionLength);
    }
  }
  // Declared outside the lambda because it is read after `Call` has returned.
  v1::CreatePollResponse response;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    v1::CreatePollRequest request;
    // The chat id, question and options go out exactly as given; the checks above do not alter
    // them.
    request.set_chat_id(chat_id);
    request.set_question(question);
    for (const std::string& option : options) request.add_options(option);
    request.set_poll_type(multiple ? v1::POLL_TYPE_MULTIPLE : v1::POLL_TYPE_SINGLE);
    request.set_is_anonymous(anonymous);
    request.set_show_results_before_vote(results_before_voting);
    // Taken when the request is built, so a retry after a token refresh
    // still runs for the whole duration.
    SetTime(request.mutable_expires_at(), core_.options().clock->Now() + std::chrono::hours(hours));
    // The lambda can run again on a retry, so whatever an earlier attempt left in the shared
    // response is dropped first.
    response.Clear();
    return Unary(core_, cc, &v1::PollService::Stub::CreatePoll, request, &response);
  });
  if (!result) return Fail(result.error());
  // A call can succeed and still bring no poll. That gets a text of its own, apart from the errors
  // of a failed call.
  if (!response.has_poll()) return Fail(texts::kPollIncomplete);
  return ToPoll(response.poll());
}

}  // namespace chat
