// Extraction of release archives crafted at test time, and the executable
// checks.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "desktop-app/internal/update/internal.h"
#include "desktop-app/internal/update/test_support.h"

namespace update {
namespace {

using testing::Elf;
using testing::Exists;
using testing::Gzip;
using testing::Mode;
using testing::ReadFile;
using testing::Tar;
using testing::TarEntry;
using testing::TempDir;
using testing::WriteFile;

// Extracts `archive` (its bytes) for `target` in a fresh staging directory.
struct Unpack {
  // Declared first because the initialiser of dir calls tmp.path(), and members are initialised in
  // declaration order.
  TempDir tmp;
  std::string dir = tmp.path() + "/.corva-update-test";
  Result<std::string> result;

  Unpack(const std::string& archive, const std::string& target = "linux-amd64",
         int64_t size_delta = 0, std::shared_ptr<net::Context> ctx = net::Context::Background()) {
    ::mkdir(dir.c_str(), 0700);
    // The archive lies beside payload, not in it: Extract makes payload itself and fails if that
    // directory is already there.
    WriteFile(dir + "/archive", archive, 0600);
    auto manifest = testing::ManifestRecord(
        testing::ManifestFor("1.4.0", archive, testing::kReleaseOrigin, target));
    // Shifts only the manifest's size, after the record was built from the real bytes, so that the
    // fstat comparison in Extract is what fails.
    manifest.size += size_delta;
    result = Extract(ctx, dir + "/archive", dir, manifest);
  }
};

// The release comes out executable, and is so already when its data is
// flushed: a power cut right after the flush leaves a program that runs.
TEST(Extract, LinuxReleaseBecomesExecutable) {
  // Static, so the lambda below can name it without a capture. It therefore outlives one run of
  // the test and has to be cleared first.
  static std::vector<std::pair<std::string, unsigned>> flushed;
  flushed.clear();
  // Entry calls this hook after fsync and before close, so Mode sees the permissions as they stood
  // at the flush, not the final ones.
  flushed_point = [](const std::string& path) { flushed.emplace_back(path, Mode(path)); };
  const std::string exe = Elf() + "the rest of the program";
  // The archive says 0644 on purpose: the 0755 expected below can then come only from Entry's rule
  // for the release name on targets other than darwin.
  Unpack run(Gzip(Tar({{"corvamesh-desktop", exe, '0', 0644}})));
  // Reset before the assertions, because a failed ASSERT_TRUE leaves the test at once and the hook
  // would stay set for later ones.
  flushed_point = nullptr;
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(*run.result, run.dir + "/payload/corvamesh-desktop");
  EXPECT_EQ(ReadFile(*run.result), exe);
  EXPECT_EQ(Mode(*run.result), 0755u);
  // Comparing the whole vector also shows that exactly one file was flushed.
  EXPECT_EQ(flushed, (std::vector<std::pair<std::string, unsigned>>{{*run.result, 0755u}}));
  EXPECT_EQ(Mode(run.dir + "/payload"), 0700u);
}

TEST(Extract, RefusedArchives) {
  const std::string exe = Elf();
  const std::string good_tar = Tar({{"corvamesh-desktop", exe}});
  std::string bad_trailer = Gzip(good_tar);
  // A gzip member ends in four CRC-32 bytes and four length bytes, so size - 8 to size - 5 hold
  // the checksum and size - 6 is its third byte. The compressed data stays intact, which leaves
  // the mismatch to inflate's check at the end of the member.
  bad_trailer[bad_trailer.size() - 6] ^= 0x55;  // the CRC-32
  std::string nonzero_after = good_tar;
  // Adds one full 512-byte block, zero but for its last byte. TarHeaders stops at the end marker,
  // so only the trailer check in UnpackTarGz can notice it.
  nonzero_after += std::string(511, '\0') + "x";
  // A declared size larger than the data that follows: the end blocks are
  // read as data and the archive ends short.
  std::string short_data = Tar({{"corvamesh-desktop", exe, '0', 0755, 4096}});

  // Each archive is unpacked for linux-amd64, where even a directory entry is refused. Only
  // failure is asserted, not the message, so a new case should differ from a good archive in one
  // respect.
  struct Case {
    const char* name;
    std::string archive;
  } cases[] = {
      {"additional file", Gzip(Tar({{"corvamesh-desktop", exe}, {"README", "x"}}))},
      {"directory entry", Gzip(Tar({{"corvamesh-desktop/", "", '5', 0755}}))},
      {"directory beside the release",
       Gzip(Tar({{"bin/", "", '5', 0755}, {"corvamesh-desktop", exe}}))},
      {"symbolic link as the release",
       Gzip(Tar({{"corvamesh-desktop", "", '2', 0777, 0, "/bin/sh"}}))},
      {"hard link as the release",
       Gzip(Tar({{"corvamesh-desktop", "", '1', 0755, 0, "/etc/passwd"}}))},
      {"fifo", Gzip(Tar({{"corvamesh-desktop", "", '6', 0644, 0}}))},
      {"character device", Gzip(Tar({{"corvamesh-desktop", "", '3', 0644, 0}}))},
      // Types that libarchive does not know, or knows and skips, come out of
      // it as regular files or not at all; only the raw header tells.
      {"unknown type 9", Gzip(Tar({{"corvamesh-desktop", exe, '9', 0755}}))},
      {"unknown type Z", Gzip(Tar({{"corvamesh-desktop", exe, 'Z', 0755}}))},
      {"contiguous file", Gzip(Tar({{"corvamesh-desktop", exe, '7', 0755}}))},
      {"volume label before the release",
       Gzip(Tar({{"label", "", 'V', 0644}, {"corvamesh-desktop", exe}}))},
      {"Solaris extended header before the release",
       Gzip(Tar({{"ext", "9 a=b\n", 'X', 0644}, {"corvamesh-desktop", exe}}))},
      {"multi-volume continuation", Gzip(Tar({{"corvamesh-desktop", exe, 'M', 0755}}))},
      {"the release twice", Gzip(Tar({{"corvamesh-desktop", exe}, {"corvamesh-desktop", exe}}))},
      {"dot slash", Gzip(Tar({{"./corvamesh-desktop", exe}}))},
      {"doubled slash", Gzip(Tar({{"x//corvamesh-desktop", exe}}))},
      {"absolute", Gzip(Tar({{"/corvamesh-desktop", exe}}))},
      {"backslash", Gzip(Tar({{"x\\corvamesh-desktop", exe}}))},
      {"colon", Gzip(Tar({{"c:corvamesh-desktop", exe}}))},
      {"parent", Gzip(Tar({{"../corvamesh-desktop", exe}}))},
      {"no entries", Gzip(Tar({}))},
      {"not an ELF file", Gzip(Tar({{"corvamesh-desktop", "#!/bin/sh\necho hi\n", '0', 0755}}))},
      {"32-bit ELF", Gzip(Tar({{"corvamesh-desktop", Elf(1), '0', 0755}}))},
      {"ARM64 ELF", Gzip(Tar({{"corvamesh-desktop", Elf(2, 183), '0', 0755}}))},
      {"declared size beyond the data", Gzip(short_data)},
      {"corrupt gzip trailer", bad_trailer},
      {"non-zero byte after the end marker", Gzip(nonzero_after)},
      {"garbage after the gzip stream", Gzip(good_tar) + "garbage"},
      {"not gzip", good_tar},
      {"truncated gzip", Gzip(good_tar).substr(0, 40)},
  };
  for (const Case& c : cases) {
    // A fresh staging directory for each case: a payload left by the case before would make
    // Extract fail at mkdir and hide the reason under test.
    Unpack run(c.archive);
    EXPECT_FALSE(run.result) << c.name;
    // Nothing is ever written outside payload.
    EXPECT_FALSE(Exists(run.dir + "/corvamesh-desktop")) << c.name;
    // From payload, one ".." leads to run.dir and two lead to tmp.path(), so both levels are
    // looked at.
    EXPECT_FALSE(Exists(run.tmp.path() + "/corvamesh-desktop")) << c.name;
  }
}

TEST(Extract, ExtensionRecordsBeforeTheReleasePass) {
  // pax and GNU long-name records carry attributes, not entries of their own.
  const std::string exe = Elf() + "long named";
  // A pax record starts with its own total length: "30 " is 3 bytes, "mtime=" 6, the number 20 and
  // the newline 1, which makes 30.
  const std::string pax = "30 mtime=1700000000.123456789\n";
  // TarHeaders lets type 'x' pass and skips its 30 bytes as one 512-byte block. libarchive applies
  // the record to the next entry, so Entry sees the release alone.
  Unpack run(Gzip(Tar(
      {{"PaxHeaders/corvamesh-desktop", pax, 'x', 0644}, {"corvamesh-desktop", exe, '0', 0755}})));
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(ReadFile(*run.result), exe);
  // The long name is the record's data and ends in a NUL, hence the appended character: 17 bytes
  // of name and 1 more.
  Unpack gnu(Gzip(Tar({{"././@LongLink", std::string("corvamesh-desktop") + '\0', 'L', 0644},
                       {"corvamesh-desktop", exe, '0', 0755}})));
  ASSERT_TRUE(gnu.result) << gnu.result.error().text();
  // A release file written as type NUL by an old tar is a regular file.
  Unpack old_tar(Gzip(Tar({{"corvamesh-desktop", exe, '\0', 0755}})));
  EXPECT_TRUE(old_tar.result) << old_tar.result.error().text();
}

TEST(Extract, ZerosAfterTheEndMarker) {
  const std::string tar = Tar({{"corvamesh-desktop", Elf()}});
  // The limit is inclusive: kMaxTrailer extra zeros pass, and one tar block of 512 bytes more is
  // refused.
  EXPECT_TRUE(Unpack(Gzip(tar + std::string(kMaxTrailer, '\0'))).result);
  EXPECT_FALSE(Unpack(Gzip(tar + std::string(kMaxTrailer + 512, '\0'))).result);
  // Two gzip members read as one stream.
  EXPECT_TRUE(Unpack(Gzip(tar.substr(0, 1000)) + Gzip(tar.substr(1000))).result);
}

TEST(Extract, SizeOnDiskMustMatchTheManifest) {
  const std::string archive = Gzip(Tar({{"corvamesh-desktop", Elf()}}));
  // One byte less and one byte more, since the size must be equal and not merely within a bound.
  for (int delta : {-1, 1}) {
    Unpack run(archive, "linux-amd64", delta);
    EXPECT_FALSE(run.result) << delta;
    // The size is compared before the Unpacker is built, so payload exists by then but holds no
    // release.
    EXPECT_FALSE(Exists(run.dir + "/payload/corvamesh-desktop")) << delta;
  }
}

TEST(Extract, StagingDirectoryAlreadyHoldingPayloadFails) {
  TempDir tmp;
  const std::string archive = Gzip(Tar({{"corvamesh-desktop", Elf()}}));
  WriteFile(tmp.path() + "/archive", archive);
  ::mkdir((tmp.path() + "/payload").c_str(), 0700);
  auto manifest =
      testing::ManifestRecord(testing::ManifestFor("1.4.0", archive, testing::kReleaseOrigin));
  // Extract's first step is a plain mkdir, which fails on an existing directory even when it is
  // empty. Files from an earlier attempt can thus never mix with the new ones.
  EXPECT_FALSE(Extract(net::Context::Background(), tmp.path() + "/archive", tmp.path(), manifest));
  EXPECT_FALSE(Exists(tmp.path() + "/payload/corvamesh-desktop"));
}

TEST(Extract, CancelledContextStops) {
  auto ctx = net::Context::Background()->WithCancel();
  ctx->Cancel();
  // GzipStream::Read returns -1 once the context is done, so libarchive gets no data and Entry is
  // never reached.
  Unpack run(Gzip(Tar({{"corvamesh-desktop", Elf()}})), "linux-amd64", 0, ctx);
  EXPECT_FALSE(run.result);
  EXPECT_FALSE(Exists(run.dir + "/payload/corvamesh-desktop"));
}

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned type = AE_IFREG;  // AE_IFLNK: `data` is the link's target
  unsigned perm = 0644;
};

// A zip archive written by libarchive.
std::string ZipOf(const std::vector<ZipEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // libarchive writes straight into this buffer, which does not grow: the entries and the zip
  // directory together must fit in 1 MiB.
  std::string out(1 << 20, '\0');
  size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const ZipEntry& z : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, z.name.c_str());
    archive_entry_set_filetype(e, z.type);
    archive_entry_set_perm(e, z.perm);
    // The link's target belongs to the entry's header, so it must be set before
    // archive_write_header.
    if (z.type == AE_IFLNK) archive_entry_set_symlink(e, z.data.c_str());
    if (z.type == AE_IFREG) archive_entry_set_size(e, la_int64_t(z.data.size()));
    archive_write_header(a, e);
    if (z.type == AE_IFREG) archive_write_data(a, z.data.data(), z.data.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory and brings used up to date, so the resize has to
  // come after it.
  archive_write_close(a);
  archive_write_free(a);
  // Cuts off the unused zeros. Left in place they would follow the end record, where even one
  // stray byte gets the archive refused.
  out.resize(used);
  return out;
}

std::string Zip(const std::string& name, const std::string& data, bool symlink = false) {
  return ZipOf({{name, data, unsigned(symlink ? AE_IFLNK : AE_IFREG), symlink ? 0777u : 0644u}});
}

std::string Pe(uint16_t machine) {
  // PeMachine needs the 64-byte DOS header and 24 bytes at the PE offset, here up to 0x80 + 24 =
  // 152, so 256 bytes suffice.
  std::string f(256, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  // Low byte of the little-endian PE offset at 0x3c; the other three stay zero, giving 0x80.
  f[0x3c] = char(0x80);
  // The length is explicit because the signature itself contains NUL bytes.
  std::memcpy(f.data() + 0x80, "PE\0\0", 4);
  // Low byte first: 0x8664 is stored as 0x64, 0x86, which Le16 puts together again.
  f[0x84] = char(machine & 0xff);
  f[0x85] = char(machine >> 8);
  return f;
}

TEST(Extract, WindowsZip) {
  Unpack good(Zip("Corvamesh.exe", Pe(0x8664)), "windows-amd64");
  ASSERT_TRUE(good.result) << good.result.error().text();
  EXPECT_EQ(*good.result, good.dir + "/payload/Corvamesh.exe");
  // Zip stores the file as 0644, so this mode too comes from the release name.
  EXPECT_EQ(Mode(*good.result), 0755u);
  EXPECT_FALSE(Unpack(Zip("Corvamesh.exe", Pe(0xAA64)), "windows-amd64").result);
  EXPECT_FALSE(
      Unpack(Zip("Corvamesh.exe", "C:\\Windows\\notepad.exe", true), "windows-amd64").result);
  EXPECT_FALSE(Unpack(Zip("../Corvamesh.exe", Pe(0x8664)), "windows-amd64").result);
  // The directory check runs first: a stray byte after the end record.
  EXPECT_FALSE(Unpack(Zip("Corvamesh.exe", Pe(0x8664)) + "x", "windows-amd64").result);
}

TEST(Extract, MacBundle) {
  // Read as little-endian, the first four bytes are 0xfeedfacf and the next four 0x0100000c, the
  // value BinaryTarget wants for arm64. The explicit 8 keeps the NULs inside the literal.
  const std::string macho =
      std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8) + std::string(40, '\0');
  // The order matters: the calls of without() below pick entries by index, 2 for Info.plist and 3
  // for the program.
  const std::vector<ZipEntry> bundle = {
      {"Corvamesh.app/", "", AE_IFDIR, 0755},
      {"Corvamesh.app/Contents/", "", AE_IFDIR, 0755},
      {"Corvamesh.app/Contents/Info.plist", "<plist/>"},
      {"Corvamesh.app/Contents/MacOS/Corvamesh", macho, AE_IFREG, 0755},
  };
  Unpack good(ZipOf(bundle), "darwin-arm64");
  ASSERT_TRUE(good.result) << good.result.error().text();
  EXPECT_EQ(*good.result, good.dir + "/payload/Corvamesh.app");
  // In a bundle the archive's own execute bits decide: 0644 stays 0644, and the 0755 program
  // becomes 0755.
  EXPECT_EQ(Mode(good.dir + "/payload/Corvamesh.app/Contents/Info.plist"), 0644u);
  EXPECT_EQ(Mode(good.dir + "/payload/Corvamesh.app/Contents/MacOS/Corvamesh"), 0755u);

  auto without = [&](size_t skip) {
    std::vector<ZipEntry> v;
    for (size_t i = 0; i < bundle.size(); ++i) {
      if (i != skip) v.push_back(bundle[i]);
    }
    return v;
  };
  // Every remaining entry unpacks well; the refusal comes afterwards, when Extract asks the
  // Unpacker whether it saw Info.plist.
  EXPECT_FALSE(Unpack(ZipOf(without(2)), "darwin-arm64").result) << "no Info.plist";
  EXPECT_FALSE(Unpack(ZipOf(without(3)), "darwin-arm64").result) << "no executable";
  auto with_link = bundle;
  with_link.push_back({"Corvamesh.app/Contents/Frameworks", "/usr/lib", AE_IFLNK, 0777});
  EXPECT_FALSE(Unpack(ZipOf(with_link), "darwin-arm64").result) << "symbolic link in the bundle";
  auto outside = bundle;
  // Lacks the "Corvamesh.app/" prefix that Entry demands on darwin.
  outside.push_back({"Other.app/x", "x"});
  EXPECT_FALSE(Unpack(ZipOf(outside), "darwin-arm64").result) << "entry outside the bundle";
}

TEST(BinaryTarget, FormatsAndProcessors) {
  TempDir tmp;
  // The ELF file cut to 40 bytes is below the 64 its header needs, while the Mach-O samples have 8
  // + 20 = 28 bytes, exactly the least MachOCpu accepts.
  struct Case {
    std::string bytes;
    const char* target;
    bool ok;
  } cases[] = {
      {Elf(2, 62), "linux-amd64", true},
      {Elf(2, 183), "linux-arm64", true},
      {Elf(2, 62), "linux-arm64", false},
      {Elf(1, 62), "linux-amd64", false},
      {Elf(2, 62).substr(0, 40), "linux-amd64", false},
      {Pe(0xAA64), "windows-arm64", true},
      {Elf(2, 62), "windows-amd64", false},
      {std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + std::string(20, '\0'), "darwin-amd64",
       true},
      {std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + std::string(20, '\0'), "darwin-arm64",
       false},
      {Elf(2, 62), "plan9-amd64", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = tmp.path() + "/f" + std::to_string(i++);
    WriteFile(path, c.bytes, 0755);
    // i has already been incremented, so the number printed counts the cases from 1.
    EXPECT_EQ(bool(BinaryTarget(path, c.target)), c.ok) << c.target << " #" << i;
  }
}

TEST(InstallTarget, Locations) {
  EXPECT_EQ(*InstallTarget("/opt/corvamesh/corvamesh", "linux"), "/opt/corvamesh/corvamesh");
  EXPECT_FALSE(InstallTarget("", "linux"));
  EXPECT_FALSE(InstallTarget("corvamesh", "linux"));
  // Three names are cut from the end, Corvamesh, MacOS and Contents, and the rest must end in
  // ".app".
  EXPECT_EQ(*InstallTarget("/Applications/Corvamesh.app/Contents/MacOS/Corvamesh", "darwin"),
            "/Applications/Corvamesh.app");
  EXPECT_FALSE(InstallTarget("/Applications/Corvamesh/Contents/MacOS/Corvamesh", "darwin"));
  // Fails at the second cut, which yields "bin" instead of "MacOS".
  EXPECT_FALSE(InstallTarget("/usr/local/bin/Corvamesh", "darwin"));
  // StagedTarget only joins strings, so "/d" need not exist.
  EXPECT_EQ(StagedTarget("/d", "linux-amd64"), "/d/payload/corvamesh-desktop");
  EXPECT_EQ(StagedTarget("/d", "darwin-arm64"), "/d/payload/Corvamesh.app");
}

}  // namespace
}  // namespace update
