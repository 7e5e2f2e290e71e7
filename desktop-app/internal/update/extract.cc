// Turning a downloaded release archive into a staged executable that is safe
// to install. Nothing here touches the network.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "desktop-app/internal/update/internal.h"

namespace update {
namespace {

std::string ContextErrorText(const net::Context& ctx) {
  return ctx.Cancelled() ? "cancelled" : "deadline passed";
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

std::string ReleaseName(std::string_view target) {
  if (target.starts_with("windows-")) return "Corvamesh.exe";
  if (target.starts_with("darwin-")) return "Corvamesh.app";
  return "corvamesh-desktop";
}

Result<> MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::lstat(At(path).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Refuse("not a directory: " + path);
  }
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto up = MkdirAll(path.substr(0, slash), mode); !up) return up;
  }
  if (::mkdir(At(path).c_str(), mode) != 0 && errno != EEXIST) return Errno("mkdir");
  return {};
}

// The rules on a name inside the archive, after one trailing "/" is gone:
// a clean relative slash path without backslashes, colons or NUL bytes.
bool CleanName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '/') return false;
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// One archive's bookkeeping and the entry handler.
class Unpacker {
 public:
  Unpacker(std::shared_ptr<net::Context> ctx, std::string payload, std::string_view target)
      : ctx_(std::move(ctx)),
        payload_(std::move(payload)),
        release_(ReleaseName(target)),
        darwin_(target.starts_with("darwin-")) {}

  enum class Kind { kFile, kDirectory, kOther };

  // Reads up to n bytes of the entry's data: the count, 0 at its end, or -1.
  using ReadData = std::function<ssize_t(char* buf, size_t n)>;

