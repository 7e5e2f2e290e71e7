// The bookmark library of the Saved page: message and web bookmarks, live
// and archived, their notes and tags, and saving a web page.
#include <grpcpp/grpcpp.h>

#include "api/v1/bookmark_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/bookmarks.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/community_records.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/chat/records/workspace_records.h"

namespace chat {
namespace {

namespace v1 = api::v1;
using namespace workspace;

// Measured in bytes with size(), while the notes and excerpt limits below are compared with
// CodePoints().
constexpr size_t kMaxURLBytes = 8192;
constexpr size_t kMaxNotes = 10000;    // code points
constexpr size_t kMaxExcerpt = 10000;  // code points
// Applied to additions and removals separately: one save may carry 50 of each, 100 changes in all,
// while 51 of either kind is refused.
constexpr size_t kMaxTagChanges = 50;
// DesktopCreateWebBookmark has no colour parameter, so each web bookmark it saves is sent with
// this value.
constexpr char kHighlight[] = "yellow";

// The answer's cursor is passed on only when the service says more follow.
template <class Response>
std::string NextCursor(const Response& response) {
  // A cursor that arrives while has_more is false is dropped, and the empty text left in its place
  // stands for the last page.
  return response.has_more() ? response.next_cursor() : "";
}

// One call that names only the bookmark, confirmed by the answer's success
// flag.
template <class Request, class Response>
Result<> ConfirmBookmark(Session& core, const CallContext& cc,
                         grpc::Status (v1::BookmarkService::Stub::*method)(grpc::ClientContext*,
                                                                           const Request&,
                                                                           Response*),
                         int64_t id) {
  // The Stub method passed in fixes both message types, so the six calls of DesktopBookmarkAction
  // share this body. It compiles only for requests that have a bookmark_id field.
  Request request;
  request.set_bookmark_id(id);
  // The call context belongs to the surrounding core_.Call, so this helper has to run inside one
  // and must not keep cc beyond it.
  return UnaryConfirmed(core, cc, method, request);
}

// Replaces the notes of a message or web bookmark and adds and removes tags.
template <class Request>
void FillBookmarkEdit(Request& request, int64_t id, const std::string& notes,
                      const std::vector<std::string>& add_tags,
                      const std::vector<std::string>& remove_tags) {
  // The two update requests are unrelated generated types with the same field names. The template
  // relies on those names, so renaming a field in one message breaks that instantiation only.
  request.set_bookmark_id(id);
  // add_add_tags is protobuf's generated appender for the repeated field add_tags. Tags go out in
  // the given order, and neither duplicates nor a tag present in both lists are filtered here.
  for (const std::string& tag : add_tags) request.add_add_tags(tag);
  for (const std::string& tag : remove_tags) request.add_remove_tags(tag);
  request.set_notes(notes);
}

}  // namespace

// A braced list runs parallel to the method's parameters, as the three texts of
// DesktopBookmarkAction do for web, id and action. Changing a parameter list means changing its
// entry here as well.
void Bookmarks::Register(std::vector<Operation>& ops) {
  opargs::Registrar bind(this, ops);
  bind("DesktopBookmarks", &Bookmarks::DesktopBookmarks, texts::kInvalidPageCursor);
  bind("DesktopBookmarkAction", &Bookmarks::DesktopBookmarkAction,
       {texts::kInvalidNumber, texts::kInvalidNumber, texts::kInvalidBookmarkAction});
  bind("DesktopSaveBookmark", &Bookmarks::DesktopSaveBookmark,
       {texts::kInvalidNumber, texts::kInvalidNumber, texts::kBookmarkLimits,
        texts::kBookmarkLimits, texts::kBookmarkLimits});
  bind("DesktopCreateWebBookmark", &Bookmarks::DesktopCreateWebBookmark, texts::kCheckPageURL);
  // Text of another type is nothing the service could match.
  bind("WorkspaceBookmarks", &Bookmarks::WorkspaceBookmarks, opargs::Rule::Or(""));
  bind("WorkspaceRemoveBookmark", &Bookmarks::WorkspaceRemoveBookmark, texts::kInvalidNumber);
}

// The two flags pick one of four list calls, each with its own request type. The blocks are tested
// in turn, so web = true with archived = false passes over the first two and ends in
// ListWebBookmarks. The answer's rows and cursor are collected by one of two readers and joined
// into a page after the call.
OpResult Bookmarks::DesktopBookmarks(bool web, bool archived, const std::string& query,
                                     const std::string& tag, const std::string& domain,
                                     const std::string& cursor, bool oldest_first) {
  if (cursor.size() > kMaxCursorBytes) return Fail(texts::kInvalidPageCursor);
  nlohmann::ordered_json rows;
  // Both live outside the lambda because its Result<> carries only success or an error, and
  // because core_.Call may run it a second time.
  std::string next;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    // A retry after a token refresh starts from an empty page.
    rows = nlohmann::ordered_json::array();
    next.clear();
    // Generic, since the live and the archived answer are different types that both offer
    // bookmarks(), has_more() and next_cursor().
    auto read_messages = [&](const auto& response) {
      next = NextCursor(response);
      for (const v1::Bookmark& b : response.bookmarks()) rows.push_back(DesktopBookmark(b));
    };
    auto read_web = [&](const auto& response) {
      next = NextCursor(response);
      for (const v1::WebBookmark& b : response.web_bookmarks()) {
        rows.push_back(DesktopWebBookmark(b));
      }
    };
    // This request is given no site filter, so domain has no effect on message bookmarks.
    if (!web && !archived) {
      v1::ListBookmarksRequest request;
      request.set_limit(kListPage);
      request.set_cursor(cursor);
      request.set_search_query(query);
      request.set_tag_filter(tag);
      request.set_oldest_first(oldest_first);
      return UnaryRead(core_, cc, &v1::BookmarkService::Stub::ListBookmarks, request,
                       read_messages);
    }
    // For archived message bookmarks oldest_first is dropped as well as domain; the order is
    // whatever the service returns.
    if (!web) {
      v1::ListArchivedBookmarksRequest request;
      request.set_limit(kListPage);
      request.set_cursor(cursor);
      request.set_search_query(query);
      request.set_tag_filter(tag);
      return UnaryRead(core_, cc, &v1::BookmarkService::Stub::ListArchivedBookmarks, request,
                       read_messages);
    }
    // The only one of the four lists that is given every filter the page can send.
    if (!archived) {
      v1::ListWebBookmarksRequest request;
      request.set_limit(kListPage);
      request.set_cursor(cursor);
      request.set_search_query(query);
      request.set_tag_filter(tag);
      request.set_domain_filter(domain);
      request.set_oldest_first(oldest_first);
      return UnaryRead(core_, cc, &v1::BookmarkService::Stub::ListWebBookmarks, request, read_web);
    }
    // Archived web bookmarks take no tag, site or order filter.
    v1::ListArchivedWebBookmarksRequest request;
    request.set_limit(kListPage);
    request.set_cursor(cursor);
    request.set_search_query(query);
    return UnaryRead(core_, cc, &v1::BookmarkService::Stub::ListArchivedWebBookmarks, request,
                     read_web);
  });
  // Rows gathered before a failure are discarded: the page gets either a whole page or an error.
  if (!result) return Fail(result.error());
  return DesktopBookmarkPage(std::move(rows), next);
}

