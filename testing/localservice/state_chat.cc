// Conversations, messages, threads, polls and mentions.
#include <algorithm>
#include <cctype>

#include "testing/localservice/state.h"

namespace corva::localservice {
namespace {

// A limit in bytes, not characters: `CheckContent` compares it with `size()`, and a content of
// exactly this size still passes.
constexpr size_t kMaxContentBytes = 40000;
// Counted in code points by `Prefix`, so a preview can take more than 200 bytes.
constexpr size_t kPreviewChars = 200;
constexpr size_t kMaxFiles = 10;

bool Blank(const std::string& s) { return Trim(s).empty(); }

// The first `n` code points of UTF-8 text.
std::string Prefix(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A byte of the form 10xxxxxx continues a code point and is skipped before `count` is touched.
    // With "héllo" and n = 2, 'h' and the first byte of 'é' raise the count to 2, the second byte
    // of 'é' is skipped, and the first 'l' finds count == 2, so the result is the 3 bytes "hé".
    // Cutting there never splits a character.
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

// The first attachment alone decides the type: an image followed by a video gives
// MESSAGE_TYPE_IMAGE. Any file type other than image, video or audio falls back to
// MESSAGE_TYPE_FILE.
api::v1::MessageType TypeForFiles(
    const google::protobuf::RepeatedPtrField<api::v1::FileAttachment>& files) {
  if (files.empty()) return api::v1::MESSAGE_TYPE_TEXT;
  switch (files[0].file_type()) {
    case api::v1::FILE_TYPE_IMAGE:
      return api::v1::MESSAGE_TYPE_IMAGE;
    case api::v1::FILE_TYPE_VIDEO:
      return api::v1::MESSAGE_TYPE_VIDEO;
    case api::v1::FILE_TYPE_AUDIO:
      return api::v1::MESSAGE_TYPE_AUDIO;
    default:
      return api::v1::MESSAGE_TYPE_FILE;
  }
}

// Shared by messages and thread replies. Blank text is refused only when nothing is attached, so a
// message may consist of files alone; the length limit holds in both cases.
grpc::Status CheckContent(const std::string& content, bool has_files) {
  if (content.size() > kMaxContentBytes) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "content too long");
  }
  if (!has_files && Blank(content)) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "content required");
  }
  return grpc::Status::OK;
}

}  // namespace

// Finds members whatever their status, so a non-null result does not mean the user is still in the
// chat; use `IsActiveMember` for that. The pointer goes into the `members` vector, and a `Join`
// that appends a member can invalidate it.
Member* Chat::FindMember(int64_t user_id) {
  for (Member& m : members) {
    if (m.user_id == user_id) return &m;
  }
  return nullptr;
}

const Member* Chat::FindMember(int64_t user_id) const {
  for (const Member& m : members) {
    if (m.user_id == user_id) return &m;
  }
  return nullptr;
}

bool Chat::IsActiveMember(int64_t user_id) const {
  const Member* m = FindMember(user_id);
  return m != nullptr && m->status == api::v1::CHAT_MEMBER_STATUS_ACTIVE;
}

// Keeps both orders: a new emoji goes to the end of `by_emoji` and a new user to the end of that
// emoji's list. A user appears at most once per emoji but may react with several emoji.
bool Reactions::Add(const std::string& emoji, int64_t user_id) {
  for (auto& [e, users] : by_emoji) {
    if (e != emoji) continue;
    if (std::find(users.begin(), users.end(), user_id) != users.end()) return false;
    users.push_back(user_id);
    return true;
  }
  by_emoji.push_back({emoji, {user_id}});
  return true;
}

bool Reactions::Remove(const std::string& emoji, int64_t user_id) {
  for (auto it = by_emoji.begin(); it != by_emoji.end(); ++it) {
    if (it->first != emoji) continue;
    auto u = std::find(it->second.begin(), it->second.end(), user_id);
    if (u == it->second.end()) return false;
    it->second.erase(u);
    // An emoji without users is dropped, so `Fill` never reports a count of 0, and the same emoji
    // added later starts again at the end. The erase invalidates `it`, which is why the method
    // returns right after it.
    if (it->second.empty()) by_emoji.erase(it);
    return true;
  }
  return false;
}

