/*
 * Carries a unary call along one path: Unary logs the request and waits out a scripted delay
 * through Begin, then answers with a scripted fault or, holding `mu`, replays a scripted response
 * or runs the handler, and stores the final status through Finish. The handler works on a Call,
 * whose user_id means something only after Authenticate has succeeded. Faults, responses and edits
 * are queues per full method name, used from the front and erased once empty. `mu` is released
 * between logging, the delay and the handler, so the state can change between these steps.
 */
#include "testing/localservice/core.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <charconv>

#include "api/google/rpc/error_details.pb.h"
#include "api/google/rpc/status.pb.h"

namespace corva::localservice {
namespace {

constexpr size_t kMaxLogEntries = 20000;
constexpr std::chrono::milliseconds kMaxDelay{30000};

std::string BearerOf(const grpc::ServerContext& context) {
  const auto& md = context.client_metadata();
  auto it = md.find("authorization");
  if (it == md.end()) return "";
  std::string value(it->second.data(), it->second.size());
  constexpr std::string_view kPrefix = "Bearer ";
  // With `<=`, a bare "Bearer " and nothing after it counts as no token.
  if (value.size() <= kPrefix.size() || value.compare(0, kPrefix.size(), kPrefix) != 0) {
    return "";
  }
  return value.substr(kPrefix.size());
}

}  // namespace

std::string RequestRecord::Bearer() const {
  auto it = metadata.find("authorization");
  if (it == metadata.end()) return "";
  constexpr std::string_view kPrefix = "Bearer ";
  // For a value shorter than the prefix, compare() reports a difference and does not throw.
  if (it->second.compare(0, kPrefix.size(), kPrefix) != 0) return "";
  return it->second.substr(kPrefix.size());
}

grpc::Status Error(grpc::StatusCode code, const std::string& message) {
  return grpc::Status(code, message);
}

// `*out` is written only on OK. Call it after Authenticate, since membership is checked against
// call.user_id.
grpc::Status MemberChat(Call& call, const std::string& chat_id, Chat** out) {
  Chat* chat = call.state.FindChat(chat_id);
  if (chat == nullptr || !chat->IsActiveMember(call.user_id)) {
    return Error(grpc::StatusCode::NOT_FOUND, "no such conversation");
  }
  *out = chat;
  return grpc::Status::OK;
}

// An out-of-range size is replaced, not clamped: with fallback 30 and max 100, a request for 101
// gives 30.
int PageLimit(int64_t requested, int fallback, int max) {
  return requested >= 1 && requested <= max ? static_cast<int>(requested) : fallback;
}

// For 70 rows and the default sizes, offset 30 with limit 0 gives rows [30, 60), more = true and
// next = 60; offset 60 gives [60, 70) and next = 0.
PageWindow OffsetPage(size_t size, int64_t offset, int64_t limit, int fallback, int max) {
  PageWindow w;
  // Clamping happens while the value is still signed; a negative offset cast to size_t first would
  // become a huge position.
  w.start = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(size)));
  w.end = std::min(size, w.start + static_cast<size_t>(PageLimit(limit, fallback, max)));
  w.more = w.end < size;
  w.next = w.more ? static_cast<int64_t>(w.end) : 0;
  return w;
}

