/*
 * Tests the manifest rules, version order, zip directory check and base64 decoding against inputs
 * made in memory. Most manifest tests start from GoodManifest, change one thing, sign the result
 * with a fresh key pair and expect a refusal, so the signature is valid and the changed rule has
 * to do the refusing. The zip tests build small archives byte by byte and read them back through a
 * bounds-checked function. Several tests also assert an accepted input, to show that the refusals
 * are not caused by a broken fixture.
 */
#include "internal/desktoprelease/format/format.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/desktoprelease/pack/pack.h"

namespace format {
namespace {

using nlohmann::ordered_json;

// GoodManifest builds its download address from this, so Decode and Verify must get the same
// origin for a manifest to pass.
constexpr char kOrigin[] = "https://releases.example.test";
const std::string kHash(64, 'a');

using release::Base64;

// Each instance makes its own random key pair, so two of them serve as the right and the wrong
// signer.
struct Keys {
  std::vector<uint8_t> pk = std::vector<uint8_t>(crypto_sign_PUBLICKEYBYTES);
  std::vector<uint8_t> sk = std::vector<uint8_t>(crypto_sign_SECRETKEYBYTES);
  Keys() {
    EXPECT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(pk.data(), sk.data());
  }
  // Returns the raw 64 signature bytes; callers encode them with Base64, which gives the 88
  // characters Verify expects.
  std::string Sign(std::string_view msg) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk.data());
    return sig;
  }
};

// Fills in every member so that all rules hold for the given version and target. The file name
// comes from ExpectedFilename, the code under test, which is why GoodEnvelopeDecodes compares it
// with literal names.
ordered_json GoodManifest(const std::string& version = "1.4.0",
                          const std::string& target = "linux-amd64") {
  ordered_json m;
  m["schema"] = 1;
  m["version"] = version;
  m["target"] = target;
  m["channel"] = "stable";
  m["filename"] = ExpectedFilename(version, target);
  m["size"] = 1000;
  m["sha256"] = kHash;
  m["download_url"] = std::string(kOrigin) + "/desktop/artifacts/" + target + "/" + version + "/" +
                      kHash + "/" + ExpectedFilename(version, target);
  return m;
}

// Signs exactly the bytes given, even when they are not a valid manifest, so tests can get past
// the signature check with malformed content.
std::string EnvelopeOf(const Keys& keys, const std::string& manifest_bytes) {
  ordered_json e;
  e["payload"] = Base64(manifest_bytes);
  e["signature"] = Base64(keys.Sign(manifest_bytes));
  return e.dump();
}

TEST(Manifest, GoodEnvelopeDecodes) {
  Keys keys;
  const std::string body = GoodManifest().dump();
  const std::string doc = EnvelopeOf(keys, body);
  auto d = Decode(doc, keys.pk, kOrigin);
  ASSERT_TRUE(d) << d.error();
  // Decode must hand back both texts unchanged, not encoded anew or taken from the parsed
  // manifest.
  EXPECT_EQ(d->payload, Base64(body));
  EXPECT_EQ(d->signature, Base64(keys.Sign(body)));
  EXPECT_EQ(d->manifest.version, "1.4.0");
  EXPECT_EQ(d->manifest.filename, "corvamesh-desktop_1.4.0_linux-amd64.tar.gz");
  EXPECT_EQ(d->manifest.size, 1000);
  EXPECT_EQ(d->manifest.sha256, kHash);
  // Windows and macOS releases are zip archives.
  auto w =
      Decode(EnvelopeOf(keys, GoodManifest("2.0.0", "windows-arm64").dump()), keys.pk, kOrigin);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->manifest.filename, "corvamesh-desktop_2.0.0_windows-arm64.zip");
}