// `viewer` only affects `current_user_reacted`; the user ids and the count are the same for
// everyone. Entries are appended, so `out` should be empty on entry.
void Reactions::Fill(google::protobuf::RepeatedPtrField<api::v1::ReactionSummary>* out,
                     int64_t viewer) const {
  for (const auto& [emoji, users] : by_emoji) {
    api::v1::ReactionSummary* r = out->Add();
    r->set_emoji(emoji);
    r->set_count(static_cast<int>(users.size()));
    for (int64_t u : users) r->add_user_ids(u);
    r->set_current_user_reacted(std::find(users.begin(), users.end(), viewer) != users.end());
  }
}

void Reactions::Fill(api::v1::MessageReactionSummary* out, int64_t message_id,
                     int64_t viewer) const {
  out->set_message_id(message_id);
  Fill(out->mutable_reactions(), viewer);
  // The total counts pairs of user and emoji, not distinct users: one emoji from users 1 and 2
  // plus another from user 1 gives 3.
  int total = 0;
  for (const auto& [emoji, users] : by_emoji) total += static_cast<int>(users.size());
  out->set_total_reactions(total);
}

// ---- Conversations ----

Chat* State::FindChat(const std::string& chat_id) {
  auto it = chats_.find(chat_id);
  return it == chats_.end() ? nullptr : &it->second;
}

// The owner joins first and the others follow one by one, each join being announced to those
// already in. With owner 1 and members 2 and 3, user 1 gets three join events, user 2 two and user
// 3 one. Ids without an account are skipped silently, as is the owner's id when it is repeated in
// the list; the owner itself is not looked up.
Chat* State::CreateChat(const std::string& title, api::v1::ChatType type, int64_t owner_id,
                        const std::vector<int64_t>& member_ids, const std::string& description) {
  Chat chat;
  // Conversation ids are opaque text on the wire, but the bot and report
  // protocols carry the same conversations as 64-bit numbers, so the
  // service hands out the decimal text of a number.
  chat.id = std::to_string(NextId());
  chat.title = title;
  chat.description = description;
  chat.type = type == api::v1::CHAT_TYPE_UNSPECIFIED ? api::v1::CHAT_TYPE_GROUP : type;
  chat.owner_id = owner_id;
  chat.created = chat.updated = Now();
  // Copied before the move below, because `chat.id` can no longer be relied on once `chat` has
  // been moved into the map.
  std::string id = chat.id;
  // A `std::map` does not move its elements on later insertions, so this pointer stays valid until
  // the chat is erased.
  Chat* c = &chats_.emplace(id, std::move(chat)).first->second;
  chat_order_.push_back(id);
  Join(c, owner_id, api::v1::CHAT_MEMBER_ROLE_OWNER);
  for (int64_t m : member_ids) {
    if (m != owner_id && FindAccount(m) != nullptr) Join(c, m, api::v1::CHAT_MEMBER_ROLE_MEMBER);
  }
  return c;
}

void State::DeleteChat(const std::string& chat_id) {
  Chat* chat = FindChat(chat_id);
  if (chat == nullptr) return;
  // The events go out before the chat is erased, since the loop reads its member list. Each active
  // member is told only of their own leaving; members who are no longer active get nothing.
  for (const Member& m : chat->members) {
    if (m.status != api::v1::CHAT_MEMBER_STATUS_ACTIVE) continue;
    api::v1::ChatEventResponse event;
    event.mutable_user_left_event()->set_chat_id(chat_id);
    event.mutable_user_left_event()->set_user_id(m.user_id);
    Emit(m.user_id, std::move(event));
  }
  chats_.erase(chat_id);
  chat_order_.erase(std::remove(chat_order_.begin(), chat_order_.end(), chat_id),
                    chat_order_.end());
}

// A returning member keeps the old `Member` entry with its role, subname, mute and pin settings;
// `role` counts only for a new entry. The status is set before the event goes out, so the joining
// user receives it too.
void State::Join(Chat* chat, int64_t user_id, api::v1::ChatMemberRole role) {
  Member* m = chat->FindMember(user_id);
  if (m == nullptr) {
    chat->members.push_back(Member{});
    m = &chat->members.back();
    m->user_id = user_id;
    m->role = role;
  }
  m->status = api::v1::CHAT_MEMBER_STATUS_ACTIVE;
  m->joined = Now();
  // Joining marks the history so far as read.
  m->last_read_message_id = chat->messages.empty() ? 0 : chat->messages.back();
  api::v1::ChatEventResponse event;
  event.mutable_user_joined_event()->set_chat_id(chat->id);
  event.mutable_user_joined_event()->set_user_id(user_id);
  EmitToMembers(*chat, event);
}