// With prefix "m:", the cursor "m:40" gives 40, while "m:", "m:4x" and "x:40" give nullopt. The
// number is not checked against a list's size; OffsetPage does that by clamping.
std::optional<size_t> CursorOffset(const std::string& cursor, const std::string& prefix) {
  if (cursor.empty()) return 0;
  if (cursor.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  size_t n = 0;
  const char* begin = cursor.data() + prefix.size();
  const char* end = cursor.data() + cursor.size();
  auto [ptr, ec] = std::from_chars(begin, end, n);
  // `ec` catches a missing or overflowing number, `ptr != end` catches text after the digits.
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return n;
}

grpc::Status FaultStatus(const Fault& fault) {
  if (fault.reason.empty() && fault.earlier_infos.empty()) {
    return grpc::Status(fault.code, fault.message);
  }
  google::rpc::Status status;
  status.set_code(static_cast<int>(fault.code));
  status.set_message(fault.message);
  // Earlier infos are packed first, so the fault's own ErrorInfo is the last detail.
  for (const auto& [domain, reason] : fault.earlier_infos) {
    google::rpc::ErrorInfo earlier;
    earlier.set_domain(domain);
    earlier.set_reason(reason);
    status.add_details()->PackFrom(earlier);
  }
  google::rpc::ErrorInfo info;
  info.set_reason(fault.reason);
  info.set_domain(fault.domain);
  for (const auto& [key, value] : fault.metadata) (*info.mutable_metadata())[key] = value;
  status.add_details()->PackFrom(info);
  // gRPC clients read rich errors from the third argument, a serialized google.rpc.Status that
  // repeats the code and message.
  return grpc::Status(fault.code, fault.message, status.SerializeAsString());
}

std::string NormalizeMethod(const std::string& method) {
  if (method.find(' ') != std::string::npos) return method;  // "PUT /uploads/1"
  std::string m = method;
  if (!m.empty() && m[0] == '/') m.erase(0, 1);
  if (m.rfind("api.v1.", 0) != 0) m = "api.v1." + m;
  return "/" + m;
}

std::string FindMethod(const std::string& service, const google::protobuf::Descriptor* input,
                       const google::protobuf::Descriptor* output) {
  const google::protobuf::ServiceDescriptor* sd =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service);
  if (sd != nullptr) {
    for (int i = 0; i < sd->method_count(); ++i) {
      const google::protobuf::MethodDescriptor* md = sd->method(i);
      // Descriptors are compared by address, which works because generated messages and this
      // service share the generated pool. The first method with both types wins, so a request and
      // response pair should be unique within its service.
      if (md->input_type() == input && md->output_type() == output) {
        return "/" + service + "/" + md->name();
      }
    }
  }
  return "/" + service + "/?";
}

grpc::Status Call::Authenticate() { return Check(false); }
grpc::Status Call::AuthenticateVerification() { return Check(true); }

// `limited` says whether a limited session is accepted, not that one is required: Check(true)
// passes full sessions too. The Call's session and user_id are set only on success.
grpc::Status Call::Check(bool limited) {
  std::string token = BearerOf(*context);
  if (token.empty()) return Error(grpc::StatusCode::UNAUTHENTICATED, "missing bearer token");
  AuthSession* s = state.SessionByAccess(token);
  if (s == nullptr) return Error(grpc::StatusCode::UNAUTHENTICATED, "invalid token");
  if (s->revoked) return Error(grpc::StatusCode::UNAUTHENTICATED, "session revoked");
  // A token is already expired at the exact instant access_expires.
  if (state.Now() >= s->access_expires) {
    return Error(grpc::StatusCode::UNAUTHENTICATED, "token expired");
  }
  if (s->limited && !limited) {
    Fault fault;
    fault.code = grpc::StatusCode::PERMISSION_DENIED;
    fault.message = "email verification required";
    fault.reason = "EMAIL_VERIFICATION_REQUIRED";
    return FaultStatus(fault);
  }
  s->last_used = state.Now();
  session = s;
  user_id = s->user_id;
  return grpc::Status::OK;
}

int64_t Core::Record(const std::string& method, grpc::ServerContext* context,
                     const google::protobuf::Message& request) {
  RequestRecord r;
  r.method = method;
  for (const auto& [key, value] : context->client_metadata()) {
    r.metadata.emplace(std::string(key.data(), key.size()),
                       std::string(value.data(), value.size()));
  }
  r.deadline = context->deadline();
  r.message_type = request.GetDescriptor()->full_name();
  r.text = request.ShortDebugString();
  google::protobuf::util::JsonPrintOptions json_options;
  // A request that cannot be printed as JSON is still logged, with an empty object.
  if (!google::protobuf::util::MessageToJsonString(request, &r.json, json_options).ok()) {
    r.json = "{}";
  }
  return RecordOther(std::move(r));
}

int64_t Core::RecordOther(RequestRecord r) {
  // Log times come from Clock::now(), whereas token expiry is judged by state.Now().
  r.time = Clock::now();
  log.push_back(std::move(r));
  // Raising log_base with each dropped entry keeps the ids of the others stable. With log_base 5
  // and three entries, the newest has id 5 + 3 - 1 = 7.
  while (log.size() > kMaxLogEntries) {
    log.pop_front();
    ++log_base;
  }
  return log_base + static_cast<int64_t>(log.size()) - 1;
}

void Core::FinishLocked(int64_t record, grpc::StatusCode status) {
  // A call can outlive its log entry: record 7 with log_base 10 gives index -3, and its status is
  // dropped.
  int64_t index = record - log_base;
  if (index >= 0 && index < static_cast<int64_t>(log.size())) {
    log[index].status = status;
    log[index].finished = true;
  }
}

