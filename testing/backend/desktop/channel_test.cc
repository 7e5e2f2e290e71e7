// The service connection trusts the roots that SSL_CERT_FILE names (or the
// system bundle), and only those.
#include <gtest/gtest.h>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop-app/api_channel.h"
#include "desktop-app/internal/net/trust_roots.h"
#include "testing/backend/free_port.h"
#include "testing/localservice/test_ca.h"

namespace corva {
namespace {

using chat::testing::FreeLoopbackPort;
using corva::localservice::TestCa;

// Waits for the channel to connect or to fail; true when it connected.
bool Connects(const std::shared_ptr<grpc::Channel>& channel) {
  auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(20);
  grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/true);
  while (state != GRPC_CHANNEL_READY && state != GRPC_CHANNEL_TRANSIENT_FAILURE) {
    if (!channel->WaitForStateChange(state, deadline)) return false;
    state = channel->GetState(true);
  }
  return state == GRPC_CHANNEL_READY;
}

TEST(APIChannel, TrustsExactlyTheConfiguredRoots) {
  auto ca = TestCa::Create();
  auto other = TestCa::Create();
  ASSERT_TRUE(ca) << ca.error();
  ASSERT_TRUE(other) << other.error();

  grpc::SslServerCredentialsOptions tls;
  tls.pem_key_cert_pairs.push_back({(*ca)->server_key_pem(), (*ca)->server_cert_pem()});
  grpc::ServerBuilder builder;
  // A server needs some service; the handshake is all this test looks at.
  grpc::CallbackGenericService generic;
  builder.RegisterCallbackGenericService(&generic);
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  ASSERT_GT(port, 0);

  // A certificate directory that holds only the CA.
  const std::string dir = (*other)->dir() + "/roots";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::FILE* f = std::fopen((dir + "/ca.pem").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs((*ca)->ca_pem().c_str(), f);
  std::fclose(f);
  struct Case {
    const char* variable;
    std::string roots;
    bool created;
    bool connects;
  } cases[] = {
      {"SSL_CERT_FILE", (*ca)->CaPath(), true, true},
      {"SSL_CERT_FILE", (*other)->CaPath(), true, false},
      {"SSL_CERT_FILE", (*ca)->dir() + "/missing.pem", false, false},
      {"SSL_CERT_DIR", dir, true, true},
      {"SSL_CERT_DIR", (*other)->dir() + "/missing", false, false},
  };
  for (const Case& c : cases) {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    setenv(c.variable, c.roots.c_str(), 1);
    auto channel = NewAPIChannel("localhost:" + std::to_string(port));
    ASSERT_EQ(channel.has_value(), c.created) << c.roots;
    if (channel) {
      EXPECT_EQ(Connects(*channel), c.connects) << c.roots;
    }
  }
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  std::remove((dir + "/ca.pem").c_str());
  ::rmdir(dir.c_str());
  server->Shutdown();
}

// openssl s_server limited to one protocol version; the test reads its
// report of the client's hello.
class OpensslServer {
 public:
  OpensslServer(const TestCa& ca, const std::string& version, int port) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      std::string accept = "127.0.0.1:" + std::to_string(port);
      // Unbuffered, so that its report arrives while the client waits.
      execlp("stdbuf", "stdbuf", "-o0", "-e0", "openssl", "s_server", "-accept", accept.c_str(),
             "-cert", ca.ServerCertPath().c_str(), "-key", ca.ServerKeyPath().c_str(),
             ("-" + version).c_str(), "-alpn", "h2", "-cipher", "DEFAULT:@SECLEVEL=0",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];  // kept open: s_server ends on end of input
    out_ = fdopen(out[0], "r");
  }
  ~OpensslServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) fclose(out_);
    if (stdin_ >= 0) close(stdin_);
  }
  // The first output line that contains one of `words`, or "" at the end.
  std::string WaitFor(const std::vector<std::string>& words) {
    char buf[4096];
    while (out_ != nullptr && fgets(buf, sizeof buf, out_) != nullptr) {
      std::string line(buf);
      for (const auto& w : words) {
        if (line.find(w) != std::string::npos) return w;
      }
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
};

TEST(APIChannel, OffersNothingBelowTls12) {
  auto ca = TestCa::Create();
  ASSERT_TRUE(ca) << ca.error();
  setenv("SSL_CERT_FILE", (*ca)->CaPath().c_str(), 1);
  struct Case {
    const char* server_version;
    const char* outcome;
  } cases[] = {
      {"tls1_1", "unsupported protocol"},
      {"tls1_2", "CIPHER is"},
  };
  for (const Case& c : cases) {
    int port = FreeLoopbackPort();
    OpensslServer server(**ca, c.server_version, port);
    ASSERT_EQ(server.WaitFor({"ACCEPT"}), "ACCEPT");
    auto channel = NewAPIChannel("127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(channel);
    // Drive the connection attempt until the server has seen the hello.
    std::atomic<bool> seen{false};
    std::thread client([&] {
      while (!seen.load()) {
        (*channel)->WaitForConnected(std::chrono::system_clock::now() +
                                     std::chrono::milliseconds(200));
      }
    });
    EXPECT_EQ(server.WaitFor({"unsupported protocol", "CIPHER is"}), c.outcome) << c.server_version;
    seen.store(true);
    client.join();
  }
  unsetenv("SSL_CERT_FILE");
}

TEST(APIChannel, SystemBundleWithoutSslCertFile) {
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  auto roots = net::SystemTrustRoots();
  ASSERT_TRUE(roots) << roots.error().text();
  EXPECT_NE(roots->pem.find("BEGIN CERTIFICATE"), std::string::npos);
}

// The stopping line says what to set only when no roots were found at all;
// a named file that cannot be used stops with the plain line.
TEST(APIChannel, StoppingLine) {
  EXPECT_EQ(NoSecureChannelLine(net::kNoTrustRoots),
            std::string("Unable to configure secure API connection: ") + net::kNoTrustRoots);
  EXPECT_EQ(NoSecureChannelLine("no certificate in SSL_CERT_FILE /x"),
            "Unable to configure secure API connection");
}

}  // namespace
}  // namespace corva