// Walks `chat_order_` rather than the map so that the input is in creation order. The stable sort
// then leaves conversations that compare equal in that order.
std::vector<Chat*> State::ChatsOf(int64_t user_id) {
  std::vector<Chat*> out;
  for (const std::string& id : chat_order_) {
    Chat* c = FindChat(id);
    if (c != nullptr && c->IsActiveMember(user_id)) out.push_back(c);
  }
  // Latest activity is the newest message's time or the chat's creation, whichever is later.
  // Message times are cut to whole seconds here, so chats last written to within the same second
  // can tie. The maximum keeps a message sent in the second of creation from dating the chat
  // before its own start.
  auto activity = [this](const Chat* c) {
    Time t = c->created;
    if (!c->messages.empty()) {
      auto it = messages_.find(c->messages.back());
      if (it != messages_.end()) {
        t = std::max(t, Time(std::chrono::seconds(it->second.base.create_time().seconds())));
      }
    }
    return t;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Chat* a, const Chat* b) {
    // Neither lookup can give null: only chats where the user is an active member were put in
    // `out`.
    const Member* ma = a->FindMember(user_id);
    const Member* mb = b->FindMember(user_id);
    if (ma->pinned != mb->pinned) return ma->pinned;
    // Among pinned chats the smaller `pin_order` comes first; equal values fall through to
    // activity.
    if (ma->pinned && ma->pin_order != mb->pin_order) return ma->pin_order < mb->pin_order;
    return activity(a) > activity(b);
  });
  return out;
}

// Deleted messages and the viewer's own do not count, and a user without a member entry has 0.
// With messages 1005, 1008 and 1012, last read 1005 and 1008 sent by the viewer, the result is 1.
int State::UnreadCount(const Chat& chat, int64_t viewer) const {
  const Member* m = chat.FindMember(viewer);
  if (m == nullptr) return 0;
  int n = 0;
  for (auto it = chat.messages.rbegin(); it != chat.messages.rend(); ++it) {
    // Message ids come from the growing `NextId` and are appended in sending order, so the first
    // id at or below the read mark means all earlier ones are read too. Inserting messages out of
    // id order would break this early stop.
    if (*it <= m->last_read_message_id) break;
    auto msg = messages_.find(*it);
    if (msg != messages_.end() && !msg->second.base.deleted() &&
        msg->second.base.sender_id() != viewer) {
      ++n;
    }
  }
  return n;
}

// Builds the chat as one viewer sees it; names, avatars, unread count, mute and pin depend on
// `viewer`. Names and avatars are looked up now rather than stored in the chat, so a changed
// profile shows at the next call.
void State::ViewChat(const Chat& chat, int64_t viewer, api::v1::Chat* out) const {
  out->set_chat_id(chat.id);
  out->set_title(chat.title);
  out->set_description(chat.description);
  out->set_type(chat.type);
  out->set_status(api::v1::CHAT_STATUS_ACTIVE);
  SetTimestamp(out->mutable_created_at(), chat.created);
  SetTimestamp(out->mutable_updated_at(), chat.updated);
  out->set_owner_id(chat.owner_id);
  int count = 0;
  for (const Member& m : chat.members) {
    if (m.status != api::v1::CHAT_MEMBER_STATUS_ACTIVE) continue;
    ++count;
    out->add_member_user_ids(m.user_id);
    // The viewer is counted and listed by id, but left out of the names and avatars. Avatars are
    // also skipped when empty, so the three lists cannot be matched by index.
    if (m.user_id == viewer) continue;
    out->add_member_names(DisplayName(m.user_id));
    if (!Avatar(m.user_id).empty()) out->add_member_avatar_urls(Avatar(m.user_id));
    if (chat.type == api::v1::CHAT_TYPE_DIRECT) {
      out->set_other_member_username(DisplayName(m.user_id));
      out->set_other_member_avatar_url(Avatar(m.user_id));
    }
  }
  out->set_member_count(count);
  // One pass in sending order gives both results: the number of messages not deleted, and in
  // `last` the newest of them. Deleting the newest message thus makes the preview fall back to the
  // one before it; with none left, the last-message fields stay unset.
  int total = 0;
  const StoredMessage* last = nullptr;
  for (int64_t id : chat.messages) {
    auto it = messages_.find(id);
    if (it == messages_.end() || it->second.base.deleted()) continue;
    ++total;
    last = &it->second;
  }
  out->set_total_message_count(total);
  if (last != nullptr) {
    out->set_last_message_id(last->base.message_id());
    out->set_last_message_content(last->base.content());
    out->set_last_message_sender_name(DisplayName(last->base.sender_id()));
    *out->mutable_last_message_created_at() = last->base.create_time();
    for (const auto& f : last->base.file_attachments())
      out->add_last_message_file_types(f.file_type());
  }
  out->set_unread_count(UnreadCount(chat, viewer));
  if (const Member* m = chat.FindMember(viewer)) {
    if (m->muted_until) SetTimestamp(out->mutable_muted_until(), *m->muted_until);
    out->set_is_pinned(m->pinned);
    out->set_pin_order(m->pin_order);
  }
}

