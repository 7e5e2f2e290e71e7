// The bodies of Session's call helpers (`Unary`, `UnaryRead`, `CallUnary`,
// `CallUnaryAt`), which session.h declares and documents. Included by
// session.h only, at its end.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_CALLS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_CALLS_H_

#include "desktop-app/internal/chat/core/session.h"

namespace chat {

template <class Stub, class Request, class Response>
Result<> Session::Unary(const CallContext& cc, Method<Stub, Request, Response> method,
                        const std::type_identity_t<Request>& request,
                        std::type_identity_t<Response>* response) {
  Stub stub(conn_);
  Rpc rpc(cc);
  return FromGrpc((stub.*method)(rpc.get(), request, response));
}

template <class Stub, class Request, class Response, class Read>
Result<> Session::UnaryRead(const CallContext& cc, Method<Stub, Request, Response> method,
                            const std::type_identity_t<Request>& request, Read&& read) {
  Response response;
  if (auto r = Unary(cc, method, request, &response); !r) return r;
  read(response);
  return {};
}

template <class Stub, class Request, class Response>
Result<> Session::Unary(const CallContext& cc, Method<Stub, Request, Response> method,
                        const std::type_identity_t<Request>& request) {
  Response response;
  return Unary(cc, method, request, &response);
}

template <class Stub, class Request, class Response>
Result<> Session::CallUnary(Method<Stub, Request, Response> method,
                            const std::type_identity_t<Request>& request,
                            std::type_identity_t<Response>& response) {
  return Call([&](const CallContext& cc) -> Result<> {
    response.Clear();
    return Unary(cc, method, request, &response);
  });
}

template <class Stub, class Request, class Response>
Result<> Session::CallUnary(Method<Stub, Request, Response> method,
                            const std::type_identity_t<Request>& request) {
  Response response;
  return CallUnary(method, request, response);
}

template <class Stub, class Request, class Response>
Result<> Session::CallUnaryAt(uint64_t generation, Method<Stub, Request, Response> method,
                              const std::type_identity_t<Request>& request,
                              std::type_identity_t<Response>& response) {
  return Call([&](const CallContext& cc) -> Result<> {
    if (auto current = AuthCurrent(generation, {}); !current) return current;
    response.Clear();
    return Unary(cc, method, request, &response);
  });
}

template <class Stub, class Request, class Response>
Result<> Session::CallUnaryAt(uint64_t generation, Method<Stub, Request, Response> method,
                              const std::type_identity_t<Request>& request) {
  Response response;
  return CallUnaryAt(generation, method, request, response);
}

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_SESSION_CALLS_H_
