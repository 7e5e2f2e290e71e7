// Operations on existing messages and thread replies: mention candidates,
// edits and their history, reactions, pins, bookmarks and deletion, search,
// the pinned list and draft polishing.
#include <grpcpp/grpcpp.h>

#include <tuple>

#include "api/v1/bookmark_service.grpc.pb.h"
#include "api/v1/bot_service.grpc.pb.h"
#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/messages.h"
#include "desktop-app/internal/chat/areas/workspace_ops.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/message_records.h"
#include "desktop-app/internal/chat/records/records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {

using namespace opargs;

namespace {

namespace v1 = api::v1;

// The identifiers of one message or reply and the revision of an edit
// operation.
struct EditIDs {
  // The id of the edited item itself: the reply's own id when `parent` is not 0, otherwise the
  // message's.
  int64_t message = 0;
  int64_t parent = 0;  // 0: a message in the conversation itself
  // EditMessage sends it as the revision the edit was made on, MessageEdits as the bound below
  // which older edits are listed. 0 is valid.
  int64_t revision = 0;
};

// The first bad argument decides the text, in the order conversation, message, parent, revision. A
// message "42" with an empty parent and revision "7" reads as {42, 0, 7}; with the parent "40" it
// reads as {42, 40, 7}, and the callers then use the thread service.
Result<EditIDs> ReadEditIds(const std::string& chat_id, const std::string& message_id,
                            const std::string& parent_id, const std::string& revision) {
  if (!messagecontent::Trimmed(chat_id))
    return std::unexpected(Error::Text(texts::kSelectConversation));
  EditIDs ids;
  auto message = WorkspaceNumber(message_id, false);
  if (!message) return std::unexpected(message.error());
  ids.message = *message;
  // A parent given as "0" is refused and not read as "no parent". That keeps 0 in `parent` free to
  // mean a message in the conversation itself.
  if (!parent_id.empty()) {
    auto parent = WorkspaceNumber(parent_id, false);
    if (!parent) return std::unexpected(parent.error());
    ids.parent = *parent;
  }
  // "0" is a revision, empty text is not.
  if (revision.empty()) return std::unexpected(Error::Text(texts::kInvalidRevision));
  auto rev = WorkspaceNumber(revision, true);
  // The number reader's own error is replaced here, while the errors of the two ids above are
  // passed through as they are.
  if (!rev) return std::unexpected(Error::Text(texts::kInvalidRevision));
  ids.revision = *rev;
  return ids;
}

// The edited reply in a thread request: its conversation, its parent and
// its own id.
template <class Request>
void NameReply(Request& request, const std::string& chat_id, const EditIDs& ids) {
  request.set_chat_id(chat_id);
  // Edits and edit histories of a reply need the parent as well as the reply's id. The reply
  // actions in MessageAction send the reply's id alone.
  request.set_parent_message_id(ids.parent);
  request.set_reply_id(ids.message);
}

// The edited message in a message request: its conversation and its id.
template <class Request>
void NameMessage(Request& request, const std::string& chat_id, const EditIDs& ids) {
  request.set_chat_id(chat_id);
  request.set_message_id(ids.message);
}

// The text of an edit operation's failure: the session moved on, or the
// service's answer about the message, or the reduced text of `Call`.
std::string EditFailure(const Error& error, grpc::StatusCode recorded) {
  // The recorded code is tested before the error's own text is used. When the failure did not come
  // from the service and the code is still OK, neither test matches and the error's page text is
  // the answer.
  if (recorded == grpc::StatusCode::NOT_FOUND || recorded == grpc::StatusCode::PERMISSION_DENIED) {
    return std::string(texts::kNoLongerEditable);
  }
  if (recorded == grpc::StatusCode::ABORTED) return std::string(texts::kMessageChanged);
  return opargs::PageText(error);
}

WorkspaceRow ChatBotRow(const v1::Bot& bot, const std::string& chat_id) {
  WorkspaceRow row;
  row.id = Decimal(bot.id());
  // A bot without a name is shown by its user name: an empty name with "helper" gives "helper".
  // MentionCandidates has already dropped bots with an empty user name, so the title has text
  // either way.
  row.title = bot.name().empty() ? bot.username() : bot.name();
  row.detail = "Bot";
  row.avatar = bot.avatar_url();
  row.chat_id = chat_id;
  row.username = bot.username();
  // Set without asking the bot, because MentionCandidates calls this only for active bots with an
  // active link.
  row.active = true;
  return row;
}

// One call inside a call body whose request `fill` sets up; the answer is
// not read.
template <class Stub, class Request, class Response, class Fill>
Result<> SendWith(Session& core, const CallContext& cc,
                  grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                  Fill&& fill) {
  // The request type is deduced from the method pointer, so one generic `fill` can serve several
  // calls as long as each request has the setters it uses.
  Request request;
  fill(request);
  return Unary(core, cc, method, request);
}

}  // namespace

