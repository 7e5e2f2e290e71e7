// The in-memory state of the local service and the operations on it.
//
// State is plain data: it never locks. Its one owner (Core) guards it with
// one mutex, and every method here must be called with that mutex held.
// Methods that change what other users see append events to the users'
// event sequences (Emit); the caller wakes the streams afterwards.
//
// Failures are grpc::Status values with the codes the client acts on.
#ifndef CORVA_TESTING_LOCALSERVICE_STATE_H_
#define CORVA_TESTING_LOCALSERVICE_STATE_H_

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/v1/auth_service.pb.h"
#include "api/v1/file_service.pb.h"
#include "api/v1/notification_service.pb.h"
#include "api/v1/poll_service.pb.h"
#include "api/v1/stream_service.pb.h"
#include "api/v1/thread_service.pb.h"
#include "api/v1/types.pb.h"
#include "testing/localservice/community.h"
#include "testing/localservice/local_service.h"

namespace corva::localservice {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

void SetTimestamp(google::protobuf::Timestamp* out, Time t);
// A random token: `prefix` followed by 32 hex digits.
std::string RandomToken(const std::string& prefix);
// Six random decimal digits.
std::string RandomCode();
std::string RandomUuid();
std::string Lower(std::string s);
std::string Trim(const std::string& s);
// The characters of UTF-8 text: its bytes that start a code point.
size_t CodePoints(const std::string& s);

struct LinkedProvider {
  std::string provider;  // "email", "google", "apple"
  std::string email;
  Time linked_at;
};

struct Account {
  int64_t id = 0;
  std::string email;
  std::string username;
  std::string name;
  std::string password;
  std::string avatar;
  std::string bio;
  bool discoverable = false;
  bool email_verified = true;
  Time created;
  Time updated;
  // The last codes "e-mailed"; empty when none is outstanding.
  std::string verification_code;
  int verification_failures = 0;
  std::string reset_code;
  bool deletion_pending = false;
  Time deletion_at;
  std::vector<LinkedProvider> linked;
  std::string google_subject;
  std::string google_access_token;
};

// One signed-in session: a device's pair of tokens. A limited session only
// serves the e-mail verification calls.
struct AuthSession {
  int64_t id = 0;
  int64_t user_id = 0;
  bool limited = false;
  bool revoked = false;
  std::string device_id;
  std::string device_name;
  std::string device_type;
  Time created;
  Time last_used;
  std::string access_token;
  Time access_expires;
  std::string refresh_token;
};

struct Device {
  std::string device_id;
  int64_t user_id = 0;
  std::string name;
  std::string type;
  std::string os_version;
  std::string app_version;
  Time last_active;
};

struct Member {
  int64_t user_id = 0;
  api::v1::ChatMemberRole role = api::v1::CHAT_MEMBER_ROLE_MEMBER;
  api::v1::ChatMemberStatus status = api::v1::CHAT_MEMBER_STATUS_ACTIVE;
  std::string subname;
  Time joined;
  int64_t last_read_message_id = 0;
  std::optional<Time> muted_until;
  bool pinned = false;
  int pin_order = 0;
};

struct Pin {
  int64_t id = 0;
  int64_t message_id = 0;
  int64_t by_user_id = 0;
  Time at;
};

struct Chat {
  std::string id;
  std::string title;
  std::string description;
  api::v1::ChatType type = api::v1::CHAT_TYPE_GROUP;
  int64_t owner_id = 0;
  Time created;
  Time updated;
  std::vector<Member> members;
  std::vector<int64_t> messages;  // in sending order
  std::vector<Pin> pins;          // in pinning order
  std::string idempotency_key;

