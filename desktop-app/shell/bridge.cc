#include "desktop-app/shell/bridge.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop-app/shell/operation_id.h"
#include "internal/log/log.h"
#include "internal/status/status.h"

namespace shell {

void CallToken::OnCancel(std::function<void()> fn) {
  {
    corva::MutexLock lock(mu_);
    if (!cancelled_) {
      on_cancel_ = std::move(fn);
      return;
    }
  }
  if (fn) fn();
}

void CallToken::Cancel() {
  std::function<void()> fn;
  {
    corva::MutexLock lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    fn = std::move(on_cancel_);
  }
  // Outside the lock: the callback may take locks of its own.
  if (fn) fn();
}

bool CallToken::Cancelled() const {
  corva::MutexLock lock(mu_);
  return cancelled_;
}

namespace {

std::string Dump(const nlohmann::ordered_json& value) {
  // Results carry text from the service and from other users; a stray
  // invalid byte must not turn a good answer into an exception.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A call number: a JSON integer that fits in 53 bits, so that the page's
// numbers and ours agree.
std::optional<int64_t> CallNumber(const nlohmann::json& value) {
  constexpr int64_t kMax = (int64_t{1} << 53) - 1;
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(kMax)) return static_cast<int64_t>(n);
  } else if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    if (n >= 0 && n <= kMax) return n;
  }
  return std::nullopt;
}

// The call number of a message too long to be parsed, when it begins the
// way the page writes its requests ({"c":<digits>,...): the page then gets
// the answer for that call instead of an answer it cannot place.
// Messages up to this long are read without taking room first: reading
// them costs little.
constexpr size_t kShortMessage = 4096;

// True when `text` holds at most `values` JSON values nested at most
// `depth` deep, counted on the text without reading it (a value per comma
// and opening bracket outside strings, roughly). Text that is not JSON
// passes here and fails to parse.
bool WithinShape(std::string_view text, size_t values, size_t depth) {
  size_t count = 1;
  size_t nesting = 0;
  bool in_string = false;
  bool escaped = false;
  for (char ch : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (ch == '\\') {
        escaped = true;
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++nesting > depth) return false;
        [[fallthrough]];
      case ',':
        if (++count > values) return false;
        break;
      case ']':
      case '}':
        if (nesting > 0) --nesting;
        break;
      default:
        break;
    }
  }
  return true;
}

// Builds the parsed form of a message, moving each text out of the parser
// instead of copying it: the one long text of an upload is then held once,
// not twice, while the message is read. Duplicate keys: the last wins.
class MovingBuilder {
 public:
  using Json = nlohmann::json;
  explicit MovingBuilder(Json& root) : root_(root) {}