void State::ViewMember(const Chat& chat, const Member& m, api::v1::ChatMember* out) const {
  out->set_chat_id(chat.id);
  out->set_user_id(m.user_id);
  out->set_role(m.role);
  out->set_status(m.status);
  // The join time serves as both timestamps, as `Member` records no other change time.
  SetTimestamp(out->mutable_created_at(), m.joined);
  SetTimestamp(out->mutable_updated_at(), m.joined);
  out->set_username(Username(m.user_id));
  out->set_subname(m.subname);
  out->set_profile_image_url(Avatar(m.user_id));
  auto it = accounts_.find(m.user_id);
  if (it != accounts_.end()) out->set_bio(it->second.bio);
}

// ---- Messages ----

StoredMessage* State::FindMessage(int64_t message_id) {
  auto it = messages_.find(message_id);
  return it == messages_.end() ? nullptr : &it->second;
}

// The ids must have passed `CheckFiles`: the index operator would insert an empty record for an
// unknown id. The attachment record is copied, so the message keeps it as it was at posting.
void State::AttachFiles(const std::vector<int64_t>& files,
                        google::protobuf::RepeatedPtrField<api::v1::FileAttachment>* out) {
  for (int64_t id : files) *out->Add() = files_[id].file;
}

namespace {

// Files attached to a message or reply: the sender's own completed uploads,
// at most kMaxFiles, each once.
grpc::Status CheckFiles(State& state, int64_t sender_id, const std::vector<int64_t>& files) {
  if (files.size() > kMaxFiles) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "too many files");
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // Searches only the entries before position i. For {7, 9, 7} the third entry finds the first 7
    // and the list is refused.
    if (std::find(files.begin(), files.begin() + i, files[i]) != files.begin() + i) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "duplicate file");
    }
    auto it = state.files().find(files[i]);
    // Another user's file gets the same answer as one that does not exist, so the sender cannot
    // tell the two apart.
    if (it == state.files().end() || it->second.owner_id != sender_id) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown file");
    }
    if (!it->second.completed) {
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "upload not completed");
    }
  }
  return grpc::Status::OK;
}

}  // namespace

