// The shared machinery of the local service's handlers.
//
// Core owns the State, the one mutex `mu` that guards it together with the
// request log, the scripted faults and the open streams, and the condition
// variable `changed` that wakes waiting streams and waiters.
//
// A service is a class deriving from ServiceImpl<api::v1::XService>; each
// overridden unary method is one Serve() call whose function runs with `mu`
// held, after the request was logged and its delay and faults applied:
//
//   grpc::Status GetMe(grpc::ServerContext* ctx, const api::v1::GetMeRequest* req,
//                      api::v1::GetMeResponse* resp) override {
//     return ServeUser(ctx, req, resp, [&](Call& call) {
//       call.state.FillUser(*call.state.FindAccount(call.user_id), resp->mutable_user());
//       return grpc::Status::OK;
//     });
//   }
//
// ServeUser authenticates the caller first, ServeMember also finds the
// request's conversation among the caller's; plain Serve is for the methods
// that run before a sign-in.
//
// Adding a service: a new x_service.cc with its class and a factory
// declared in services.h, one line in LocalService::Start's list, and the
// file in CMakeLists.txt.
#ifndef CORVA_TESTING_LOCALSERVICE_CORE_H_
#define CORVA_TESTING_LOCALSERVICE_CORE_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testing/localservice/local_service.h"
#include "testing/localservice/state.h"

namespace corva::localservice {

class Core;

// What a handler's function gets: the state (with `mu` held) and the
// caller's identity once authenticated.
class Call {
 public:
  Call(State& state, grpc::ServerContext* context) : state(state), context(context) {}

  // Requires a full session's current, unexpired access token as
  // "authorization: Bearer ...". UNAUTHENTICATED otherwise (missing,
  // unknown, rotated away, expired, revoked, or a limited token).
  grpc::Status Authenticate();
  // Requires the limited token of an e-mail verification in progress.
  grpc::Status AuthenticateVerification();

  State& state;
  grpc::ServerContext* context;
  int64_t user_id = 0;
  AuthSession* session = nullptr;

 private:
  grpc::Status Check(bool limited);
};

grpc::Status Error(grpc::StatusCode code, const std::string& message);
// The conversation when the authenticated caller is one of its active
// members; NOT_FOUND otherwise (others do not learn that it exists).
grpc::Status MemberChat(Call& call, const std::string& chat_id, Chat** out);
// A page size: `requested` when in 1..max, else `fallback`.
int PageLimit(int64_t requested, int fallback, int max);

// One page [start, end) of a list of `size` rows from the position
// `offset` (clamped to 0..size), `limit` rows at most as PageLimit reads it.
struct PageWindow {
  size_t start = 0;
  size_t end = 0;
  bool more = false;  // rows follow the page
  int64_t next = 0;   // the position of the next page; 0 when none follows
};
PageWindow OffsetPage(size_t size, int64_t offset, int64_t limit, int fallback = 30, int max = 100);
// The position that an opaque page cursor "<prefix><decimal>" stands for: 0
// for an empty cursor, nullopt for any other text (one this service never
// handed out).
std::optional<size_t> CursorOffset(const std::string& cursor, const std::string& prefix);
// A status carrying the fault's google.rpc.ErrorInfo detail when it has a
// reason.
grpc::Status FaultStatus(const Fault& fault);
// "/api.v1.X/Y" for "/api.v1.X/Y", "api.v1.X/Y" and "X/Y"; names with a
// space (storage requests, "PUT /uploads/1") stay as they are.
std::string NormalizeMethod(const std::string& method);
// The full method name of the method of `service` with these types.
std::string FindMethod(const std::string& service, const google::protobuf::Descriptor* input,
                       const google::protobuf::Descriptor* output);

class Core {
 public:
  explicit Core(const Options& options) : state(options) {}