void Messages::Register(std::vector<Operation>& ops) {
  Registrar bind(this, ops);
  bind("MentionCandidates", &Messages::MentionCandidates,
       {texts::kSelectConversation, texts::kInvalidNumber});
  // The revision is checked before the text.
  bind("EditMessage",
       [this](const std::string& chat_id, const std::string& message_id,
              const std::string& parent_id, const std::optional<std::string>& text,
              const std::string& base_revision) -> OpResult {
         // EditMessage takes plain text, so a missing one is turned away here; dereferencing an
         // empty optional would be undefined behaviour.
         if (!text) return Fail(texts::kEnterEditText);
         return EditMessage(chat_id, message_id, parent_id, *text, base_revision);
       },
       {texts::kSelectConversation, texts::kInvalidNumber, texts::kInvalidNumber, Rule(),
        texts::kInvalidRevision});
  bind("MessageEdits", &Messages::MessageEdits,
       {texts::kSelectConversation, texts::kInvalidNumber, texts::kInvalidNumber,
        texts::kInvalidRevision});
  bind("MessageAction", &Messages::MessageAction,
       {texts::kSelectConversation, texts::kInvalidNumber, texts::kInvalidNumber,
        texts::kSomethingWrong, texts::kChooseReaction});
  bind("MessageSearch", &Messages::MessageSearch,
       {texts::kSelectConversation, texts::kEnterSearch, texts::kSomethingWrong});
  bind("PinnedMessages", &Messages::PinnedMessages, texts::kSelectConversation);
  bind("PolishDraft", &Messages::PolishDraft, texts::kChoosePolish);
}

OpResult Messages::MentionCandidates(const std::string& chat_id, const std::string& cursor) {
  // The id is used in two forms: as text for the member list and as a number for the bot list. It
  // must pass both checks even on later pages, where no bots are fetched.
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  // The bot list names conversations by number.
  auto chat_number = WorkspaceNumber(chat_id, false);
  if (!chat_number) return Fail(chat_number.error());
  auto page_token = WorkspaceNumber(cursor, true);
  if (!page_token) return Fail(page_token.error());

  WorkspacePage page;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    auto members = workspace::MembersPage(core_, cc, chat_id, *page_token);
    if (!members) return std::unexpected(members.error());
    // The page is assigned, not appended to, so if the body runs again it starts over and no
    // member or bot is listed twice.
    page = *std::move(members);
    // Bots have no cursor of their own. They are added only at cursor 0; a later cursor such as 30
    // gives members alone, otherwise the same bots would come back on each page.
    if (*page_token != 0) return {};
    v1::ListChatBotsRequest request;
    request.set_chat_id(*chat_number);
    request.set_is_active(true);
    v1::ListChatBotsResponse response;
    // A failure here fails the whole operation, although the members have already been read.
    if (auto done = Unary(core_, cc, &v1::BotService::Stub::ListChatBots, request, &response);
        !done) {
      return done;
    }
    // The service is not relied on to filter: only bots that are linked to
    // this conversation, active there and active themselves, with an id
    // and a user name to mention them by.
    for (const v1::BotChat& link : response.bots()) {
      if (link.chat_id() != *chat_number || !link.is_active() || !link.has_bot()) continue;
      const v1::Bot& bot = link.bot();
      if (!bot.is_active() || bot.id() <= 0 || bot.username().empty()) continue;
      // Bots follow the members, and the next cursor set by MembersPage is left alone, so a first
      // page can hold more rows than the member page size.
      page.rows.push_back(ChatBotRow(bot, chat_id));
    }
    return {};
  });
  if (!result) return Fail(result.error());
  return ToWorkspacePage(page);
}

