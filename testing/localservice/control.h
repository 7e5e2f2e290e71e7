// A JSON control endpoint for one LocalService, over plain HTTP on
// 127.0.0.1, for browser tests and scripts. Every answer is JSON; a bad
// request answers 400 with {"error": "..."}. Identifiers are JSON numbers,
// except conversation ids, which are text (the decimal text of a number).
//
//   GET    /health                   {"ok": true}
//   GET    /info                     {"grpc", "storage", "storage_route", "bots_route", "ca"}
//   GET    /requests[?method=M]      the request log, oldest first
//   DELETE /requests                 clears the log
//   POST   /faults/fail              {method, count=1, code="UNAVAILABLE" (name or
//                                     number), message, reason, domain, metadata}
//   POST   /faults/delay             {method, ms, count=1 (-1: until cleared), after=0}
//   POST   /faults/respond           {method, count=1, response: response JSON}
//   POST   /faults/uploads           {count=1, status=500}
//   DELETE /faults                   clears every fault
//   POST   /stream/push              {user_id, event: ChatEventResponse JSON}
//                                     -> {sequence_id}
//   POST   /stream/push-unreadable   {user_id, kind="malformed"|"oversize"} -> {sequence_id}
//   POST   /stream/mode              {headers_with_first_event=false}
//   POST   /stream/break             {user_id=0, code="UNAVAILABLE", message}
//                                     -> {ended}
//   GET    /stream/events?user_id=N  the user's event sequence
//   GET    /users                    [{user_id, email, username, name, email_verified}]
//   GET    /chats?user_id=N          the user's conversations in list order:
//                                     [{chat_id, title, type, member_ids, messages}]
//   GET    /messages?chat_id=C       the conversation's messages, oldest first:
//                                     [{message_id, sender_id, content, revision,
//                                       deleted, file_ids, reactions {emoji: [user
//                                       ids]}, pinned, replies, poll_id}]
//   GET    /files[?chat_id=C]        the registered uploads: [{file_id, chat_id,
//                                     owner_id, name, mime_type, size, sha256 (hex
//                                     of the stored bytes), uploaded_content_type,
//                                     uploaded, completed}]
//   POST   /users                    {email, username, name, password,
//                                     email_verified=true} -> {user_id}
//   POST   /users/verify             {user_id}
//   POST   /sessions                 {user_id, device_id} -> tokens
//   POST   /sessions/revoke          {session_id}
//   POST   /tokens/expire            {user_id=0}
//   GET    /codes?email=E            {verification, reset}
//   POST   /chats                    {title, type=1, owner_id, member_ids, description}
//                                     -> {chat_id}
//   POST   /chats/members            {chat_id, user_id}
//   POST   /messages                 {chat_id, sender_id, content, parent_id=0}
//                                     -> {message_id}
//   POST   /messages/bulk            {chat_id, sender_id, contents} -> {message_ids}:
//                                     each text posted in order, as by /messages
//   POST   /messages/edit            {message_id, content} -> {revision}, as the
//                                     sender would edit it
//   POST   /reactions                {chat_id, message_id, user_id, emoji}
//   POST   /polls                    {chat_id, creator_id, question, options,
//                                     multiple=false} -> {poll_id}
//   POST   /typing                   {chat_id, user_id}
//   POST   /clock/advance            {seconds}
//   POST   /topics                   {user_id, card: TopicDiscoveryCard JSON}: a
//                                     topic card of the user, after the earlier ones
//   POST   /bots                     {owner_id, name, username, description} -> {bot_id}
//   POST   /bots/personal/access     {user_id, status, decision_reason, max_bots}: an
//                                     administrator's decision on personal AI access
//   GET    /bots/personal/access?user_id=N   {status, revision, reason, decision_reason,
//                                     max_bots}
//   GET    /bots/personal/config?bot_id=N    {provider, model, instructions, revision,
//                                     status}
//   POST   /bots/personal/change     {bot_id, instructions} -> {revision}: a change
//                                     made on another device
//   POST   /bots/replies             {path ("personal/list"), count=1, status=200,
//                                     body (JSON) or raw (text)}: scripted answers of
//                                     the bots HTTPS API
#ifndef CORVA_TESTING_LOCALSERVICE_CONTROL_H_
#define CORVA_TESTING_LOCALSERVICE_CONTROL_H_

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "internal/status/status.h"
#include "testing/localservice/local_service.h"

namespace httplib {
class Server;
}

namespace corva::localservice {

class ControlServer {
 public:
  // `service` must outlive the server.
  explicit ControlServer(LocalService* service);
  ~ControlServer();  // Stops.
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port).
  [[nodiscard]] corva::Result<> Start(int port = 0);
  void Stop();
  // "http://127.0.0.1:<port>".
  std::string Url() const;

 private:
  LocalService* service_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_CONTROL_H_
