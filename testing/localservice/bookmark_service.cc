// BookmarkService: the caller's bookmark library. Message bookmarks keep a
// copy of the message text and names; a bookmark whose message was deleted
// (or is gone) reads as orphaned. Web bookmarks keep a page address, title,
// excerpt and the page's host. Both carry notes and tags and can be
// archived; the lists are newest first (or oldest first) and page by an
// opaque cursor. The bookmarks live in this service object, guarded by
// Core::mu like the rest of the state.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/v1/bookmark_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// Two maps ordered by id hold the bookmarks, one for messages and one for web pages, and each
// stored entry contains the very message that is sent back. Calls that name one bookmark go
// through Mine or MineWeb, which also enforce ownership. Lists are first filtered and ordered by
// Bookmarks or WebBookmarks, then cut by Page. Message bookmarks pass through View on their way
// out, because whether the message still exists is worked out at reading time. The prefix below
// marks this service's cursors: the page starting at row 20 has the cursor "bm1.20".
constexpr char kCursorPrefix[] = "bm1.";

// Owner and archived are kept beside the message because they are for filtering and are not sent.
// Archive sets the flag and the archived_at inside `base` together; changing one alone would make
// the lists and the replies disagree.
struct StoredBookmark {
  int64_t owner = 0;
  bool archived = false;
  v1::Bookmark base;
};

struct StoredWebBookmark {
  int64_t owner = 0;
  bool archived = false;
  v1::WebBookmark base;
};

// Both sides are lowered, so the search ignores case. An empty needle would match everything; the
// list filters test for an empty query before they call this.
bool Contains(const std::string& haystack, const std::string& needle) {
  return Lower(haystack).find(Lower(needle)) != std::string::npos;
}

// Names are compared exactly, unlike text in Contains, so "Work" and "work" are two different
// tags.
bool HasTag(const google::protobuf::RepeatedPtrField<v1::BookmarkTagInfo>& tags,
            const std::string& name) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const v1::BookmarkTagInfo& t) { return t.name() == name; });
}

// Adds and removes tags (an added tag that is there already stays once;
// removing one that is not there does nothing).
template <class Request>
void ApplyTags(const Request& req, google::protobuf::RepeatedPtrField<v1::BookmarkTagInfo>* tags) {
  // Additions run before removals, so a name that appears in both lists ends up removed. Names are
  // trimmed in both, and blank ones are never added.
  for (const std::string& raw : req.add_tags()) {
    std::string name = Trim(raw);
    if (name.empty() || HasTag(*tags, name)) continue;
    v1::BookmarkTagInfo* tag = tags->Add();
    tag->set_name(name);
    tag->set_source("user");
  }
  for (const std::string& raw : req.remove_tags()) {
    std::string name = Trim(raw);
    for (int i = 0; i < tags->size(); ++i) {
      // Deleting shifts the later entries down, which would upset the index, so the loop stops
      // here. One deletion is enough because adding never stores a name twice.
      if (tags->Get(i).name() == name) {
        tags->DeleteSubrange(i, 1);
        break;
      }
    }
  }
}

// The host of an https or http address; empty for anything else.
std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  // The authority runs to the first slash, question mark or hash. If there is none, find_first_of
  // returns npos and the length is still huge, which substr cuts to the end of the text. From
  // "user@Host:8443/a" after the slashes this leaves "user@Host:8443".
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  // User details go before the port is cut, because they may contain a colon themselves. Cutting
  // at the first colon of "user:pw@Host:8443" would otherwise leave "user"; this order gives
  // "host".
  if (size_t at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  if (size_t colon = authority.find(':'); colon != std::string::npos) authority.resize(colon);
  return Lower(authority);
}

