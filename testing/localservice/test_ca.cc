/*
 * Creates a throwaway certificate authority and one server certificate signed by it, then writes
 * the PEM files to a fresh temporary directory for servers and clients that load them by path.
 * Create generates both keys, builds the CA first because the server certificate takes its issuer
 * name and key identifier from it, and encodes everything before touching the disk. The returned
 * object owns the directory and its destructor deletes it, so the paths are usable only while the
 * object lives. OpenSSL failures come back as error results carrying the library's own message.
 */
#include "testing/localservice/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "internal/status/status.h"

namespace corva::localservice {
namespace {

// These deleters let unique_ptr release the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Reports the earliest queued OpenSSL error and then empties the queue, so leftovers cannot show
// up in the message of a later, unrelated failure. With nothing queued the text is just "X509_new:
// failed", for example.
std::string OpensslError(const char* what) {
  unsigned long e = ERR_get_error();
  char buf[256] = {0};
  if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + ": " + (e != 0 ? buf : "failed");
}

// A random positive 63-bit serial, so two CAs never share serials.
bool SetRandomSerial(X509* cert) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // BN_bin2bn reads big-endian, so this byte is the most significant; clearing its top bit turns
  // 0xff into 0x7f and keeps the value within 63 bits.
  bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return false;
  // Writes into the serial the certificate already owns, so only the BIGNUM needs freeing.
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. X509_add_ext stores a copy, so the extension made here is freed whether or not adding
// it worked.
bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Builds a certificate for `key` named `common_name`, signed by `issuer_key`
// under `issuer` (nullptr: self-signed).
corva::Result<Cert> MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key, bool is_ca,
                             const std::vector<std::string>& extra_dns = {}) {
  Cert cert(X509_new());
  if (!cert) return corva::Unexpected(OpensslError("X509_new"));
  X509_set_version(cert.get(), 2);  // v3
  if (!SetRandomSerial(cert.get())) return corva::Unexpected(OpensslError("serial"));
  // Valid from an hour ago, so a peer whose clock runs slightly behind still accepts it, until 30
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  // The key has to be set before the extensions, since the "hash" subject key identifier is
  // computed from it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Corvamesh test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own issuer, so the subject name must be complete by now for
  // it to be copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension code the issuer and subject certificates, from which it derives the key
  // identifiers.
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  // After the first failure the remaining extensions are skipped, and the single check below
  // reports it.
  bool ok = true;
  if (is_ca) {
    ok = ok && AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok &&
         AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    std::string san = "IP:127.0.0.1,DNS:localhost";
    for (const std::string& name : extra_dns) san += ",DNS:" + name;
    ok = ok && AddExtension(cert.get(), &ctx, NID_subject_alt_name, san.c_str());
    ok = ok && AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    // "always" makes this fail if the issuer has no subject key identifier, so the CA branch has
    // to keep adding one.
    ok = ok && AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return corva::Unexpected(OpensslError("certificate extension"));
  // Signing comes last because the signature covers all the fields above. Without an issuer key
  // the certificate's own key signs; the return value is the signature length, 0 on failure.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return corva::Unexpected(OpensslError("X509_sign"));
  }
  return cert;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, which is not a C string, so the text is copied by
  // length before the caller frees the BIO.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

corva::Result<std::string> CertPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    return corva::Unexpected(OpensslError("PEM_write_bio_X509"));
  }
  return BioText(bio.get());
}

// Without a cipher or passphrase the key is written unencrypted, so it can be loaded without a
// prompt.
corva::Result<std::string> KeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return corva::Unexpected(OpensslError("PEM_write_bio_PrivateKey"));
  }
  return BioText(bio.get());
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Flushing here brings out write errors, such as a full disk, that buffering would hide; the
    // inner scope then closes the file before its mode is changed.
    if (!out.flush()) return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

}  // namespace

corva::Result<std::unique_ptr<TestCa>> TestCa::Create(
    const std::vector<std::string>& extra_dns_names) {
  // The CA key lives only in this function and is never written out, so no further certificate can
  // be signed by this CA once Create returns.
  Pkey ca_key(EVP_EC_gen("P-256"));
  Pkey server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return corva::Unexpected(OpensslError("EVP_EC_gen"));
  auto ca = MakeCert(ca_key.get(), "Corvamesh test CA", nullptr, nullptr, true);
  if (!ca) return std::unexpected(ca.error());
  auto server =
      MakeCert(server_key.get(), "localhost", ca->get(), ca_key.get(), false, extra_dns_names);
  if (!server) return std::unexpected(server.error());

  std::unique_ptr<TestCa> out(new TestCa());
  auto ca_pem = CertPem(ca->get());
  auto server_pem = CertPem(server->get());
  auto key_pem = KeyPem(server_key.get());
  if (!ca_pem) return std::unexpected(ca_pem.error());
  if (!server_pem) return std::unexpected(server_pem.error());
  if (!key_pem) return std::unexpected(key_pem.error());
  out->ca_pem_ = *std::move(ca_pem);
  out->server_cert_pem_ = *std::move(server_pem);
  out->server_key_pem_ = *std::move(key_pem);

  std::error_code ec;
  // The error_code overload avoids an exception when no temporary directory can be determined;
  // /tmp is used then.
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "corva-testca-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the string must be writable and afterwards holds the
  // real directory name.
  if (mkdtemp(tmpl.data()) == nullptr) {
    return corva::Unexpected("cannot create a temporary directory under " + base.string());
  }
  out->dir_ = tmpl;  // From here on the destructor removes it.
  // The private key is readable by the owner only. If a write fails, returning destroys out, which
  // removes the directory and the files already written.
  if (!WriteFile(out->CaPath(), out->ca_pem_, 0644) ||
      !WriteFile(out->ServerCertPath(), out->server_cert_pem_, 0644) ||
      !WriteFile(out->ServerKeyPath(), out->server_key_pem_, 0600)) {
    return corva::Unexpected("cannot write the certificates to " + out->dir_);
  }
  return out;
}

TestCa::~TestCa() {
  // Empty when Create failed before making the directory. The error_code overload below keeps a
  // failed removal from throwing out of the destructor.
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace corva::localservice