// Does two jobs in one scan: it appends one metadata entry to `out` per mention found in the text,
// and collects the users to alert in a set. Naming somebody twice therefore gives two entries but
// a single alert. `parent_id` is 0 for a message and the thread root for a reply.
void State::RecordMentions(Chat* chat, int64_t message_id, int64_t parent_id, int64_t sender_id,
                           const std::string& content,
                           google::protobuf::RepeatedPtrField<api::v1::MentionMetadata>* out) {
  std::set<int64_t> mentioned;
  for (size_t at = content.find('@'); at != std::string::npos; at = content.find('@', at + 1)) {
    size_t end = at + 1;
    // The cast is needed because `std::isalnum` is undefined for negative values, which the bytes
    // of non-ASCII text can be where `char` is signed.
    while (end < content.size() &&
           (std::isalnum(static_cast<unsigned char>(content[end])) || content[end] == '_' ||
            content[end] == '.' || content[end] == '-')) {
      ++end;
    }
    // A full stop that ends a sentence is not part of the name, though one inside it is. In "hi
    // @ann." the scan takes "ann.", the loop trims it to "ann", and the entry gets offset 3 and
    // length 4, the '@' included.
    std::string word = content.substr(at + 1, end - at - 1);
    while (!word.empty() && word.back() == '.') word.pop_back();
    if (word.empty()) continue;
    api::v1::MentionMetadata md;
    // Offset and length are in bytes of the UTF-8 text, not in characters.
    md.set_offset(static_cast<int>(at));
    md.set_length(static_cast<int>(word.size() + 1));
    if (Lower(word) == "everyone" || Lower(word) == "here") {
      md.set_type(Lower(word) == "here" ? api::v1::MENTION_TYPE_HERE
                                        : api::v1::MENTION_TYPE_EVERYONE);
      md.set_username(word);
      for (const Member& m : chat->members) {
        if (m.status == api::v1::CHAT_MEMBER_STATUS_ACTIVE && m.user_id != sender_id) {
          mentioned.insert(m.user_id);
        }
      }
    } else {
      Account* a = FindAccountByUsername(word);
      // A name that is unknown or belongs to nobody active in this chat stays plain text, without
      // metadata or alert.
      if (a == nullptr || !chat->IsActiveMember(a->id)) continue;
      md.set_type(api::v1::MENTION_TYPE_USER);
      md.set_user_id(a->id);
      md.set_username(a->username);
      md.set_display_name(a->name);
      // Mentioning oneself still marks the text but alerts nobody.
      if (a->id != sender_id) mentioned.insert(a->id);
    }
    *out->Add() = md;
  }
  // Each user gets three things: a `Mention` record, a live event and an in-app notification. The
  // set yields them in ascending user id.
  for (int64_t user : mentioned) {
    Mention m;
    m.user_id = user;
    m.message_id = message_id;
    m.parent_message_id = parent_id;
    m.chat_id = chat->id;
    m.mentioner_id = sender_id;
    m.at = Now();
    mentions_.push_back(m);
    api::v1::ChatEventResponse event;
    auto* e = event.mutable_mention_event();
    e->set_chat_id(chat->id);
    e->set_message_id(message_id);
    e->set_mentioner_id(sender_id);
    e->set_mentioner_username(Username(sender_id));
    e->set_chat_title(chat->title);
    e->set_content_preview(Prefix(content, kPreviewChars));
    e->set_mention_type(api::v1::MENTION_TYPE_USER);
    Emit(user, std::move(event));
    Notify(user, "mention", sender_id,
           {{"chat_id", chat->id},
            {"message_id", std::to_string(message_id)},
            {"parent_message_id", parent_id > 0 ? std::to_string(parent_id) : ""},
            {"content", Prefix(content, kPreviewChars)},
            {"chat_title", chat->title}});
  }
}

// All checks come before the first change, so a refused message uses up no id, raises no event and
// leaves `message_id` untouched.
grpc::Status State::PostMessage(Chat* chat, int64_t sender_id, const std::string& content,
                                const std::vector<int64_t>& files, int64_t* message_id) {
  if (!chat->IsActiveMember(sender_id)) {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not a member");
  }
  if (auto st = CheckContent(content, !files.empty()); !st.ok()) return st;
  if (auto st = CheckFiles(*this, sender_id, files); !st.ok()) return st;
  StoredMessage stored = NewMessage(*chat, sender_id, content);
  // Refers into `stored`, so everything must be set through `m` before `stored` is moved into
  // `Publish`.
  api::v1::Message& m = stored.base;
  if (const Member* member = chat->FindMember(sender_id)) m.set_sender_subname(member->subname);
  AttachFiles(files, m.mutable_file_attachments());
  m.set_message_type(TypeForFiles(m.file_attachments()));
  m.set_content_type("TX");
  m.set_edit_revision(0);
  // Must run before `Publish`, because it writes the mentions into the message about to be stored.
  // As a result, a mentioned user's mention event precedes the new-message event.
  RecordMentions(chat, m.message_id(), 0, sender_id, content, m.mutable_mentions());
  *message_id =
      Publish(chat, std::move(stored),
              content.empty() && !files.empty() ? "Attachment" : Prefix(content, kPreviewChars));
  return grpc::Status::OK;
}

// Takes an id from the shared sequence at once, so the caller should publish the result before
// creating another message; `UnreadCount` relies on ids growing along the chat. The author's name
// and avatar are copied in here, as they are at sending time.
StoredMessage State::NewMessage(const Chat& chat, int64_t sender_id, const std::string& content) {
  StoredMessage stored;
  api::v1::Message& m = stored.base;
  m.set_chat_id(chat.id);
  m.set_message_id(NextId());
  m.set_sender_id(sender_id);
  m.set_content(content);
  SetTimestamp(m.mutable_create_time(), Now());
  // The name shown for the author: the display name.
  m.set_sender_username(DisplayName(sender_id));
  m.set_sender_avatar_url(Avatar(sender_id));
  m.set_sender_type(api::v1::SENDER_TYPE_USER);
  return stored;
}

