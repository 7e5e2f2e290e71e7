/*
 * Answers POST requests for bots from a table of handlers keyed by path, and provides the small
 * helpers those handlers build replies with. Mount installs one endpoint that logs the request,
 * then tries a queued reply, the token, the body and the route, in that order. Whatever the
 * outcome, the answer leaves through one closure that completes the log record before sending.
 * Routes, queued replies and the log share core_->mu, which is released only while a queued reply
 * waits.
 */
#include "testing/localservice/bots_http.h"

#include <httplib.h>

#include <ctime>
#include <thread>

namespace corva::localservice {
namespace {

// The user of a full session's current access token; 0 for anything else
// (missing, unknown, expired, revoked, or a limited verification token).
int64_t Authenticate(State& state, const std::string& header) {
  // The match is exact, including case and the single space. An empty or shorter header simply
  // compares unequal and yields 0.
  constexpr std::string_view kBearer = "Bearer ";
  if (header.compare(0, kBearer.size(), kBearer) != 0) return 0;
  AuthSession* session = state.SessionByAccess(header.substr(kBearer.size()));
  if (session == nullptr || session->revoked || session->limited) return 0;
  // The expiry instant itself already counts as expired. last_used moves only for a token that
  // passed every test.
  if (state.Now() >= session->access_expires) return 0;
  session->last_used = state.Now();
  return session->user_id;
}

void Send(const BotsReply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  res.set_content(reply.raw ? *reply.raw : reply.body.dump(), "application/json");
}

}  // namespace

BotsReply BotsError(int status, const std::string& code) {
  BotsReply reply;
  reply.status = status;
  reply.body = {{"error", code}};
  return reply;
}

BotsReply BotsOk(nlohmann::json body) {
  BotsReply reply;
  reply.body = std::move(body);
  return reply;
}

std::string BotsStamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // gmtime_r gives UTC, which the literal Z in the format requires.
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

const std::string* TextMember(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return nullptr;
  // Points into body, so it is valid only while body lives and that member is unchanged.
  return &it->get_ref<const std::string&>();
}

StoredBot* OwnBot(State& state, int64_t user_id, int64_t bot_id) {
  auto& all = state.community().bots;
  auto it = all.find(bot_id);
  if (it == all.end() || it->second.base.owner_user_id() != user_id) return nullptr;
  return &it->second;
}

void BotsHttp::AddRoute(const std::string& path, Handler handler) {
  std::lock_guard lock(core_->mu);
  routes_[path] = std::move(handler);
}

void BotsHttp::ReplyNext(const std::string& path, int count, BotsReply reply) {
  std::lock_guard lock(core_->mu);
  // Queued behind earlier entries: after counts of 2 and 1, requests one and two get the first
  // reply and the third gets the second.
  replies_[path].push_back({count, std::move(reply)});
}

void BotsHttp::ClearReplies() {
  std::lock_guard lock(core_->mu);
  replies_.clear();
}

void BotsHttp::Mount(httplib::Server& server) {
  server.Post(R"(/bots/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.matches[1];
    std::unique_lock lock(core_->mu);
    RequestRecord r;
    r.method = "POST /bots/" + path;
    for (const auto& [name, value] : req.headers) r.metadata.emplace(Lower(name), value);
    r.message_type = "bots";
    r.text = req.body;
    r.json = req.body;
    const int64_t record = core_->RecordOther(std::move(r));
    auto finish = [&](const BotsReply& reply) {
      core_->FinishLocked(record,
                          reply.status < 300 ? grpc::StatusCode::OK : grpc::StatusCode::UNKNOWN);
      // record is a running number, not a position: with log_base 100, record 120 is at index 20.
      // A record older than log_base gives a negative index and is skipped.
      int64_t index = record - core_->log_base;
      if (index >= 0 && index < static_cast<int64_t>(core_->log.size())) {
        core_->log[static_cast<size_t>(index)].http_status = reply.status;
      }
      core_->changed.notify_all();
      Send(reply, res);
    };

    if (auto it = replies_.find(path); it != replies_.end() && !it->second.empty()) {
      // Copied, because the entry may be popped next and the queue may change while the lock is
      // released. Using up the count before waiting makes a parallel request take the next turn.
      // The iterator must not be used after relocking.
      BotsReply reply = it->second.front().reply;
      if (--it->second.front().remaining <= 0) it->second.pop_front();
      if (reply.delay.count() > 0 || reply.hold) {
        lock.unlock();
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        if (reply.hold) reply.hold();
        lock.lock();
      }
      finish(reply);
      return;
    }

    BotsRequest request;
    request.path = path;
    request.user_id = Authenticate(core_->state, req.get_header_value("Authorization"));
    if (request.user_id == 0) return finish(BotsError(401, "unauthorized"));
    // With exceptions off, malformed text gives a discarded value, which is no object and so gets
    // the same 400 as an array.
    request.body = nlohmann::json::parse(req.body, nullptr, false);
    if (!request.body.is_object()) return finish(BotsError(400, "invalid_request"));
    // Looked up last, so an unknown path without a valid token answers 401, not 404.
    auto route = routes_.find(path);
    if (route == routes_.end()) return finish(BotsError(404, "not_found"));
    finish(route->second(core_->state, request));
  });
}

}  // namespace corva::localservice