grpc::Status Core::Script(const std::string& method, grpc::ServerContext* context) {
  std::unique_lock<std::mutex> lock(mu);
  auto d = delays.find(method);
  // A spared call skips the delay without using up `remaining`, but still goes on to the faults.
  if (d != delays.end() && d->second.spared > 0) {
    --d->second.spared;
  } else if (d != delays.end()) {
    std::chrono::milliseconds delay = std::min(d->second.delay, kMaxDelay);
    // Counted before the wait, so calls that overlap each use one. The delay was copied above
    // because erase() invalidates `d`.
    if (d->second.remaining > 0 && --d->second.remaining == 0) delays.erase(d);
    auto until = std::chrono::steady_clock::now() + delay;
    // The call's cancellation does not signal `changed`, so look in short steps.
    while (!stopping && !context->IsCancelled() && std::chrono::steady_clock::now() < until) {
      changed.wait_until(
          lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    }
    // Returning here leaves the next fault in its queue for a later call. A wait ended by
    // `stopping` goes on to the faults instead.
    if (context->IsCancelled()) return Error(grpc::StatusCode::CANCELLED, "cancelled");
  }
  // Looked up only after the wait, which releases `mu` and lets other threads change the map.
  auto f = faults.find(method);
  if (f != faults.end() && !f->second.empty()) {
    grpc::Status status = FaultStatus(f->second.front().fault);
    if (--f->second.front().remaining <= 0) f->second.pop_front();
    if (f->second.empty()) faults.erase(f);
    return status;
  }
  return grpc::Status::OK;
}

// The record id is set even when the result is a fault, so the caller owes a Finish() in both
// cases. Waiters are notified before the delay starts and can see the request while it is still
// held up.
grpc::Status Core::Begin(const std::string& method, grpc::ServerContext* context,
                         const google::protobuf::Message& request, int64_t* record) {
  {
    std::lock_guard<std::mutex> lock(mu);
    *record = Record(method, context, request);
  }
  changed.notify_all();
  return Script(method, context);
}

void Core::Finish(int64_t record, const grpc::Status& status) {
  {
    std::lock_guard<std::mutex> lock(mu);
    FinishLocked(record, status.error_code());
  }
  changed.notify_all();
}

grpc::Status Core::Unary(const std::string& method, grpc::ServerContext* context,
                         const google::protobuf::Message& request,
                         google::protobuf::Message* response,
                         const std::function<grpc::Status(Call&)>& fn) {
  int64_t record = 0;
  grpc::Status status = Begin(method, context, request, &record);
  if (status.ok()) {
    // `fn` and the scripted edit run under this lock; `mu` is not recursive, so neither may take
    // it again. The scope ends before Finish, which locks it itself.
    std::lock_guard<std::mutex> lock(mu);
    auto scripted = responses.find(method);
    if (scripted != responses.end() && !scripted->second.empty()) {
      ScriptedResponse& r = scripted->second.front();
      // A scripted response bypasses `fn`, including its authentication, and leaves queued edits
      // alone. One of the wrong type or with unreadable bytes answers INTERNAL and is still used
      // up.
      if (r.type != response->GetDescriptor()->full_name() || !response->ParseFromString(r.bytes)) {
        status = Error(grpc::StatusCode::INTERNAL, "scripted response is a " + r.type);
      }
      if (--r.remaining <= 0) scripted->second.pop_front();
      if (scripted->second.empty()) responses.erase(scripted);
    } else {
      Call call(state, context);
      status = fn(call);
      auto edit = edits.find(method);
      // A failed call does not consume the edit; it waits for the next success.
      if (status.ok() && edit != edits.end() && !edit->second.empty()) {
        ScriptedEdit& e = edit->second.front();
        e.edit(*response);
        if (--e.remaining <= 0) edit->second.pop_front();
        if (edit->second.empty()) edits.erase(edit);
      }
    }
  }
  Finish(record, status);
  return status;
}

// Returns copies, so the result stays valid after `mu` is released. An empty method selects all
// entries.
std::vector<RequestRecord> Core::LogLocked(const std::string& method) const {
  std::vector<RequestRecord> out;
  std::string wanted = method.empty() ? "" : NormalizeMethod(method);
  for (const RequestRecord& r : log) {
    if (wanted.empty() || r.method == wanted) out.push_back(r);
  }
  return out;
}

}  // namespace corva::localservice
