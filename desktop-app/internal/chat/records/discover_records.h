// The page records of the article feed and its comments, and the argument
// checks that only the discovery operations use.
//
// All functions are pure and thread-safe; none blocks or takes a lock.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_DISCOVER_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_DISCOVER_RECORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/v1/feed_recommendation.pb.h"

namespace chat {

// DesktopArticle {"id", "title", "summary", "url", "image", "reason",
// "publishedAt", "likes", "comments", "liked", "saved", "hidden",
// "moreLikeThis"}: a card of the feed, the seven article fields (url and
// image only when DisplayUrl keeps them) and the participation's six.
nlohmann::ordered_json DesktopCard(const api::v1::RecommendedArticle& article,
                                   const api::v1::ArticleParticipation& participation);
// The same record of a participation alone: the id and the six
// participation fields, the article's texts empty.
nlohmann::ordered_json DesktopParticipation(const api::v1::ArticleParticipation& participation);
// DesktopArticleComment {"id", "articleId", "author", "body", "createdAt",
// "canDelete"}.
nlohmann::ordered_json DesktopComment(const api::v1::ArticleComment& comment);
// DesktopArticlePage {"articles", "next", "languages", "restart"}: the cards
// (DesktopCard), the cursor after them, the feed's languages, and whether
// the page is to start the feed again from its first page (then the rest is
// empty).
nlohmann::ordered_json DesktopArticlePage(nlohmann::ordered_json articles, const std::string& next,
                                          const std::vector<std::string>& languages, bool restart);
// DesktopCommentPage {"comments", "next"} of the service's answer.
nlohmann::ordered_json DesktopCommentPage(const api::v1::ListArticleCommentsResponse& response);

// A UUID in one of its usual text forms: 36 characters with hyphens (either
// case), the same in braces, with a "urn:uuid:" prefix, or 32 hexadecimal
// digits.
bool UUIDText(std::string_view text);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_DISCOVER_RECORDS_H_
