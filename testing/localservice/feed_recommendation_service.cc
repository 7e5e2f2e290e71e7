// FeedRecommendationService: the user's discovery preferences, topic cards,
// and the personal article timeline over a fixed catalogue of articles, with
// each user's participation (likes, saves, hidden articles and sources) and
// the articles' comments. Timeline and comment cursors are opaque texts this
// service hands out; any other cursor is refused as INVALID_ARGUMENT, as the
// hosted service refuses a cursor it no longer knows.
#include <algorithm>
#include <map>
#include <set>

#include "api/v1/feed_recommendation.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// The language limit counts entries as sent, before duplicates are folded, so eleven entries are
// refused even if two of them differ only in case.
constexpr int kMaxLanguages = 10;
constexpr size_t kMaxLanguageBytes = 35;
// Catalogue() builds articles whose ids run without gaps from kFirstArticle, here 9001 to 9045.
// Known() and the index arithmetic in SetArticleParticipation both rely on that, so an article
// with an id outside the run would break them.
constexpr int kCatalogue = 45;
constexpr int64_t kFirstArticle = 9001;
constexpr size_t kMaxCommentBody = 2000;  // code points
// A cursor is this prefix followed by the index of the first row of the next page, so "tl1.30"
// resumes at row 30. The timeline and the comments have different prefixes, which keeps their
// cursors apart.
constexpr char kTimelineCursor[] = "tl1.";
constexpr char kCommentCursor[] = "cm1.";

// The fixed catalogue: one article an hour, newest first.
std::vector<v1::RecommendedArticle> Catalogue() {
  // The same i % 3 picks the source and the reason, so the articles of one source share one
  // reason. For i = 4 the article has id 9005, the title "Article 5 from science.example.org",
  // category 5 and the second reason.
  static const char* k_sources[] = {"news.example.com", "science.example.org",
                                    "design.example.net"};
  static const char* k_reasons[] = {"Popular in Technology", "Because you read about Science",
                                    "New from a source you follow"};
  std::vector<v1::RecommendedArticle> out;
  const int64_t newest = 1765800000;  // 2025-12-15T12:00:00Z
  for (int i = 0; i < kCatalogue; ++i) {
    v1::RecommendedArticle a;
    a.set_feed_item_id(kFirstArticle + i);
    const std::string n = std::to_string(i + 1);
    const std::string host = k_sources[i % 3];
    a.set_title("Article " + n + " from " + host);
    a.set_summary("What happened in story " + n + ", in three sentences.");
    a.set_canonical_url("https://" + host + "/articles/" + n);
    a.set_image_url("https://" + host + "/images/" + n + ".jpg");
    a.set_language("en");
    a.set_primary_category_id(i % 6 + 1);
    // Times count back from a fixed moment instead of the clock, so each run gives the same list.
    // The last article, i = 44, is 44 hours older than the first.
    a.mutable_published_at()->set_seconds(newest - 3600 * i);
    a.set_reason(k_reasons[i % 3]);
    a.set_recommendation_id(70000 + i);
    out.push_back(std::move(a));
  }
  return out;
}

std::string SourceOf(const v1::RecommendedArticle& a) {
  std::string url = a.canonical_url().substr(8);
  return url.substr(0, url.find('/'));
}

