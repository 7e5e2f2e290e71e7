/*
 * Plays the TLS client against a freshly made TestCa, then compares what lies on disk with the
 * texts held in memory. Verify puts one CA certificate in a trust store built for that call alone,
 * so a result depends on nothing but its arguments, and hands back OpenSSL's error code for the
 * tests to compare. The file test keeps the directory name beyond the TestCa's lifetime to see
 * that the destructor removed it.
 */
#include "testing/localservice/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corva::localservice {
namespace {

// The caller owns the result and must X509_free it; text that holds no readable certificate gives
// null.
X509* ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// Verifies `server_pem` against `ca_pem` as a TLS client would for `host`
// (an IP literal or a DNS name); returns the OpenSSL verify result.
int Verify(const std::string& ca_pem, const std::string& server_pem, const std::string& host) {
  X509* ca = ParseCert(ca_pem);
  X509* server = ParseCert(server_pem);
  // The store takes its own reference to the CA, so `ca` still has to be freed separately below.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // The null is the list of untrusted intermediates: the server certificate must chain straight to
  // the CA in the store.
  X509_STORE_CTX_init(ctx, store, server, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  // The outcome is read from the context, so that must happen before the context is freed.
  X509_verify_cert(ctx);
  int result = X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(server);
  X509_free(ca);
  return result;
}

TEST(TestCaTest, ServerCertificateVerifiesOnlyWithItsOwnCa) {
  auto ca = TestCa::Create();
  auto other = TestCa::Create();
  ASSERT_TRUE(ca.has_value()) << ca.error().text();
  ASSERT_TRUE(other.has_value()) << other.error().text();
  const std::string& pem = (*ca)->server_cert_pem();
  struct Case {
    const std::string& ca_pem;
    std::string host;
    int want;
  } cases[] = {
      {(*ca)->ca_pem(), "127.0.0.1", X509_V_OK},
      {(*ca)->ca_pem(), "localhost", X509_V_OK},
      {(*ca)->ca_pem(), "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
      {(*ca)->ca_pem(), "example.com", X509_V_ERR_HOSTNAME_MISMATCH},
      {(*other)->ca_pem(), "127.0.0.1", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verify(c.ca_pem, pem, c.host), c.want) << c.host;
  }
}

TEST(TestCaTest, FilesHoldThePemTextsAndGoAwayWithTheCa) {
  std::string dir;
  {
    auto ca = TestCa::Create();
    ASSERT_TRUE(ca.has_value()) << ca.error().text();
    // Copied, since the reference dir() returns dies with the TestCa at the end of this block.
    dir = (*ca)->dir();
    std::ifstream in((*ca)->CaPath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), (*ca)->ca_pem());
    auto perms = std::filesystem::status((*ca)->ServerKeyPath()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::group_read, std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace corva::localservice
