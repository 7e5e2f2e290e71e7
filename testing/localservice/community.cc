// The community state and the LocalService hooks that seed it.
#include "testing/localservice/community.h"

#include <algorithm>
#include <charconv>

#include "testing/localservice/core.h"
#include "testing/localservice/services.h"

namespace corva::localservice {

// The direction matters: A following B says nothing about B following A. This scans all edges, as
// do the other lookups on follows and blocks.
bool Community::Follows(int64_t follower, int64_t followee) const {
  return std::any_of(follows.begin(), follows.end(), [&](const FollowEdge& e) {
    return e.follower == follower && e.followee == followee;
  });
}

// True if either person has blocked the other, so the order of the arguments does not matter.
bool Community::Blocked(int64_t a, int64_t b) const {
  return std::any_of(blocks.begin(), blocks.end(), [&](const BlockEdge& e) {
    return (e.blocker == a && e.blocked == b) || (e.blocker == b && e.blocked == a);
  });
}

// Returns true only for a new edge, which FollowUser uses to decide whether to notify. A repeated
// follow keeps its first time.
bool Community::AddFollow(int64_t follower, int64_t followee,
                          std::chrono::system_clock::time_point at) {
  if (Follows(follower, followee)) return false;
  follows.push_back({follower, followee, at});
  return true;
}

void Community::RemoveFollow(int64_t follower, int64_t followee) {
  std::erase_if(follows, [&](const FollowEdge& e) {
    return e.follower == follower && e.followee == followee;
  });
}

// A block ends follows in both directions, and this happens even when the block already exists.
// The result says only whether a new block was added.
bool Community::AddBlock(int64_t blocker, int64_t blocked,
                         std::chrono::system_clock::time_point at) {
  RemoveFollow(blocker, blocked);
  RemoveFollow(blocked, blocker);
  for (const BlockEdge& e : blocks) {
    if (e.blocker == blocker && e.blocked == blocked) return false;
  }
  blocks.push_back({blocker, blocked, at});
  return true;
}

// Removes one direction only. If both people blocked each other, Blocked stays true until the
// other block is removed too. Follows that were dropped by the block do not come back.
void Community::RemoveBlock(int64_t blocker, int64_t blocked) {
  std::erase_if(blocks,
                [&](const BlockEdge& e) { return e.blocker == blocker && e.blocked == blocked; });
}

std::vector<api::v1::DiscoveryInterest> Community::DefaultInterests() {
  std::vector<api::v1::DiscoveryInterest> out;
  const char* names[] = {"Technology", "Science", "Design", "Business", "Sports", "Music"};
  // Ids follow the order of the names, from 1 for Technology to 6 for Music, so inserting a name
  // in the middle renumbers those after it.
  int64_t id = 1;
  for (const char* name : names) {
    api::v1::DiscoveryInterest interest;
    interest.set_id(id++);
    interest.set_name(name);
    out.push_back(std::move(interest));
  }
  return out;
}

// Returns 0 for anything that is not a positive number in plain decimal form, so callers can use 0
// as the invalid value.
int64_t ChatNumber(const std::string& chat_id) {
  // Only the canonical form: no sign, no leading zeros, no white space.
  if (chat_id.empty() || chat_id.front() == '0') return 0;
  int64_t n = 0;
  const char* begin = chat_id.data();
  const char* end = chat_id.data() + chat_id.size();
  auto [ptr, ec] = std::from_chars(begin, end, n);
  // from_chars accepts a leading minus and stops at the first character that is not a digit, so
  // each case needs its own test: "42" gives 42, "42x" stops before the end, "-5" parses but is
  // not positive, and a number too large for int64_t sets ec.
  if (ec != std::errc() || ptr != end || n <= 0) return 0;
  return n;
}

std::string ChatIdOf(int64_t number) { return std::to_string(number); }

// Only the followee is looked up, so the caller must already know that the follower exists. The
// LocalService hook checks this and holds the core mutex during the call.
grpc::Status FollowUser(State& state, int64_t follower, int64_t followee) {
  if (follower == followee)
    return Error(grpc::StatusCode::INVALID_ARGUMENT, "cannot follow yourself");
  if (state.FindAccount(followee) == nullptr)
    return Error(grpc::StatusCode::NOT_FOUND, "no such person");
  Community& community = state.community();
  if (community.Blocked(follower, followee)) {
    return Error(grpc::StatusCode::FAILED_PRECONDITION, "blocked");
  }
  // Following someone twice returns OK both times, but only the first call sends a notification.
  if (community.AddFollow(follower, followee, state.Now())) {
    state.Notify(followee, "follow", follower, {});
  }
  return grpc::Status::OK;
}

// ---- Seeding hooks of LocalService ----

void LocalService::Follow(int64_t follower, int64_t followee) {
  {
    // The inner scope releases the mutex before notify_all, so woken threads do not have to wait
    // for this one to let go of it.
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->state.FindAccount(follower) == nullptr) return;
    FollowUser(core_->state, follower, followee);
  }
  core_->changed.notify_all();
}