  Member* FindMember(int64_t user_id);
  const Member* FindMember(int64_t user_id) const;
  bool IsActiveMember(int64_t user_id) const;
};

// Reactions in the order their emoji first appeared.
struct Reactions {
  std::vector<std::pair<std::string, std::vector<int64_t>>> by_emoji;
  bool Add(const std::string& emoji, int64_t user_id);     // false: already there
  bool Remove(const std::string& emoji, int64_t user_id);  // false: was not there
  void Fill(api::v1::MessageReactionSummary* out, int64_t message_id, int64_t viewer) const;
  void Fill(google::protobuf::RepeatedPtrField<api::v1::ReactionSummary>* out,
            int64_t viewer) const;
};

struct StoredMessage {
  // Stored content; the per-viewer fields (reactions, thread indicator,
  // poll) are filled in by ViewMessage.
  api::v1::Message base;
  std::vector<api::v1::MessageEdit> edits;  // earlier versions, oldest first
  Reactions reactions;
  std::vector<int64_t> replies;  // thread replies, oldest first
  int64_t poll_id = 0;
  // Per thread: the newest reply each user has read.
  std::map<int64_t, int64_t> thread_read;
};

struct StoredReply {
  api::v1::ThreadReply base;
  std::string chat_id;
  std::vector<api::v1::MessageEdit> edits;
  Reactions reactions;
};

struct StoredPoll {
  api::v1::Poll base;                          // without the per-viewer and count fields
  std::map<int64_t, std::set<int64_t>> votes;  // user -> options
  int64_t closed_by = 0;
};

struct StoredFile {
  api::v1::FileAttachment file;
  int64_t owner_id = 0;
  std::string chat_id;
  std::string upload_secret;
  bool uploaded = false;
  bool completed = false;
  std::string body;
  std::string uploaded_content_type;
};

struct Notification {
  api::v1::InAppNotification record;
};

struct Mention {
  int64_t user_id = 0;  // who was mentioned
  int64_t message_id = 0;
  int64_t parent_message_id = 0;  // thread root for a mention in a reply
  std::string chat_id;
  int64_t mentioner_id = 0;
  Time at;
  bool read = false;
};

struct EventLog {
  // One past the largest sequence number in the log (1 while it is empty).
  int64_t next_sequence = 1;
  // Events that were forgotten from the front; events[i] is the
  // (dropped + i)-th event ever appended.
  int64_t dropped = 0;
  std::deque<api::v1::ChatEventResponse> events;
};

class State {
 public:
  explicit State(const Options& options) : options_(options) {}

  const Options& options() const { return options_; }
  Time Now() const { return Clock::now() + clock_offset_; }
  void Advance(std::chrono::seconds by) { clock_offset_ += by; }
  int64_t NextId() { return next_id_++; }

  // ---- Events ----
  // Appends to the user's log (see LocalService::Push). Every user's events
  // are numbered in one sequence, as the hosted service numbers them, so
  // the numbers one user sees have gaps.
  int64_t Emit(int64_t user_id, api::v1::ChatEventResponse event);
  // To every active member of the chat, except `except` (0: none).
  void EmitToMembers(const Chat& chat, const api::v1::ChatEventResponse& event, int64_t except = 0);
  const EventLog* Events(int64_t user_id) const;

  // ---- Accounts ----
  Account* FindAccount(int64_t user_id);
  std::map<int64_t, Account>& accounts() { return accounts_; }
  Account* FindAccountByEmail(const std::string& email);
  Account* FindAccountByUsername(const std::string& username);
  // ALREADY_EXISTS when the e-mail address or user name is taken, or the new
  // account. With `check_fields` (sign-up) also INVALID_ARGUMENT for an
  // unusable address, user name, empty name or short password; without it
  // (seeding) anything goes that has an address or a user name.
  grpc::Status CreateAccount(const NewUser& fields, Account** out, bool check_fields = true);
  void FillUser(const Account& account, api::v1::User* out) const;
  // The display name, or the user name when it is empty.
  std::string DisplayName(int64_t user_id) const;
  std::string Username(int64_t user_id) const;
  std::string Avatar(int64_t user_id) const;

  // ---- Sessions and tokens ----
  AuthSession* NewSession(int64_t user_id, bool limited, const std::string& device_id,
                          const std::string& device_name, const std::string& device_type);
  // The session whose current access token this is; nullptr when unknown.
  AuthSession* SessionByAccess(const std::string& token);
  AuthSession* SessionByRefresh(const std::string& token);
  AuthSession* FindSession(int64_t session_id);
  // Replaces the session's tokens (the old ones stop working).
  void Rotate(AuthSession* session, bool new_refresh);
  void Revoke(AuthSession* session);
  std::vector<AuthSession*> SessionsOf(int64_t user_id);
  std::map<int64_t, AuthSession>& sessions() { return sessions_; }

  // ---- Devices ----
  Device* UpsertDevice(int64_t user_id, const std::string& device_id);
  std::vector<Device*> DevicesOf(int64_t user_id);
  bool RemoveDevice(int64_t user_id, const std::string& device_id);