OpResult Messages::EditMessage(const std::string& chat_id, const std::string& message_id,
                               const std::string& parent_id, const std::string& text,
                               const std::string& base_revision) {
  auto ids = ReadEditIds(chat_id, message_id, parent_id, base_revision);
  if (!ids) return Fail(ids.error());
  // Blank or oversized text is refused before any call. Text that passes is sent as given, without
  // trimming.
  if (messagecontent::Blank(text) || !messagecontent::Fits(text)) {
    return Fail(texts::kEnterEditText);
  }
  // Generation and user are taken from one moment before the call. The generation lets later steps
  // notice that the session changed, and the user id keeps the saved record tied to whoever made
  // the edit.
  const Session::Moment now = core_.Now();
  const uint64_t generation = now.generation;
  const int64_t me = now.user_id;

  // The code of the last remote answer: the edit texts depend on it, and
  // `Call` keeps only its reduced text.
  grpc::StatusCode recorded = grpc::StatusCode::OK;
  Json saved;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    // Checked again inside the body, right before sending, so that an edit begun in one session is
    // not sent in another.
    if (auto current = core_.AuthCurrent(generation, {}); !current) return current;
    // Cleared at the start of each run, so a record left by an earlier run cannot pass for the
    // answer to this one.
    saved = nullptr;
    // The edit at the expected revision: a reply's through the thread
    // service, a message's through the message service; `read` takes the
    // saved record from a successful answer.
    auto edit = [&]<class Stub, class Request, class Response>(
                    grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                    Request request, auto&& read) {
      request.set_content(text);
      // This lets the service notice an edit made on older text. Its ABORTED answer is what
      // EditFailure turns into texts::kMessageChanged.
      request.set_expected_revision(ids->revision);
      Result<> r = UnaryRead(core_, cc, method, request, read);
      // Success is recorded too, so the code of an earlier failed run does not outlive a later
      // good answer.
      recorded = r ? grpc::StatusCode::OK : r.error().code();
      return r;
    };
    if (ids->parent != 0) {
      v1::EditThreadReplyRequest request;
      NameReply(request, chat_id, *ids);
      return edit(&v1::ThreadService::Stub::EditThreadReply, std::move(request),
                  [&](const v1::EditThreadReplyResponse& response) {
                    // An answer without a reply leaves `saved` null. That is not a call error; the
                    // check after the call turns it into texts::kSaveUnconfirmed.
                    if (response.has_reply()) saved = ToReply(response.reply(), chat_id, me);
                  });
    }
    v1::EditMessageRequest request;
    NameMessage(request, chat_id, *ids);
    return edit(&v1::MessageService::Stub::EditMessage, std::move(request),
                [&](const v1::EditMessageResponse& response) {
                  if (response.has_message()) saved = ToMessage(response.message(), me);
                });
  });
  // The session check comes before the call's result is looked at, so a changed session outranks
  // both success and failure, and the earlier user's record is not handed out.
  if (auto current = core_.AuthCurrent(generation, {}); !current) return Fail(current.error());
  if (!result) return Fail(EditFailure(result.error(), recorded));
  // The call has succeeded by now, so the edit may be stored, but the answer must prove it is
  // about this message: an edit of "42" answered with a record "43" is unconfirmed. is_object()
  // goes first because value() throws on JSON null.
  if (!saved.is_object() || saved.value("id", "") != message_id ||
      saved.value("chatId", "") != chat_id) {
    return Fail(texts::kSaveUnconfirmed);
  }
  return saved;
}

