// Where the trust roots come from on each kind of machine: a table of
// environments whose probed places are files and folders of a temporary
// directory, and the HTTPS transport trusting exactly what was found.
#include "desktop-app/internal/net/trust_roots.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/backend/https_fixture.h"
#include "testing/localservice/test_ca.h"

namespace net {
namespace {

using corva::localservice::TestCa;

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// the next line runs. The folder has to exist already.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test three separate CAs and an empty folder of its own. As the CAs differ, the
// certificates in a result show which of the files were read.
class TrustRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* ca : {&a_, &b_, &c_}) {
      auto made = TestCa::Create();
      ASSERT_TRUE(made) << made.error();
      *ca = std::move(*made);
    }
    // A writable array, because mkdtemp replaces the X's in place with the name it made; a string
    // literal could not be passed.
    char templ[] = "/tmp/corva-roots-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
  }
  // Links are removed as links and not followed, so the symlink in the hashed folder does no harm.
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Joins the name and creates nothing, which is why it also serves for places that must be
  // missing.
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  // Creates one level only: "certs" has to be made before "certs/sub".
  std::string Dir(const std::string& name) const {
    ::mkdir(Path(name).c_str(), 0755);
    return Path(name);
  }

  std::unique_ptr<TestCa> a_, b_, c_;
  std::string root_;
};

// The certificates, in order, that `pem` holds, named by their CA.
std::vector<std::string> Named(const std::string& pem,
                               const std::map<std::string, std::string>& cas) {
  std::vector<std::string> names;
  size_t at = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  while ((at = pem.find(begin, at)) != std::string::npos) {
    // Points just past the END marker, so `block` is a whole certificate with both its markers and
    // the next search begins after it.
    size_t stop = pem.find(end, at) + end.size();
    std::string block = pem.substr(at, stop - at);
    // A certificate that belongs to none of the CAs stays in the list as "?", so an unexpected one
    // makes the comparison fail instead of going unnoticed.
    std::string name = "?";
    for (const auto& [n, ca] : cas) {
      // Compares text, not decoded certificates, so a match needs the PEM lines to come through
      // unchanged.
      if (ca.find(block) != std::string::npos) name = n;
    }
    names.push_back(name);
    at = stop;
  }
  return names;
}

