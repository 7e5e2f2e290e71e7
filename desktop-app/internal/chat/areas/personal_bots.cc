// Personal AI bots: the access request, the configuration of the user's own
// bots, pausing, resuming and deleting them, and explicit runs on a message,
// all over the bots HTTPS API (bots_api.cc).
//
// Replies are read strictly: a member of the wrong JSON type makes the whole
// reply unreadable, so a half-understood answer never reaches the page. A
// null member reads as its zero value, as the service writes null for
// times that were never set.
#include <array>
#include <optional>
#include <set>

#include "desktop-app/internal/chat/areas/personal_bots.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/bots_api.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/records/personal_bot_records.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {
namespace {

using nlohmann::json;
using Json = nlohmann::ordered_json;
using opargs::CodePoints;
using opargs::Fail;

constexpr size_t kMaxReason = 1000;  // code points
constexpr size_t kMaxProviderBytes = 32;
constexpr size_t kMaxModel = 128;           // code points
constexpr size_t kMaxInstructions = 16000;  // code points

const std::set<std::string, std::less<>> kActions = {"pause", "resume", "delete"};
const std::set<std::string, std::less<>> kRunStates = {
    "intent", "running", "succeeded", "failed", "timed_out", "stopped", "rejected"};

// ---- Strict readers of one member. Each returns false when the member is
// present with another JSON type; missing or null leaves `out` as it is. ----

bool ReadString(const json& object, const char* name, std::string* out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool ReadInt(const json& object, const char* name, int64_t* out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > uint64_t{INT64_MAX}) return false;
    *out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool ReadBool(const json& object, const char* name, bool* out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

// ---- The API's records (personal_bot_records.h), read strictly ----

bool ReadAccess(const json& j, PersonalAccessWire* out) {
  if (!j.is_object()) return false;
  return ReadString(j, "status", &out->status) && ReadInt(j, "revision", &out->revision) &&
         ReadString(j, "reason", &out->reason) &&
         ReadString(j, "decision_reason", &out->decision_reason) &&
         ReadInt(j, "max_bots", &out->max_bots) && ReadString(j, "updated_at", &out->updated_at);
}

bool ReadProvider(const json& j, PersonalProviderWire* out) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  return ReadString(j, "id", &out->id) && ReadString(j, "name", &out->name) &&
         ReadBool(j, "available", &out->available) &&
         ReadString(j, "unavailable_reason", &out->unavailable_reason);
}

bool ReadBot(const json& j, PersonalBotWire* out) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  return ReadInt(j, "bot_id", &out->bot_id) && ReadString(j, "name", &out->name) &&
         ReadString(j, "provider", &out->provider) && ReadString(j, "model", &out->model) &&
         ReadString(j, "instructions", &out->instructions) &&
         ReadInt(j, "revision", &out->revision) && ReadString(j, "status", &out->status) &&
         ReadString(j, "status_reason", &out->status_reason) &&
         ReadString(j, "updated_at", &out->updated_at);
}

template <class T, class Reader>
bool ReadArray(const json& object, const char* name, std::vector<T>* out, Reader read) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const json& element : *it) {
    T value;
    if (!read(element, &value)) return false;
    out->push_back(std::move(value));
  }
  return true;
}

bool ReadEnvelope(const json& reply, PersonalEnvelope* out) {
  *out = PersonalEnvelope{};
  if (!reply.is_object()) return false;
  if (auto it = reply.find("access"); it != reply.end() && !it->is_null()) {
    PersonalAccessWire access;
    if (!ReadAccess(*it, &access)) return false;
    out->access = std::move(access);
  }
  return ReadArray(reply, "providers", &out->providers, ReadProvider) &&
         ReadArray(reply, "bots", &out->bots, ReadBot);
}

// {`key`: record}, the record read by `read`; a missing or null record
// leaves `out` empty. False when the reply is not an object or the record
// does not read.
template <class Wire>
bool ReadEnvelope(const json& reply, const char* key, std::optional<Wire>* out,
                  bool (*read)(const json&, Wire*)) {
  out->reset();
  if (!reply.is_object()) return false;
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return true;
  Wire record;
  if (!read(*it, &record)) return false;
  *out = std::move(record);
  return true;
}

// {"bot": ...}.
bool ReadBotEnvelope(const json& reply, std::optional<PersonalBotWire>* out) {
  return ReadEnvelope(reply, "bot", out, ReadBot);
}

