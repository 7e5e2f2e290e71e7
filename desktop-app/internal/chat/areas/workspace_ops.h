// Small helpers shared by the workspace operations' files (and the
// confirmed calls of sign-in and security): the page's answers and failure
// values, the refusal and confirmation of a call body, and the pages of the
// lists.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_WORKSPACE_OPS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_WORKSPACE_OPS_H_

#include <grpcpp/client_context.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"

namespace chat::workspace {

// The page receives these texts as the message of the rejected call.
using opargs::Fail;

// A call body that will not send its request (an unknown choice, an answer
// that does not confirm the change). `Call` reduces it like any failure of
// a service call, so the page learns nothing beyond the fixed text.
inline std::unexpected<Error> Refuse() { return std::unexpected(Error::Text("refused")); }

using opargs::Done;

// One call inside a call body whose answer says whether the service made
// the change: the call's failure, or `refused()` when the answer says the
// change was not made.
template <class Stub, class Request, class Response>
Result<> UnaryConfirmed(Session& core, const CallContext& cc,
                        grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&,
                                                     Response*),
                        const std::type_identity_t<Request>& request,
                        std::unexpected<Error> (*refused)() = Refuse) {
  Response response;
  auto sent = Unary(core, cc, method, request, &response);
  if (!sent) return sent;
  if (!response.success()) return refused();
  return {};
}

// ---- Pages of a list ----

// The page's row `row(item)` of each item of an answer, in order.
template <class Items, class Row>
void AddRows(WorkspacePage& page, const Items& items, Row&& row) {
  for (const auto& item : items) page.rows.push_back(row(item));
}

// The cursor of the next page: `more` says whether the service has more,
// and a page without a cursor to ask with has none.
inline void SetNext(WorkspacePage& page, std::string next, bool more = true) {
  page.next = std::move(next);
  page.has_more = more && !page.next.empty();
}

// The same for a list that answers with a number (a token or a cursor): the
// number in decimal, none when it is 0.
inline void SetNextNumber(WorkspacePage& page, int64_t next, bool more = true) {
  SetNext(page, DecimalOrEmpty(next), more);
}

// The next page of an offset list: `cursor` + `count`. An offset past the
// 64-bit range cannot be asked for: the list ends.
inline void SetNextOffset(WorkspacePage& page, int64_t cursor, int64_t count) {
  if (auto next = NextOffset(cursor, count)) SetNext(page, Decimal(*next));
}

// The same for an offset list that only says how many records it holds in
// all: the next offset while it is below `total`.
inline void SetNextBelow(WorkspacePage& page, int64_t cursor, int64_t count, int64_t total) {
  auto next = NextOffset(cursor, count);
  if (next && *next < total) SetNext(page, Decimal(*next));
}

// `Call` of one list RPC: `fill(response, page)` reads the answer into the
// page, which each attempt starts empty, so a refused attempt leaves no rows
// in the retry's. The page's record, or the page's text of the failure.
template <class Stub, class Request, class Response, class Fill>
OpResult CallPage(Session& client,
                  grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                  const std::type_identity_t<Request>& request, Fill&& fill) {
  WorkspacePage page;
  auto result = client.Call([&](const CallContext& cc) -> Result<> {
    page = WorkspacePage{};
    return UnaryRead(client, cc, method, request,
                     [&](const Response& response) { fill(response, page); });
  });
  if (!result) return Fail(result.error());
  return ToWorkspacePage(page);
}

// One page of the conversation's members from `page_token` (0: the
// first): one ListChatMembers call with the caller's call context. Runs
// inside a call body; the call's error comes back unchanged for `Call` to
// reduce. No lock. (areas/chat_management.cc)
Result<WorkspacePage> MembersPage(Session& core, const CallContext& cc, const std::string& chat_id,
                                  int64_t page_token);

}  // namespace chat::workspace

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_WORKSPACE_OPS_H_
