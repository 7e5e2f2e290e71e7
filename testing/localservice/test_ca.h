// A throw-away certificate authority for tests and the local service.
//
// TestCa::Create() makes, in a fresh private temporary directory, a
// self-signed CA certificate and a server certificate signed by it for the
// loopback names (subjectAltName IP:127.0.0.1 and DNS:localhost, plus any
// extra DNS names asked for, such as a stand-in storage host). Keys are
// EC P-256. Both certificates are valid from one hour ago for 30 days.
//
// Files in the directory:
//   ca.pem          the CA certificate (point SSL_CERT_FILE at it)
//   server.pem      the server certificate
//   server-key.pem  the server's private key (mode 0600)
//
// The directory and its files are removed when the TestCa is destroyed.
// Nothing is ever written outside that directory. Thread-compatible: the
// accessors are const and may be read from any thread.
#ifndef CORVA_TESTING_LOCALSERVICE_TEST_CA_H_
#define CORVA_TESTING_LOCALSERVICE_TEST_CA_H_

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "internal/status/status.h"

namespace corva::localservice {

class TestCa {
 public:
  // Makes a new CA and server certificate. Every call makes an unrelated CA,
  // so a second TestCa is "another CA" that must not verify the first's
  // server. Fails with a one-line reason (OpenSSL or file system error).
  [[nodiscard]] static corva::Result<std::unique_ptr<TestCa>> Create(
      const std::vector<std::string>& extra_dns_names = {});

  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // PEM texts.
  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

  // Absolute paths of the files described above.
  const std::string& dir() const { return dir_; }
  std::string CaPath() const { return dir_ + "/ca.pem"; }
  std::string ServerCertPath() const { return dir_ + "/server.pem"; }
  std::string ServerKeyPath() const { return dir_ + "/server-key.pem"; }

 private:
  TestCa() = default;

  std::string dir_;
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_TEST_CA_H_
