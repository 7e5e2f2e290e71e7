// Test support: an HTTPS server on 127.0.0.1 with a certificate of a fresh
// test CA, for the tests of the HTTPS transport and of its callers.
//
//   HttpsFixture f;              // makes the CA and the server
//   f.server().Get("/x", ...);   // register handlers
//   f.Start();                   // listens on a port of the system's choice
//   transport = f.Transport();   // trusts exactly this fixture's CA
//   transport->Do(ctx, {.url = f.Url("/x")});
//
// Header-only: it is compiled into the tests, never into the program.
#ifndef CORVAMESH_TESTING_BACKEND_HTTPS_FIXTURE_H_
#define CORVAMESH_TESTING_BACKEND_HTTPS_FIXTURE_H_

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/internal/net/https.h"
#include "testing/localservice/test_ca.h"

namespace net::testing {

class HttpsFixture {
 public:
  // The certificate names the loopback names and `extra_dns_names`.
  explicit HttpsFixture(const std::vector<std::string>& extra_dns_names = {}) {
    auto ca = corva::localservice::TestCa::Create(extra_dns_names);
    if (!ca) throw std::runtime_error("test CA: " + ca.error().text());
    ca_ = std::move(*ca);
    server_ = std::make_unique<httplib::SSLServer>(ca_->ServerCertPath().c_str(),
                                                   ca_->ServerKeyPath().c_str());
    if (!server_->is_valid()) throw std::runtime_error("test HTTPS server is not valid");
  }

  ~HttpsFixture() { Stop(); }

  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;

  httplib::Server& server() { return *server_; }
  const corva::localservice::TestCa& ca() const { return *ca_; }

  // Binds and serves on a thread of its own. Connections made right after
  // Start() wait in the listen queue until the server accepts them.
  void Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTPS server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }

  // Stops listening; handlers still running finish first.
  void Stop() {
    if (!thread_.joinable()) return;
    // stop() before the accept loop began would be lost; wait for it briefly.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A libcurl transport that trusts this fixture's CA and nothing else.
  std::shared_ptr<HttpsTransport> Transport() const {
    return NewCurlTransport({.ca_file = ca_->CaPath(), .connect_to = {}});
  }

 private:
  std::unique_ptr<corva::localservice::TestCa> ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace net::testing

#endif  // CORVAMESH_TESTING_BACKEND_HTTPS_FIXTURE_H_