int64_t State::Publish(Chat* chat, StoredMessage stored, const std::string& preview) {
  // Both ids are read first because `stored` is moved away two lines below.
  const int64_t id = stored.base.message_id();
  const int64_t sender_id = stored.base.sender_id();
  messages_.emplace(id, std::move(stored));
  chat->messages.push_back(id);
  chat->updated = Now();
  // Moves the sender's read mark to the new message. This also marks whatever came before it in
  // the chat as read for the sender.
  if (Member* member = chat->FindMember(sender_id)) member->last_read_message_id = id;
  for (const Member& r : chat->members) {
    // The sender is among the recipients, so their other devices can learn of the message as well.
    if (r.status != api::v1::CHAT_MEMBER_STATUS_ACTIVE) continue;
    api::v1::ChatEventResponse event;
    auto* e = event.mutable_new_message_event();
    e->set_chat_id(chat->id);
    e->set_message_id(id);
    // Muting only sets a flag; the event is still sent. A mute whose time has passed counts as
    // none, without needing to be cleared.
    e->set_is_muted(r.muted_until && *r.muted_until > Now());
    e->set_sender_id(sender_id);
    e->set_sender_name(DisplayName(sender_id));
    e->set_sender_avatar_url(Avatar(sender_id));
    e->set_sender_kind(api::v1::SENDER_KIND_USER);
    e->set_content_preview(preview);
    Emit(r.user_id, std::move(event));
  }
  return id;
}

void State::ViewMessage(const StoredMessage& stored, int64_t viewer, api::v1::Message* out) const {
  *out = stored.base;
  // A deleted message keeps its id, author and time but shows no content, files, link previews,
  // mentions or reactions. Its thread indicator is still filled in below, since `Newest` goes on
  // listing it while it has replies.
  if (stored.base.deleted()) {
    out->clear_content();
    out->clear_file_attachments();
    out->clear_link_previews();
    out->clear_mentions();
  } else {
    stored.reactions.Fill(out->mutable_reaction_summary(), stored.base.message_id(), viewer);
  }
  if (!stored.replies.empty()) {
    auto* t = out->mutable_thread_indicator();
    t->set_reply_count(static_cast<int>(stored.replies.size()));
    std::vector<int64_t> participants;
    int64_t read = 0;
    if (auto r = stored.thread_read.find(viewer); r != stored.thread_read.end()) read = r->second;
    int unread = 0;
    // Replies are stored oldest first, so the last assignment to `last_reply_at` is the newest
    // reply's time, and participants come out in the order of their first reply.
    for (int64_t id : stored.replies) {
      auto it = replies_.find(id);
      if (it == replies_.end()) continue;
      const api::v1::ThreadReply& reply = it->second.base;
      *t->mutable_last_reply_at() = reply.created_at();
      if (std::find(participants.begin(), participants.end(), reply.user_id()) ==
          participants.end()) {
        participants.push_back(reply.user_id());
      }
      // The viewer's own replies are never unread. With replies 1010, 1012 and 1015, a viewer who
      // wrote 1012 and has read up to 1010 has one unread.
      if (id > read && reply.user_id() != viewer) ++unread;
    }
    for (int64_t p : participants) {
      // At most three avatars are shown, passing over participants who have none;
      // `participant_count` still covers everyone who replied.
      if (!Avatar(p).empty() && t->participant_avatars_size() < 3) {
        t->add_participant_avatars(Avatar(p));
      }
    }
    t->set_participant_count(static_cast<int>(participants.size()));
    t->set_unread_count(unread);
  }
  if (stored.poll_id != 0) {
    auto p = polls_.find(stored.poll_id);
    if (p != polls_.end()) ViewPoll(p->second, viewer, out->mutable_poll());
  }
}

std::vector<const StoredMessage*> State::Newest(const Chat& chat) const {
  std::vector<const StoredMessage*> out;
  for (auto it = chat.messages.rbegin(); it != chat.messages.rend(); ++it) {
    auto m = messages_.find(*it);
    if (m == messages_.end()) continue;
    // A deleted message stays listed only while a thread hangs under it.
    if (m->second.base.deleted() && m->second.replies.empty()) continue;
    out.push_back(&m->second);
  }
  return out;
}

// ---- Threads ----