void LocalService::Block(int64_t blocker, int64_t blocked) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->state.FindAccount(blocker) == nullptr ||
      core_->state.FindAccount(blocked) == nullptr) {
    return;
  }
  core_->state.community().AddBlock(blocker, blocked, core_->state.Now());
}

// Returns the new bot's id, or 0 when the owner is unknown.
int64_t LocalService::AddBot(int64_t owner_id, const NewBot& fields) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (core_->state.FindAccount(owner_id) == nullptr) return 0;
  StoredBot bot;
  api::v1::Bot& b = bot.base;
  b.set_id(core_->state.NextId());
  b.set_name(fields.name);
  b.set_username(fields.username);
  b.set_description(fields.description);
  b.set_avatar_url(fields.avatar);
  b.set_is_active(fields.active);
  b.set_trigger_mode(api::v1::TRIGGER_MODE_MENTION);
  b.set_owner_user_id(owner_id);
  SetTimestamp(b.mutable_created_at(), core_->state.Now());
  SetTimestamp(b.mutable_updated_at(), core_->state.Now());
  // Read before the move below, since b refers to a part of bot.
  int64_t id = b.id();
  core_->state.community().bots.emplace(id, std::move(bot));
  return id;
}

void LocalService::AddInviteCode(const std::string& chat_id, const std::string& code,
                                 int max_uses) {
  std::lock_guard<std::mutex> lock(core_->mu);
  // An unknown chat is ignored without a result, so a test that gives a wrong id gets no invite
  // and no error.
  if (core_->state.FindChat(chat_id) == nullptr) return;
  api::v1::ChatInvite invite;
  invite.set_id(core_->state.NextId());
  invite.set_chat_id(chat_id);
  invite.set_created_by_user_id(core_->state.FindChat(chat_id)->owner_id);
  invite.set_code(code);
  invite.set_is_enabled(true);
  invite.set_max_uses(max_uses);
  SetTimestamp(invite.mutable_created_at(), core_->state.Now());
  SetTimestamp(invite.mutable_updated_at(), core_->state.Now());
  // Invites are keyed by code, so adding the same code again replaces the earlier invite, even one
  // for another chat.
  core_->state.community().invites[code] = std::move(invite);
}

void LocalService::SetDiscoveryPreferences(int64_t user_id,
                                           const api::v1::DiscoveryPreferences& preferences) {
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->state.community().preferences[user_id] = preferences;
}

// Returns a copy made under the lock. An empty result means that nothing was stored for the user,
// which differs from stored preferences with default values.
std::optional<api::v1::DiscoveryPreferences> LocalService::DiscoveryPreferencesOf(
    int64_t user_id) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  const auto& all = core_->state.community().preferences;
  auto it = all.find(user_id);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

void LocalService::AddTopicCard(int64_t user_id, const api::v1::TopicDiscoveryCard& card) {
  std::lock_guard<std::mutex> lock(core_->mu);
  // The user's list is created on the first card, and later cards are added at its end.
  core_->state.community().topics[user_id].push_back(card);
}

void LocalService::SetTopicsEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(core_->mu);
  // One switch for the whole community, not one per user.
  core_->state.community().topics_enabled = enabled;
}

int64_t LocalService::ChatNumberOf(const std::string& chat_id) { return ChatNumber(chat_id); }

}  // namespace corva::localservice
