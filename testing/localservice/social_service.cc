// SocialService: following, followers, people search, suggestions and
// blocking over Community's graph. People who blocked each other do not see
// each other in any list.
#include <algorithm>

#include "api/v1/social_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

constexpr int kDefaultPeopleLimit = 30;
constexpr int kMaxPeopleLimit = 100;

// One page of a list of `size` entries at `offset`.
PageWindow Page(size_t size, int64_t offset, int64_t limit) {
  return OffsetPage(size, offset, limit, kDefaultPeopleLimit, kMaxPeopleLimit);
}

// Case and outer blanks of the query are ignored, so " IVE " finds "river". An empty query matches
// everyone: ListFollowing relies on that, and SearchUsers has to refuse it beforehand.
bool Matches(const Account& a, const std::string& query) {
  std::string q = Lower(Trim(query));
  if (q.empty()) return true;
  return Lower(a.username).find(q) != std::string::npos ||
         Lower(a.name).find(q) != std::string::npos;
}

// The relation text shown beside a person in the follower lists.
std::string RelationOf(const Community& community, int64_t viewer, int64_t other) {
  // The text is from the viewer's side. If 1 follows 2 but not the other way round, viewer 1 gets
  // "following" and viewer 2 gets "follows you"; with no edge at all the text is empty.
  bool out = community.Follows(viewer, other);
  bool in = community.Follows(other, viewer);
  if (out && in) return "mutual";
  if (in) return "follows you";
  return out ? "following" : "";
}

