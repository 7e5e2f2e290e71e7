// The call helpers over a Session: one unary RPC inside a call body
// (`Unary`, `UnaryRead`), `Call` of one unary RPC (`CallUnary`, held to a
// generation: `CallUnaryAt`), a token's call context (`WithToken`) and the
// caller's cancellation reaching those calls (`WithCaller`). They use only
// the Session's public members. Included by session.h, at its end.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_CALLS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_CALLS_H_

#include <grpcpp/client_context.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/core/call_context.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/net/context.h"

namespace chat {

// A service method of a generated stub, as the helpers below take it.
template <class Stub, class Request, class Response>
using Method = grpc::Status (Stub::*)(grpc::ClientContext*, const Request&, Response*);

// One unary RPC inside a call body: a stub of the method's service on the
// session's connection, an Rpc of `cc`, and the status as a Result. `method`
// names the stub's method:
//   Unary(core_, cc, &v1::InviteService::Stub::ListInviteLinks, request, &response)
template <class Stub, class Request, class Response>
Result<> Unary(Session& session, const CallContext& cc, Method<Stub, Request, Response> method,
               const std::type_identity_t<Request>& request,
               std::type_identity_t<Response>* response) {
  Stub stub(session.connection());
  Rpc rpc(cc);
  return FromGrpc((stub.*method)(rpc.get(), request, response));
}

// `Unary` into an answer of the body's own, fresh for each attempt, that
// `read` takes once the call succeeded:
//   UnaryRead(core_, cc, &v1::ReportService::Stub::ListMyReports, request,
//             [&](const v1::ListMyReportsResponse& response) { ... })
template <class Stub, class Request, class Response, class Read>
Result<> UnaryRead(Session& session, const CallContext& cc, Method<Stub, Request, Response> method,
                   const std::type_identity_t<Request>& request, Read&& read) {
  Response response;
  if (auto r = Unary(session, cc, method, request, &response); !r) return r;
  read(response);
  return {};
}

// `Unary` of a call whose answer the body does not read.
template <class Stub, class Request, class Response>
Result<> Unary(Session& session, const CallContext& cc, Method<Stub, Request, Response> method,
               const std::type_identity_t<Request>& request) {
  Response response;
  return Unary(session, cc, method, request, &response);
}

// `Call` of one unary RPC. The answer goes to `response`, which is cleared
// at the start of each attempt, so what a refused attempt left never
// reaches the retry's answer.
template <class Stub, class Request, class Response>
Result<> CallUnary(Session& session, Method<Stub, Request, Response> method,
                   const std::type_identity_t<Request>& request,
                   std::type_identity_t<Response>& response) {
  return session.Call([&](const CallContext& cc) -> Result<> {
    response.Clear();
    return Unary(session, cc, method, request, &response);
  });
}

// The same for a call whose answer the caller does not read.
template <class Stub, class Request, class Response>
Result<> CallUnary(Session& session, Method<Stub, Request, Response> method,
                   const std::type_identity_t<Request>& request) {
  Response response;
  return CallUnary(session, method, request, response);
}

// CallUnary held to the session of `generation`: each attempt first
// checks that the session is still that one, so an operation whose steps
// span several calls never mixes two sessions' answers.
template <class Stub, class Request, class Response>
Result<> CallUnaryAt(Session& session, uint64_t generation, Method<Stub, Request, Response> method,
                     const std::type_identity_t<Request>& request,
                     std::type_identity_t<Response>& response) {
  return session.Call([&](const CallContext& cc) -> Result<> {
    if (auto current = session.AuthCurrent(generation, {}); !current) return current;
    response.Clear();
    return Unary(session, cc, method, request, &response);
  });
}

// The same for a call whose answer the caller does not read.
template <class Stub, class Request, class Response>
Result<> CallUnaryAt(Session& session, uint64_t generation, Method<Stub, Request, Response> method,
                     const std::type_identity_t<Request>& request) {
  Response response;
  return CallUnaryAt(session, generation, method, request, response);
}

// Runs `fn` with a child of `ctx` that has a 10-second deadline and the
// token, then cancels that child. No lock.
Result<> WithToken(const std::shared_ptr<net::Context>& ctx, const std::string& token,
                   const CallFn& fn);

// `ops` with each operation run so that the service calls it waits on
// also end when the context the operation was run with is cancelled
// (the page's cancellation, or quitting).
std::vector<Operation> WithCaller(std::vector<Operation> ops);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_CALLS_H_