  Result<> Entry(std::string name, int64_t declared, mode_t mode, Kind kind, const ReadData& read) {
    if (ctx_ && ctx_->Done()) return std::unexpected(Error::Text(ContextErrorText(*ctx_)));
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (!CleanName(name) || seen_.contains(name)) return Refuse("bad entry name");
    if (int64_t(seen_.size()) >= kMaxEntries || declared < 0 || declared > kMaxEntrySize) {
      return Refuse("too many entries or too large");
    }
    const bool inside_bundle = darwin_ && name.starts_with(release_ + "/");
    if (name != release_ && !inside_bundle) return Refuse("entry outside the release");
    if (kind == Kind::kOther || (kind == Kind::kDirectory && !darwin_)) {
      return Refuse("entry of a refused type");
    }
    seen_.insert(name);
    total_ += declared;
    if (total_ > kMaxEntrySize) return Refuse("archive too large");

    const std::string dest = payload_ + "/" + name;
    if (kind == Kind::kDirectory) return MkdirAll(dest, 0755);

    if (auto made = MkdirAll(dest.substr(0, dest.rfind('/')), 0755); !made) return made;
    Fd out(::open(At(dest).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return Errno("create entry");
    std::vector<char> buf(1 << 16);
    int64_t copied = 0;
    // At most one byte more than declared: enough to notice a longer entry.
    while (copied <= declared) {
      if (ctx_ && ctx_->Done()) return std::unexpected(Error::Text(ContextErrorText(*ctx_)));
      size_t want = size_t(std::min<int64_t>(int64_t(buf.size()), declared + 1 - copied));
      ssize_t n = read(buf.data(), want);
      if (n < 0) return Refuse("entry data unreadable");
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::write(out.fd, buf.data() + off, size_t(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return Refuse("write entry");
        }
        off += w;
      }
      copied += n;
    }
    if (copied != declared) return Refuse("entry length differs from its declared size");
    // The mode goes to disk with the data: a power cut after the flush must
    // not leave a program that cannot be started.
    mode_t final_mode = 0644;
    if ((mode & 0111) != 0 || (!darwin_ && name == release_)) final_mode = 0755;
    if (::fchmod(out.fd, final_mode) != 0) return Errno("chmod");
    if (::fsync(out.fd) != 0) return Refuse("flush entry");
    if (flushed_point != nullptr) flushed_point(dest);
    if (::close(out.Release()) != 0) return Refuse("flush entry");
    return {};
  }

  bool Saw(const std::string& name) const { return seen_.contains(name); }

 private:
  std::shared_ptr<net::Context> ctx_;
  const std::string payload_;
  const std::string release_;
  const bool darwin_;
  std::set<std::string> seen_;
  int64_t total_ = 0;
};

Unpacker::Kind KindOf(struct archive_entry* e) {
  if (archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr) {
    return Unpacker::Kind::kOther;
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return Unpacker::Kind::kFile;
    case AE_IFDIR:
      return Unpacker::Kind::kDirectory;
    default:
      return Unpacker::Kind::kOther;
  }
}

// The decompressed stream of a gzip file (members one after the other),
// bounded, consulting the context before every read. libarchive reads the
// tar format from it; the bytes after the tar end marker are checked here.
class GzipStream {
 public:
  GzipStream(int fd, std::shared_ptr<net::Context> ctx) : fd_(fd), ctx_(std::move(ctx)) {
    std::memset(&zs_, 0, sizeof zs_);
    ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipStream() { inflateEnd(&zs_); }

  // Up to n decompressed bytes: the count, 0 at the stream's (verified)
  // end, -1 on a read, format, checksum or limit error or cancellation.
  ssize_t Read(char* out, size_t n) {
    if (!ok_) return -1;
    if (ended_) return 0;
    if (ctx_ && ctx_->Done()) return -1;
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = uInt(n);
    while (zs_.avail_out == n) {
      if (zs_.avail_in == 0 && !eof_) {
        ssize_t got = ::read(fd_, in_, sizeof in_);
        if (got < 0) {
          if (errno == EINTR) continue;
          return -1;
        }
        if (got == 0) eof_ = true;
        zs_.next_in = in_;
        zs_.avail_in = uInt(got);
      }
      if (member_done_) {
        // A finished member followed by more input: the next member.
        if (zs_.avail_in == 0 && eof_) {
          ended_ = true;
          return 0;
        }
        if (zs_.avail_in == 0) continue;
        if (inflateReset(&zs_) != Z_OK) return -1;
        member_done_ = false;
      }
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        member_done_ = true;  // its CRC-32 and length have been checked
        continue;
      }
      if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && eof_) return -1;  // cut short
      if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;
    }
    size_t got = n - zs_.avail_out;
    produced_ += int64_t(got);
    if (produced_ > kMaxTarStream) return -1;
    return ssize_t(got);
  }

 private:
  int fd_;
  std::shared_ptr<net::Context> ctx_;
  z_stream zs_;
  bool ok_ = false;
  bool eof_ = false;
  bool member_done_ = false;
  bool ended_ = false;
  int64_t produced_ = 0;
  Bytef in_[1 << 16];
};

// The raw tar headers of the stream, walked alongside libarchive. libarchive
// reports every type flag it does not know (and "7", contiguous files) as a
// regular file and skips some (GNU volume labels) without a word, so the
// entry types are judged here from the headers' own type flags: only regular
// files ("0", or NUL in old archives), directories ("5"), and the pax and GNU
// extension records that carry long names or attributes ("x", "g", "L", "K")
// pass. A header that does not check out stops the walk, which refuses the
// archive: a walk out of step with libarchive can only refuse, never accept.
class TarHeaders {
 public:
  void Feed(const char* data, size_t n) {
    while (n > 0 && !done_ && !refused_) {
      if (skip_ > 0) {
        size_t k = size_t(std::min<int64_t>(skip_, int64_t(n)));
        skip_ -= int64_t(k);
        data += k;
        n -= k;
        continue;
      }
      size_t k = std::min(n, sizeof header_ - filled_);
      std::memcpy(header_ + filled_, data, k);
      filled_ += k;
      data += k;
      n -= k;
      if (filled_ == sizeof header_) Header();
    }
  }

  bool refused() const { return refused_; }

 private:
  void Header() {
    filled_ = 0;
    if (std::all_of(std::begin(header_), std::end(header_), [](char c) { return c == 0; })) {
      done_ = true;  // the end marker; what follows is checked as the trailer
      return;
    }
    auto size = Octal(header_ + 124, 12);
    auto sum = Octal(header_ + 148, 8);
    unsigned actual = 0;
    for (int i = 0; i < 512; ++i) {
      actual += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(header_[i]);
    }
    const char type = header_[156];
    const bool known = type == '0' || type == '\0' || type == '5' || type == 'x' || type == 'g' ||
                       type == 'L' || type == 'K';
    if (!size || !sum || *sum != actual || !known) {
      refused_ = true;
      return;
    }
    skip_ = (*size + 511) / 512 * 512;
  }