bool ReadRun(const json& j, PersonalRunWire* out) {
  if (!j.is_object()) return false;
  return ReadString(j, "id", &out->id) && ReadString(j, "bot_id", &out->bot_id) &&
         ReadString(j, "chat_id", &out->chat_id) && ReadString(j, "message_id", &out->message_id) &&
         ReadString(j, "state", &out->state) && ReadBool(j, "active", &out->active) &&
         ReadString(j, "reply_id", &out->reply_id);
}

// {"run": ...}.
bool ReadRunEnvelope(const json& reply, std::optional<PersonalRunWire>* out) {
  return ReadEnvelope(reply, "run", out, ReadRun);
}

// The envelope as the page's PersonalBotState (ToPersonalBotState); one
// without the access record is unreadable.
OpResult PersonalState(const PersonalEnvelope& e, int64_t asked, bool with_bots) {
  if (!e.access) return Fail(texts::kPersonalUnreadable);
  return ToPersonalBotState(e, asked, with_bots);
}

// A run whose identifiers are canonical positive decimal text and whose
// state is known.
bool ValidPersonalRun(const std::optional<PersonalRunWire>& run) {
  if (!run) return false;
  for (const std::string* id : {&run->id, &run->bot_id, &run->chat_id, &run->message_id}) {
    if (!WorkspaceNumber(*id, false)) return false;
  }
  return kRunStates.contains(run->state);
}

// ---- Arguments ----
// Each reads one argument and checks it in argument order, so the first
// argument that fails names the text whatever the ones after it hold.

using opargs::Id;

// A text that is valid UTF-8, trimmed of white space when `trim`, of at
// most `most` code points (and at least one when `least`).
template <size_t kLeast, size_t kMost, bool kTrim>
struct BoundedText {
  static constexpr std::string_view kPageType = "string";
  std::string value;
  static std::optional<BoundedText> Read(const json& args, size_t index) {
    std::optional<std::string> raw = StringArg(args, index);
    if (!raw || !messagecontent::ValidUTF8(*raw)) return std::nullopt;
    std::string text = kTrim ? std::string(messagecontent::TrimSpace(*raw)) : *std::move(raw);
    const size_t length = CodePoints(text);
    if (length < kLeast || length > kMost) return std::nullopt;
    return BoundedText{std::move(text)};
  }
};
using Reason = BoundedText<1, kMaxReason, true>;
using Model = BoundedText<0, kMaxModel, true>;
using Instructions = BoundedText<0, kMaxInstructions, false>;

// The revision the change was made on: at least `kLeast`.
template <int64_t kLeast>
struct Revision {
  static constexpr std::string_view kPageType = "number";
  int64_t value = 0;
  static std::optional<Revision> Read(const json& args, size_t index) {
    std::optional<int64_t> number = IntArg(args, index);
    if (!number || *number < kLeast) return std::nullopt;
    return Revision{*number};
  }
};

// A text that is one of `choices`, of at most `kMostBytes` bytes.
template <const std::set<std::string, std::less<>>& kChoices, size_t kMostBytes>
struct Choice {
  static constexpr std::string_view kPageType = "string";
  std::string value;
  static std::optional<Choice> Read(const json& args, size_t index) {
    std::optional<std::string> text = StringArg(args, index);
    if (!text || text->size() > kMostBytes || !kChoices.contains(*text)) return std::nullopt;
    return Choice{*std::move(text)};
  }
};
using Provider = Choice<kPersonalProviders, kMaxProviderBytes>;
using BotAction = Choice<kActions, SIZE_MAX>;

}  // namespace