// Two rules run through the table. A place named by a variable is final: if it holds no
// certificate the search ends in an error, though a good bundle is at hand. The built-in places
// are merely probed, and unusable ones are passed over until one has a certificate.
TEST_F(TrustRootsTest, EnvironmentsAndDistributions) {
  // Bundles as the distributions lay them out, with text around the
  // certificates as real bundles have.
  Write(Path("a.pem"), "# A\n" + a_->ca_pem() + "\n");
  Write(Path("b.pem"), "Fedora bundle\n" + b_->ca_pem());
  Write(Path("ab.pem"), a_->ca_pem() + b_->ca_pem());
  Write(Path("empty.pem"), "");
  Write(Path("key-only.pem"), a_->server_key_pem());
  // A hashed OpenSSL directory: files, and links to them under hash names.
  const std::string hashed = Dir("certs");
  Write(hashed + "/b.pem", b_->ca_pem());
  Write(hashed + "/c.crt", c_->ca_pem());
  Write(hashed + "/server-key.pem", a_->server_key_pem());
  // The link's target is relative to the folder that holds it. The same certificate can now be
  // reached under two names, and the case for this folder wants "b" once.
  ASSERT_EQ(::symlink("b.pem", (hashed + "/1a2b3c4d.0").c_str()), 0);
  // A folder inside the certificate folder, which must not disturb the search; the result remains
  // b and c.
  Dir("certs/sub");
  const std::string other = Dir("other");
  Write(other + "/a.pem", a_->ca_pem());
  const std::string none = Dir("none");
  Write(none + "/readme", "nothing here");

  const std::map<std::string, std::string> cas = {
      {"a", a_->ca_pem()}, {"b", b_->ca_pem()}, {"c", c_->ca_pem()}};
  // The folder "debian" is never created, so this place is missing.
  const std::string debian = Path("debian/ca-certificates.crt");
  const std::string fedora = Path("b.pem");
  const std::string alpine = Path("a.pem");
  const std::string missing = Path("missing.pem");
  // Rows may leave out `error`, which is then empty and means that roots are expected; `want` is
  // ignored when an error is given.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> bundles;
    std::vector<std::string> want;  // the CAs found, in order
    std::string error;              // when nothing is found
  } cases[] = {
      {"SSL_CERT_FILE first",
       {{"SSL_CERT_FILE", Path("ab.pem")}, {"SSL_CERT_DIR", hashed}},
       {fedora},
       {"a", "b"}},
      {"SSL_CERT_FILE that is missing is not skipped",
       {{"SSL_CERT_FILE", missing}},
       {fedora},
       {},
       "no certificate in SSL_CERT_FILE " + missing},
      {"SSL_CERT_FILE without a certificate",
       {{"SSL_CERT_FILE", Path("key-only.pem")}},
       {fedora},
       {},
       "no certificate in SSL_CERT_FILE " + Path("key-only.pem")},
      {"empty SSL_CERT_FILE counts as unset",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", other}},
       {fedora},
       {"a"}},
      {"SSL_CERT_DIR: each file once, keys left out",
       {{"SSL_CERT_DIR", hashed}},
       {alpine},
       {"b", "c"}},
      {"SSL_CERT_DIR with two directories",
       {{"SSL_CERT_DIR", other + ":" + hashed}},
       {},
       {"a", "b", "c"}},
      {"SSL_CERT_DIR without certificates is not skipped",
       {{"SSL_CERT_DIR", none}},
       {fedora},
       {},
       "no certificate in SSL_CERT_DIR " + none},
      {"Debian's bundle", {}, {alpine, fedora}, {"a"}},
      {"Fedora: the Debian place is missing", {}, {debian, fedora, alpine}, {"b"}},
      {"empty, key-only and directory places are passed over",
       {},
       {Path("empty.pem"), Path("key-only.pem"), hashed, alpine},
       {"a"}},
      {"nothing anywhere", {}, {debian, missing, Path("empty.pem")}, {}, kNoTrustRoots},
  };
  for (const Case& c : cases) {
    // Looks names up in the case's map instead of the process environment, so the table changes no
    // real variable. The pointers stay valid because the map lives through the whole loop.
    auto getenv = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    // Borrows the text of `c.bundles`, which outlives the call below.
    std::vector<const char*> bundles;
    for (const std::string& b : c.bundles) bundles.push_back(b.c_str());
    auto got = FindTrustRoots(getenv, bundles);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      // Order counts: "other" before the hashed folder must give a, b, c.
      EXPECT_EQ(Named(got->pem, cas), c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

// This is the text FindTrustRoots reports when no place has a certificate, as the last row of the
// table checks, so it has to tell the user which variables help.
TEST_F(TrustRootsTest, TheMessageNamesWhatToSet) {
  std::string text = kNoTrustRoots;
  EXPECT_NE(text.find("SSL_CERT_FILE"), std::string::npos);
  EXPECT_NE(text.find("SSL_CERT_DIR"), std::string::npos);
}

// Requires these five places to be in the list but leaves their order free, and more may be added.
TEST_F(TrustRootsTest, ProbesTheCommonDistributions) {
  // As strings the entries are compared by their text; C strings would be compared by address.
  std::vector<std::string> places(kSystemBundles.begin(), kSystemBundles.end());
  for (const char* want : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                           "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                           "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
    EXPECT_NE(std::find(places.begin(), places.end(), want), places.end()) << want;
  }
}

// The HTTPS transport made without a CA file trusts what SystemTrustRoots
// finds, from SSL_CERT_DIR as much as from SSL_CERT_FILE.
TEST_F(TrustRootsTest, TheTransportTrustsWhatWasFound) {
  // The server has a CA of its own, different from `a_`, so a folder holding only `a_` must make
  // the connection fail.
  testing::HttpsFixture server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Start();
  const std::string mine = Dir("mine");
  Write(mine + "/ca.pem", server.ca().ca_pem());
  const std::string theirs = Dir("theirs");
  Write(theirs + "/ca.pem", a_->ca_pem());
  // The two rows that set both variables point them at different CAs, so the outcome shows that
  // SSL_CERT_FILE decided: with the wrong file and the right folder the request fails, and the
  // other way round it succeeds.
  struct Case {
    const char* name;
    std::optional<std::string> file, dir;
    bool ok;
  } cases[] = {
      {"SSL_CERT_DIR with the server's CA", std::nullopt, mine, true},
      {"SSL_CERT_DIR with another CA", std::nullopt, theirs, false},
      {"SSL_CERT_FILE wins over SSL_CERT_DIR", a_->CaPath(), mine, false},
      {"SSL_CERT_FILE with the server's CA", server.ca().CaPath(), theirs, true},
  };
  // Unlike the table test, this one sets the real environment, because the transport is made
  // without options and has no lookup passed to it.
  for (const Case& c : cases) {
    if (c.file)
      setenv("SSL_CERT_FILE", c.file->c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
    if (c.dir)
      setenv("SSL_CERT_DIR", c.dir->c_str(), 1);
    else
      unsetenv("SSL_CERT_DIR");
    HttpRequest request;
    request.url = server.Url("/");
    request.timeout = std::chrono::milliseconds(10000);
    // A new transport for each case, made after the variables are set, so no roots found for an
    // earlier case can be reused through it.
    auto got = NewCurlTransport()->Do(Context::Background(), request);
    EXPECT_EQ(got.has_value(), c.ok) << c.name << (got ? "" : ": " + got.error().detail);
  }
  // The checks in the loop do not end the test when they fail, so this is reached and later tests
  // in the process start with both variables unset.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace net
