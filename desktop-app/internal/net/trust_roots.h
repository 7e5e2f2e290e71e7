// The certificate authorities that the program trusts for every TLS
// connection it makes: the gRPC connection to the service and the libcurl
// transport both take exactly the PEM text found here, so the two can never
// disagree about whom they trust.
//
// Where they come from, first match wins:
//   1. SSL_CERT_FILE (the OpenSSL convention): a PEM bundle.
//   2. SSL_CERT_DIR: one directory, or several separated by ":", whose
//      files hold PEM certificates (a hashed OpenSSL directory is fine).
//   3. The first readable bundle of the distributions' known places
//      (kSystemBundles): Debian and Ubuntu, Fedora and RHEL, openSUSE,
//      Arch, Alpine and others keep theirs in different files.
// A variable that is set and non-empty is the user's choice: when what it
// names holds no certificate, that is an error, not a reason to look
// elsewhere.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_NET_TRUST_ROOTS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_NET_TRUST_ROOTS_H_

#include <functional>
#include <span>
#include <string>

#include "internal/status/status.h"

namespace net {

// The bundles probed, in order, when neither variable is set.
extern const std::span<const char* const> kSystemBundles;

// The error when neither variable is set and no bundle was found; it says
// what to set.
inline constexpr char kNoTrustRoots[] =
    "no trusted certificate authorities found; set SSL_CERT_FILE to a PEM bundle or "
    "SSL_CERT_DIR to a directory of PEM certificates";

struct TrustRoots {
  std::string source;  // the file or directory list they were read from
  std::string pem;     // the certificates, PEM, one after another
};

// Looks the roots up as above. `getenv` reads the environment (tests pass
// a table); `bundles` is the probe list. Errors, as texts: kNoTrustRoots, or
// a line naming the variable whose file or directories gave no certificate.
[[nodiscard]] corva::Result<TrustRoots> FindTrustRoots(
    const std::function<const char*(const char*)>& getenv, std::span<const char* const> bundles);

// FindTrustRoots with the process environment and kSystemBundles. Reads
// the files on every call.
[[nodiscard]] corva::Result<TrustRoots> SystemTrustRoots();

}  // namespace net

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_NET_TRUST_ROOTS_H_
