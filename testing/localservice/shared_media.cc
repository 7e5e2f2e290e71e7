// The files and links shared in the caller's conversations, newest first,
// for FileService.ListUserSharedMedia.
#include <algorithm>
#include <regex>

#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

namespace v1 = api::v1;

constexpr int kDefaultLimit = 30;
constexpr int kMaxLimit = 100;

// These words are what a request's `kind` is compared with. File types without a case of their own
// count as "file"; "link" does not come from here but is set by Collect.
std::string KindOf(v1::FileType type) {
  switch (type) {
    case v1::FILE_TYPE_IMAGE:
      return "image";
    case v1::FILE_TYPE_VIDEO:
      return "video";
    case v1::FILE_TYPE_AUDIO:
      return "audio";
    default:
      return "file";
  }
}

// One candidate for the answer. Just `item` reaches the response; the other fields serve the
// filter and the sort.
struct Entry {
  v1::SharedMediaItem item;
  std::string kind;
  std::string haystack;  // lower-case text that a search looks in
  Time at;
};

// The links of a text: every "http://" or "https://" run up to white space.
std::vector<std::string> LinksIn(const std::string& text) {
  // Static, so the pattern is compiled once. A match also ends at a quote or an angle bracket, so
  // a link written inside <...> comes out without the closing bracket.
  static const std::regex kLink(R"(https?://[^\s<>"]+)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kLink);
       it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

Time TimeOf(const google::protobuf::Timestamp& ts) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(ts.seconds()) +
                                                         std::chrono::nanoseconds(ts.nanos())));
}

// The shared things of one message or reply. `reply_id` is 0 for a message.
void Collect(const State& state, const Chat& chat, int64_t message_id, int64_t reply_id,
             int64_t sender_id, const std::string& content,
             const google::protobuf::RepeatedPtrField<v1::FileAttachment>& files,
             const google::protobuf::Timestamp& created, std::vector<Entry>& out) {
  // Fills what files and links have in common. For a reply, `message_id` is still the message it
  // belongs to, and `content` is the reply's own text.
  auto base = [&](const std::string& key) {
    Entry e;
    e.item.set_item_key(key);
    e.item.set_thread_reply_id(reply_id);
    *e.item.mutable_shared_at() = created;
    e.item.set_chat_id(chat.id);
    e.item.set_chat_title(chat.title);
    e.item.set_sender_name(state.DisplayName(sender_id));
    e.item.set_sender_avatar_url(state.Avatar(sender_id));
    e.item.set_message_content(content);
    e.item.set_message_id(message_id);
    e.at = TimeOf(created);
    return e;
  };
  for (const v1::FileAttachment& file : files) {
    Entry e = base("file:" + std::to_string(file.id()));
    *e.item.mutable_file() = file;
    e.item.set_url(file.storage_url());
    e.item.set_title(file.metadata().original_filename());
    e.kind = KindOf(file.file_type());
    // The line break keeps a one-line search from matching across the two parts: file "plan" with
    // text "et" is not found by "planet".
    e.haystack = Lower(file.metadata().original_filename() + "\n" + content);
    out.push_back(std::move(e));
  }
  int n = 0;
  for (const std::string& link : LinksIn(content)) {
    // The counter restarts for each message or reply, so two links in reply 7 get the keys
    // "link:7:0" and "link:7:1".
    Entry e = base("link:" + std::to_string(reply_id > 0 ? reply_id : message_id) + ":" +
                   std::to_string(n++));
    e.item.set_url(link);
    e.kind = "link";
    e.haystack = Lower(link + "\n" + content);
    out.push_back(std::move(e));
  }
}

}  // namespace

// Collects every candidate first, then filters, sorts and cuts out one page. The order matters:
// the cursor and the total count both refer to the filtered list.
grpc::Status ListSharedMedia(Call& c, const v1::ListUserSharedMediaRequest& req,
                             v1::ListUserSharedMediaResponse* resp) {
  if (grpc::Status st = c.Authenticate(); !st.ok()) return st;
  std::vector<Chat*> chats;
  if (!req.chat_id().empty()) {
    Chat* chat = nullptr;
    if (grpc::Status st = MemberChat(c, req.chat_id(), &chat); !st.ok()) return st;
    chats.push_back(chat);
  } else {
    chats = c.state.ChatsOf(c.user_id);
  }
  const std::string& kind = req.kind();
  // An unknown kind would match no entry and look like an empty result, so it is refused.
  if (!kind.empty() && kind != "image" && kind != "video" && kind != "audio" && kind != "file" &&
      kind != "link") {
    return Error(grpc::StatusCode::INVALID_ARGUMENT, "unknown kind");
  }
  // The cursor is "o" and the position in the newest-first list.
  int64_t offset = 0;
  if (!req.cursor().empty()) {
    const std::string& cursor = req.cursor();
    // At least one and at most 11 digits may follow the "o", so std::stoll below can neither fail
    // to parse nor overflow. "o30" gives offset 30.
    if (cursor.size() < 2 || cursor[0] != 'o' ||
        cursor.find_first_not_of("0123456789", 1) != std::string::npos || cursor.size() > 12) {
      return Error(grpc::StatusCode::INVALID_ARGUMENT, "bad cursor");
    }
    offset = std::stoll(cursor.substr(1));
  }

  std::vector<Entry> all;
  for (Chat* chat : chats) {
    // A self chat adds entries only when `shared` is set, even if the request named it by
    // `chat_id`.
    if (chat->type == v1::CHAT_TYPE_SELF && !req.shared()) continue;
    for (const StoredMessage* m : c.state.Newest(*chat)) {
      Collect(c.state, *chat, m->base.message_id(), 0, m->base.sender_id(), m->base.content(),
              m->base.file_attachments(), m->base.create_time(), all);
      for (int64_t reply_id : m->replies) {
        const StoredReply* r = c.state.FindReply(reply_id);
        if (r == nullptr) continue;
        Collect(c.state, *chat, m->base.message_id(), reply_id, r->base.user_id(),
                r->base.content(), r->base.file_attachments(), r->base.created_at(), all);
      }
    }
  }
  std::string search = Lower(Trim(req.search()));
  // An entry must pass both tests; an empty kind or search lets everything through. A cursor fits
  // only the kind and search it was made with.
  std::erase_if(all, [&](const Entry& e) {
    return (!kind.empty() && e.kind != kind) ||
           (!search.empty() && e.haystack.find(search) == std::string::npos);
  });
  // Stable, because the entries of one message share its time: they keep the order of Collect,
  // files before links, and so the same positions from one page to the next.
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return a.at > b.at; });

  // With 45 entries and a page size of 30, offset 0 ends at 30 and returns "o30"; offset 30 ends
  // at 45 and returns no cursor. An offset past the end gives an empty page.
  size_t start = std::min(all.size(), static_cast<size_t>(offset));
  size_t end = std::min(all.size(), start + PageLimit(req.limit(), kDefaultLimit, kMaxLimit));
  for (size_t i = start; i < end; ++i) *resp->add_items() = all[i].item;
  if (end < all.size()) resp->set_next_cursor("o" + std::to_string(end));
  resp->set_total_count(static_cast<int>(all.size()));
  // Lists every conversation that was considered, including those without any item.
  for (Chat* chat : chats) {
    v1::SharedChatChoice* choice = resp->add_chats();
    choice->set_chat_id(chat->id);
    choice->set_title(chat->title);
  }
  return grpc::Status::OK;
}

}  // namespace corva::localservice
