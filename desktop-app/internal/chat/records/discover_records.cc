/*
 * Builds the JSON that the article feed page reads, and checks whether a text has the form of a
 * UUID. Cards, comments and their pages are made from protobuf messages, with ids as decimal text,
 * times through DesktopStamp and addresses through DisplayUrl. DesktopCard is the single place
 * that lays out an article, and DesktopParticipation goes through it so both records keep the same
 * keys.
 */
#include "desktop-app/internal/chat/records/discover_records.h"

#include <string>
#include <utility>
#include <vector>

#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/records/records.h"

namespace chat {
namespace {

namespace v1 = api::v1;

bool Hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool HyphenatedUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Hyphens must stand at exactly the four positions above, giving groups of 8, 4, 4, 4 and 12
    // digits, and are refused elsewhere. Version and variant digits are not examined.
    if (hyphen ? s[i] != '-' : !Hex(s[i])) return false;
  }
  return true;
}

}  // namespace

nlohmann::ordered_json DesktopParticipation(const v1::ArticleParticipation& p) {
  v1::RecommendedArticle article;
  // DesktopCard takes the id from the article and not from the participation, so without this the
  // record would have no id to match it to its card.
  article.set_feed_item_id(p.feed_item_id());
  return DesktopCard(article, p);
}

nlohmann::ordered_json DesktopCard(const v1::RecommendedArticle& a,
                                   const v1::ArticleParticipation& p) {
  // The counts and flags come from the participation alone, and the two messages are not checked
  // to be about the same article.
  return {{"id", DecimalOrEmpty(a.feed_item_id())},
          {"title", a.title()},
          {"summary", a.summary()},
          {"url", DisplayUrl(a.canonical_url())},
          {"image", DisplayUrl(a.image_url())},
          {"reason", a.reason()},
          {"publishedAt", DesktopStamp(a.has_published_at() ? &a.published_at() : nullptr)},
          {"likes", p.like_count()},
          {"comments", p.comment_count()},
          {"liked", p.liked()},
          {"saved", p.saved()},
          {"hidden", p.hidden()},
          {"moreLikeThis", p.more_like_this()}};
}

nlohmann::ordered_json DesktopComment(const v1::ArticleComment& c) {
  return {{"id", DecimalOrEmpty(c.id())},
          {"articleId", DecimalOrEmpty(c.feed_item_id())},
          {"author", c.author_name()},
          {"body", c.body()},
          {"createdAt", DesktopStamp(c.has_created_at() ? &c.created_at() : nullptr)},
          {"canDelete", c.can_delete()}};
}

// The length alone picks the form, which keeps every substr below within the text.
bool UUIDText(std::string_view s) {
  if (s.size() == 32) {
    for (char c : s) {
      if (!Hex(c)) return false;
    }
    return true;
  }
  // 38 characters are the 36 of the hyphenated form plus two braces.
  if (s.size() == 38) return s.front() == '{' && s.back() == '}' && HyphenatedUUID(s.substr(1, 36));
  // The prefix has nine characters, and 9 + 36 is 45.
  if (s.size() == 45) return StartsWithNoCase(s, "urn:uuid:") && HyphenatedUUID(s.substr(9));
  // Any other length, including zero, ends here and is refused by the length check of
  // HyphenatedUUID.
  return HyphenatedUUID(s);
}

nlohmann::ordered_json DesktopArticlePage(nlohmann::ordered_json articles, const std::string& next,
                                          const std::vector<std::string>& languages, bool restart) {
  return {{"articles", std::move(articles)},
          {"next", next},
          {"languages", languages},
          {"restart", restart}};
}

nlohmann::ordered_json DesktopCommentPage(const v1::ListArticleCommentsResponse& response) {
  // An explicit array, so an answer without comments gives [] and not null.
  nlohmann::ordered_json comments = nlohmann::ordered_json::array();
  for (const v1::ArticleComment& c : response.comments()) comments.push_back(DesktopComment(c));
  return {{"comments", std::move(comments)}, {"next", response.next_cursor()}};
}

}  // namespace chat