// Each handler does its work in a callback that ServeUser runs with a Call holding the caller's id
// and the state. The paged lists follow one pattern: collect pointers to all matches, let Page
// choose a window, fill in just that window, and report the number of matches before the cut as
// the total.
class SocialServiceImpl final : public ServiceImpl<v1::SocialService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status FollowUser(ServerContext* ctx, const v1::FollowUserRequest* req,
                    v1::FollowUserResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // The namespace is needed: a plain FollowUser would name this method and hide the shared
      // function. That function requires core->mu, which this handler does not lock itself, so the
      // call belongs inside the callback.
      return localservice::FollowUser(c.state, c.user_id, req->user_id());
    });
  }

  Status UnfollowUser(ServerContext* ctx, const v1::UnfollowUserRequest* req,
                      v1::UnfollowUserResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // An unknown id is an error, but whether the caller really follows the person is not checked
      // here.
      if (c.state.FindAccount(req->user_id()) == nullptr) {
        return Error(StatusCode::NOT_FOUND, "no such person");
      }
      c.state.community().RemoveFollow(c.user_id, req->user_id());
      return Status::OK;
    });
  }

  Status ListFollowers(ServerContext* ctx, const v1::ListFollowersRequest* req,
                       v1::ListFollowersResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // A user id of 0 stands for the caller.
      int64_t subject = req->user_id() == 0 ? c.user_id : req->user_id();
      // Checked before anything is collected, so a blocked subject's followers are not revealed
      // either.
      if (Status st = Visible(c, subject); !st.ok()) return st;
      std::vector<const FollowEdge*> edges;
      const Community& community = c.state.community();
      // Walked from the back, which gives newest first as long as new edges are appended to
      // `follows`.
      for (auto it = community.follows.rbegin(); it != community.follows.rend(); ++it) {
        if (it->followee == subject && !community.Blocked(c.user_id, it->follower)) {
          // Points into `follows` itself, so no edge may be added or removed before the page has
          // been filled.
          edges.push_back(&*it);
        }
      }
      PageWindow w = Page(edges.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) {
        // The relation text is worked out against the caller, even when the list belongs to
        // someone else.
        FillInfo(c, edges[i]->follower, edges[i]->at, resp->add_followers());
      }
      resp->set_next_page_token(w.next);
      resp->set_total_count(static_cast<int>(edges.size()));
      return Status::OK;
    });
  }

  Status ListFollowing(ServerContext* ctx, const v1::ListFollowingRequest* req,
                       v1::ListFollowingResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      int64_t subject = req->user_id() == 0 ? c.user_id : req->user_id();
      if (Status st = Visible(c, subject); !st.ok()) return st;
      // The empty query keeps everyone, so this list and SearchFollowing share one filter and one
      // order.
      std::vector<const FollowEdge*> edges = FollowingOf(c, subject, "");
      PageWindow w = Page(edges.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) {
        FillInfo(c, edges[i]->followee, edges[i]->at, resp->add_following());
      }
      resp->set_next_page_token(w.next);
      resp->set_total_count(static_cast<int>(edges.size()));
      return Status::OK;
    });
  }

  Status SearchFollowing(ServerContext* ctx, const v1::SearchFollowingRequest* req,
                         v1::SearchFollowingResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Searches the caller's own list only; the request is not asked for another subject.
      std::vector<const FollowEdge*> edges = FollowingOf(c, c.user_id, req->query());
      PageWindow w = Page(edges.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) {
        // The account can be dereferenced without a check because FollowingOf drops edges whose
        // followee has no account.
        c.state.FillUser(*c.state.FindAccount(edges[i]->followee), resp->add_users());
      }
      resp->set_total_count(static_cast<int>(edges.size()));
      return Status::OK;
    });
  }

  Status SearchFollowers(ServerContext* ctx, const v1::SearchFollowersRequest* req,
                         v1::SearchFollowersResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      std::vector<const Account*> found;
      const Community& community = c.state.community();
      for (auto it = community.follows.rbegin(); it != community.follows.rend(); ++it) {
        if (it->followee != c.user_id) continue;
        const Account* a = c.state.FindAccount(it->follower);
        // Edges without an account are dropped before paging, so the total counts just people who
        // can be shown and the loop below can dereference each entry.
        if (a != nullptr && Matches(*a, req->query())) found.push_back(a);
      }
      PageWindow w = Page(found.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) FillResult(c, *found[i], resp->add_users());
      resp->set_total_count(static_cast<int>(found.size()));
      return Status::OK;
    });
  }

  Status SearchUsers(ServerContext* ctx, const v1::SearchUsersRequest* req,
                     v1::SearchUsersResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Matches accepts an empty query, so without this check a blank search would list all
      // accounts.
      if (Trim(req->username()).empty())
        return Error(StatusCode::INVALID_ARGUMENT, "query required");
      std::vector<const Account*> found;
      for (const auto& [id, a] : c.state.accounts()) {
        // The caller is left out, and so is anyone with a block between them and the caller.
        if (id != c.user_id && !c.state.community().Blocked(c.user_id, id) &&
            Matches(a, req->username())) {
          found.push_back(&a);
        }
      }
      // The page token is itself the offset: a client sends back the `next_page_token` of the
      // previous answer to continue.
      PageWindow w = Page(found.size(), req->page_token(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) FillResult(c, *found[i], resp->add_users());
      resp->set_next_page_token(w.next);
      resp->set_total_count(static_cast<int>(found.size()));
      return Status::OK;
    });
  }

  Status ListSuggestedUsers(ServerContext* ctx, const v1::ListSuggestedUsersRequest* req,
                            v1::ListSuggestedUsersResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // People the caller does not follow yet, those who chose to be
      // found first.
      int limit = PageLimit(req->limit(), kDefaultPeopleLimit, kMaxPeopleLimit);
      const Community& community = c.state.community();
      std::vector<const Account*> found;
      for (const auto& [id, a] : c.state.accounts()) {
        // The graph tests come before the cut, so people already followed do not use up places in
        // the answer.
        if (id != c.user_id && !community.Follows(c.user_id, id) &&
            !community.Blocked(c.user_id, id)) {
          found.push_back(&a);
        }
      }
      // Moves discoverable people to the front and keeps the account order inside both groups.
      // With A no, B yes, C no, D yes the result is B, D, A, C. The others stay in the list and
      // fill the remaining places.
      std::stable_partition(found.begin(), found.end(),
                            [](const Account* a) { return a->discoverable; });
      // Must come after the partition: cutting to 2 first would leave A and B in that example and
      // lose D. The size test matters as well, since resize on a shorter list would add null
      // pointers that the loop dereferences.
      if (found.size() > static_cast<size_t>(limit)) found.resize(limit);
      for (const Account* a : found) FillResult(c, *a, resp->add_users());
      return Status::OK;
    });
  }

  Status BlockUser(ServerContext* ctx, const v1::BlockUserRequest* req,
                   v1::BlockUserResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Tested before the lookup, so a self-block is never stored and the caller stays visible to
      // themselves in Visible.
      if (req->user_id() == c.user_id)
        return Error(StatusCode::INVALID_ARGUMENT, "cannot block yourself");
      if (c.state.FindAccount(req->user_id()) == nullptr) {
        return Error(StatusCode::NOT_FOUND, "no such person");
      }
      // Stamped with the state's clock; ListBlockedUsers reports this time.
      c.state.community().AddBlock(c.user_id, req->user_id(), c.state.Now());
      return Status::OK;
    });
  }

  Status UnblockUser(ServerContext* ctx, const v1::UnblockUserRequest* req,
                     v1::UnblockUserResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // As with unfollowing, just the person's existence is checked here, not whether a block is
      // in place.
      if (c.state.FindAccount(req->user_id()) == nullptr) {
        return Error(StatusCode::NOT_FOUND, "no such person");
      }
      c.state.community().RemoveBlock(c.user_id, req->user_id());
      return Status::OK;
    });
  }

  Status ListBlockedUsers(ServerContext* ctx, const v1::ListBlockedUsersRequest* req,
                          v1::ListBlockedUsersResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      std::vector<const BlockEdge*> edges;
      const Community& community = c.state.community();
      for (auto it = community.blocks.rbegin(); it != community.blocks.rend(); ++it) {
        // Shows blocks the caller made. A block made by someone else against the caller is not
        // listed, so the caller does not learn of it here.
        if (it->blocker == c.user_id) edges.push_back(&*it);
      }
      PageWindow w = Page(edges.size(), req->offset(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) {
        v1::FollowerInfo* info = resp->add_blocked_users();
        // A block whose account is missing still gets an entry, with status and time but no user,
        // so the page keeps the length that the window promised.
        if (const Account* a = c.state.FindAccount(edges[i]->blocked)) {
          c.state.FillUser(*a, info->mutable_user());
        }
        info->set_status("blocked");
        // The response type is shared with the follower lists, so `followed_at` carries the time
        // of the block here.
        SetTimestamp(info->mutable_followed_at(), edges[i]->at);
      }
      resp->set_next_page_token(w.next);
      resp->set_total_count(static_cast<int>(edges.size()));
      return Status::OK;
    });
  }

 private:
  // Someone who blocked the caller (or whom the caller blocked) is not found.
  static Status Visible(Call& c, int64_t subject) {
    // Both cases give the same error, so a caller cannot tell a block from an id that does not
    // exist.
    if (c.state.FindAccount(subject) == nullptr ||
        c.state.community().Blocked(c.user_id, subject)) {
      return Error(StatusCode::NOT_FOUND, "no such person");
    }
    return Status::OK;
  }

  // The people `subject` follows, newest first, matching `query`.
  static std::vector<const FollowEdge*> FollowingOf(Call& c, int64_t subject,
                                                    const std::string& query) {
    std::vector<const FollowEdge*> out;
    const Community& community = c.state.community();
    for (auto it = community.follows.rbegin(); it != community.follows.rend(); ++it) {
      // Blocks are tested against the caller, not against `subject`: when 1 looks at the list of
      // 2, people with a block between them and 1 are missing.
      if (it->follower != subject || community.Blocked(c.user_id, it->followee)) continue;
      const Account* a = c.state.FindAccount(it->followee);
      // Because missing accounts are dropped here, callers may dereference FindAccount for the
      // followee of any returned edge.
      if (a != nullptr && Matches(*a, query)) out.push_back(&*it);
    }
    return out;
  }

  static void FillInfo(Call& c, int64_t user_id, Time at, v1::FollowerInfo* out) {
    // Without an account the user part stays unset, while the relation and the time are still
    // filled in.
    if (const Account* a = c.state.FindAccount(user_id)) c.state.FillUser(*a, out->mutable_user());
    out->set_status(RelationOf(c.state.community(), c.user_id, user_id));
    SetTimestamp(out->mutable_followed_at(), at);
  }

  static void FillResult(Call& c, const Account& a, v1::UserSearchResult* out) {
    c.state.FillUser(a, out->mutable_user());
    // Says whether the caller follows the person. In SearchFollowers, where the person follows the
    // caller by definition, it therefore tells whether the follow is mutual.
    out->set_is_following(c.state.community().Follows(c.user_id, a.id));
  }
};

}  // namespace

std::unique_ptr<grpc::Service> NewSocialService(Core* core) {
  return std::make_unique<SocialServiceImpl>(core);
}

}  // namespace corva::localservice