  // Runs one unary call (see the file comment). Returns the function's
  // status, or the scripted fault's.
  // A scripted response (RespondNext) is copied into `response` in place of
  // running `fn`; a scripted edit (ReplyNext) changes a successful one.
  grpc::Status Unary(const std::string& method, grpc::ServerContext* context,
                     const google::protobuf::Message& request, google::protobuf::Message* response,
                     const std::function<grpc::Status(Call&)>& fn);
  // The first half of Unary for streaming handlers: logs the request and
  // applies its delay and faults, with `mu` not held. A non-OK result is the
  // fault to answer with. `*record` names the log entry for Finish().
  grpc::Status Begin(const std::string& method, grpc::ServerContext* context,
                     const google::protobuf::Message& request, int64_t* record);
  // Stores the final status of a logged request.
  void Finish(int64_t record, const grpc::Status& status);

  // Logs a request that did not come through gRPC (storage). Requires `mu`.
  int64_t RecordOther(RequestRecord record);
  void FinishLocked(int64_t record, grpc::StatusCode status);

  // The log entries, oldest first. Requires `mu`.
  std::vector<RequestRecord> LogLocked(const std::string& method) const;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  State state;            // guarded by mu
  bool stopping = false;  // guarded by mu

  struct ScriptedFault {
    int remaining = 0;
    Fault fault;
  };
  struct ScriptedDelay {
    int remaining = 0;  // < 0: until cleared
    std::chrono::milliseconds delay{0};
    int spared = 0;  // calls still to run at once before the delayed ones
  };
  std::map<std::string, std::deque<ScriptedFault>> faults;  // guarded by mu
  std::map<std::string, ScriptedDelay> delays;              // guarded by mu
  struct ScriptedResponse {
    int remaining = 0;
    std::string type;   // full name of the response message
    std::string bytes;  // its encoding
  };
  std::map<std::string, std::deque<ScriptedResponse>> responses;  // guarded by mu
  struct ScriptedEdit {
    int remaining = 0;
    std::function<void(google::protobuf::Message&)> edit;
  };
  std::map<std::string, std::deque<ScriptedEdit>> edits;  // guarded by mu

  struct OpenStream {
    int64_t user_id = 0;
    bool broken = false;
    grpc::Status status;
  };
  std::list<OpenStream> streams;          // guarded by mu
  bool headers_with_first_event = false;  // guarded by mu

  // HTTP statuses for the next storage PUTs, in order.
  std::deque<int> storage_failures;  // guarded by mu

  std::deque<RequestRecord> log;  // guarded by mu
  int64_t log_base = 0;           // id of log.front(); guarded by mu

 private:
  int64_t Record(const std::string& method, grpc::ServerContext* context,
                 const google::protobuf::Message& request);
  // Sleeps the scripted delay (without `mu`), then takes the next fault.
  grpc::Status Script(const std::string& method, grpc::ServerContext* context);
};

template <class Svc>
class ServiceImpl : public Svc::Service {
 public:
  explicit ServiceImpl(Core* core) : core_(core) {}

 protected:
  template <class Req, class Resp, class Fn>
  grpc::Status Serve(grpc::ServerContext* context, const Req* request, Resp* response, Fn&& fn) {
    static const std::string kMethod =
        FindMethod(Svc::service_full_name(), Req::descriptor(), Resp::descriptor());
    return core_->Unary(kMethod, context, *request, response, [&](Call& call) { return fn(call); });
  }

  // Serve for a method of signed-in callers: `fn` runs once Authenticate
  // has succeeded; UNAUTHENTICATED otherwise.
  template <class Req, class Resp, class Fn>
  grpc::Status ServeUser(grpc::ServerContext* context, const Req* request, Resp* response,
                         Fn&& fn) {
    return Serve(context, request, response, [&](Call& call) -> grpc::Status {
      if (grpc::Status st = call.Authenticate(); !st.ok()) return st;
      return fn(call);
    });
  }

  // ServeUser for a method of the conversation that the request's chat_id
  // names: `fn(call, chat)` runs only when the caller is one of its active
  // members; NOT_FOUND otherwise.
  template <class Req, class Resp, class Fn>
  grpc::Status ServeMember(grpc::ServerContext* context, const Req* request, Resp* response,
                           Fn&& fn) {
    return ServeUser(context, request, response, [&](Call& call) -> grpc::Status {
      Chat* chat = nullptr;
      if (grpc::Status st = MemberChat(call, request->chat_id(), &chat); !st.ok()) return st;
      return fn(call, chat);
    });
  }

  Core* core_;
};

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_CORE_H_