OpResult Messages::MessageEdits(const std::string& chat_id, const std::string& message_id,
                                const std::string& parent_id, const std::string& before_revision) {
  constexpr int kEditsPage = 20;
  auto ids = ReadEditIds(chat_id, message_id, parent_id, before_revision);
  if (!ids) return Fail(ids.error());
  // The history follows the pattern of EditMessage: the generation is checked in the body before
  // sending and again after the call, before either the edits or an error is returned.
  const uint64_t generation = core_.Now().generation;

  grpc::StatusCode recorded = grpc::StatusCode::OK;
  google::protobuf::RepeatedPtrField<v1::MessageEdit> edits;
  bool has_more = false;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    if (auto current = core_.AuthCurrent(generation, {}); !current) return current;
    // One page of edits before the revision: a reply's from the thread
    // service, a message's from the message service.
    auto page = [&]<class Stub, class Request, class Response>(
                    grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                    Request request) {
      request.set_limit(kEditsPage);
      // A bound of 21 asks for at most 20 edits older than revision 21.
      request.set_before_revision(ids->revision);
      Result<> r = UnaryRead(core_, cc, method, request, [&](Response& response) {
        // The edits are moved out because the response does not outlive the call; they are turned
        // into a page only after the session has been checked once more. An assignment also
        // replaces whatever an earlier run left.
        edits = std::move(*response.mutable_edits());
        has_more = response.has_more();
      });
      recorded = r ? grpc::StatusCode::OK : r.error().code();
      return r;
    };
    if (ids->parent != 0) {
      v1::ListThreadReplyEditsRequest request;
      NameReply(request, chat_id, *ids);
      return page(&v1::ThreadService::Stub::ListThreadReplyEdits, std::move(request));
    }
    v1::ListMessageEditsRequest request;
    NameMessage(request, chat_id, *ids);
    return page(&v1::MessageService::Stub::ListMessageEdits, std::move(request));
  });
  if (auto current = core_.AuthCurrent(generation, {}); !current) return Fail(current.error());
  if (!result) return Fail(EditFailure(result.error(), recorded));
  return MessageEditPage(edits, has_more);
}

OpResult Messages::MessageAction(const std::string& chat_id, const std::string& message_id,
                                 const std::string& parent_id, const std::string& action,
                                 const std::string& emoji) {
  constexpr size_t kMaxEmoji = 32;
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  auto message = WorkspaceNumber(message_id, false);
  if (!message) return Fail(message.error());
  // The presence of a parent alone decides between the thread service and the message service for
  // the whole operation.
  const bool reply = !parent_id.empty();
  if (reply) {
    // Replies are named by their own id; the parent is only checked.
    if (auto parent = WorkspaceNumber(parent_id, false); !parent) return Fail(parent.error());
  }
  // The emoji matters only for the two reaction actions; "pin" or "delete" goes through whatever
  // the emoji argument holds. The limit counts code points, so an emoji built from several of them
  // uses up several.
  if ((action == "react" || action == "unreact") &&
      (messagecontent::Blank(emoji) || CodePoints(emoji) > kMaxEmoji)) {
    return Fail(texts::kChooseReaction);
  }

  // A message of the conversation is named by the conversation and its id,
  // a reply by its own id; reactions add the emoji.
  auto in_chat = [&](auto& request) {
    request.set_chat_id(chat_id);
    request.set_message_id(*message);
  };
  // Built on in_chat, so a reaction names its message exactly as the other message actions do.
  // reply_reaction extends of_reply in the same way.
  auto chat_reaction = [&](auto& request) {
    in_chat(request);
    request.set_emoji(emoji);
  };
  auto of_reply = [&](auto& request) { request.set_reply_id(*message); };
  auto reply_reaction = [&](auto& request) {
    of_reply(request);
    request.set_emoji(emoji);
  };
  using MessageStub = v1::MessageService::Stub;
  using ThreadStub = v1::ThreadService::Stub;
  auto result = core_.Call([&](const CallContext& cc) -> Result<> {
    if (reply) {
      if (action == "react") {
        return SendWith(core_, cc, &ThreadStub::AddThreadReplyReaction, reply_reaction);
      }
      if (action == "unreact") {
        return SendWith(core_, cc, &ThreadStub::RemoveThreadReplyReaction, reply_reaction);
      }
      if (action == "delete") return SendWith(core_, cc, &ThreadStub::DeleteThreadReply, of_reply);
      // The reply branch returns on each path. "pin", "unpin" and "bookmark" on a reply therefore
      // end here, with nothing sent, and do not fall through to the message calls below.
      return std::unexpected(Error::Text(texts::kSomethingWrong));
    }
    if (action == "react") return SendWith(core_, cc, &MessageStub::AddReaction, chat_reaction);
    if (action == "unreact") {
      return SendWith(core_, cc, &MessageStub::RemoveReaction, chat_reaction);
    }
    if (action == "pin") {
      v1::PinMessageRequest request;
      in_chat(request);
      // Never unpins someone else's pin to make room.
      request.set_replace_oldest(false);
      v1::PinMessageResponse response;
      if (auto done = Unary(core_, cc, &MessageStub::PinMessage, request, &response); !done) {
        return done;
      }
      // The pin limit is reported inside a successful answer, which is why pinning reads its
      // response instead of using SendWith. Without this test a refused pin would look like a
      // completed one.
      if (response.is_limit_reached()) {
        return std::unexpected(Error::Text(texts::kSomethingWrong));
      }
      return {};
    }
    if (action == "unpin") return SendWith(core_, cc, &MessageStub::UnpinMessage, in_chat);
    if (action == "delete") return SendWith(core_, cc, &MessageStub::DeleteMessage, in_chat);
    if (action == "bookmark") {
      // An existing bookmark is success too: the answer is not read.
      return SendWith(core_, cc, &v1::BookmarkService::Stub::BookmarkMessage, in_chat);
    }
    // Action names are not checked before the call body. An unknown one matches no branch and ends
    // here without a request having been sent.
    return std::unexpected(Error::Text(texts::kSomethingWrong));
  });
  if (!result) return Fail(result.error());
  return nullptr;
}