void PersonalBots::Register(std::vector<Operation>& ops) {
  opargs::Registrar bind(this, ops);

  // Reads the listing (and, for PersonalBots when access is not approved,
  // the access record instead).
  auto list = [this](int64_t owner, int64_t bot) -> OpResult {
    PersonalEnvelope envelope;
    auto decode = [&envelope](const json& reply) { return ReadEnvelope(reply, &envelope); };
    json body = json::object();
    if (bot != 0) body["bot_id"] = bot;
    auto listed = bots_.OwnerPost(owner, "personal", "list", body, false, decode);
    if (!listed && bot == 0 && listed.error().Is(texts::kPersonalAccessNotApproved)) {
      envelope = PersonalEnvelope{};
      listed = bots_.OwnerPost(owner, "personal", "access", json::object(), false, decode);
    }
    if (!listed) return Fail(listed.error());
    return PersonalState(envelope, bot, true);
  };

  bind(
      "PersonalBots", [list](Id owner) { return list(owner.value, 0); }, texts::kInvalidNumber);

  bind(
      "PersonalBotsFor", [list](Id owner, Id bot) { return list(owner.value, bot.value); },
      texts::kInvalidNumber);

  bind("PersonalBotRequestAccess",
       [this](Id owner, const Reason& reason) -> OpResult {
         PersonalEnvelope envelope;
         auto sent = bots_.OwnerPost(
             owner.value, "personal", "request-access", json{{"reason", reason.value}}, true,
             [&envelope](const json& reply) { return ReadEnvelope(reply, &envelope); });
         if (!sent) return Fail(sent.error());
         // The reply confirms the request only with the access record in it.
         if (!envelope.access) return Fail(texts::kPersonalUnconfirmed);
         return PersonalState(envelope, 0, false);
       },
       {texts::kInvalidNumber, texts::kPersonalEnterReason});

  // Configure and action share the reply check: the bot that was changed.
  auto change = [this](int64_t owner, int64_t bot, std::string_view operation,
                       const json& body) -> OpResult {
    std::optional<PersonalBotWire> changed;
    auto sent =
        bots_.OwnerPost(owner, "personal", operation, body, true,
                        [&changed](const json& reply) { return ReadBotEnvelope(reply, &changed); });
    if (!sent) return Fail(sent.error());
    if (!changed || changed->bot_id != bot) return Fail(texts::kPersonalUnconfirmed);
    return ToPersonalBot(*changed);
  };

  bind("PersonalBotConfigure",
       [change](Id owner, Id bot, Revision<0> revision, const Provider& provider,
                const Model& model, const Instructions& instructions) {
         json body = {{"bot_id", bot.value},
                      {"expected_revision", revision.value},
                      {"provider", provider.value},
                      {"model", model.value},
                      {"instructions", instructions.value}};
         return change(owner.value, bot.value, "configure", body);
       },
       {texts::kInvalidNumber, texts::kInvalidNumber, texts::kPersonalInvalidRevision,
        texts::kPersonalChooseProvider, texts::kPersonalModelLength,
        texts::kPersonalInstructionsLength});

  bind("PersonalBotAction",
       [change](Id owner, Id bot, Revision<1> revision, const BotAction& action) {
         json body = {{"bot_id", bot.value},
                      {"expected_revision", revision.value},
                      {"action", action.value}};
         return change(owner.value, bot.value, "action", body);
       },
       {texts::kInvalidNumber, texts::kInvalidNumber, texts::kPersonalInvalidRevision,
        texts::kPersonalUnsupportedAction});

  bind("PersonalBotTrigger",
       [this](Id owner, Id bot, Id message, Revision<1> revision) -> OpResult {
         json body = {{"bot_id", bot.value},
                      {"message_id", message.value},
                      {"expected_revision", revision.value},
                      {"consent", true}};
         std::optional<PersonalRunWire> run;
         auto sent =
             bots_.OwnerPost(owner.value, "personal", "trigger", body, true,
                             [&run](const json& reply) { return ReadRunEnvelope(reply, &run); });
         if (!sent) return Fail(sent.error());
         // The run must be the one asked for: this bot on this message.
         if (!ValidPersonalRun(run) || run->bot_id != Decimal(bot.value) ||
             run->message_id != Decimal(message.value)) {
           return Fail(texts::kPersonalUnconfirmed);
         }
         return ToPersonalBotRun(*run);
       },
       {texts::kInvalidNumber, texts::kInvalidNumber, texts::kInvalidNumber,
        texts::kPersonalInvalidRevision});

  bind(
      "PersonalBotRunStatus",
      [this](Id owner, Id run_id) -> OpResult {
        std::optional<PersonalRunWire> run;
        auto read = bots_.OwnerPost(
            owner.value, "personal", "run-status", json{{"run_id", run_id.value}}, false,
            [&run](const json& reply) { return ReadRunEnvelope(reply, &run); });
        if (!read) return Fail(read.error());
        if (!ValidPersonalRun(run) || run->id != Decimal(run_id.value)) {
          return Fail(texts::kPersonalUnreadable);
        }
        return ToPersonalBotRun(*run);
      },
      texts::kInvalidNumber);
}

}  // namespace chat
