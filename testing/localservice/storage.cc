/*
 * Runs an HTTPS server on a background thread that takes file uploads and hands back finished
 * files. Start loads the certificate, registers the routes, binds the port and only then launches
 * the thread; Stop ends the listen loop and joins it. Both file handlers share Core with the rest
 * of the service and hold Core::mu from start to end. An upload fills in the file's entry in
 * Core's state, and a download reads it back once it is marked completed.
 */
#include "testing/localservice/storage.h"

#include <httplib.h>

#include <chrono>

#include "internal/status/status.h"
#include "testing/localservice/bots_http.h"

namespace corva::localservice {

StorageServer::StorageServer(Core* core, BotsHttp* bots) : core_(core), bots_(bots) {}

StorageServer::~StorageServer() { Stop(); }

corva::Result<int> StorageServer::Start(const TestCa& ca, int port) {
  server_ =
      std::make_unique<httplib::SSLServer>(ca.ServerCertPath().c_str(), ca.ServerKeyPath().c_str());
  if (!server_->is_valid()) return corva::Unexpected("storage: cannot load the TLS certificate");
  server_->set_payload_max_length(200 * 1024 * 1024);
  // Idle keep-alive connections would hold up Stop() for their timeout.
  server_->set_keep_alive_timeout(1);

  server_->Put(R"(/uploads/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(core_->mu);
    RequestRecord r;
    r.method = "PUT /uploads/" + std::string(req.matches[1]);
    for (const auto& [name, value] : req.headers) r.metadata.emplace(Lower(name), value);
    r.message_type = "storage";
    // Only the size is logged, not the body: a 2048-byte upload appears as "2048 bytes".
    r.text = std::to_string(req.body.size()) + " bytes";
    int64_t record = core_->RecordOther(std::move(r));
    int status = 200;
    auto it = core_->state.files().find(std::atoll(std::string(req.matches[1]).c_str()));
    // A scripted status comes before every check and is used up by one PUT. With {503, 307}
    // queued, the first PUT gets 503, the second 307, and the third is checked normally. Nothing
    // is stored for a scripted answer.
    if (!core_->storage_failures.empty()) {
      status = core_->storage_failures.front();
      core_->storage_failures.pop_front();
    } else if (it == core_->state.files().end() ||
               req.get_param_value("X-Amz-Signature") != it->second.upload_secret ||
               it->second.completed) {
      status = 403;
    } else {
      // Until the file is completed, a repeated PUT with the right signature replaces the earlier
      // body.
      it->second.body = req.body;
      it->second.uploaded = true;
      it->second.uploaded_content_type = req.get_header_value("Content-Type");
    }
    res.status = status;
    // A scripted redirect points somewhere, as a storage redirect does; a
    // redirect status without a Location is no redirect to a client.
    if (status >= 300 && status < 400) res.set_header("Location", "https://elsewhere.invalid/");
    if (status >= 300)
      res.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
    core_->FinishLocked(record,
                        status < 300 ? grpc::StatusCode::OK : grpc::StatusCode::PERMISSION_DENIED);
    // Record numbers are offset by log_base, so the subtraction turns one into a position in log.
    core_->log[static_cast<size_t>(record - core_->log_base)].http_status = status;
    core_->changed.notify_all();
  });

  server_->Get(R"(/files/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(core_->mu);
    auto it = core_->state.files().find(std::atoll(std::string(req.matches[1]).c_str()));
    // An upload alone is not enough: the file answers 404 until its completed flag is set, which
    // this handler does not do.
    if (it == core_->state.files().end() || !it->second.completed) {
      res.status = 404;
      return;
    }
    const std::string& type = it->second.file.metadata().mime_type();
    res.set_content(it->second.body, type.empty() ? "application/octet-stream" : type.c_str());
  });

  if (bots_ != nullptr) bots_->Mount(*server_);

  // Port 0 lets the system choose, and the chosen port is what Start returns; both failing cases
  // end up as a value that is not positive.
  int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                        : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return corva::Unexpected("storage: cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the server runs, so a Stop() right after
  // Start() would leave the thread in accept(): wait until it runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bound;
}

void StorageServer::Stop() {
  // The order matters: listen_after_bind() returns only once the server is stopped, so joining
  // first would hang. Without a successful Start there is no thread to join, and a second call
  // finds it already joined.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace corva::localservice
