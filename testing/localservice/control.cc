/*
 * Lets tests and scripts seed, inspect and disturb a running LocalService through small HTTP
 * requests. Start() registers one lambda per method and path; each reads its input from the query
 * or the JSON body, calls the service or reads its Core state, and returns a json value that the
 * shared wrapper turns into text. Input that cannot be served travels as a thrown BadRequest, so
 * handlers need no error path of their own. Start() then binds the port and runs the accept loop
 * on thread_, while httplib may run handlers concurrently, so reads of Core state take its mutex.
 * Stop() ends the loop and joins that thread.
 */
#include "testing/localservice/control.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "internal/status/status.h"
#include "testing/localservice/bots_http.h"
#include "testing/localservice/core.h"

namespace corva::localservice {
namespace {

using nlohmann::json;

// The index of a name is the numeric value of its grpc::StatusCode, so the order must not change:
// index 0 is OK, 5 is NOT_FOUND and 14 is UNAVAILABLE. CodeName() and ParseCode() both rely on
// this.
constexpr std::array<const char*, 17> kCodeNames = {
    "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

// A request that the handler cannot serve; answered with 400.
struct BadRequest {
  // Sent to the client as the "error" field of the 400 answer.
  std::string what;
};

// A value outside the table is written as its decimal text instead of being rejected, so 14 gives
// "UNAVAILABLE" and 42 gives "42".
std::string CodeName(grpc::StatusCode code) {
  int n = static_cast<int>(code);
  return n >= 0 && n < static_cast<int>(kCodeNames.size()) ? kCodeNames[n] : std::to_string(n);
}

// Accepts either an integer from 0 to 16 or an exact, upper-case name, so 14 and "UNAVAILABLE"
// give the same code. An integer out of range falls through to the throw at the end, as do
// "unavailable", 14.0 and null.
grpc::StatusCode ParseCode(const json& value) {
  if (value.is_number_integer()) {
    int n = value.get<int>();
    if (n >= 0 && n < static_cast<int>(kCodeNames.size())) return static_cast<grpc::StatusCode>(n);
  } else if (value.is_string()) {
    for (size_t i = 0; i < kCodeNames.size(); ++i) {
      if (value.get<std::string>() == kCodeNames[i]) return static_cast<grpc::StatusCode>(i);
    }
  }
  throw BadRequest{"unknown status code " + value.dump()};
}

// Formats a time in UTC with milliseconds. strftime has no field for fractions of a second, so the
// count is split: 1500 ms gives 1 whole second and a remainder of 500, written as
// "1970-01-01T00:00:01.500Z".
std::string Iso(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

// Turns one logged request into an element of the /requests answer, with the logged message
// embedded as JSON instead of as a quoted string.
json RecordJson(const RequestRecord& r) {
  json metadata = json::object();
  for (const auto& [key, value] : r.metadata) metadata[key] = value;
  // The third argument turns parse exceptions off, so text that is not JSON yields a discarded
  // value. It is replaced with {} to keep one such record from spoiling the whole list.
  json message = json::parse(r.json, nullptr, false);
  if (message.is_discarded()) message = json::object();
  // The status stays an empty string until the call has finished, which lets a reader tell a call
  // still running from one that ended with "OK".
  json out = {{"method", r.method},
              {"metadata", metadata},
              {"message_type", r.message_type},
              {"message", message},
              {"text", r.text},
              {"time", Iso(r.time)},
              {"finished", r.finished},
              {"status", r.finished ? CodeName(r.status) : ""}};
  // Zero means that no HTTP status was recorded; the key is then left out, so clients must test
  // for its presence.
  if (r.http_status != 0) out["http_status"] = r.http_status;
  return out;
}

// Goes through protobuf's own JSON text, so its mapping applies to the result: 64-bit integers
// appear as strings, enums as names, and plain fields at their default value are left out.
json ProtoJson(const google::protobuf::Message& m) {
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(m, &text);
  return json::parse(text, nullptr, false);
}

// An empty body counts as {}, so an endpoint whose fields all have defaults can be called without
// one. Invalid JSON and valid JSON that is not an object, such as [1], are both refused, because
// Get() and Need() look up keys.
json Body(const httplib::Request& req) {
  if (req.body.empty()) return json::object();
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw BadRequest{"the body must be a JSON object"};
  return body;
}

// Reads an optional field: a missing key and an explicit null both give the fallback. A value of
// the wrong type, such as text for a number, becomes a BadRequest that names the key. Numbers are
// converted between kinds, so 2.7 read as an int gives 2. With T = json, the value is passed on as
// it is, whatever its type.
template <class T>
T Get(const json& body, const char* key, T fallback) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  try {
    // The json library reports a type mismatch by throwing its own exception, which the route
    // wrapper does not catch; it has to be translated here.
    return it->get<T>();
  } catch (const json::exception&) {
    throw BadRequest{std::string("bad value for ") + key};
  }
}

// Requires the key to be present, then leaves the conversion to Get(). Null counts as present and
// gives T{}, so {"user_id": null} passes this check and yields 0.
template <class T>
T Need(const json& body, const char* key) {
  if (!body.contains(key)) throw BadRequest{std::string("missing ") + key};
  return Get<T>(body, key, T{});
}

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets `length` to the digest size, 32 bytes for SHA-256.
  // Any failure gives an empty string instead of a partial digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xAF becomes 'a' (10) and 'f' (15). The 32 bytes
  // therefore make 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Reads a numeric query parameter. httplib returns an empty string for an absent one, so a single
// check covers both absent and empty. atoll takes the leading number, so "12" gives 12, and text
// that does not begin with a number gives 0.
int64_t QueryId(const httplib::Request& req, const char* key) {
  std::string v = req.get_param_value(key);
  if (v.empty()) throw BadRequest{std::string("missing ") + key};
  return std::atoll(v.c_str());
}

}  // namespace

// Only keeps the pointer. No server object, socket or thread exists until Start().
ControlServer::ControlServer(LocalService* service) : service_(service) {}

// The join inside Stop() is essential here: destroying a std::thread that is still joinable
// terminates the process.
ControlServer::~ControlServer() { Stop(); }

// Meaningful only after Start() has succeeded, because that is where port_ gets the real port;
// before that it is 0.
std::string ControlServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Registers all routes before binding, so no request can meet a half-filled table. To start again,
// call Stop() first: assigning to thread_ while it is still joinable would terminate the process.
corva::Result<> ControlServer::Start(int port) {
  server_ = std::make_unique<httplib::Server>();
  // A local copy of the pointer lets the handlers capture the service itself and not this
  // ControlServer.
  LocalService* s = service_;

  // Wraps a handler: JSON out, BadRequest as 400.
  auto route = [](std::function<json(const httplib::Request&)> fn) {
    // The handler is moved into the returned closure, which httplib stores, so it lives as long as
    // the route does and not just until Start() returns.
    return [fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
      try {
        // Indents by two spaces. Test content may hold bytes that are not valid UTF-8, on which
        // dump() would throw by default; the `replace` handler writes the Unicode replacement
        // character for them instead.
        res.set_content(fn(req).dump(2, ' ', false, json::error_handler_t::replace),
                        "application/json");
      } catch (const BadRequest& e) {
        // Only BadRequest is handled here; any other exception leaves the wrapper and reaches
        // httplib.
        res.status = 400;
        res.set_content(json{{"error", e.what}}.dump(), "application/json");
      }
    };
  };

  server_->Get("/health", route([](const httplib::Request&) { return json{{"ok", true}}; }));
  server_->Get("/info", route([s](const httplib::Request&) {
                 return json{{"grpc", s->Address()},
                             {"storage", s->StorageAddress()},
                             {"storage_route", s->StorageRoute()},
                             {"bots_route", s->BotsRoute()},
                             {"ca", s->CaPath()}};
               }));

  server_->Get(
      "/requests", route([s](const httplib::Request& req) {
        json out = json::array();
        std::string method = req.get_param_value("method");
        // Without a `method` parameter the string is empty and the whole log is returned;
        // otherwise the service does the filtering.
        for (const RequestRecord& r : method.empty() ? s->Requests() : s->Requests(method)) {
          out.push_back(RecordJson(r));
        }
        return out;
      }));
  server_->Delete("/requests", route([s](const httplib::Request&) {
                    s->ClearRequests();
                    return json::object();
                  }));

  server_->Post("/faults/fail", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  Fault f;
                  // The field is read as raw json because ParseCode() accepts both a name and a
                  // number.
                  f.code = ParseCode(Get<json>(b, "code", "UNAVAILABLE"));
                  // Passing the field's current value as the fallback keeps the default that Fault
                  // itself defines; `domain` below does the same.
                  f.message = Get<std::string>(b, "message", f.message);
                  f.reason = Get<std::string>(b, "reason", "");
                  f.domain = Get<std::string>(b, "domain", f.domain);
                  f.metadata = Get<std::map<std::string, std::string>>(b, "metadata", {});
                  // The fault is registered last, once every field has been read, so a request
                  // refused with 400 leaves no fault behind.
                  s->FailNext(Need<std::string>(b, "method"), Get<int>(b, "count", 1), f);
                  return json::object();
                }));
  server_->Post("/faults/delay", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  s->Delay(Need<std::string>(b, "method"),
                           std::chrono::milliseconds(Need<int64_t>(b, "ms")),
                           Get<int>(b, "count", 1), Get<int>(b, "after", 0));
                  return json::object();
                }));
  server_->Post("/faults/respond", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  std::string method = Need<std::string>(b, "method");
                  // "/api.v1.X/Y" names the descriptor "api.v1.X.Y".
                  std::string full = NormalizeMethod(method).substr(1);
                  // substr(1) has already cut the leading slash, so the slash replaced here is the
                  // one between service and method.
                  std::replace(full.begin(), full.end(), '/', '.');
                  // The generated pool knows only the services whose generated protobuf code is
                  // linked into this program; any other method name ends in a 400.
                  const google::protobuf::MethodDescriptor* md =
                      google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(full);
                  if (md == nullptr) throw BadRequest{"unknown method " + method};
                  // The response type is known only at run time, so the message is created from
                  // the prototype of the method's output type. The prototype is shared and must
                  // not be changed; New() returns a separate object that the unique_ptr owns.
                  std::unique_ptr<google::protobuf::Message> response(
                      google::protobuf::MessageFactory::generated_factory()
                          ->GetPrototype(md->output_type())
                          ->New());
                  // The protobuf parser takes text, so the embedded JSON is written out again. An
                  // absent response becomes "{}", which parses to a message with every field at
                  // its default.
                  std::string text = Get<json>(b, "response", json::object()).dump();
                  // By default the parser also refuses unknown field names, so a misspelt field in
                  // a scripted response shows up as a 400 instead of being dropped.
                  if (!google::protobuf::util::JsonStringToMessage(text, response.get()).ok()) {
                    throw BadRequest{"response is not a " + md->output_type()->full_name()};
                  }
                  s->RespondNext(method, Get<int>(b, "count", 1), *response);
                  return json::object();
                }));
  server_->Post("/faults/uploads", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  s->FailNextUploads(Get<int>(b, "count", 1), Get<int>(b, "status", 500));
                  return json::object();
                }));
  server_->Delete("/faults", route([s](const httplib::Request&) {
                    s->ClearFaults();
                    return json::object();
                  }));

  server_->Post("/stream/push", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  api::v1::ChatEventResponse event;
                  std::string text = Get<json>(b, "event", json::object()).dump();
                  if (!google::protobuf::util::JsonStringToMessage(text, &event).ok()) {
                    throw BadRequest{"event is not a ChatEventResponse"};
                  }
                  // The sequence id comes from the service, so a test can match the pushed event
                  // with what a client later receives.
                  return json{{"sequence_id", s->Push(Need<int64_t>(b, "user_id"), event)}};
                }));
  server_->Post(
      "/stream/push-unreadable", route([s](const httplib::Request& req) {
        json b = Body(req);
        std::string kind = Get<std::string>(b, "kind", "malformed");
        // Both values are checked here because the choice below treats anything other than
        // "oversize" as malformed.
        if (kind != "malformed" && kind != "oversize")
          throw BadRequest{"kind is malformed or oversize"};
        return json{{"sequence_id",
                     s->PushUnreadable(Need<int64_t>(b, "user_id"),
                                       kind == "oversize" ? LocalService::Unreadable::kOversize
                                                          : LocalService::Unreadable::kMalformed)}};
      }));
  server_->Post(
      "/stream/mode", route([s](const httplib::Request& req) {
        json b = Body(req);
        // The flag is set on every call, so a request with an empty body switches the mode back
        // off.
        s->SetStreamHeadersWithFirstEvent(Get<bool>(b, "headers_with_first_event", false));
        return json::object();
      }));
  server_->Post("/stream/break", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  // As with /faults/fail, the code may be a name or a number, and an unknown one
                  // is refused before any stream is touched.
                  grpc::Status status(ParseCode(Get<json>(b, "code", "UNAVAILABLE")),
                                      Get<std::string>(b, "message", "stream broken"));
                  return json{{"ended", s->BreakStreams(Get<int64_t>(b, "user_id", 0), status)}};
                }));
  server_->Get("/stream/events", route([s](const httplib::Request& req) {
                 json out = json::array();
                 for (const auto& e : s->Events(QueryId(req, "user_id")))
                   out.push_back(ProtoJson(e));
                 return out;
               }));

  server_->Get("/users", route([s](const httplib::Request&) {
                 json out = json::array();
                 Core& core = s->core();
                 // This handler reads the state directly, so it holds the mutex for the whole
                 // loop. The values are copied into `out`, and the text is produced after the lock
                 // is released. std::mutex is not recursive: nothing called in this scope may lock
                 // it again.
                 std::lock_guard<std::mutex> lock(core.mu);
                 for (const auto& [id, a] : core.state.accounts()) {
                   out.push_back({{"user_id", id},
                                  {"email", a.email},
                                  {"username", a.username},
                                  {"name", a.name},
                                  {"email_verified", a.email_verified}});
                 }
                 return out;
               }));
  server_->Get("/chats", route([s](const httplib::Request& req) {
                 int64_t user = QueryId(req, "user_id");
                 json out = json::array();
                 Core& core = s->core();
                 std::lock_guard<std::mutex> lock(core.mu);
                 for (const Chat* chat : core.state.ChatsOf(user)) {
                   json members = json::array();
                   for (const Member& m : chat->members) {
                     // Members with any other status stay in the chat's list but are left out of
                     // the answer, so `member_ids` can be shorter than chat->members.
                     if (m.status == api::v1::CHAT_MEMBER_STATUS_ACTIVE)
                       members.push_back(m.user_id);
                   }
                   out.push_back({{"chat_id", chat->id},
                                  {"title", chat->title},
                                  {"type", static_cast<int>(chat->type)},
                                  {"member_ids", members},
                                  {"messages", chat->messages}});
                 }
                 return out;
               }));
  server_->Get("/messages", route([s](const httplib::Request& req) {
                 std::string chat_id = req.get_param_value("chat_id");
                 // Conversation ids are text, so this parameter is checked here and does not go
                 // through QueryId().
                 if (chat_id.empty()) throw BadRequest{"missing chat_id"};
                 json out = json::array();
                 Core& core = s->core();
                 std::lock_guard<std::mutex> lock(core.mu);
                 Chat* chat = core.state.FindChat(chat_id);
                 // Thrown with the mutex held; the lock_guard releases it as the exception leaves
                 // the handler.
                 if (chat == nullptr) throw BadRequest{"unknown conversation"};
                 for (int64_t id : chat->messages) {
                   const StoredMessage* m = core.state.FindMessage(id);
                   // An id without a stored message is skipped, so this list can be shorter than
                   // the `messages` array that /chats reports.
                   if (m == nullptr) continue;
                   json files = json::array();
                   for (const auto& f : m->base.file_attachments()) files.push_back(f.id());
                   json reactions = json::object();
                   for (const auto& [emoji, users] : m->reactions.by_emoji) {
                     // An emoji can keep an entry with no users left; leaving it out means that a
                     // listed emoji has at least one user.
                     if (!users.empty()) reactions[emoji] = users;
                   }
                   // Pins are kept on the conversation and not on the message, so the flag is
                   // found by searching the pins for this id.
                   bool pinned = std::any_of(chat->pins.begin(), chat->pins.end(),
                                             [&](const Pin& p) { return p.message_id == id; });
                   out.push_back({{"message_id", id},
                                  {"sender_id", m->base.sender_id()},
                                  {"content", m->base.content()},
                                  {"revision", m->base.edit_revision()},
                                  {"deleted", m->base.deleted()},
                                  {"file_ids", files},
                                  {"reactions", reactions},
                                  {"pinned", pinned},
                                  {"replies", m->replies},
                                  {"poll_id", m->poll_id}});
                 }
                 return out;
               }));
  server_->Get("/files", route([s](const httplib::Request& req) {
                 std::string chat_id = req.get_param_value("chat_id");
                 json out = json::array();
                 Core& core = s->core();
                 std::lock_guard<std::mutex> lock(core.mu);
                 for (const auto& [id, f] : core.state.files()) {
                   // Without `chat_id` the filter is empty and every file passes. An unknown
                   // conversation gives an empty list here, whereas /messages answers 400.
                   if (!chat_id.empty() && f.chat_id != chat_id) continue;
                   out.push_back({{"file_id", id},
                                  {"chat_id", f.chat_id},
                                  {"owner_id", f.owner_id},
                                  {"name", f.file.metadata().original_filename()},
                                  {"mime_type", f.file.metadata().mime_type()},
                                  {"size", f.body.size()},
                                  {"sha256", Sha256Hex(f.body)},
                                  {"uploaded_content_type", f.uploaded_content_type},
                                  {"uploaded", f.uploaded},
                                  {"completed", f.completed}});
                 }
                 return out;
               }));
  server_->Post("/users", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  NewUser fields;
                  fields.email = Need<std::string>(b, "email");
                  fields.username = Need<std::string>(b, "username");
                  // Read after `username`, which serves as its fallback: a request with only an
                  // e-mail address and the username "ann" gets the name "ann".
                  fields.name = Get<std::string>(b, "name", fields.username);
                  fields.password = Get<std::string>(b, "password", fields.password);
                  // Accounts start out verified unless the request says otherwise, so they can be
                  // used with /sessions straight away; pass false to test the verification steps.
                  fields.email_verified = Get<bool>(b, "email_verified", true);
                  fields.avatar = Get<std::string>(b, "avatar", "");
                  int64_t id = s->AddUser(fields);
                  // The service reports a refusal by returning id 0, which is turned into a 400
                  // here; several of the creating handlers below follow the same pattern.
                  if (id == 0) throw BadRequest{"invalid or taken e-mail address or user name"};
                  return json{{"user_id", id}};
                }));
  server_->Post("/users/verify", route([s](const httplib::Request& req) {
                  s->VerifyEmail(Need<int64_t>(Body(req), "user_id"));
                  return json::object();
                }));
  server_->Post("/sessions", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  SessionTokens t =
                      s->SignIn(Need<int64_t>(b, "user_id"), Get<std::string>(b, "device_id", ""));
                  // A session id of 0 marks a failed sign-in, so the other token fields are used
                  // only after this check.
                  if (t.session_id == 0) throw BadRequest{"unknown or unverified user"};
                  return json{{"session_id", t.session_id},
                              {"user_id", t.user_id},
                              {"device_id", t.device_id},
                              {"access_token", t.access_token},
                              {"refresh_token", t.refresh_token}};
                }));
  server_->Post("/sessions/revoke", route([s](const httplib::Request& req) {
                  s->RevokeSession(Need<int64_t>(Body(req), "session_id"));
                  return json::object();
                }));
  server_->Post("/tokens/expire", route([s](const httplib::Request& req) {
                  s->ExpireAccessTokens(Get<int64_t>(Body(req), "user_id", 0));
                  return json::object();
                }));
  server_->Get("/codes", route([s](const httplib::Request& req) {
                 std::string email = req.get_param_value("email");
                 return json{{"verification", s->VerificationCode(email)},
                             {"reset", s->PasswordResetCode(email)}};
               }));

  server_->Post("/chats", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  NewChat fields;
                  fields.title = Get<std::string>(b, "title", "");
                  fields.type = Get<int>(b, "type", 1);
                  fields.owner_id = Need<int64_t>(b, "owner_id");
                  fields.member_ids = Get<std::vector<int64_t>>(b, "member_ids", {});
                  fields.description = Get<std::string>(b, "description", "");
                  std::string id = s->AddChat(fields);
                  // Conversation ids are text, so the mark of failure is an empty string and not
                  // 0.
                  if (id.empty()) throw BadRequest{"unknown owner"};
                  return json{{"chat_id", id}};
                }));
  server_->Post("/topics", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  api::v1::TopicDiscoveryCard card;
                  // Same round trip through text as in /faults/respond: without `card`, the user
                  // gets a card with default fields.
                  std::string text = Get<json>(b, "card", json::object()).dump();
                  if (!google::protobuf::util::JsonStringToMessage(text, &card).ok()) {
                    throw BadRequest{"card is not a TopicDiscoveryCard"};
                  }
                  s->AddTopicCard(Need<int64_t>(b, "user_id"), card);
                  return json::object();
                }));
  server_->Post("/chats/members", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  s->AddMember(Need<std::string>(b, "chat_id"), Need<int64_t>(b, "user_id"));
                  return json::object();
                }));
  server_->Post("/messages", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  std::string chat = Need<std::string>(b, "chat_id");
                  int64_t sender = Need<int64_t>(b, "sender_id");
                  std::string content = Need<std::string>(b, "content");
                  int64_t parent = Get<int64_t>(b, "parent_id", 0);
                  // Only a positive parent makes a thread reply; 0, the default, and negative
                  // values post an ordinary message.
                  int64_t id = parent > 0 ? s->AddThreadReply(chat, parent, sender, content)
                                          : s->AddMessage(chat, sender, content);
                  if (id == 0)
                    throw BadRequest{"unknown conversation, parent or sender, or empty content"};
                  return json{{"message_id", id}};
                }));
  server_->Post("/messages/bulk", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  std::string chat = Need<std::string>(b, "chat_id");
                  int64_t sender = Need<int64_t>(b, "sender_id");
                  json ids = json::array();
                  // Messages are posted one at a time, so `message_ids` lines up with `contents`.
                  // The first refusal ends the loop with a 400: if the second of three texts is
                  // refused, the first has already been posted and the third is not tried.
                  for (const std::string& content : Need<std::vector<std::string>>(b, "contents")) {
                    int64_t id = s->AddMessage(chat, sender, content);
                    if (id == 0)
                      throw BadRequest{"unknown conversation or sender, or empty content"};
                    ids.push_back(id);
                  }
                  return json{{"message_ids", ids}};
                }));
  server_->Post("/messages/edit", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  int64_t revision = s->EditMessage(Need<int64_t>(b, "message_id"),
                                                    Need<std::string>(b, "content"));
                  // A successful edit has a non-zero revision, so 0 is free to mean that the edit
                  // was refused.
                  if (revision == 0)
                    throw BadRequest{"unknown or uneditable message, or empty content"};
                  return json{{"revision", revision}};
                }));
  server_->Post("/reactions", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  s->AddReaction(Need<std::string>(b, "chat_id"), Need<int64_t>(b, "message_id"),
                                 Need<int64_t>(b, "user_id"), Need<std::string>(b, "emoji"));
                  return json::object();
                }));
  server_->Post("/polls", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  // `options` must be a JSON array of strings; an element of another type makes
                  // the conversion fail, and the request gets a 400 before any poll is added.
                  int64_t id =
                      s->AddPoll(Need<std::string>(b, "chat_id"), Need<int64_t>(b, "creator_id"),
                                 Need<std::string>(b, "question"),
                                 Need<std::vector<std::string>>(b, "options"),
                                 Get<bool>(b, "multiple", false));
                  if (id == 0) throw BadRequest{"unknown conversation or creator"};
                  return json{{"poll_id", id}};
                }));
  server_->Post("/typing", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  s->Typing(Need<std::string>(b, "chat_id"), Need<int64_t>(b, "user_id"));
                  return json::object();
                }));
  server_->Post("/clock/advance", route([s](const httplib::Request& req) {
                  s->AdvanceClock(std::chrono::seconds(Need<int64_t>(Body(req), "seconds")));
                  return json::object();
                }));

  // ---- Bots and the bots HTTPS API ----
  server_->Post("/bots", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  NewBot bot;
                  bot.name = Get<std::string>(b, "name", "");
                  bot.username = Get<std::string>(b, "username", "");
                  bot.description = Get<std::string>(b, "description", "");
                  // The name, username and description may all be missing and are then passed on
                  // empty; only the owner is required.
                  int64_t id = s->AddBot(Need<int64_t>(b, "owner_id"), bot);
                  if (id == 0) throw BadRequest{"unknown owner"};
                  return json{{"bot_id", id}};
                }));
  // An administrator's decision on a personal AI access request.
  server_->Post("/bots/personal/access", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  s->SetPersonalAccess(Need<int64_t>(b, "user_id"), Need<std::string>(b, "status"),
                                       Get<std::string>(b, "decision_reason", ""),
                                       Get<int64_t>(b, "max_bots", 0));
                  return json::object();
                }));
  server_->Get("/bots/personal/access", route([s](const httplib::Request& req) {
                 PersonalAccess a = s->PersonalAccessOf(QueryId(req, "user_id"));
                 return json{{"status", a.status},
                             {"revision", a.revision},
                             {"reason", a.reason},
                             {"decision_reason", a.decision_reason},
                             {"max_bots", a.max_bots}};
               }));
  server_->Get("/bots/personal/config", route([s](const httplib::Request& req) {
                 PersonalConfig c = s->PersonalConfigOf(QueryId(req, "bot_id"));
                 return json{{"provider", c.provider},
                             {"model", c.model},
                             {"instructions", c.instructions},
                             {"revision", c.revision},
                             {"status", c.status}};
               }));
  // A change made on another device.
  server_->Post(
      "/bots/personal/change", route([s](const httplib::Request& req) {
        json b = Body(req);
        return json{{"revision", s->ChangePersonalBot(Need<int64_t>(b, "bot_id"),
                                                      Get<std::string>(b, "instructions", ""))}};
      }));
  server_->Post("/bots/replies", route([s](const httplib::Request& req) {
                  json b = Body(req);
                  BotsReply reply;
                  reply.status = static_cast<int>(Get<int64_t>(b, "status", 200));
                  // `body` is kept as JSON of whatever type was sent, including null, so it is
                  // looked up directly: Get() would treat null as absent.
                  if (auto it = b.find("body"); it != b.end()) reply.body = *it;
                  // `raw` is taken only when it is a string; a value of another type is ignored
                  // and does not cause a 400. Both fields may be set, and the choice between them
                  // is left to the consumer of the reply.
                  if (auto it = b.find("raw"); it != b.end() && it->is_string())
                    reply.raw = it->get<std::string>();
                  s->bots_http().ReplyNext(Need<std::string>(b, "path"),
                                           static_cast<int>(Get<int64_t>(b, "count", 1)),
                                           std::move(reply));
                  return json::object();
                }));

  // Idle keep-alive connections would hold up Stop() for their timeout.
  server_->set_keep_alive_timeout(1);
  // Binding happens on the caller's thread, so the port is known and a failure can be returned
  // before any thread starts. The two httplib calls report differently, one with the chosen port
  // and one with a bool; the bool is mapped to the same form, so asking for 8080 gives 8080 or -1.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                    : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  // Returning here leaves thread_ empty, so a later Stop() has nothing to join.
  if (port_ <= 0) return corva::Unexpected("control: cannot listen on 127.0.0.1");
  // listen_after_bind() blocks until the server is stopped, hence the separate thread. It uses
  // `this`, which stays valid because the class cannot be copied and its destructor joins the
  // thread.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the server runs, so a Stop() right after
  // Start() would leave the thread in accept(): wait until it runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// The order matters: the thread returns only once stop() has ended the accept loop, so joining
// first would block. The two checks allow a call before Start(), after a failed Start() and more
// than once, as happens when the destructor follows an explicit Stop().
void ControlServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace corva::localservice