TEST(Manifest, SignatureAndKey) {
  Keys keys, other;
  const std::string body = GoodManifest().dump();
  std::string sig = keys.Sign(body);
  // Each case alters the key, payload or signature of a valid set. The 63-byte signature encodes
  // to 84 characters and fails the length test, while the 88 asterisks pass it and fail in the
  // decoder.
  struct Case {
    const char* name;
    std::string payload, signature;
    std::vector<uint8_t> key;
  } cases[] = {
      {"wrong key", Base64(body), Base64(sig), other.pk},
      {"short key", Base64(body), Base64(sig),
       std::vector<uint8_t>(keys.pk.begin(), keys.pk.end() - 1)},
      {"signature of another text", Base64(body), Base64(keys.Sign(body + " ")), keys.pk},
      {"tampered payload", Base64(GoodManifest("1.4.1").dump()), Base64(sig), keys.pk},
      {"signature too short", Base64(body), Base64(sig.substr(0, 63)), keys.pk},
      {"signature not base64", Base64(body), std::string(88, '*'), keys.pk},
      // An all-zero key and signature: a small-order point that a careless
      // verifier accepts for any message.
      {"identity key", Base64(body), Base64(std::string(1, '\1') + std::string(63, '\0')),
       std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto m = Verify(c.payload, c.signature, c.key, kOrigin);
    ASSERT_FALSE(m) << c.name;
    // The error text is compared too, since callers must not be able to tell one refusal from
    // another.
    EXPECT_EQ(m.error(), kInvalid) << c.name;
  }
  // The unaltered set passes, so the refusals above come from the alterations.
  EXPECT_TRUE(Verify(Base64(body), Base64(sig), keys.pk, kOrigin));
}

TEST(Manifest, PayloadEncodingMustBeCanonical) {
  Keys keys;
  // 100 bytes: its base64 ends in one "=".
  std::string body = GoodManifest().dump();
  while (body.size() % 3 != 1) body += " ";
  // The added spaces are part of the signed bytes and are legal white space after the JSON object,
  // so the canonical form still verifies.
  const std::string sig = Base64(keys.Sign(body));
  const std::string canonical = Base64(body);
  ASSERT_TRUE(Verify(canonical, sig, keys.pk, kOrigin));
  // A line break after 76 characters is the MIME style of base64, which many decoders accept.
  std::string broken_lines = canonical.substr(0, 76) + "\n" + canonical.substr(76);
  std::string unpadded = canonical.substr(0, canonical.find('='));
  // The same bytes with a non-zero bit in the unused padding bits.
  std::string stray = canonical;
  // The body leaves one byte over, so the last character before the padding carries two data bits
  // and four unused zero bits. Moving it one step up the alphabet, such as from Q to R, sets the
  // lowest unused bit and leaves the decoded bytes the same.
  size_t last = stray.find('=') - 1;
  stray[last] = stray[last] == 'A' ? 'B' : char(stray[last] + 1);
  for (const std::string& p : {broken_lines, unpadded, stray, canonical + "===="}) {
    EXPECT_FALSE(Verify(p, sig, keys.pk, kOrigin)) << p;
  }
}

TEST(Manifest, RulesOfTheSignedFields) {
  Keys keys;
  struct Case {
    const char* name;
    // Edits a fresh good manifest before it is signed.
    std::function<void(ordered_json&)> edit;
  } cases[] = {
      {"schema 2", [](ordered_json& m) { m["schema"] = 2; }},
      {"schema as text", [](ordered_json& m) { m["schema"] = "1"; }},
      {"schema as fraction", [](ordered_json& m) { m["schema"] = 1.0; }},
      {"schema null", [](ordered_json& m) { m["schema"] = nullptr; }},
      {"channel beta", [](ordered_json& m) { m["channel"] = "beta"; }},
      {"version 1.02.3", [](ordered_json& m) { m["version"] = "1.02.3"; }},
      {"version 1.2", [](ordered_json& m) { m["version"] = "1.2"; }},
      {"version with line feed", [](ordered_json& m) { m["version"] = "1.4.0\n"; }},
      {"unknown target", [](ordered_json& m) { m["target"] = "linux-riscv64"; }},
      {"size 0", [](ordered_json& m) { m["size"] = 0; }},
      {"size 2^30 + 1", [](ordered_json& m) { m["size"] = 1073741825; }},
      {"size beyond 64 bits", [](ordered_json& m) { m["size"] = uint64_t(1) << 63; }},
      {"upper-case sha256", [](ordered_json& m) { m["sha256"] = std::string(64, 'A'); }},
      {"short sha256", [](ordered_json& m) { m["sha256"] = std::string(62, 'a'); }},
      {"unknown member", [](ordered_json& m) { m["notes"] = "x"; }},
      {"key in other case",
       [](ordered_json& m) {
         // The member names must match exactly, so "Channel" counts as unknown and the record is
         // refused for it.
         m.erase("channel");
         m["Channel"] = "stable";
       }},
      {"wrong file name",
       [](ordered_json& m) { m["filename"] = "corvamesh-desktop_1.4.0_linux-amd64.zip"; }},
      {"download from elsewhere",
       [](ordered_json& m) {
         std::string u = m["download_url"];
         // Only the origin is exchanged; the path stays right, so a check of the path alone would
         // let this through.
         m["download_url"] = "https://evil.test" + u.substr(std::strlen(kOrigin));
       }},
      {"download with query",
       [](ordered_json& m) { m["download_url"] = m["download_url"].get<std::string>() + "?x"; }},
  };
  for (const Case& c : cases) {
    ordered_json m = GoodManifest();
    c.edit(m);
    EXPECT_FALSE(Decode(EnvelopeOf(keys, m.dump()), keys.pk, kOrigin)) << c.name;
  }
  // Raw manifest texts that the JSON writer would never produce.
  for (const std::string& raw : {
           // The third text puts a second "size" in front of the real one. The JSON library keeps
           // the last, 1000, and would see a good manifest, so only the duplicate check can refuse
           // it.
           std::string(R"({"schema":1,"schema":1})"),
           GoodManifest().dump() + " {}",
           GoodManifest().dump().replace(1, 0, R"("size":5,)"),
           std::string("[") + GoodManifest().dump() + "]",
       }) {
    EXPECT_FALSE(Decode(EnvelopeOf(keys, raw), keys.pk, kOrigin)) << raw;
  }
  // White space around the object is fine.
  EXPECT_TRUE(Decode(EnvelopeOf(keys, "\n " + GoodManifest().dump() + " \n"), keys.pk, kOrigin));
}

TEST(Manifest, ReleaseOriginMustBeBare) {
  Keys keys;
  const std::string doc = EnvelopeOf(keys, GoodManifest().dump());
  // The document stays valid and only the caller's origin varies: a path, another scheme, user
  // information, a query, a fragment, no host and no scheme.
  for (const char* origin :
       {"https://releases.example.test/", "http://releases.example.test",
        "https://user@releases.example.test", "https://releases.example.test?a",
        "https://releases.example.test#f", "https://", "releases.example.test"}) {
    EXPECT_FALSE(Decode(doc, keys.pk, origin)) << origin;
  }
  EXPECT_TRUE(ValidOrigin("HTTPS://releases.example.test"));
  EXPECT_TRUE(ValidOrigin("https://127.0.0.1:8443"));
  EXPECT_TRUE(ValidOrigin("https://[::1]:8443"));
  // A port without a host and a colon without a port are both refused.
  EXPECT_FALSE(ValidOrigin("https://:8443"));
  EXPECT_FALSE(ValidOrigin("https://a.test:"));
  EXPECT_EQ(OriginHost("https://corvamesh.com"), "corvamesh.com");
  EXPECT_EQ(OriginHost("https://127.0.0.1:8443"), "127.0.0.1:8443");
}

TEST(Manifest, EnvelopeShape) {
  Keys keys;
  const std::string body = GoodManifest().dump();
  const std::string p = Base64(body), s = Base64(keys.Sign(body));
  // Written as raw text because a JSON object in memory could not hold the same member twice.
  const std::string good = R"({"payload":")" + p + R"(","signature":")" + s + R"("})";
  ASSERT_TRUE(Decode(good, keys.pk, kOrigin));
  for (const std::string& doc : {
           R"({"payload":")" + p + R"(","signature":")" + s + R"(","extra":1})",
           R"({"payload":")" + p + R"(","payload":")" + p + R"(","signature":")" + s + R"("})",
           good + good,
           good + "x",
           std::string("[") + good + "]",
           R"({"payload":")" + p + R"(","signature":7})",
           std::string(),
       }) {
    // Only the first 40 characters are shown, since the payload would flood the failure message.
    EXPECT_FALSE(Decode(doc, keys.pk, kOrigin)) << doc.substr(0, 40);
  }
  EXPECT_TRUE(Decode(good + " \n\t", keys.pk, kOrigin));

  // The document limit: 24576 bytes are parsed, one more is refused unread.
  std::string padded = good;
  // The spaces go in before the closing brace, where JSON allows them, so the length is all that
  // changes between the accepted and the refused document.
  padded.insert(padded.size() - 1, std::string(kMaxEnvelopeBytes - good.size(), ' '));
  ASSERT_EQ(padded.size(), kMaxEnvelopeBytes);
  EXPECT_TRUE(Decode(padded, keys.pk, kOrigin));
  padded.insert(padded.size() - 1, " ");
  EXPECT_FALSE(Decode(padded, keys.pk, kOrigin));
}

TEST(Version, Newer) {
  // The cases cover what comparing plain text would get wrong, such as 1.0.2 against 1.0.10, and
  // malformed texts on either side, which must give false even when the other looks older. Parts
  // of nine digits are the largest allowed; ten digits are refused.
  struct Case {
    const char *candidate, *current;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.9", true},
      {"1.0.1", "1.0.1", false},
      {"2.0.0", "1.0", false},
      {"01.0.0", "0.0.1", false},
      {"1.0.2", "1.0.10", false},
      {"0.0.1", "0.0.0", true},
      {"999999999.999999999.999999999", "1.0.1", true},
      {"1.0.1", "999999999.999999999.999999999", false},
      {"1000000000.0.0", "1.0.0", false},
      {"1.0.0 ", "0.0.1", false},
      {"1..0", "0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

// A zip's tail: `entries` central headers (one-byte names) after
// `lead` bytes of local data, then the end record and a comment.
struct Zip {
  std::string bytes;
  // Both helpers write the lowest byte first, the order that U16 and U32 read.
  static void Put16(std::string& s, uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
  }
  static void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
  }
  // The declared total is separate from the number of headers written, so a test can make them
  // disagree. It goes into both count fields, which keeps that mismatch from being refused before
  // the headers are walked.
  static Zip Make(int entries, int declared_total, const std::string& comment = "",
                  uint16_t disk = 0) {
    // The 30 filler bytes give the directory a non-zero offset, so the check has to use the
    // recorded offset.
    std::string s(30, 'L');
    const uint32_t offset = uint32_t(s.size());
    for (int i = 0; i < entries; ++i) {
      Put32(s, 0x02014b50);
      // Signature 4, filler 24, three lengths of 2 and filler 12 make the 46 fixed bytes, with the
      // name length at offset 28. The one-byte name brings each header to 47.
      s += std::string(24, '\0');
      Put16(s, 1);  // name length
      Put16(s, 0);
      Put16(s, 0);
      s += std::string(12, '\0');
      s += 'n';
    }
    const uint32_t size = uint32_t(s.size()) - offset;
    Put32(s, 0x06054b50);
    Put16(s, disk);
    Put16(s, 0);
    Put16(s, uint16_t(declared_total));
    Put16(s, uint16_t(declared_total));
    Put32(s, size);
    Put32(s, offset);
    Put16(s, uint16_t(comment.size()));
    s += comment;
    return Zip{s};
  }
  std::expected<void, Error> Check() const {
    ReadAt read = [this](int64_t off, std::span<char> out) {
      // A range outside the archive fails, as ReadAt requires, instead of giving a short read.
      if (off < 0 || size_t(off) + out.size() > bytes.size()) return false;
      std::memcpy(out.data(), bytes.data() + off, out.size());
      return true;
    };
    return CheckZipDirectory(read, int64_t(bytes.size()));
  }
};

TEST(ZipDirectory, Structure) {
  EXPECT_TRUE(Zip::Make(1, 1).Check());
  EXPECT_TRUE(Zip::Make(3, 3, "release notes").Check());
  Zip stray = Zip::Make(2, 2);
  // One byte follows the record while its comment length says 0, so no end record matches.
  stray.bytes += 'x';
  EXPECT_FALSE(stray.Check());
  EXPECT_FALSE(Zip::Make(0, 0).Check()) << "empty zip";
  EXPECT_FALSE(Zip::Make(2, 3).Check()) << "count differs from the headers";
  EXPECT_FALSE(Zip::Make(1, 1, "", 1).Check()) << "second disk";
  // An end record needs 22 bytes, so 21 is the longest input that is too short for one.
  EXPECT_FALSE(Zip{std::string(21, '\0')}.Check()) << "shorter than an end record";
  Zip broken = Zip::Make(2, 2);
  // The filler takes 30 bytes and the first header 47, so the second header starts at 77 and its
  // first signature byte is overwritten.
  broken.bytes[30 + 47] = 'X';  // the second header's signature
  EXPECT_FALSE(broken.Check());
}

TEST(ZipDirectory, EntryLimit) {
  // 10000 headers of 47 bytes make 470000 bytes, far below the 8 MiB directory limit, so this test
  // concerns the entry count alone.
  EXPECT_TRUE(Zip::Make(10000, 10000).Check());
  // 10001 entries: the header walk stops at the limit (the 16-bit count in
  // the record says 10001 as well).
  EXPECT_FALSE(Zip::Make(10001, 10001).Check());
}

TEST(Base64, KeyDecoding) {
  // 44 characters stand for 33 bytes, less one for the single padding sign, which gives the 32
  // bytes of a key.
  EXPECT_EQ(DecodeBase64(std::string(43, 'A') + "=")->size(), 32u);
  // The same text without its padding has 43 characters, not a multiple of four.
  EXPECT_FALSE(DecodeBase64(std::string(43, 'A')));
  EXPECT_FALSE(DecodeBase64(std::string(42, 'A') + "B="));  // padding bits set
  EXPECT_EQ(DecodeBase64("")->size(), 0u);
}

}  // namespace
}  // namespace format