// Preferences and topic cards live in the shared state's community data, while likes, comments,
// watch receipts and check times are members of this object and go when it does. Handlers
// authenticate first, because the later steps use c.user_id as a key.
class FeedRecommendationServiceImpl final : public ServiceImpl<v1::FeedRecommendationService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status GetDiscoveryPreferences(ServerContext* ctx, const v1::GetDiscoveryPreferencesRequest* req,
                                 v1::GetDiscoveryPreferencesResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      const Community& community = c.state.community();
      // Someone who never saved preferences gets no record, only the
      // interests to choose from.
      if (auto it = community.preferences.find(c.user_id); it != community.preferences.end()) {
        *resp->mutable_preferences() = it->second;
      }
      for (const v1::DiscoveryInterest& interest : community.interests)
        *resp->add_interests() = interest;
      return Status::OK;
    });
  }

  // Replaces the caller's whole record, hidden sources included, so a client that changes one part
  // must send the others back too. All checks come before the write, so a refused request leaves
  // the earlier record as it was.
  Status SetDiscoveryPreferences(ServerContext* ctx, const v1::SetDiscoveryPreferencesRequest* req,
                                 v1::SetDiscoveryPreferencesResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      Community& community = c.state.community();
      const v1::DiscoveryPreferences& p = req->preferences();
      if (p.languages_size() > kMaxLanguages)
        return Error(StatusCode::INVALID_ARGUMENT, "too many languages");
      for (const std::string& language : p.languages()) {
        // Surrounding white space is refused, not trimmed. The length is measured in bytes, unlike
        // the comment limit, which counts code points.
        if (language.empty() || language.size() > kMaxLanguageBytes || Trim(language) != language) {
          return Error(StatusCode::INVALID_ARGUMENT, "bad language");
        }
      }
      for (int64_t id : p.category_ids()) {
        bool known = std::any_of(community.interests.begin(), community.interests.end(),
                                 [&](const v1::DiscoveryInterest& i) { return i.id() == id; });
        if (!known) return Error(StatusCode::INVALID_ARGUMENT, "unknown category");
      }
      // Languages are stored in lower case, each once, in the order given.
      v1::DiscoveryPreferences stored = p;
      // The copy keeps the other fields as sent; only the languages are rebuilt. "EN", "de", "en"
      // is stored as "en", "de".
      stored.clear_languages();
      for (const std::string& language : p.languages()) {
        std::string code = Lower(language);
        if (std::find(stored.languages().begin(), stored.languages().end(), code) ==
            stored.languages().end()) {
          stored.add_languages(code);
        }
      }
      community.preferences[c.user_id] = stored;
      *resp->mutable_preferences() = stored;
      return Status::OK;
    });
  }

  // Filters the catalogue for the caller, then cuts one page out of the filtered list. The
  // cursor's offset counts rows of that list, which is built anew on each call, not rows of the
  // catalogue.
  Status GetForYouTimeline(ServerContext* ctx, const v1::GetForYouTimelineRequest* req,
                           v1::GetForYouTimelineResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      auto offset = CursorOffset(req->cursor(), kTimelineCursor);
      if (!offset) return Error(StatusCode::INVALID_ARGUMENT, "unknown cursor");
      const Community& community = c.state.community();
      std::set<std::string> hidden_sources;
      auto prefs = community.preferences.find(c.user_id);
      if (prefs != community.preferences.end()) {
        hidden_sources.insert(prefs->second.hidden_sources().begin(),
                              prefs->second.hidden_sources().end());
      }
      std::vector<const v1::RecommendedArticle*> rows;
      for (const v1::RecommendedArticle& a : catalogue_) {
        // Looking an article up creates an entry with every flag false when there was none. That
        // reads the same as no participation, so it changes no answer or count.
        const Mine& mine = participation_[{c.user_id, a.feed_item_id()}];
        // The saved list looks at the saved flag alone, so a saved article stays in it even when
        // the article or its source is hidden. The normal timeline drops both kinds of hidden
        // article.
        if (req->saved_only() ? !mine.saved : (mine.hidden || hidden_sources.count(SourceOf(a)))) {
          continue;
        }
        // Pointers are enough here because catalogue_ is const and its elements never move.
        rows.push_back(&a);
      }
      // Clamping the offset makes a cursor beyond the end an empty page instead of a read out of
      // bounds. With 45 rows, offset 30 and a page of 30, start is 30 and end is 45, so no further
      // cursor is set.
      const size_t start = std::min(*offset, rows.size());
      const size_t end = std::min(rows.size(), start + PageLimit(req->limit(), 30, 50));
      for (size_t i = start; i < end; ++i) {
        v1::RecommendedArticle* out = resp->add_articles();
        *out = *rows[i];
        // The position counts from the top of the whole filtered list, so the first row of a page
        // starting at 30 has position 30. The impression id is drawn per row and per answer, so an
        // article served again gets another one.
        out->set_position(static_cast<int32_t>(i));
        out->set_impression_id(c.state.NextId());
      }
      if (end < rows.size()) resp->set_next_cursor(kTimelineCursor + std::to_string(end));
      // These languages are only reported back; they do not filter the articles. Without saved
      // languages the app's own language is used, and "en" when the request names none.
      if (prefs != community.preferences.end() && prefs->second.languages_size() > 0) {
        *resp->mutable_feed_languages() = prefs->second.languages();
      } else {
        resp->add_feed_languages(Lower(req->app_language().empty() ? "en" : req->app_language()));
      }
      return Status::OK;
    });
  }

  // Ids outside the catalogue are skipped without an error, so the answer can hold fewer items
  // than were asked for. Clients must match items by feed_item_id, not by position.
  Status GetArticleParticipation(ServerContext* ctx, const v1::GetArticleParticipationRequest* req,
                                 v1::GetArticleParticipationResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      for (int64_t id : req->feed_item_ids()) {
        if (Known(id)) ViewParticipation(c.user_id, id, resp->add_items());
      }
      return Status::OK;
    });
  }

  // Changes only the fields present in the request, which is why each has_ check comes first: an
  // absent field keeps its value, while a present false clears it. The answer shows the state
  // after the change.
  Status SetArticleParticipation(ServerContext* ctx, const v1::SetArticleParticipationRequest* req,
                                 v1::SetArticleParticipationResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      if (!Known(req->feed_item_id())) return Error(StatusCode::NOT_FOUND, "no such article");
      Mine& mine = participation_[{c.user_id, req->feed_item_id()}];
      if (req->has_liked()) mine.liked = req->liked();
      if (req->has_saved()) mine.saved = req->saved();
      if (req->has_hidden()) mine.hidden = req->hidden();
      if (req->has_more_like_this()) mine.more_like_this = req->more_like_this();
      if (req->has_reported()) mine.reported = req->reported();
      // The index is valid because Known() has passed: article 9005 is element 4. Hiding works on
      // the host, so it takes the source's other articles out of the timeline as well.
      if (req->has_hide_source()) {
        // Hiding a source is a discovery preference of its own.
        const std::string source = SourceOf(catalogue_[req->feed_item_id() - kFirstArticle]);
        // Creates a preferences record when the user had none, so GetDiscoveryPreferences returns
        // one from then on. Its languages stay empty, and the timeline keeps falling back to the
        // app language.
        v1::DiscoveryPreferences& p = c.state.community().preferences[c.user_id];
        auto* hidden = p.mutable_hidden_sources();
        auto it = std::find(hidden->begin(), hidden->end(), source);
        // Hiding twice adds no second entry, and showing a source that is not hidden does nothing.
        // Adding may invalidate the iterator, but the two conditions exclude each other, so it is
        // not used afterwards.
        if (req->hide_source() && it == hidden->end()) p.add_hidden_sources(source);
        if (!req->hide_source() && it != hidden->end()) hidden->erase(it);
      }
      ViewParticipation(c.user_id, req->feed_item_id(), resp->mutable_participation());
      return Status::OK;
    });
  }

  Status ListArticleComments(ServerContext* ctx, const v1::ListArticleCommentsRequest* req,
                             v1::ListArticleCommentsResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      if (!Known(req->feed_item_id())) return Error(StatusCode::NOT_FOUND, "no such article");
      auto offset = CursorOffset(req->cursor(), kCommentCursor);
      if (!offset) return Error(StatusCode::INVALID_ARGUMENT, "unknown cursor");
      // Oldest first, as a conversation reads.
      std::vector<const Comment*> rows;
      // The map is ordered by comment id and ids grow as they are handed out, so walking it gives
      // the comments in the order they were written without sorting.
      for (const auto& [id, comment] : comments_) {
        if (comment.base.feed_item_id() == req->feed_item_id()) rows.push_back(&comment);
      }
      const size_t start = std::min(*offset, rows.size());
      const size_t end = std::min(rows.size(), start + PageLimit(req->limit(), 30, 100));
      for (size_t i = start; i < end; ++i) ViewComment(c, *rows[i], resp->add_comments());
      if (end < rows.size()) resp->set_next_cursor(kCommentCursor + std::to_string(end));
      return Status::OK;
    });
  }

  // Stores a comment once per author and request id, so a client can repeat a call whose answer it
  // lost. Deleting the comment drops its receipt too, after which the same request id makes a new
  // comment.
  Status AddArticleComment(ServerContext* ctx, const v1::AddArticleCommentRequest* req,
                           v1::AddArticleCommentResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      if (!Known(req->feed_item_id())) return Error(StatusCode::NOT_FOUND, "no such article");
      const std::string body = Trim(req->body());
      // The body is trimmed before it is measured, so white space alone counts as empty and outer
      // spaces do not use up the limit.
      if (body.empty() || CodePoints(body) > kMaxCommentBody) {
        return Error(StatusCode::INVALID_ARGUMENT, "comment of 1 to 2000 characters");
      }
      if (req->request_id().empty())
        return Error(StatusCode::INVALID_ARGUMENT, "request id required");
      // The same receipt posted again is the same comment.
      for (const auto& [id, comment] : comments_) {
        // Only the author and the request id are compared, not the article or the text. A client
        // therefore needs a new request id for each new comment.
        if (comment.base.author_id() == c.user_id && comment.request_id == req->request_id()) {
          ViewComment(c, comment, resp->mutable_comment());
          return Status::OK;
        }
      }
      Comment comment;
      comment.request_id = req->request_id();
      comment.base.set_id(c.state.NextId());
      comment.base.set_feed_item_id(req->feed_item_id());
      comment.base.set_author_id(c.user_id);
      // The name is copied when the comment is written, so a later change of display name does not
      // alter existing comments.
      comment.base.set_author_name(c.state.DisplayName(c.user_id));
      comment.base.set_body(body);
      SetTimestamp(comment.base.mutable_created_at(), c.state.Now());
      // The answer must be filled before the next line moves the comment into the map.
      ViewComment(c, comment, resp->mutable_comment());
      comments_.emplace(comment.base.id(), std::move(comment));
      return Status::OK;
    });
  }

  // One call does two things: with report set, anyone signed in adds themselves to the reporters
  // and the comment stays visible; otherwise the comment is deleted, which only its author may do.
  // Reporters are a set, so a repeated report counts once.
  Status ModerateArticleComment(ServerContext* ctx, const v1::ModerateArticleCommentRequest* req,
                                v1::ModerateArticleCommentResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      auto it = comments_.find(req->comment_id());
      if (it == comments_.end()) return Error(StatusCode::NOT_FOUND, "no such comment");
      if (req->report()) {
        it->second.reporters.insert(c.user_id);
        return Status::OK;
      }
      if (it->second.base.author_id() != c.user_id) {
        return Error(StatusCode::PERMISSION_DENIED, "only the author deletes a comment");
      }
      comments_.erase(it);
      return Status::OK;
    });
  }

  Status ListTopicDiscovery(ServerContext* ctx, const v1::ListTopicDiscoveryRequest* req,
                            v1::ListTopicDiscoveryResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      const Community& community = c.state.community();
      // With topics switched off the call still succeeds, with enabled false and no cards, so a
      // client can tell "off" from "nothing to show".
      resp->set_enabled(community.topics_enabled);
      if (!community.topics_enabled) return Status::OK;
      auto it = community.topics.find(c.user_id);
      if (it == community.topics.end()) return Status::OK;
      int limit = PageLimit(req->limit(), 20, 50);
      for (const v1::TopicDiscoveryCard& card : it->second) {
        if (resp->cards_size() >= limit) break;
        *resp->add_cards() = card;
      }
      return Status::OK;
    });
  }

  // Turns a message or thread reply into a watched topic card. It answers a retry from the
  // receipts, otherwise checks the source, then reuses the caller's card for that source or adds
  // one, so a source does not get a second card.
  Status CreateTopicWatch(ServerContext* ctx, const v1::CreateTopicWatchRequest* req,
                          v1::CreateTopicWatchResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      Community& community = c.state.community();
      if (!community.topics_enabled)
        return Error(StatusCode::FAILED_PRECONDITION, "topic watches are off");
      if (req->request_id().empty())
        return Error(StatusCode::INVALID_ARGUMENT, "request id required");
      std::vector<v1::TopicDiscoveryCard>& cards = community.topics[c.user_id];
      // The same request again (a retry) is the watch it made.
      if (auto done = watch_requests_.find({c.user_id, req->request_id()});
          done != watch_requests_.end()) {
        if (v1::TopicDiscoveryCard* card = FindWatch(cards, done->second)) {
          *resp->mutable_card() = *card;
          return Status::OK;
        }
      }
      if (Status st = CheckSource(c, *req); !st.ok()) return st;
      v1::TopicDiscoveryCard* card = nullptr;
      for (v1::TopicDiscoveryCard& candidate : cards) {
        if (candidate.source_chat_id() == req->source_chat_id() &&
            candidate.source_message_id() == req->source_message_id() &&
            candidate.source_reply_id() == req->source_reply_id()) {
          card = &candidate;
        }
      }
      if (card == nullptr) {
        // Growing the vector can move its cards, so the pointer is taken from emplace_back itself
        // and no earlier pointer into the list may be used after this.
        card = &cards.emplace_back();
        card->set_key("topic-" + std::to_string(c.state.NextId()));
        card->set_source_chat_id(req->source_chat_id());
        card->set_source_message_id(req->source_message_id());
        card->set_source_reply_id(req->source_reply_id());
        SetTimestamp(card->mutable_generated_at(), c.state.Now());
      }
      // Watching a topic that is already watched changes nothing.
      if (card->watch_id().empty()) {
        // A card can exist without a watch id, and it gets one on its first watch. Later requests
        // keep that id and the notification setting; SetTopicWatchState is the way to change the
        // latter.
        card->set_watch_id(RandomUuid());
        card->set_notify_updates(req->notify_updates());
      }
      // This runs for existing watches too, so a completed or dismissed one is resumed under its
      // old id.
      card->set_state("watching");
      // A blank title or question leaves the card's text as it was. Trim serves only for the test;
      // the text is stored as sent.
      if (!Trim(req->title()).empty()) card->set_title(req->title());
      if (!Trim(req->question()).empty()) card->set_next_question(req->question());
      // Recorded only after every check has passed, so a refused request can be sent again with
      // the same id. Several request ids may lead to one watch.
      watch_requests_[{c.user_id, req->request_id()}] = card->watch_id();
      *resp->mutable_card() = *card;
      return Status::OK;
    });
  }

  Status SetTopicWatchState(ServerContext* ctx, const v1::SetTopicWatchStateRequest* req,
                            v1::SetTopicWatchStateResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      // The search covers only the caller's own cards, so another person's watch id is answered as
      // not found.
      v1::TopicDiscoveryCard* card =
          FindWatch(c.state.community().topics[c.user_id], req->watch_id());
      if (card == nullptr) return Error(StatusCode::NOT_FOUND, "no such watch");
      const std::string& state = req->state();
      if (state != "watching" && state != "completed" && state != "dismissed") {
        return Error(StatusCode::INVALID_ARGUMENT, "unknown state");
      }
      card->set_state(state);
      if (req->has_notify_updates()) card->set_notify_updates(req->notify_updates());
      *resp->mutable_card() = *card;
      return Status::OK;
    });
  }

  Status RefreshTopicWatch(ServerContext* ctx, const v1::RefreshTopicWatchRequest* req,
                           v1::RefreshTopicWatchResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) -> Status {
      if (Status st = c.Authenticate(); !st.ok()) return st;
      v1::TopicDiscoveryCard* card =
          FindWatch(c.state.community().topics[c.user_id], req->watch_id());
      if (card == nullptr) return Error(StatusCode::NOT_FOUND, "no such watch");
      // Only a watch that is being watched is checked, and at most once per
      // cooldown; the worker adds the update later.
      const Time now = c.state.Now();
      auto last = last_checks_.find(card->watch_id());
      // A call that is not due still succeeds, with queued false, and does not restart the
      // cooldown. After a check at 12:00, a call at 12:09 is not queued and one at 12:10 is.
      const bool due = card->state() == "watching" &&
                       (last == last_checks_.end() || now - last->second >= kCheckCooldown);
      if (due) last_checks_[card->watch_id()] = now;
      *resp->mutable_card() = *card;
      resp->set_queued(due);
      return Status::OK;
    });
  }

 private:
  static constexpr std::chrono::minutes kCheckCooldown{10};

  static v1::TopicDiscoveryCard* FindWatch(std::vector<v1::TopicDiscoveryCard>& cards,
                                           const std::string& watch_id) {
    // Cards nobody watches have an empty watch id, so without this test an empty id would match
    // the first of them. The pointer returned is valid only until the list grows.
    if (watch_id.empty()) return nullptr;
    for (v1::TopicDiscoveryCard& card : cards) {
      if (card.watch_id() == watch_id) return &card;
    }
    return nullptr;
  }

  // A topic comes from a message (or a thread reply under it) of a
  // conversation the caller is in.
  static Status CheckSource(Call& c, const v1::CreateTopicWatchRequest& req) {
    Chat* chat = nullptr;
    if (Status st = MemberChat(c, ChatIdOf(req.source_chat_id()), &chat); !st.ok()) return st;
    const StoredMessage* message = c.state.FindMessage(req.source_message_id());
    // A message of another conversation gets the same answer as a missing one. The ids are
    // compared through the chat that was found, because the request may write its chat id in
    // another form.
    if (message == nullptr || message->base.chat_id() != chat->id) {
      return Error(StatusCode::NOT_FOUND, "no such message");
    }
    if (req.source_reply_id() != 0) {
      const StoredReply* reply = c.state.FindReply(req.source_reply_id());
      if (reply == nullptr || reply->base.parent_message_id() != req.source_message_id()) {
        return Error(StatusCode::NOT_FOUND, "no such reply");
      }
    }
    return Status::OK;
  }

  // One user's marks on one article. All false must go on meaning "untouched", because reading
  // participation_ with [] creates such entries.
  struct Mine {
    bool liked = false;
    bool saved = false;
    bool hidden = false;
    bool more_like_this = false;
    bool reported = false;
  };
  struct Comment {
    v1::ArticleComment base;  // can_delete is per viewer
    std::string request_id;
    std::set<int64_t> reporters;
  };

  bool Known(int64_t id) const { return id >= kFirstArticle && id < kFirstArticle + kCatalogue; }

  // Fills in the viewer's own flags and the totals over all users. The totals are counted from the
  // maps each time, so no stored counter has to be kept in step: if two users like 9005 and one
  // likes 9006, 9005 shows 2.
  void ViewParticipation(int64_t viewer, int64_t id, v1::ArticleParticipation* out) {
    const Mine& mine = participation_[{viewer, id}];
    out->set_feed_item_id(id);
    int likes = 0;
    for (const auto& [key, p] : participation_) likes += key.second == id && p.liked;
    out->set_like_count(likes);
    int comments = 0;
    for (const auto& [cid, comment] : comments_) comments += comment.base.feed_item_id() == id;
    out->set_comment_count(comments);
    out->set_liked(mine.liked);
    out->set_saved(mine.saved);
    out->set_hidden(mine.hidden);
    out->set_more_like_this(mine.more_like_this);
  }

  void ViewComment(Call& c, const Comment& comment, v1::ArticleComment* out) {
    *out = comment.base;
    // Set on the copy, so the stored comment holds no viewer's answer and the same comment can be
    // deletable for its author and not for others.
    out->set_can_delete(comment.base.author_id() == c.user_id);
  }

  // Guarded by Core::mu (handlers run with it held).
  const std::vector<v1::RecommendedArticle> catalogue_ = Catalogue();
  std::map<std::pair<int64_t, int64_t>, Mine> participation_;  // (user, article)
  std::map<int64_t, Comment> comments_;                        // by id
  std::map<std::pair<int64_t, std::string>, std::string>
      watch_requests_;                       // (user, request) -> watch
  // Watch ids are random UUIDs, so the key needs no user id. A watch without an entry has not been
  // checked yet and is due at once.
  std::map<std::string, Time> last_checks_;  // watch -> last queued check
};

}  // namespace

std::unique_ptr<grpc::Service> NewFeedRecommendationService(Core* core) {
  return std::make_unique<FeedRecommendationServiceImpl>(core);
}

}  // namespace corva::localservice
