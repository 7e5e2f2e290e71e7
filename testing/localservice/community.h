// The community side of the local service's state: the social graph, bots
// and their conversations, invitation codes, message reports, discovery
// preferences and topic cards.
//
// Plain data inside State (State::community()); like the rest of State it
// never locks and is only touched with Core::mu held.
#ifndef CORVA_TESTING_LOCALSERVICE_COMMUNITY_H_
#define CORVA_TESTING_LOCALSERVICE_COMMUNITY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/v1/bot_service.pb.h"
#include "api/v1/feed_recommendation.pb.h"
#include "api/v1/invite_service.pb.h"
#include "api/v1/report_service.pb.h"
#include "testing/localservice/feeds.h"

namespace corva::localservice {

// One follow relation: `follower` follows `followee`.
struct FollowEdge {
  int64_t follower = 0;
  int64_t followee = 0;
  std::chrono::system_clock::time_point at;
};

struct BlockEdge {
  int64_t blocker = 0;
  int64_t blocked = 0;
  std::chrono::system_clock::time_point at;
};

struct StoredBot {
  api::v1::Bot base;
  // The bot's direct conversation with its owner, once started.
  std::string direct_chat;
  // Conversations the bot was added to, by conversation id.
  std::map<std::string, api::v1::BotChat> chats;
};

struct StoredReport {
  int64_t reporter = 0;
  api::v1::ReportInfo info;
};

struct Community {
  std::vector<FollowEdge> follows;  // in the order they were made
  std::vector<BlockEdge> blocks;
  std::map<int64_t, StoredBot> bots;
  // Invitation links by code (case matters); max_uses 0 is unlimited.
  std::map<std::string, api::v1::ChatInvite> invites;
  std::vector<StoredReport> reports;  // oldest first
  // Users who never saved preferences have no entry: their answer carries
  // no preferences record.
  std::map<int64_t, api::v1::DiscoveryPreferences> preferences;
  std::vector<api::v1::DiscoveryInterest> interests = DefaultInterests();
  std::map<int64_t, std::vector<api::v1::TopicDiscoveryCard>> topics;
  bool topics_enabled = true;
  // The feed directory and the feeds attached to conversations.
  FeedDirectory feeds = FeedDirectory::Default();

  bool Follows(int64_t follower, int64_t followee) const;
  // Either blocked the other.
  bool Blocked(int64_t a, int64_t b) const;
  // False when the relation already existed.
  bool AddFollow(int64_t follower, int64_t followee, std::chrono::system_clock::time_point at);
  void RemoveFollow(int64_t follower, int64_t followee);
  // Blocking also ends the follow relations in both directions.
  bool AddBlock(int64_t blocker, int64_t blocked, std::chrono::system_clock::time_point at);
  void RemoveBlock(int64_t blocker, int64_t blocked);

  static std::vector<api::v1::DiscoveryInterest> DefaultInterests();
};

// The number that the protocols with 64-bit conversation identifiers (bots,
// reports, topics) use for a conversation: the value of its id, which is the
// canonical decimal text of a positive number. 0 for any other text.
int64_t ChatNumber(const std::string& chat_id);
// The conversation id for such a number.
std::string ChatIdOf(int64_t number);

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_COMMUNITY_H_