StoredReply* State::FindReply(int64_t reply_id) {
  auto it = replies_.find(reply_id);
  return it == replies_.end() ? nullptr : &it->second;
}

// A reply lives in `replies_` and in its parent's list, not in `chat->messages`, so it changes
// neither the chat's unread count nor its place in the list. As in `PostMessage`, the checks
// precede any change.
grpc::Status State::PostReply(Chat* chat, StoredMessage* parent, int64_t sender_id,
                              const std::string& content, const std::vector<int64_t>& files,
                              int64_t* reply_id) {
  if (!chat->IsActiveMember(sender_id)) {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not a member");
  }
  if (parent->base.deleted()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "message deleted");
  if (auto st = CheckContent(content, !files.empty()); !st.ok()) return st;
  if (auto st = CheckFiles(*this, sender_id, files); !st.ok()) return st;
  StoredReply stored;
  stored.chat_id = chat->id;
  api::v1::ThreadReply& r = stored.base;
  r.set_id(NextId());
  r.set_parent_message_id(parent->base.message_id());
  r.set_user_id(sender_id);
  r.set_content(content);
  r.set_type("text");
  SetTimestamp(r.mutable_created_at(), Now());
  r.set_sender_username(DisplayName(sender_id));
  r.set_sender_avatar_url(Avatar(sender_id));
  AttachFiles(files, r.mutable_file_attachments());
  r.set_sender_type(api::v1::SENDER_TYPE_USER);
  r.set_content_type("TX");
  r.set_status("OK");
  *r.mutable_updated_at() = r.created_at();
  *reply_id = r.id();
  RecordMentions(chat, r.id(), parent->base.message_id(), sender_id, content, r.mutable_mentions());
  // `r` refers into `stored`, which the next line moves away; the events below take their
  // timestamp from this copy.
  api::v1::ThreadReply copy = r;
  replies_.emplace(*reply_id, std::move(stored));

  // Who takes part: the root's author and everyone who replied before.
  std::set<int64_t> participants = {parent->base.sender_id()};
  for (int64_t id : parent->replies) {
    if (auto it = replies_.find(id); it != replies_.end())
      participants.insert(it->second.base.user_id());
  }
  // Appended before the events are built, so the reply count they carry includes this reply.
  parent->replies.push_back(*reply_id);
  // Replying marks the thread as read up to the new reply for its sender.
  parent->thread_read[sender_id] = *reply_id;
  for (const Member& m : chat->members) {
    if (m.status != api::v1::CHAT_MEMBER_STATUS_ACTIVE) continue;
    api::v1::ChatEventResponse event;
    auto* e = event.mutable_thread_reply_event();
    e->set_type(api::v1::THREAD_REPLY_CREATED);
    e->set_parent_message_id(parent->base.message_id());
    e->set_chat_id(chat->id);
    e->set_reply_id(*reply_id);
    e->set_user_id(sender_id);
    e->set_content(Prefix(content, kPreviewChars));
    e->set_sender_username(DisplayName(sender_id));
    e->set_sender_avatar_url(Avatar(sender_id));
    e->set_thread_reply_count(static_cast<int>(parent->replies.size()));
    *e->mutable_timestamp() = copy.created_at();
    e->set_sender_type(api::v1::SENDER_TYPE_USER);
    e->set_content_type("TX");
    e->set_status("OK");
    // Every active member gets the event, but only earlier participants other than the sender are
    // flagged. If user 1 wrote the root, user 2 replied before and user 3 replies now, the flag is
    // set for 1 and 2.
    e->set_notify_on_reply(m.user_id != sender_id && participants.count(m.user_id) > 0);
    Emit(m.user_id, std::move(event));
  }
  // Only the root's author gets an in-app notification, and not for their own reply; earlier
  // repliers have just the flag above.
  if (parent->base.sender_id() != sender_id) {
    Notify(parent->base.sender_id(), "thread_reply", sender_id,
           {{"chat_id", chat->id},
            {"message_id", std::to_string(*reply_id)},
            {"parent_message_id", std::to_string(parent->base.message_id())},
            {"content", Prefix(content, kPreviewChars)},
            {"chat_title", chat->title}});
  }
  return grpc::Status::OK;
}

void State::ViewReply(const StoredReply& stored, int64_t viewer, api::v1::ThreadReply* out) const {
  *out = stored.base;
  // The summary's `message_id` field carries the reply's id here.
  stored.reactions.Fill(out->mutable_reaction_summary(), stored.base.id(), viewer);
}