  // An octal field: optional leading spaces, digits, then NUL or spaces.
  // The base-256 form of very large sizes is refused: no release needs it.
  static std::optional<int64_t> Octal(const char* field, size_t width) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    int64_t value = 0;
    size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
      if (value > (kMaxTarStream >> 3)) return std::nullopt;
      value = value * 8 + (field[i] - '0');
    }
    for (; i < width; ++i) {
      if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  char header_[512];
  size_t filled_ = 0;
  int64_t skip_ = 0;
  bool done_ = false;
  bool refused_ = false;
};

// What libarchive reads from: blocks of the decompressed stream, keeping the
// last two so that the bytes it read but did not consume can be checked.
struct TarFeed {
  GzipStream* gz;
  TarHeaders headers;
  std::vector<char> blocks[2] = {std::vector<char>(1 << 16), std::vector<char>(1 << 16)};
  size_t len[2] = {0, 0};
  int current = 1;
  int64_t delivered = 0;
  bool failed = false;

  static la_ssize_t Read(struct archive*, void* self, const void** buffer) {
    auto* f = static_cast<TarFeed*>(self);
    int next = 1 - f->current;
    ssize_t n = f->gz->Read(f->blocks[next].data(), f->blocks[next].size());
    if (n < 0) {
      f->failed = true;
      return -1;
    }
    f->headers.Feed(f->blocks[next].data(), size_t(n));
    f->current = next;
    f->len[next] = size_t(n);
    f->delivered += n;
    *buffer = f->blocks[next].data();
    return n;
  }

  // Whether the delivered bytes from `offset` on are all zero; false when
  // they are no longer at hand.
  bool ZeroFrom(int64_t offset, int64_t* count) const {
    int64_t left = delivered - offset;
    *count = left;
    const int prev = 1 - current;
    if (left > int64_t(len[current] + len[prev])) return false;
    for (int64_t i = 0; i < left; ++i) {
      // Byte i of the unconsumed tail: from the previous block, then the
      // current one.
      int64_t from_end = left - i;
      char c = from_end <= int64_t(len[current])
                   ? blocks[current][len[current] - size_t(from_end)]
                   : blocks[prev][len[prev] - size_t(from_end - int64_t(len[current]))];
      if (c != 0) return false;
    }
    return true;
  }
};

Result<> UnpackTarGz(int fd, const std::shared_ptr<net::Context>& ctx, Unpacker& unpacker) {
  GzipStream gz(fd, ctx);
  TarFeed feed{&gz, {}};
  ArchivePtr a(archive_read_new());
  if (!a) return Refuse("out of memory");
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &feed, nullptr, &TarFeed::Read, nullptr) != ARCHIVE_OK) {
    return Refuse("not a tar stream");
  }
  while (true) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Refuse("tar entry unreadable");
    // libarchive has read this entry's header from the feed by now.
    if (feed.headers.refused()) return Refuse("tar header of a refused type");
    Unpacker::Kind kind = KindOf(e);
    if (kind == Unpacker::Kind::kOther) return Refuse("entry of a refused type");
    if (archive_entry_sparse_count(e) > 0) return Refuse("sparse entry");
    const char* name = archive_entry_pathname(e);
    if (name == nullptr || !archive_entry_size_is_set(e))
      return Refuse("entry without name or size");
    auto handled = unpacker.Entry(name, archive_entry_size(e), archive_entry_mode(e), kind,
                                  [&a](char* buf, size_t n) -> ssize_t {
                                    la_ssize_t got = archive_read_data(a.get(), buf, n);
                                    return got < 0 ? -1 : ssize_t(got);
                                  });
    if (!handled) return handled;
  }
  if (feed.failed) return Refuse("gzip stream unreadable");
  // A skipped header (a volume label) shows only here.
  if (feed.headers.refused()) return Refuse("tar header of a refused type");

  // After the end marker: at most 1 MiB more, all zero, up to the verified
  // end of the gzip stream.
  int64_t trailer = 0;
  if (!feed.ZeroFrom(archive_filter_bytes(a.get(), 0), &trailer))
    return Refuse("data after the end");
  std::vector<char> buf(1 << 16);
  while (true) {
    if (trailer > kMaxTrailer) return Refuse("too much data after the end");
    ssize_t n = gz.Read(buf.data(), buf.size());
    if (n < 0) return Refuse("gzip stream unreadable");
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[size_t(i)] != 0) return Refuse("data after the end");
    }
    trailer += n;
  }
  if (trailer > kMaxTrailer) return Refuse("too much data after the end");
  return {};
}

