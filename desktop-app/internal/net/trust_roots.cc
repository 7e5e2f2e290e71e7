#include "desktop-app/internal/net/trust_roots.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <vector>

namespace net {
namespace {

constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL 7 and later
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/ca-certificates/extracted/tls-ca-bundle.pem",   // Arch
    "/etc/ssl/cert.pem",                                  // Alpine, Void, Arch
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
};

// A bundle larger than this is not a bundle of certificates.
constexpr std::streamsize kMaxFileBytes = 16 << 20;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The certificate blocks of a PEM text, each ending in a line feed. Other
// blocks (keys, CRLs) and the comments between blocks are left out, so a
// directory that also holds such files still gives clean input to TLS.
std::string Certificates(std::string_view text) {
  std::string out;
  size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string_view::npos) {
    size_t end = text.find(kEnd, at + kBegin.size());
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    out.append(text.substr(at, end - at));
    out += '\n';
    at = end;
  }
  return out;
}

// The certificates of a regular file (symbolic links followed); empty when
// it cannot be read or holds none.
std::string FileCertificates(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(size_t(st.st_size), '\0');
  in.read(text.data(), st.st_size);
  text.resize(size_t(in.gcount()));
  return Certificates(text);
}

// The certificates of every file in the ":"-separated directories, each
// file once (a hashed directory links the same file under several names).
std::string DirectoryCertificates(std::string_view dirs) {
  std::string out;
  std::set<std::string> seen;
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (!dir.empty()) {
      std::vector<std::string> names;
      if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
          std::string name = e->d_name;
          if (name != "." && name != "..") names.push_back(dir + "/" + name);
        }
        ::closedir(d);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& path : names) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) == nullptr || !seen.insert(real).second) continue;
        out += FileCertificates(real);
      }
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

const std::span<const char* const> kSystemBundles(kBundles);

corva::Result<TrustRoots> FindTrustRoots(const std::function<const char*(const char*)>& getenv,
                                         std::span<const char* const> bundles) {
  if (const char* file = getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    std::string pem = FileCertificates(file);
    if (pem.empty())
      return std::unexpected(
          corva::Error::Text("no certificate in SSL_CERT_FILE " + std::string(file)));
    return TrustRoots{file, std::move(pem)};
  }
  if (const char* dirs = getenv("SSL_CERT_DIR"); dirs != nullptr && *dirs != '\0') {
    std::string pem = DirectoryCertificates(dirs);
    if (pem.empty())
      return std::unexpected(
          corva::Error::Text("no certificate in SSL_CERT_DIR " + std::string(dirs)));
    return TrustRoots{dirs, std::move(pem)};
  }
  for (const char* bundle : bundles) {
    std::string pem = FileCertificates(bundle);
    if (!pem.empty()) return TrustRoots{bundle, std::move(pem)};
  }
  return std::unexpected(corva::Error::Text(kNoTrustRoots));
}

corva::Result<TrustRoots> SystemTrustRoots() {
  return FindTrustRoots([](const char* name) { return std::getenv(name); }, kSystemBundles);
}

}  // namespace net