OpResult Messages::MessageSearch(const std::string& chat_id, const std::string& query,
                                 const std::string& cursor) {
  constexpr size_t kMaxQuery = 200;
  constexpr int kSearchPage = 30;
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  // The limit is in code points, not bytes: 200 letters of two bytes each take 400 bytes of UTF-8
  // and still pass. The query is sent untrimmed.
  if (messagecontent::Blank(query) || CodePoints(query) > kMaxQuery) {
    return Fail(texts::kEnterSearch);
  }
  const int64_t me = core_.Now().user_id;
  v1::SearchMessagesResponse response;
  v1::SearchMessagesRequest request;
  request.set_chat_id(chat_id);
  request.set_query(query);
  request.set_limit(kSearchPage);
  // The cursor is the service's own token and goes back unread. It is not parsed as a number,
  // unlike the cursor of MentionCandidates.
  request.set_page_token(cursor);
  auto result = CallUnary(core_, &v1::MessageService::Stub::SearchMessages, request, response);
  if (!result) return Fail(result.error());
  return MessageSearchPage(response, me);
}

OpResult Messages::PinnedMessages(const std::string& chat_id) {
  constexpr int kPinnedPage = 50;
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  const int64_t me = core_.Now().user_id;
  v1::ListPinnedMessagesResponse response;
  v1::ListPinnedMessagesRequest request;
  request.set_chat_id(chat_id);
  // No page token is sent, so pins beyond this limit do not appear in the list.
  request.set_limit(kPinnedPage);
  auto result = CallUnary(core_, &v1::MessageService::Stub::ListPinnedMessages, request, response);
  if (!result) return Fail(result.error());
  Json out = Json::array();
  for (const v1::PinnedMessage& pin : response.pinned_messages()) {
    // A pin that comes without its message is skipped, so the list can be shorter than the answer.
    // The order of the rest is kept, and with no pins the result is an empty array, not null.
    if (pin.has_message()) out.push_back(ToMessage(pin.message(), me));
  }
  return out;
}

OpResult Messages::PolishDraft(const std::string& text, int64_t style, const std::string& locale) {
  constexpr size_t kMaxDraft = 4000;
  constexpr size_t kMaxLocaleBytes = 100;
  // The style is limited to 1 to 4 before it is cast to the enum below, so 0 and 5 are refused
  // here. The draft is measured in code points but the locale in bytes, and an empty locale is
  // accepted.
  if (messagecontent::Blank(text) || CodePoints(text) > kMaxDraft || style < 1 || style > 4 ||
      locale.size() > kMaxLocaleBytes) {
    return Fail(texts::kChoosePolish);
  }
  v1::PolishMessageResponse response;
  v1::PolishMessageRequest request;
  request.set_message(text);
  request.set_style(static_cast<v1::MessagePolishStyle>(style));
  request.set_locale(locale);
  auto result = CallUnary(core_, &v1::MessageService::Stub::PolishMessage, request, response);
  if (!result) return Fail(result.error());
  const std::string& polished = response.polished_message();
  // The suggestion must meet the same limit as the draft. A draft of 3990 code points that grows
  // to 4001 gives texts::kNoSuggestion; the text is dropped whole and not cut.
  if (messagecontent::Blank(polished) || CodePoints(polished) > kMaxDraft) {
    return Fail(texts::kNoSuggestion);
  }
  return polished;
}

}  // namespace chat