Result<> UnpackZip(int fd, int64_t size, const std::shared_ptr<net::Context>& ctx,
                   Unpacker& unpacker) {
  format::ReadAt read_at = [fd](int64_t offset, std::span<char> out) {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(offset + int64_t(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  };
  if (!format::CheckZipDirectory(read_at, size)) return Refuse("zip directory refused");
  ArchivePtr a(archive_read_new());
  if (!a) return Refuse("out of memory");
  archive_read_support_format_zip_seekable(a.get());
  if (::lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(a.get(), fd, 1 << 16) != ARCHIVE_OK) {
    return Refuse("not a zip archive");
  }
  while (true) {
    if (ctx && ctx->Done()) return std::unexpected(Error::Text(ContextErrorText(*ctx)));
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Refuse("zip entry unreadable");
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > kMaxEntrySize) {
      return Refuse("zip entry too large");
    }
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) return Refuse("entry without name");
    // A directory has no size of its own in a zip.
    const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    auto handled = unpacker.Entry(name, declared, archive_entry_mode(e), KindOf(e),
                                  [&a](char* buf, size_t n) -> ssize_t {
                                    la_ssize_t got = archive_read_data(a.get(), buf, n);
                                    return got < 0 ? -1 : ssize_t(got);
                                  });
    if (!handled) return handled;
  }
  return {};
}

uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t Be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t Le64(const unsigned char* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }
uint64_t Be64(const unsigned char* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// An ELF file of class 64 whose program and section header tables lie
// inside the file: its machine field.
std::optional<uint16_t> ElfMachine(int fd, int64_t file_size) {
  unsigned char h[64];
  if (file_size < 64 || ::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) return std::nullopt;
  if (std::memcmp(h,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      h[4] != 2 /* ELFCLASS64 */)
    return std::nullopt;
  const bool le = h[5] == 1;
  if (!le && h[5] != 2) return std::nullopt;
  if (h[6] != 1) return std::nullopt;  // EI_VERSION
  auto u16 = [&](int off) { return le ? Le16(h + off) : Be16(h + off); };
  auto u32 = [&](int off) { return le ? Le32(h + off) : Be32(h + off); };
  auto u64 = [&](int off) { return le ? Le64(h + off) : Be64(h + off); };
  if (u32(20) != 1) return std::nullopt;  // e_version
  const uint64_t phoff = u64(32), shoff = u64(40);
  const uint16_t phentsize = u16(54), phnum = u16(56), shentsize = u16(58), shnum = u16(60);
  auto inside = [&](uint64_t off, uint64_t each, uint64_t count) {
    return count == 0 || (off <= uint64_t(file_size) && each * count <= uint64_t(file_size) - off);
  };
  if (!inside(phoff, phentsize, phnum) || !inside(shoff, shentsize, shnum)) return std::nullopt;
  return u16(18);
}

std::optional<uint16_t> PeMachine(int fd, int64_t file_size) {
  unsigned char dos[64];
  if (file_size < 64 || ::pread(fd, dos, sizeof dos, 0) != ssize_t(sizeof dos)) return std::nullopt;
  if (dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  const uint32_t pe = Le32(dos + 0x3c);
  unsigned char sig[24];
  if (int64_t(pe) + 24 > file_size || ::pread(fd, sig, sizeof sig, pe) != ssize_t(sizeof sig)) {
    return std::nullopt;
  }
  if (std::memcmp(sig, "PE\0\0", 4) != 0) return std::nullopt;
  return Le16(sig + 4);
}

std::optional<uint32_t> MachOCpu(int fd, int64_t file_size) {
  unsigned char h[28];
  if (file_size < 28 || ::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) return std::nullopt;
  const uint32_t magic_le = Le32(h);
  if (magic_le == 0xfeedface || magic_le == 0xfeedfacf) return Le32(h + 4);
  const uint32_t magic_be = Be32(h);
  if (magic_be == 0xfeedface || magic_be == 0xfeedfacf) return Be32(h + 4);
  return std::nullopt;  // fat (universal) files included
}

}  // namespace

std::string FailureText(std::string_view website_origin) {
  return "Update could not be verified or prepared. Your installed app has not changed. Try "
         "again, or download from " +
         format::OriginHost(website_origin) + ".";
}

std::string HelperFailureText(std::string_view website_origin) {
  return "Update failed; the previous app was retained or restored. If launch still fails, "
         "reinstall from " +
         format::OriginHost(website_origin) + ".\n";
}

Result<std::string> InstallTarget(const std::string& executable, std::string_view os) {
  if (executable.empty() || executable.front() != '/') return Refuse("not an absolute path");
  if (os != "darwin") return executable;
  // .../Corvamesh.app/Contents/MacOS/Corvamesh -> .../Corvamesh.app
  auto cut = [](std::string& p) {
    size_t slash = p.rfind('/');
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    p = slash == std::string::npos || slash == 0 ? std::string("/") : p.substr(0, slash);
    return base;
  };
  std::string p = executable;
  if (cut(p) != "Corvamesh" || cut(p) != "MacOS" || cut(p) != "Contents") {
    return Refuse("not inside an application bundle");
  }
  std::string bundle = p;
  std::string base = cut(p);
  if (base.size() <= 4 || !base.ends_with(".app"))
    return Refuse("not inside an application bundle");
  return bundle;
}

std::string StagedTarget(const std::string& directory, std::string_view target) {
  return directory + "/payload/" + ReleaseName(target);
}

Result<std::string> Extract(const std::shared_ptr<net::Context>& ctx, const std::string& archive,
                            const std::string& directory, const format::Manifest& manifest) {
  const std::string payload = directory + "/payload";
  if (::mkdir(At(payload).c_str(), 0700) != 0) return Errno("mkdir payload");
  Fd fd(::open(At(archive).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) return Errno("open archive");
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return Errno("stat archive");
  if (!S_ISREG(st.st_mode) || int64_t(st.st_size) != manifest.size) {
    return Refuse("archive size differs from the manifest");
  }

  const std::string staged = StagedTarget(directory, manifest.target);
  const bool darwin = manifest.target.starts_with("darwin-");
  Unpacker unpacker(ctx, payload, manifest.target);
  auto unpacked = manifest.filename.ends_with(".zip")
                      ? UnpackZip(fd.fd, manifest.size, ctx, unpacker)
                      : UnpackTarGz(fd.fd, ctx, unpacker);
  if (!unpacked) return std::unexpected(unpacked.error());

  std::string check = staged;
  if (darwin) {
    if (!unpacker.Saw(ReleaseName(manifest.target) + "/Contents/Info.plist")) {
      return Refuse("bundle without Info.plist");
    }
    check = staged + "/Contents/MacOS/Corvamesh";
  }
  struct stat exe;
  if (::lstat(At(check).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || (exe.st_mode & 0111) == 0) {
    return Refuse("no executable release file");
  }
  if (auto ok = BinaryTarget(check, manifest.target); !ok) return std::unexpected(ok.error());
  return staged;
}

Result<> BinaryTarget(const std::string& path, std::string_view target) {
  size_t hyphen = target.find('-');
  std::string_view os = target.substr(0, hyphen);
  std::string_view arch = hyphen == std::string_view::npos ? "" : target.substr(hyphen + 1);
  Fd fd(::open(At(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return Refuse("executable unreadable");
  const int64_t size = st.st_size;
  std::optional<uint32_t> machine;
  uint32_t amd64 = 0, arm64 = 0;
  if (os == "linux") {
    machine = ElfMachine(fd.fd, size);
    amd64 = 62;
    arm64 = 183;
  } else if (os == "windows") {
    machine = PeMachine(fd.fd, size);
    amd64 = 0x8664;
    arm64 = 0xAA64;
  } else if (os == "darwin") {
    machine = MachOCpu(fd.fd, size);
    amd64 = 0x01000007;
    arm64 = 0x0100000C;
  } else {
    return Refuse("unknown target");
  }
  if (!machine) return Refuse("not an executable of the target's format");
  if (arch == "amd64" && *machine != amd64) return Refuse("wrong processor");
  if (arch == "arm64" && *machine != arm64) return Refuse("wrong processor");
  return {};
}

}  // namespace update