// The id is parsed before the action is looked at, so a request wrong in both gets the text for
// the number. No call is started until both have passed.
OpResult Bookmarks::DesktopBookmarkAction(bool web, const std::string& id_text,
                                          const std::string& action) {
  auto id = WorkspaceNumber(id_text, false);
  if (!id) return Fail(id.error());
  // This check must stay ahead of the call. The lambda tests only for archive and restore and
  // treats whatever is left as delete, so without it a misspelt action would delete the bookmark.
  if (action != "archive" && action != "restore" && action != "delete") {
    return Fail(texts::kInvalidBookmarkAction);
  }
  using Stub = v1::BookmarkService::Stub;
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    if (action == "archive") {
      // The two calls use different message types, but both instantiations return Result<>, which
      // is what lets them share one conditional expression.
      return web ? ConfirmBookmark(core_, cc, &Stub::ArchiveWebBookmark, *id)
                 : ConfirmBookmark(core_, cc, &Stub::ArchiveBookmark, *id);
    }
    if (action == "restore") {
      return web ? ConfirmBookmark(core_, cc, &Stub::UnarchiveWebBookmark, *id)
                 : ConfirmBookmark(core_, cc, &Stub::UnarchiveBookmark, *id);
    }
    // A message bookmark is deleted through UnbookmarkMessage, the same call that
    // WorkspaceRemoveBookmark makes, and it is named by its bookmark id, not by a message id.
    return web ? ConfirmBookmark(core_, cc, &Stub::DeleteWebBookmark, *id)
               : ConfirmBookmark(core_, cc, &Stub::UnbookmarkMessage, *id);
  }));
}