// ---- Polls ----

StoredPoll* State::FindPoll(int64_t poll_id) {
  auto it = polls_.find(poll_id);
  return it == polls_.end() ? nullptr : &it->second;
}

// Creates the poll and the message that shows it, each holding the other's id. Ids are taken in
// the order poll, options, message: starting at 1001 with three options, the poll is 1001, the
// options 1002 to 1004 and the message 1005. The request is not validated here.
int64_t State::CreatePoll(Chat* chat, int64_t creator_id, const api::v1::CreatePollRequest& req,
                          int64_t* message_id) {
  StoredPoll poll;
  api::v1::Poll& p = poll.base;
  p.set_id(NextId());
  p.set_chat_id(chat->id);
  p.set_created_by_user_id(creator_id);
  p.set_created_by_username(Username(creator_id));
  p.set_question(req.question());
  // Any value other than multiple, including an unspecified one, makes a single-choice poll.
  p.set_poll_type(req.poll_type() == api::v1::POLL_TYPE_MULTIPLE ? api::v1::POLL_TYPE_MULTIPLE
                                                                 : api::v1::POLL_TYPE_SINGLE);
  p.set_is_anonymous(req.is_anonymous());
  p.set_show_results_before_vote(req.show_results_before_vote());
  // Left unset, the poll never expires: `ViewPoll` tests for the field's presence first.
  if (req.has_expires_at()) *p.mutable_expires_at() = req.expires_at();
  SetTimestamp(p.mutable_created_at(), Now());
  for (int i = 0; i < req.options_size(); ++i) {
    api::v1::PollOption* o = p.add_options();
    o->set_id(NextId());
    o->set_text(req.options(i));
    o->set_position(i);
  }
  int64_t poll_id = p.id();

  // The poll travels as a message of its own.
  StoredMessage stored = NewMessage(*chat, creator_id, req.question());
  api::v1::Message& m = stored.base;
  m.set_message_type(api::v1::MESSAGE_TYPE_POLL);
  m.set_content_type("PL");
  stored.poll_id = poll_id;
  // The link back to the message has to be set before the poll is moved into `polls_` on the next
  // line.
  p.set_message_id(m.message_id());
  polls_.emplace(poll_id, std::move(poll));
  *message_id = Publish(chat, std::move(stored), "Poll: " + Prefix(req.question(), kPreviewChars));
  return poll_id;
}

void State::ViewPoll(const StoredPoll& poll, int64_t viewer, api::v1::Poll* out) const {
  *out = poll.base;
  // The poll counts as expired from the exact instant of `expires_at`. The cast is needed because
  // the clock's tick may be coarser than a nanosecond, and chrono does not convert implicitly
  // where precision could be lost.
  bool expired = poll.base.has_expires_at() &&
                 Now() >= Time(std::chrono::seconds(poll.base.expires_at().seconds()) +
                               std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::nanoseconds(poll.base.expires_at().nanos())));
  out->set_is_expired(expired);
  int voters = 0;
  std::map<int64_t, int> counts;
  for (const auto& [user, options] : poll.votes) {
    // A user whose option set is empty has no vote at present and must not count as a voter.
    if (options.empty()) continue;
    ++voters;
    for (int64_t o : options) ++counts[o];
  }
  out->set_total_voters(voters);
  auto mine = poll.votes.find(viewer);
  for (api::v1::PollOption& o : *out->mutable_options()) {
    o.set_vote_count(counts[o.id()]);
    // The share is of voters, not of votes, so a multiple-choice poll can add up to more than 100.
    // If one user picks A and B and another picks A, then A has 100 and B 50. The test for zero
    // avoids a division by zero.
    o.set_vote_percentage(voters == 0 ? 0.0 : 100.0 * counts[o.id()] / voters);
    if (mine != poll.votes.end() && mine->second.count(o.id()) > 0)
      out->add_my_voted_option_ids(o.id());
  }
  auto chat = chats_.find(poll.base.chat_id());
  // A poll whose conversation is gone, or a viewer who is not active in it, cannot vote.
  bool member = chat != chats_.end() && chat->second.IsActiveMember(viewer);
  bool open = !poll.base.is_closed() && !expired;
  out->set_can_vote(member && open);
  // Only the creator can close a poll, and only while it is open; once expired there is nothing
  // left to close.
  out->set_can_close(viewer == poll.base.created_by_user_id() && open);
}

}  // namespace corva::localservice