// One page of `rows` (already filtered and ordered) from the request's
// cursor and limit; every list method answers this way.
template <class Row, class Request, class Response, class Add>
Status Page(const std::vector<Row*>& rows, const Request& req, Response* resp, Add add) {
  auto start = CursorOffset(req.cursor(), kCursorPrefix);
  if (!start) return Error(StatusCode::INVALID_ARGUMENT, "invalid cursor");
  // The offset is capped at the number of rows, so a cursor from a time when the list was longer
  // gives an empty page and not an index past the end: offset 40 with 25 rows left becomes 25.
  const PageWindow w =
      OffsetPage(rows.size(), static_cast<int64_t>(std::min(*start, rows.size())), req.limit());
  for (size_t i = w.start; i < w.end; ++i) add(*rows[i]);
  resp->set_has_more(w.more);
  // A cursor is sent only when rows remain, so its absence also tells the client that this was the
  // last page.
  if (w.more) resp->set_next_cursor(kCursorPrefix + std::to_string(w.next));
  return Status::OK;
}

// The bookmark `id` of `user` in `stored`; others' bookmarks are not found.
template <class Stored>
Stored* Owned(std::map<int64_t, Stored>& stored, int64_t user, int64_t id) {
  // The pointer leads into the map. A std::map keeps its elements in place, so it stays valid
  // through inserts and ends only when that entry is erased.
  auto it = stored.find(id);
  return it == stored.end() || it->second.owner != user ? nullptr : &it->second;
}

// Archives or restores a message or web bookmark; false when it is in that
// state already.
template <class Stored>
bool Archive(Call& c, Stored* b, bool archive) {
  // Archiving twice keeps the first archive time, because the second call leaves before writing
  // anything. The bookmark's updated_at is not touched in either direction.
  if (b->archived == archive) return false;
  b->archived = archive;
  if (archive) {
    SetTimestamp(b->base.mutable_archived_at(), c.state.Now());
  } else {
    b->base.clear_archived_at();
  }
  return true;
}