  // The parser calls these by their names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  bool number_integer(Json::number_integer_t value) { return Put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return Put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
    return Put(value);
  }
  bool string(Json::string_t& value) { return Put(std::move(value)); }
  bool binary(Json::binary_t& value) { return Put(Json::binary(std::move(value))); }
  bool start_object(size_t /*elements*/) { return Open(Json::object()); }
  bool key(Json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t /*elements*/) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }
  // NOLINTEND(readability-identifier-naming)

 private:
  // Puts `value` where the parser is: the root, the next element of the
  // open array or the member of the open object under the last key. The
  // open containers stay where they are while they are open: only the
  // innermost one grows.
  Json* Place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& into = *open_.back();
    if (into.is_array()) {
      into.push_back(std::move(value));
      return &into.back();
    }
    Json& member = into[key_];
    member = std::move(value);
    return &member;
  }
  bool Put(Json value) {
    Place(std::move(value));
    return true;
  }
  bool Open(Json container) {
    open_.push_back(Place(std::move(container)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json::string_t key_;
};

// The parsed message, or a discarded value when it is not JSON.
nlohmann::json ParseMessage(std::string_view message) {
  nlohmann::json root;
  MovingBuilder builder(root);
  if (!nlohmann::json::sax_parse(message, &builder)) return nlohmann::json::value_t::discarded;
  return root;
}

std::optional<int64_t> LeadingCallNumber(std::string_view message) {
  constexpr std::string_view kStart = "{\"c\":";
  if (!message.starts_with(kStart)) return std::nullopt;
  int64_t n = 0;
  size_t at = kStart.size();
  for (; at < message.size() && at < kStart.size() + 16; ++at) {
    char c = message[at];
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  if (at == kStart.size() || at >= message.size() || message[at] != ',') return std::nullopt;
  return CallNumber(nlohmann::json(n));
}

}  // namespace

std::string ReplyOk(int64_t call, const nlohmann::ordered_json& result) {
  nlohmann::ordered_json reply;
  reply["c"] = call;
  reply["ok"] = true;
  reply["result"] = result;
  return Dump(reply);
}

std::string ReplyError(std::optional<int64_t> call, std::string_view text) {
  nlohmann::ordered_json reply;
  if (call) reply["c"] = *call;
  reply["ok"] = false;
  reply["error"] = std::string(text);
  return Dump(reply);
}

struct BridgeSession::State {
  corva::Mutex mu;
  std::map<int64_t, std::shared_ptr<CallToken>> calls CORVA_GUARDED_BY(mu);
  // Calls accepted and not answered yet, and the length of their messages.
  size_t waiting_calls CORVA_GUARDED_BY(mu) = 0;
  size_t waiting_bytes CORVA_GUARDED_BY(mu) = 0;
};

BridgeSession::BridgeSession(std::shared_ptr<Bridge> bridge)
    : bridge_(std::move(bridge)), state_(std::make_shared<State>()) {}

BridgeSession::~BridgeSession() { CancelAll(); }

void BridgeSession::CancelAll() {
  std::vector<std::shared_ptr<CallToken>> tokens;
  {
    corva::MutexLock lock(state_->mu);
    for (auto& [call, token] : state_->calls) tokens.push_back(token);
  }
  for (auto& token : tokens) token->Cancel();
}

MessageRoom::MessageRoom(MessageRoom&& other) noexcept
    : bridge_(std::move(other.bridge_)), bytes_(std::exchange(other.bytes_, 0)) {}

MessageRoom& MessageRoom::operator=(MessageRoom&& other) noexcept {
  if (this != &other) {
    GiveBack();
    bridge_ = std::move(other.bridge_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MessageRoom::~MessageRoom() { GiveBack(); }

void MessageRoom::GiveBack() {
  if (bytes_ != 0 && bridge_) bridge_->Release(bytes_);
  bytes_ = 0;
}

std::optional<MessageRoom> BridgeSession::Admit(size_t length, std::string_view head,
                                                const Reply& reply) {
  const PageLimits& limits = bridge_->limits_;
  if (length > limits.message_bytes) {
    bridge_->RefuseTooLong(length, head, reply);
    return std::nullopt;
  }
  // A short message is checked as a call when it is handled.
  if (length <= kShortMessage) return MessageRoom();
  if (!bridge_->Reserve(length)) {
    bridge_->RefuseNoRoom(length, head, reply);
    return std::nullopt;
  }
  return MessageRoom(bridge_, length);
}

void BridgeSession::Handle(std::string_view message, Reply reply, MessageRoom room) {
  const PageLimits& limits = bridge_->limits_;
  if (message.size() > limits.message_bytes) {
    bridge_->RefuseTooLong(message.size(), message, reply);
    return;
  }
  // A long message takes its room in the bridge's budget before it is
  // read, so that reading it never passes the budget; a short one is
  // checked as a call below. Room taken before its text was copied is
  // topped up to the text's length.
  if (message.size() > kShortMessage && message.size() > room.bytes_) {
    if (!bridge_->Reserve(message.size() - room.bytes_)) {
      bridge_->RefuseNoRoom(message.size(), message, reply);
      return;
    }
    room.bridge_ = bridge_;
    room.bytes_ = message.size();
  }
  if (!WithinShape(message, limits.argument_values, limits.argument_depth)) {
    bridge_->NoteRefusal(
        2, "refused a page message with more than " + std::to_string(limits.argument_values) +
               " values or nested deeper than " + std::to_string(limits.argument_depth) +
               "; later ones are not logged");
    reply(ReplyError(LeadingCallNumber(message), kInternalFailure));
    return;
  }
  nlohmann::json msg = ParseMessage(message);
  if (!msg.is_object()) {
    reply(ReplyError(std::nullopt, kMalformedRequest));
    return;
  }
  if (auto it = msg.find("cancel"); it != msg.end()) {
    std::optional<int64_t> call = CallNumber(*it);
    std::shared_ptr<CallToken> token;
    if (call) {
      corva::MutexLock lock(state_->mu);
      if (auto found = state_->calls.find(*call); found != state_->calls.end()) {
        token = found->second;
      }
    }
    if (token) token->Cancel();
    reply("{}");
    return;
  }
  if (auto it = msg.find("ready"); it != msg.end() && !msg.contains("c")) {
    if (it->is_boolean() && it->get<bool>() && on_ready_) on_ready_();
    reply("{}");
    return;
  }
  std::optional<int64_t> call;
  if (auto it = msg.find("c"); it != msg.end()) call = CallNumber(*it);
  auto id = msg.find("id");
  auto args = msg.find("args");
  if (!call || id == msg.end() || !id->is_number_unsigned() || args == msg.end() ||
      !args->is_array() || id->get<uint64_t>() > UINT32_MAX) {
    reply(ReplyError(call, kMalformedRequest));
    return;
  }
  auto entry = bridge_->entries_.find(static_cast<uint32_t>(id->get<uint64_t>()));
  if (entry == bridge_->entries_.end()) {
    reply(ReplyError(call, kUnknownOperation));
    return;
  }
  {
    corva::MutexLock lock(state_->mu);
    const bool full = state_->waiting_calls >= limits.waiting_calls ||
                      message.size() > limits.waiting_bytes - state_->waiting_bytes;
    if (full || (room.bytes_ < message.size() && !bridge_->Reserve(message.size() - room.bytes_))) {
      std::string line = "refused a page call: " + std::to_string(state_->waiting_calls) +
                         " calls of " + std::to_string(state_->waiting_bytes) +
                         " bytes are waiting; later refusals are not logged";
      lock.Unlock();
      bridge_->NoteRefusal(full ? 1 : 3, line);
      reply(ReplyError(call, kInternalFailure));
      return;
    }
    ++state_->waiting_calls;
    state_->waiting_bytes += message.size();
  }
  // The call holds room for its message until it is answered (Start's job
  // gives it back); room taken beyond it goes back now.
  if (room.bytes_ > message.size()) bridge_->Release(room.bytes_ - message.size());
  room.bytes_ = 0;
  bridge_->Start(state_, *call, &entry->second, std::move(*args), message.size(), std::move(reply));
}

bool Bridge::Reserve(size_t bytes) {
  corva::MutexLock lock(mu_);
  if (bytes > limits_.bridge_bytes - held_bytes_) return false;
  held_bytes_ += bytes;
  return true;
}

void Bridge::Release(size_t bytes) {
  corva::MutexLock lock(mu_);
  held_bytes_ -= bytes;
}

void Bridge::RefuseTooLong(size_t length, std::string_view head,
                           const BridgeSession::Reply& reply) {
  NoteRefusal(0, "refused a page message of " + std::to_string(length) + " bytes (at most " +
                     std::to_string(limits_.message_bytes) + "); later ones are not logged");
  reply(ReplyError(LeadingCallNumber(head), kInternalFailure));
}

void Bridge::RefuseNoRoom(size_t length, std::string_view head, const BridgeSession::Reply& reply) {
  NoteRefusal(3, "refused a page message of " + std::to_string(length) +
                     " bytes: the bridge holds as much as it may; later refusals are not logged");
  reply(ReplyError(LeadingCallNumber(head), kInternalFailure));
}

void Bridge::NoteRefusal(int kind, const std::string& line) {
  if (!refusal_logged_[kind].exchange(true)) corva::Log(line);
}

corva::Result<std::shared_ptr<Bridge>> Bridge::Create(const std::vector<Service>& services,
                                                      PoolOptions pool, PageLimits limits) {
  std::shared_ptr<Bridge> bridge(new Bridge());
  bridge->limits_ = limits;
  if (pool.workers < 1) pool.workers = 1;
  if (!pool.start_thread) {
    pool.start_thread = [](std::function<void()> fn) {
      try {
        std::thread(std::move(fn)).detach();
        return true;
      } catch (const std::system_error&) {
        return false;  // out of threads or memory: the caller answers instead
      }
    };
  }
  bridge->pool_ = std::move(pool);
  for (const Service& service : services) {
    for (const Method& method : service.methods) {
      std::string name = service.package + "." + service.type + "." + method.name;
      if (!method.run) return corva::Unexpected("bound method " + name + " has no function");
      uint32_t id = Fnv1a32(name);
      auto [it, inserted] = bridge->entries_.emplace(id, Entry{name, method.run});
      if (!inserted) {
        return corva::Unexpected("bound methods " + it->second.qualified_name + " and " + name +
                                 " have the same id");
      }
    }
  }
  return bridge;
}

std::unique_ptr<BridgeSession> Bridge::NewSession() {
  std::unique_ptr<BridgeSession> session(new BridgeSession(shared_from_this()));
  corva::MutexLock lock(mu_);
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  sessions_.push_back(session->state_);
  return session;
}

std::map<uint32_t, std::string> Bridge::Names() const {
  std::map<uint32_t, std::string> names;
  for (const auto& [id, entry] : entries_) names.emplace(id, entry.qualified_name);
  return names;
}

void Bridge::CancelAll() {
  std::vector<std::shared_ptr<BridgeSession::State>> sessions;
  {
    corva::MutexLock lock(mu_);
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
  }
  for (auto& session : sessions) {
    std::vector<std::shared_ptr<CallToken>> tokens;
    {
      corva::MutexLock lock(session->mu);
      for (auto& [call, token] : session->calls) tokens.push_back(token);
    }
    for (auto& token : tokens) token->Cancel();
  }
}

void Bridge::Close() {
  std::deque<Job> refused;
  {
    corva::MutexLock lock(mu_);
    closed_ = true;
    refused.swap(queue_);
  }
  wake_.NotifyAll();
  for (Job& job : refused) job(false);
  CancelAll();
}

void Bridge::WaitIdle() {
  corva::MutexLock lock(mu_);
  idle_.Wait(mu_, [this]() CORVA_REQUIRES(mu_) { return pending_ == 0; });
}

bool Bridge::WaitIdle(std::chrono::milliseconds limit) {
  corva::MutexLock lock(mu_);
  return idle_.WaitFor(mu_, limit, [this]() CORVA_REQUIRES(mu_) { return pending_ == 0; });
}

int Bridge::Workers() {
  corva::MutexLock lock(mu_);
  return workers_;
}

int Bridge::PeakWorkers() {
  corva::MutexLock lock(mu_);
  return peak_workers_;
}

void Bridge::Finished() {
  corva::MutexLock lock(mu_);
  if (--pending_ == 0) idle_.NotifyAll();
}

void Bridge::Start(std::shared_ptr<BridgeSession::State> session, int64_t call, const Entry* entry,
                   nlohmann::json args, size_t bytes, BridgeSession::Reply reply) {
  auto token = std::make_shared<CallToken>();
  {
    corva::MutexLock lock(session->mu);
    // A page that reuses a call number loses the ability to cancel the
    // older call; both still get their replies.
    session->calls[call] = token;
  }
  Job job = [self = shared_from_this(), session, call, entry, args = std::move(args), bytes,
             reply = std::move(reply), token](bool run) mutable {
    std::string text;
    if (!run) {
      text = ReplyError(call, kInternalFailure);
    } else {
      try {
        MethodResult result = entry->run(args, *token);
        text = result ? ReplyOk(call, *result) : ReplyError(call, result.error().text());
      } catch (...) {
        text = ReplyError(call, kInternalFailure);
      }
    }
    {
      corva::MutexLock lock(session->mu);
      if (auto it = session->calls.find(call); it != session->calls.end() && it->second == token) {
        session->calls.erase(it);
      }
      --session->waiting_calls;
      session->waiting_bytes -= bytes;
    }
    self->Release(bytes);
    reply(std::move(text));
    // Drop what the call held before saying that it finished: a waiter may
    // destroy the services right after.
    args = nullptr;
    reply = nullptr;
    token.reset();
    session.reset();
    Bridge* bridge = self.get();
    self.reset();
    bridge->Finished();
  };

  // A refused call leaves the lock in a variable of its own, to be
  // answered outside it.
  Job refused;
  bool spawn = false;
  {
    corva::MutexLock lock(mu_);
    if (closed_ || queue_.size() >= pool_.queue) {
      refused = std::move(job);
      ++pending_;  // the answer below says it finished like any other
    } else {
      queue_.push_back(std::move(job));
      ++pending_;
      // Every waiting call needs a worker: one that waits for work takes
      // it, else a new one is made while the pool has room.
      if (static_cast<size_t>(waiting_workers_) < queue_.size() && workers_ < pool_.workers) {
        ++workers_;
        peak_workers_ = std::max(peak_workers_, workers_);
        spawn = true;
      }
    }
  }
  if (refused) {
    // Answered here, never run: a burst beyond the queue or a quit in
    // progress must not take the program down with it.
    refused(false);
    return;
  }
  if (spawn) {
    // The worker holds the bridge alive: it may outlast its last session.
    if (!pool_.start_thread([self = shared_from_this()] { self->Work(); })) {
      std::deque<Job> orphans;
      {
        corva::MutexLock lock(mu_);
        --workers_;
        // With no worker at all, nothing would ever run the queue.
        if (workers_ == 0) orphans.swap(queue_);
      }
      for (Job& orphan : orphans) orphan(false);
      return;
    }
  }
  wake_.NotifyOne();
}

void Bridge::Work() {
  corva::MutexLock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.Unlock();
      job(true);
      job = nullptr;
      lock.Lock();
      continue;
    }
    if (closed_) break;
    ++waiting_workers_;
    bool woke = wake_.WaitFor(mu_, pool_.idle_exit,
                              [this]() CORVA_REQUIRES(mu_) { return !queue_.empty() || closed_; });
    --waiting_workers_;
    if (!woke) break;
  }
  --workers_;
}

}  // namespace shell