  // ---- Conversations ----
  Chat* FindChat(const std::string& chat_id);
  Chat* CreateChat(const std::string& title, api::v1::ChatType type, int64_t owner_id,
                   const std::vector<int64_t>& member_ids, const std::string& description);
  // Forgets the conversation; its members get a UserLeftEvent each.
  void DeleteChat(const std::string& chat_id);
  // Adds or reactivates a member; emits UserJoinedEvent.
  void Join(Chat* chat, int64_t user_id, api::v1::ChatMemberRole role);
  // Conversations in which the user is an active member, in list order
  // (pinned first, then by latest activity).
  std::vector<Chat*> ChatsOf(int64_t user_id);
  void ViewChat(const Chat& chat, int64_t viewer, api::v1::Chat* out) const;
  void ViewMember(const Chat& chat, const Member& member, api::v1::ChatMember* out) const;
  int UnreadCount(const Chat& chat, int64_t viewer) const;

  // ---- Messages ----
  StoredMessage* FindMessage(int64_t message_id);
  // Posts a message with its events. `files` are completed upload ids.
  grpc::Status PostMessage(Chat* chat, int64_t sender_id, const std::string& content,
                           const std::vector<int64_t>& files, int64_t* message_id);
  void ViewMessage(const StoredMessage& message, int64_t viewer, api::v1::Message* out) const;
  // The chat's non-deleted messages, newest first.
  std::vector<const StoredMessage*> Newest(const Chat& chat) const;

  // ---- Threads ----
  StoredReply* FindReply(int64_t reply_id);
  void EraseReply(int64_t reply_id) { replies_.erase(reply_id); }
  grpc::Status PostReply(Chat* chat, StoredMessage* parent, int64_t sender_id,
                         const std::string& content, const std::vector<int64_t>& files,
                         int64_t* reply_id);
  void ViewReply(const StoredReply& reply, int64_t viewer, api::v1::ThreadReply* out) const;
  // Users who joined (are viewing) the thread.
  std::map<int64_t, std::set<int64_t>>& joined_threads() { return joined_threads_; }

  // ---- Polls ----
  StoredPoll* FindPoll(int64_t poll_id);
  int64_t CreatePoll(Chat* chat, int64_t creator_id, const api::v1::CreatePollRequest& request,
                     int64_t* message_id);
  void ViewPoll(const StoredPoll& poll, int64_t viewer, api::v1::Poll* out) const;

  // ---- Files ----
  std::map<int64_t, StoredFile>& files() { return files_; }

  // ---- Mentions and notifications ----
  std::vector<Mention>& mentions() { return mentions_; }
  std::vector<Notification>& notifications(int64_t user_id) { return notifications_[user_id]; }
  void Notify(int64_t user_id, const std::string& type, int64_t actor_id,
              std::map<std::string, std::string> reference);

  // ---- Social graph, bots, invitations, reports, discovery ----
  Community& community() { return community_; }
  const Community& community() const { return community_; }

 private:
  // A message of a user in `chat` with a new id, not yet stored; the caller
  // sets its type and what else it carries.
  StoredMessage NewMessage(const Chat& chat, int64_t sender_id, const std::string& content);
  // Stores `stored` as the newest message of `chat`, read by its sender,
  // and announces it to the active members with `preview`. Returns its id.
  int64_t Publish(Chat* chat, StoredMessage stored, const std::string& preview);
  void RecordMentions(Chat* chat, int64_t message_id, int64_t parent_id, int64_t sender_id,
                      const std::string& content,
                      google::protobuf::RepeatedPtrField<api::v1::MentionMetadata>* out);
  void AttachFiles(const std::vector<int64_t>& files,
                   google::protobuf::RepeatedPtrField<api::v1::FileAttachment>* out);

  Options options_;
  Community community_;
  std::chrono::seconds clock_offset_{0};
  int64_t next_id_ = 1001;
  std::map<int64_t, Account> accounts_;
  std::map<int64_t, AuthSession> sessions_;
  std::map<std::string, int64_t> access_index_;   // token -> session
  std::map<std::string, int64_t> refresh_index_;  // token -> session
  std::map<std::string, Device> devices_;         // key: user id + "/" + device id
  std::map<std::string, Chat> chats_;
  std::vector<std::string> chat_order_;  // creation order
  std::map<int64_t, StoredMessage> messages_;
  std::map<int64_t, StoredReply> replies_;
  std::map<int64_t, StoredPoll> polls_;
  std::map<int64_t, StoredFile> files_;
  std::map<int64_t, EventLog> events_;
  // The next event's number: one sequence for every user's events.
  int64_t next_sequence_ = 1;
  std::map<int64_t, std::set<int64_t>> joined_threads_;  // user -> thread roots
  std::vector<Mention> mentions_;
  std::map<int64_t, std::vector<Notification>> notifications_;
};

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_STATE_H_