// Unlike services that keep all their data in the State, this one owns its bookmarks, so they last
// only as long as the service object.
class BookmarkServiceImpl final : public ServiceImpl<v1::BookmarkService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status BookmarkMessage(ServerContext* ctx, const v1::BookmarkMessageRequest* req,
                         v1::BookmarkMessageResponse* resp) override {
    return ServeMember(ctx, req, resp, [&](Call& c, Chat* chat) -> Status {
      StoredMessage* m = c.state.FindMessage(req->message_id());
      // The chat is the one the request was admitted for, so a message from another chat is
      // treated as missing. Without that test, being in one chat would be enough to copy text out
      // of another.
      if (m == nullptr || m->base.chat_id() != chat->id || m->base.deleted()) {
        return Error(StatusCode::NOT_FOUND, "no such message");
      }
      // One user has at most one bookmark per message. A repeated call returns the existing one
      // with its notes, tags and archived state unchanged and takes no new id.
      for (auto& [id, b] : bookmarks_) {
        if (b.owner == c.user_id && b.base.message_id() == req->message_id()) {
          View(c, b, resp->mutable_bookmark());
          resp->set_already_existed(true);
          return Status::OK;
        }
      }
      StoredBookmark stored;
      stored.owner = c.user_id;
      v1::Bookmark& b = stored.base;
      b.set_id(c.state.NextId());
      b.set_message_id(req->message_id());
      b.set_chat_id(chat->id);
      // The text and both names are those of this moment: later edits or renames don't reach the
      // bookmark, and searching looks at these copies.
      b.set_content(m->base.content());
      b.set_sender_name(c.state.DisplayName(m->base.sender_id()));
      b.set_chat_name(chat->title);
      *b.mutable_message_created_at() = m->base.create_time();
      SetTimestamp(b.mutable_created_at(), c.state.Now());
      *b.mutable_updated_at() = b.created_at();
      // The reply is filled before the entry is moved into the map, as `b` refers to the inside of
      // `stored` and can't be relied on afterwards. The id passed to emplace is read before the
      // move takes effect.
      View(c, stored, resp->mutable_bookmark());
      bookmarks_.emplace(b.id(), std::move(stored));
      return Status::OK;
    });
  }

  Status UnbookmarkMessage(ServerContext* ctx, const v1::UnbookmarkMessageRequest* req,
                           v1::UnbookmarkMessageResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (auto it = bookmarks_.begin(); it != bookmarks_.end(); ++it) {
        const StoredBookmark& b = it->second;
        if (b.owner != c.user_id) continue;
        // The bookmark id decides when it is present, and the message id is then ignored. Either
        // way, at most one of the user's entries can match.
        bool match = req->has_bookmark_id() ? b.base.id() == req->bookmark_id()
                                            : b.base.message_id() == req->message_id();
        if (!match) continue;
        // Erasing invalidates both the iterator and `b`, so the handler returns without going on
        // with the loop.
        bookmarks_.erase(it);
        resp->set_success(true);
        return Status::OK;
      }
      // Finding nothing is reported as success false with an OK status, while GetBookmark answers
      // a missing id with NOT_FOUND.
      resp->set_success(false);
      return Status::OK;
    });
  }

  Status ListBookmarks(ServerContext* ctx, const v1::ListBookmarksRequest* req,
                       v1::ListBookmarksResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The whole filtered list is built for each page, so a client must repeat the same search,
      // tag and order with the cursor; the cursor itself holds only a position.
      auto rows =
          Bookmarks(c.user_id, false, req->search_query(), req->tag_filter(), req->oldest_first());
      return Page(rows, *req, resp, [&](StoredBookmark& b) { View(c, b, resp->add_bookmarks()); });
    });
  }

  Status ListArchivedBookmarks(ServerContext* ctx, const v1::ListArchivedBookmarksRequest* req,
                               v1::ListArchivedBookmarksResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      auto rows = Bookmarks(c.user_id, true, req->search_query(), req->tag_filter(), false);
      return Page(rows, *req, resp, [&](StoredBookmark& b) { View(c, b, resp->add_bookmarks()); });
    });
  }

  Status GetBookmark(ServerContext* ctx, const v1::GetBookmarkRequest* req,
                     v1::GetBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      StoredBookmark* b = Mine(c.user_id, req->bookmark_id());
      if (b == nullptr) return Error(StatusCode::NOT_FOUND, "no such bookmark");
      View(c, *b, resp->mutable_bookmark());
      return Status::OK;
    });
  }

  Status UpdateBookmark(ServerContext* ctx, const v1::UpdateBookmarkRequest* req,
                        v1::UpdateBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      StoredBookmark* b = Mine(c.user_id, req->bookmark_id());
      if (b == nullptr) return Error(StatusCode::NOT_FOUND, "no such bookmark");
      // Notes change only when they are present, and empty notes clear the old ones. The update
      // time moves even when no tag or note was different.
      ApplyTags(*req, b->base.mutable_tags());
      if (req->has_notes()) b->base.set_notes(req->notes());
      SetTimestamp(b->base.mutable_updated_at(), c.state.Now());
      View(c, *b, resp->mutable_bookmark());
      return Status::OK;
    });
  }

  Status ArchiveBookmark(ServerContext* ctx, const v1::ArchiveBookmarkRequest* req,
                         v1::ArchiveBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      StoredBookmark* b = Mine(c.user_id, req->bookmark_id());
      if (b == nullptr) return Error(StatusCode::NOT_FOUND, "no such bookmark");
      // A bookmark that is already archived gives success false, not an error; NOT_FOUND is kept
      // for ids the caller doesn't own.
      resp->set_success(Archive(c, b, true));
      return Status::OK;
    });
  }

  Status UnarchiveBookmark(ServerContext* ctx, const v1::UnarchiveBookmarkRequest* req,
                           v1::UnarchiveBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      StoredBookmark* b = Mine(c.user_id, req->bookmark_id());
      if (b == nullptr) return Error(StatusCode::NOT_FOUND, "no such bookmark");
      resp->set_success(Archive(c, b, false));
      return Status::OK;
    });
  }

  Status CreateWebBookmark(ServerContext* ctx, const v1::CreateWebBookmarkRequest* req,
                           v1::CreateWebBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The host does two jobs: an empty one rejects the address, and a usable one is stored as
      // the domain that the domain filter compares.
      const std::string host = HostOf(req->page_url());
      if (host.empty()) return Error(StatusCode::INVALID_ARGUMENT, "page address required");
      // No search for an existing entry is made, so bookmarking the same page twice gives two
      // entries, unlike BookmarkMessage.
      StoredWebBookmark stored;
      stored.owner = c.user_id;
      v1::WebBookmark& b = stored.base;
      b.set_id(c.state.NextId());
      b.set_selected_text(req->selected_text());
      b.set_page_url(req->page_url());
      b.set_page_title(req->page_title());
      b.set_page_domain(host);
      b.set_og_image_url(req->og_image_url());
      b.set_source_chat_id(req->source_chat_id());
      b.set_source_message_id(req->source_message_id());
      b.set_text_position(req->text_position());
      b.set_highlight_color(req->highlight_color());
      SetTimestamp(b.mutable_created_at(), c.state.Now());
      *b.mutable_updated_at() = b.created_at();
      *resp->mutable_web_bookmark() = b;
      // The reply was copied from `b` before this move, which empties the object that `b` refers
      // to.
      web_.emplace(b.id(), std::move(stored));
      return Status::OK;
    });
  }

  Status UpdateWebBookmark(ServerContext* ctx, const v1::UpdateWebBookmarkRequest* req,
                           v1::UpdateWebBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      StoredWebBookmark* b = MineWeb(c.user_id, req->bookmark_id());
      if (b == nullptr) return Error(StatusCode::NOT_FOUND, "no such bookmark");
      ApplyTags(*req, b->base.mutable_tags());
      if (req->has_notes()) b->base.set_notes(req->notes());
      SetTimestamp(b->base.mutable_updated_at(), c.state.Now());
      *resp->mutable_web_bookmark() = b->base;
      return Status::OK;
    });
  }

  Status DeleteWebBookmark(ServerContext* ctx, const v1::DeleteWebBookmarkRequest* req,
                           v1::DeleteWebBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The ownership test runs first and && stops on failure, so the erase can't reach another
      // user's bookmark. A missing id and someone else's both give success false.
      resp->set_success(MineWeb(c.user_id, req->bookmark_id()) != nullptr &&
                        web_.erase(req->bookmark_id()) == 1);
      return Status::OK;
    });
  }

  Status ListWebBookmarks(ServerContext* ctx, const v1::ListWebBookmarksRequest* req,
                          v1::ListWebBookmarksResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      auto rows = WebBookmarks(c.user_id, false, req->search_query(), req->tag_filter(),
                               req->domain_filter(), req->oldest_first());
      return Page(rows, *req, resp,
                  [&](StoredWebBookmark& b) { *resp->add_web_bookmarks() = b.base; });
    });
  }

  Status ListArchivedWebBookmarks(ServerContext* ctx,
                                  const v1::ListArchivedWebBookmarksRequest* req,
                                  v1::ListArchivedWebBookmarksResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      auto rows = WebBookmarks(c.user_id, true, req->search_query(), "", "", false);
      return Page(rows, *req, resp,
                  [&](StoredWebBookmark& b) { *resp->add_web_bookmarks() = b.base; });
    });
  }

  Status ArchiveWebBookmark(ServerContext* ctx, const v1::ArchiveWebBookmarkRequest* req,
                            v1::ArchiveWebBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      StoredWebBookmark* b = MineWeb(c.user_id, req->bookmark_id());
      if (b == nullptr) return Error(StatusCode::NOT_FOUND, "no such bookmark");
      resp->set_success(Archive(c, b, true));
      return Status::OK;
    });
  }

  Status UnarchiveWebBookmark(ServerContext* ctx, const v1::UnarchiveWebBookmarkRequest* req,
                              v1::UnarchiveWebBookmarkResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      StoredWebBookmark* b = MineWeb(c.user_id, req->bookmark_id());
      if (b == nullptr) return Error(StatusCode::NOT_FOUND, "no such bookmark");
      resp->set_success(Archive(c, b, false));
      return Status::OK;
    });
  }

 private:
  // The handlers for a single bookmark use these two lookups, which keeps the ownership rule in
  // one place.
  StoredBookmark* Mine(int64_t user, int64_t id) { return Owned(bookmarks_, user, id); }
  StoredWebBookmark* MineWeb(int64_t user, int64_t id) { return Owned(web_, user, id); }

  // The bookmark as its owner sees it now.
  void View(Call& c, const StoredBookmark& b, v1::Bookmark* out) {
    *out = b.base;
    // Looked up at each reading, so a message deleted after it was bookmarked shows as orphaned
    // the next time. The flag is set only on the outgoing copy and never stored.
    const StoredMessage* m = c.state.FindMessage(b.base.message_id());
    out->set_is_orphaned(m == nullptr || m->base.deleted());
  }

  // Newest first (ids grow with time) unless `oldest_first`.
  std::vector<StoredBookmark*> Bookmarks(int64_t user, bool archived, const std::string& query,
                                         const std::string& tag, bool oldest_first) {
    std::vector<StoredBookmark*> out;
    for (auto& [id, b] : bookmarks_) {
      // The filters must all hold, while the search text needs to occur in just one of the four
      // fields. An empty tag or query leaves its filter out.
      if (b.owner != user || b.archived != archived) continue;
      if (!tag.empty() && !HasTag(b.base.tags(), tag)) continue;
      if (!query.empty() && !Contains(b.base.content(), query) &&
          !Contains(b.base.chat_name(), query) && !Contains(b.base.sender_name(), query) &&
          !Contains(b.base.notes(), query)) {
        continue;
      }
      out.push_back(&b);
    }
    // The map is walked by rising id, which is oldest first already, so only the default order
    // needs reversing. The pointers stay usable because the caller pages through them before
    // anything is erased.
    if (!oldest_first) std::reverse(out.begin(), out.end());
    return out;
  }
  std::vector<StoredWebBookmark*> WebBookmarks(int64_t user, bool archived,
                                               const std::string& query, const std::string& tag,
                                               const std::string& domain, bool oldest_first) {
    std::vector<StoredWebBookmark*> out;
    for (auto& [id, b] : web_) {
      if (b.owner != user || b.archived != archived) continue;
      if (!tag.empty() && !HasTag(b.base.tags(), tag)) continue;
      // HostOf stored the domain in lower case, so only the filter has to be lowered. The match is
      // on the whole host: a filter naming a parent domain doesn't select its subdomains.
      if (!domain.empty() && b.base.page_domain() != Lower(domain)) continue;
      if (!query.empty() && !Contains(b.base.page_title(), query) &&
          !Contains(b.base.page_url(), query) && !Contains(b.base.selected_text(), query) &&
          !Contains(b.base.notes(), query)) {
        continue;
      }
      out.push_back(&b);
    }
    if (!oldest_first) std::reverse(out.begin(), out.end());
    return out;
  }

  // By id; guarded by Core::mu (handlers run with it held).
  std::map<int64_t, StoredBookmark> bookmarks_;
  // Its ids come from the same counter as those of the message bookmarks, so an id from one map is
  // not found in the other.
  std::map<int64_t, StoredWebBookmark> web_;
};

}  // namespace

// Each call makes a service with empty maps, so bookmarks are shared only by clients of the same
// service object.
std::unique_ptr<grpc::Service> NewBookmarkService(Core* core) {
  return std::make_unique<BookmarkServiceImpl>(core);
}

}  // namespace corva::localservice
