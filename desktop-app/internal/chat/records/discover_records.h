// The page records of the article feed and its comments, and the argument
// checks that only the discovery operations use.
//
// All functions are pure and thread-safe; none blocks or takes a lock.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_DISCOVER_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_DISCOVER_RECORDS_H_

#include <string_view>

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

// A UUID in one of its usual text forms: 36 characters with hyphens (either
// case), the same in braces, with a "urn:uuid:" prefix, or 32 hexadecimal
// digits.
bool UUIDText(std::string_view text);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_DISCOVER_RECORDS_H_