OpResult Bookmarks::DesktopSaveBookmark(bool web, const std::string& id_text,
                                        const std::string& notes,
                                        const std::vector<std::string>& add_tags,
                                        const std::vector<std::string>& remove_tags) {
  auto id = WorkspaceNumber(id_text, false);
  if (!id) return Fail(id.error());
  // Notes are counted in code points, so 10000 characters of four bytes each, 40000 bytes in all,
  // still pass. The tags are only counted; their text is not examined.
  if (CodePoints(notes) > kMaxNotes || add_tags.size() > kMaxTagChanges ||
      remove_tags.size() > kMaxTagChanges) {
    return Fail(texts::kBookmarkLimits);
  }
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    // The notes are always present, so an empty text clears them.
    if (web) {
      v1::UpdateWebBookmarkRequest request;
      FillBookmarkEdit(request, *id, notes, add_tags, remove_tags);
      // Unary is used here, not UnaryConfirmed, so an edit is not held to a success flag in the
      // answer as the archive, restore and delete calls are.
      return Unary(core_, cc, &v1::BookmarkService::Stub::UpdateWebBookmark, request);
    }
    v1::UpdateBookmarkRequest request;
    FillBookmarkEdit(request, *id, notes, add_tags, remove_tags);
    return Unary(core_, cc, &v1::BookmarkService::Stub::UpdateBookmark, request);
  }));
}

OpResult Bookmarks::DesktopCreateWebBookmark(const std::string& url, const std::string& title,
                                             const std::string& excerpt) {
  // Checked as a URL parser reads it, but sent exactly as given, and the
  // size limit is on what is sent.
  if (DisplayUrl(url).empty() || url.size() > kMaxURLBytes || CodePoints(excerpt) > kMaxExcerpt) {
    return Fail(texts::kCheckPageURL);
  }
  v1::CreateWebBookmarkRequest request;
  request.set_page_url(url);
  request.set_page_title(title);
  request.set_selected_text(excerpt);
  request.set_highlight_color(kHighlight);
  // Only the outcome is passed on. The page does not learn the new bookmark's id from this call
  // and has to read the list to find it.
  return Done(CallUnary(core_, &v1::BookmarkService::Stub::CreateWebBookmark, request));
}

// Uses the same service call as the live message list of DesktopBookmarks, but sets neither tag
// nor order, so both fields keep their protobuf defaults.
OpResult Bookmarks::WorkspaceBookmarks(const std::string& query, const std::string& cursor) {
  v1::ListBookmarksRequest request;
  request.set_limit(kListPage);
  request.set_search_query(query);
  request.set_cursor(cursor);
  return CallPage(core_, &v1::BookmarkService::Stub::ListBookmarks, request,
                  [](const v1::ListBookmarksResponse& response, WorkspacePage& page) {
                    AddRows(page, response.bookmarks(), BookmarkRow);
                    SetNext(page, response.next_cursor(), response.has_more());
                  });
}

OpResult Bookmarks::WorkspaceRemoveBookmark(const std::string& id_text) {
  auto id = WorkspaceNumber(id_text, false);
  if (!id) return Fail(id.error());
  return Done(core_.Call([&](const CallContext& cc) -> Result<> {
    // Held to the answer's success flag: a call that completes without confirming the removal is
    // reported as a failure.
    return ConfirmBookmark(core_, cc, &v1::BookmarkService::Stub::UnbookmarkMessage, *id);
  }));
}

}  // namespace chat
