// The service connection trusts the roots that SSL_CERT_FILE names (or the
// system bundle), and only those.
#include <gtest/gtest.h>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <cstdlib>

#include "desktop-app/startup.h"
#include "testing/localservice/test_ca.h"

namespace corva {
namespace {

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

  struct Case {
    std::string roots;  // SSL_CERT_FILE
    bool created;
    bool connects;
  } cases[] = {
      {(*ca)->ca_path(), true, true},
      {(*other)->ca_path(), true, false},
      {(*ca)->dir() + "/missing.pem", false, false},
  };
  for (const Case& c : cases) {
    setenv("SSL_CERT_FILE", c.roots.c_str(), 1);
    auto channel = NewAPIChannel("localhost:" + std::to_string(port));
    ASSERT_EQ(channel.has_value(), c.created) << c.roots;
    if (channel) {
      EXPECT_EQ(Connects(*channel), c.connects) << c.roots;
    }
  }
  unsetenv("SSL_CERT_FILE");
  server->Shutdown();
}

TEST(APIChannel, SystemBundleWithoutSslCertFile) {
  unsetenv("SSL_CERT_FILE");
  auto roots = TrustRoots();
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_NE(roots->find("BEGIN CERTIFICATE"), std::string::npos);
}

}  // namespace
}  // namespace corva
