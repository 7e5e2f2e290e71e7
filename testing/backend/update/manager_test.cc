// The update manager against a local HTTPS manifest and release service
// (a test CA, real TLS through the shared libcurl transport): from the check
// to the staged release, restart and the hand-over at shut-down, and, across
// real processes, the helper installing and relaunching the new release.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "desktop-app/internal/chat/records/update_records.h"
#include "desktop-app/internal/update/internal.h"
#include "desktop-app/internal/update/test_support.h"
#include "testing/backend/https_fixture.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using testing::Elf;
using testing::Exists;
using testing::Gzip;
using testing::ReadFile;
using testing::Signer;
using testing::Tar;
using testing::TempDir;
using testing::WriteFile;

// The staging directories in `dir`.
std::vector<std::string> StagingDirs(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).starts_with(kStagingPrefix)) out.push_back(dir + "/" + e->d_name);
    }
    ::closedir(d);
  }
  return out;
}

// The manifest and release service, and an installed program beside which
// the manager stages.
class Service {
 public:
  Service() {
    ::mkdir(app.c_str(), 0755);
    // The running program: as a helper it reports ready, like the real one.
    WriteFile(installed, "#!/bin/sh\n[ \"$1\" = --corva-update-helper ] && echo ready\n", 0755);
    fixture.server().Get("/desktop/updates/linux-amd64",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           std::lock_guard lock(mu_);
                           ++manifest_requests_;
                           cache_control_ = req.get_header_value("Cache-Control");
                           if (manifest_answers_.empty()) {
                             res.status = 204;
                             return;
                           }
                           auto [status, body] = manifest_answers_.front();
                           if (manifest_answers_.size() > 1)
                             manifest_answers_.erase(manifest_answers_.begin());
                           res.status = status;
                           if (status == 302) res.set_header("Location", "/elsewhere");
                           res.set_content(body, "application/json");
                         });
    fixture.server().Get(R"(/desktop/artifacts/.*)", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
      std::string body;
      int chunk;
      {
        std::lock_guard lock(mu_);
        if (fail_status_ != 0) {
          // An error page, streamed like an archive so that nothing but the
          // status tells them apart.
          res.status = fail_status_;
          auto page = std::make_shared<std::string>(fail_body_);
          res.set_chunked_content_provider(
              "text/html", [page](size_t offset, httplib::DataSink& sink) {
                if (offset >= page->size()) {
                  sink.done();
                  return true;
                }
                return sink.write(page->data() + offset, page->size() - offset);
              });
          return;
        }
        auto it = archives_.find(req.path);
        if (it == archives_.end()) {
          res.status = 404;
          return;
        }
        body = it->second + extra_;
        chunk = chunk_;
      }
      if (chunk == 0) {
        res.set_content(body, "application/octet-stream");
        return;
      }
      // Slowly, in pieces, without a length: the page sees the progress.
      auto data = std::make_shared<std::string>(body);
      res.set_chunked_content_provider("application/octet-stream",
                                       [data, chunk, this](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= data->size() || gate.load()) {
                                           sink.done();
                                           return true;
                                         }
                                         // Held: the download stalls after its first piece.
                                         while (offset > 0 && hold.load() && !gate.load()) {
                                           std::this_thread::sleep_for(5ms);
                                         }
                                         std::this_thread::sleep_for(20ms);
                                         size_t n = std::min(size_t(chunk), data->size() - offset);
                                         sink.write(data->data() + offset, n);
                                         return true;
                                       });
    });
    fixture.Start();
    origin = fixture.Url("");
  }
  // The server's handlers read the members declared after it: stop it
  // before they go.
  ~Service() { fixture.Stop(); }

  // Publishes release `version` (a real archive of an ELF file) and returns
  // its envelope document.
  std::string Publish(const std::string& version, const std::string& program = "") {
    std::string exe = program.empty() ? Elf() + "release " + version : program;
    std::string archive = Gzip(Tar({{"corvamesh-desktop", exe, '0', 0755}}));
    auto manifest = testing::ManifestFor(version, archive, origin);
    std::string doc = signer.Envelope(manifest.dump());
    std::string url = manifest["download_url"];
    std::lock_guard lock(mu_);
    archives_[url.substr(origin.size())] = archive;
    return doc;
  }
  void Answer(std::vector<std::pair<int, std::string>> answers) {
    std::lock_guard lock(mu_);
    manifest_answers_ = std::move(answers);
  }
  void SlowDownload(int chunk) {
    std::lock_guard lock(mu_);
    chunk_ = chunk;
  }
  void Extra(std::string bytes) {
    std::lock_guard lock(mu_);
    extra_ = std::move(bytes);
  }
  // Every download answers `status` with `body` (0: the archives again).
  void FailDownloads(int status, std::string body) {
    std::lock_guard lock(mu_);
    fail_status_ = status;
    fail_body_ = std::move(body);
  }
  int ManifestRequests() {
    std::lock_guard lock(mu_);
    return manifest_requests_;
  }
  std::string CacheControl() {
    std::lock_guard lock(mu_);
    return cache_control_;
  }

  Config MakeConfig(const std::string& version = "1.0.1") const {
    return {version, origin, origin, signer.PublicKeyBase64()};
  }
  std::unique_ptr<Manager> New(std::function<void()> quit = nullptr, Config c = {}) {
    if (c.version.empty()) c = MakeConfig();
    return update::New(c, std::move(quit), {fixture.Transport(), installed});
  }
  std::string Failure() const { return FailureText(origin); }

  TempDir tmp;
  std::string app = tmp.path() + "/app";
  std::string installed = app + "/corvamesh";
  net::testing::HttpsFixture fixture;
  std::string origin;
  Signer signer;
  std::atomic<bool> gate{false};  // ends every download at once
  std::atomic<bool> hold{false};  // stalls downloads after their first piece

 private:
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> manifest_answers_;
  std::map<std::string, std::string> archives_;
  std::string extra_;
  int fail_status_ = 0;
  std::string fail_body_;
  int chunk_ = 0;
  int manifest_requests_ = 0;
  std::string cache_control_;
};

TEST(Manager, DisabledBuildsNeverFetch) {
  Service s;
  struct Case {
    const char* name;
    std::function<void(Config&)> spoil;
    std::string executable;
  } cases[] = {
      {"key of 31 bytes", [](Config& c) { c.public_key = testing::Base64(std::string(31, 'k')); }},
      {"key not base64", [](Config& c) { c.public_key = "not a key"; }},
      {"no key", [](Config& c) { c.public_key = ""; }},
      {"website origin with a slash", [](Config& c) { c.update_url += "/"; }},
      {"release origin over http", [](Config& c) { c.release_origin = "http://127.0.0.1:1"; }},
      {"version 1.0", [](Config& c) { c.version = "1.0"; }},
      {"largest version", [](Config& c) { c.version = "999999999.999999999.999999999"; }},
      {"executable not found", [](Config&) {}, "/nonexistent/corvamesh"},
  };
  for (const Case& c : cases) {
    Config config = s.MakeConfig();
    c.spoil(config);
    auto m =
        update::New(config, [] { FAIL() << "quit"; },
                    {s.fixture.Transport(), c.executable.empty() ? s.installed : c.executable});
    Status st = m->Status();
    EXPECT_EQ(st.state, "disabled") << c.name;
    EXPECT_EQ(st.message, "Automatic updates are not configured for this build.") << c.name;
    EXPECT_EQ(st.current_version, config.version) << c.name;
    m->Start();
    EXPECT_TRUE(m->Check()) << c.name;
    EXPECT_EQ(m->Restart().error().text(), "No update is ready. Check for updates first.")
        << c.name;
    EXPECT_EQ(m->Status().state, "disabled") << c.name;
    EXPECT_TRUE(m->Shutdown()) << c.name;
  }
  EXPECT_EQ(s.ManifestRequests(), 0);
}

TEST(Manager, NothingNewer) {
  Service s;
  auto m = s.New();
  EXPECT_EQ(m->Status().state, "idle");
  EXPECT_EQ(m->Status().message, "Updates download automatically and install when you quit.");
  // 204: no release; 200 with the running version: nothing newer.
  for (bool published : {false, true}) {
    if (published) s.Answer({{200, s.Publish("1.0.1")}});
    ASSERT_TRUE(m->Check()) << published;
    Status st = m->Status();
    EXPECT_EQ(st.state, "idle");
    EXPECT_EQ(st.message, "You’re up to date. Updates install when you quit.");
    EXPECT_EQ(st.version, "");
  }
  EXPECT_EQ(s.CacheControl(), "no-cache");
  EXPECT_TRUE(StagingDirs(s.app).empty());
}

TEST(Manager, FailedChecksShowTheFailureAndLeaveNothing) {
  Service s;
  struct Case {
    const char* name;
    std::function<void()> setup;
  } cases[] = {
      {"redirect",
       [&] {
         s.Answer({{302, ""}});
       }},
      {"server error",
       [&] {
         s.Answer({{500, ""}});
       }},
      {"envelope signed by another key",
       [&] {
         Signer other;
         std::string doc = s.Publish("1.2.0");
         auto payload = nlohmann::json::parse(doc)["payload"].get<std::string>();
         s.Answer({{200, other.Envelope(*format::DecodeBase64(payload))}});
       }},
      {"envelope too long",
       [&] {
         s.Answer({{200, s.Publish("1.2.0") + std::string(24577, ' ')}});
       }},
      {"archive one byte longer",
       [&] {
         s.Answer({{200, s.Publish("1.2.0")}});
         s.Extra("x");
       }},
      {"release replaced during the check",
       [&] {
         s.Answer({{200, s.Publish("1.2.0")}, {200, s.Publish("1.3.0")}});
       }},
  };
  for (const Case& c : cases) {
    s.Extra("");
    c.setup();
    auto m = s.New();
    auto r = m->Check();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), s.Failure()) << c.name;
    EXPECT_EQ(r.error().text(),
              "Update could not be verified or prepared. Your installed app has not "
              "changed. Try again, or download from " +
                  s.origin.substr(8) + ".");
    EXPECT_EQ(m->Status().state, "error") << c.name;
    EXPECT_EQ(m->Status().message, s.Failure()) << c.name;
    EXPECT_TRUE(StagingDirs(s.app).empty()) << c.name;
  }
  // After a release was replaced during a check, the next check stages the
  // newer one.
  auto m = s.New();
  s.Extra("");
  s.Answer({{200, s.Publish("1.3.0")}});
  ASSERT_TRUE(m->Check());
  EXPECT_EQ(m->Status().state, "ready");
  EXPECT_EQ(m->Status().version, "1.3.0");
}

// Sends through the fixture's transport and, once a download has answered
// and before the manager can remove its staging directory, notes how many
// bytes its archive file holds.
class ArchiveWatch : public net::HttpsTransport {
 public:
  ArchiveWatch(std::shared_ptr<net::HttpsTransport> inner, std::string app)
      : inner_(std::move(inner)), app_(std::move(app)) {}

  net::HttpResult Do(const std::shared_ptr<net::Context>& ctx,
                     const net::HttpRequest& request) override {
    auto result = inner_->Do(ctx, request);
    if (request.url.find("/desktop/artifacts/") != std::string::npos) {
      std::lock_guard lock(mu_);
      for (const std::string& dir : StagingDirs(app_)) {
        struct stat st {};
        if (::stat((dir + "/archive").c_str(), &st) == 0) sizes_.push_back(int64_t(st.st_size));
      }
    }
    return result;
  }

  std::vector<int64_t> Sizes() {
    std::lock_guard lock(mu_);
    return sizes_;
  }

 private:
  std::shared_ptr<net::HttpsTransport> inner_;
  std::string app_;
  std::mutex mu_;
  std::vector<int64_t> sizes_;
};

TEST(Manager, AFailingDownloadAnswerNeverReachesTheArchive) {
  Service s;
  s.Answer({{200, s.Publish("1.2.0")}});
  for (int status : {404, 500}) {
    // Shorter than the archive, so that only its status keeps it out.
    s.FailDownloads(status, "<html><body>Not here</body></html>");
    auto watch = std::make_shared<ArchiveWatch>(s.fixture.Transport(), s.app);
    auto m = update::New(s.MakeConfig(), nullptr, {watch, s.installed});
    auto r = m->Check();
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().text(), s.Failure()) << status;
    EXPECT_EQ(watch->Sizes(), std::vector<int64_t>{0}) << status;
    EXPECT_EQ(m->Status().state, "error") << status;
    EXPECT_EQ(m->Status().downloaded, 0) << status;
    EXPECT_TRUE(StagingDirs(s.app).empty()) << status;
  }
  // Once the archive is served, a check stages it whole.
  s.FailDownloads(0, "");
  auto watch = std::make_shared<ArchiveWatch>(s.fixture.Transport(), s.app);
  auto m = update::New(s.MakeConfig(), nullptr, {watch, s.installed});
  ASSERT_TRUE(m->Check());
  EXPECT_EQ(m->Status().state, "ready");
  ASSERT_EQ(watch->Sizes().size(), 1u);
  EXPECT_EQ(watch->Sizes()[0], m->Status().total);
}

TEST(Manager, StagesANewerRelease) {
  Service s;
  const std::string doc = s.Publish("1.2.0");
  s.Answer({{200, doc}});
  auto m = s.New();
  ASSERT_TRUE(m->Check());
  Status st = m->Status();
  EXPECT_EQ(st.state, "ready");
  EXPECT_EQ(st.message, "Update ready. It will install when you quit, or restart now.");
  EXPECT_EQ(st.version, "1.2.0");
  EXPECT_EQ(st.current_version, "1.0.1");
  EXPECT_GT(st.total, 0);
  EXPECT_EQ(st.downloaded, st.total);
  auto dirs = StagingDirs(s.app);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(testing::Mode(dirs[0]), 0700u);
  EXPECT_EQ(testing::Mode(dirs[0] + "/manifest.json"), 0600u);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dirs[0] + "/manifest.json")),
            nlohmann::json::parse(doc));
  EXPECT_TRUE(Exists(dirs[0] + "/payload/corvamesh-desktop"));
  EXPECT_EQ(chat::ToUpdateStatus(st).dump().substr(0, 35),
            R"({"state":"ready","version":"1.2.0",)");

  // Staged: further checks do nothing at all.
  int before = s.ManifestRequests();
  ASSERT_TRUE(m->Check());
  EXPECT_EQ(s.ManifestRequests(), before);
}

// Bytes that do not compress, so that the archive is as long as they are.
std::string Noise(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245 + 12345;
    c = char(x >> 24);
  }
  return out;
}

TEST(Manager, ProgressAndExclusiveWork) {
  Service s;
  s.Answer({{200, s.Publish("1.2.0", Elf() + Noise(2000))}});
  s.SlowDownload(64);
  auto m = s.New();
  auto first = std::async(std::launch::async, [&] { return m->Check(); });
  // Watch the download grow.
  std::vector<int64_t> seen;
  for (int i = 0; i < 1000 && m->Status().state != "ready" && m->Status().state != "error"; ++i) {
    Status st = m->Status();
    if (st.state == "downloading") {
      EXPECT_EQ(st.message, "Downloading a verified update…");
      EXPECT_EQ(st.version, "1.2.0");
      if (seen.empty() || seen.back() != st.downloaded) seen.push_back(st.downloaded);
      if (seen.size() == 3) {
        // A second check returns at once; a restart is refused.
        EXPECT_TRUE(m->Check());
        EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the second check waited";
        EXPECT_EQ(m->Restart().error().text(), "An update operation is already in progress.");
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(first.get());
  EXPECT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(m->Status().state, "ready");
}

TEST(Manager, Restart) {
  Service s;
  std::atomic<int> quits{0};
  std::promise<void> quit_called;
  auto m = s.New([&] {
    if (quits++ == 0) quit_called.set_value();
  });
  EXPECT_EQ(m->Restart().error().text(), "No update is ready. Check for updates first.");
  const std::string doc = s.Publish("1.2.0");
  s.Answer({{200, doc}});
  ASSERT_TRUE(m->Check());

  // The manifest changed since: no restart, the staged release stays.
  s.Answer({{200, s.Publish("1.3.0")}});
  EXPECT_EQ(m->Restart().error().text(), s.Failure());
  EXPECT_EQ(m->Status().state, "ready");
  EXPECT_EQ(quits.load(), 0);

  s.Answer({{200, doc}});
  ASSERT_TRUE(m->Restart());
  ASSERT_EQ(quit_called.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(m->Restart());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(quits.load(), 1);

  // At shut-down the helper is started with the relaunch asked for.
  ASSERT_TRUE(m->Shutdown());
  auto dirs = StagingDirs(s.app);
  ASSERT_EQ(dirs.size(), 1u);
  auto plan = nlohmann::json::parse(ReadFile(dirs[0] + "/plan.json"));
  EXPECT_EQ(plan["Restart"], true);
  EXPECT_EQ(plan["Installed"], s.installed);
  EXPECT_EQ(m->Restart().error().text(), "No update is ready. Check for updates first.");
  EXPECT_TRUE(m->Shutdown());  // once only
}

TEST(Manager, ShutdownDiscardsWhatCannotBeConfirmed) {
  Service s;
  s.Answer({{200, s.Publish("1.2.0")}});
  auto m = s.New();
  ASSERT_TRUE(m->Check());
  const std::string installed_before = ReadFile(s.installed);
  s.fixture.Stop();  // offline at shut-down
  auto r = m->Shutdown();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), s.Failure());
  EXPECT_TRUE(StagingDirs(s.app).empty());
  EXPECT_EQ(ReadFile(s.installed), installed_before);
}

TEST(Manager, ShutdownWithNothingStagedAndTheChecker) {
  Service s;
  auto m = s.New();
  m->Start();
  m->Start();  // once only
  for (int i = 0; i < 500 && m->Status().message != std::string(kUpToDateMessage); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(m->Status().message, std::string(kUpToDateMessage));
  EXPECT_EQ(s.ManifestRequests(), 1);
  EXPECT_TRUE(m->Shutdown());
  EXPECT_TRUE(m->Check());  // after shut-down: nothing
  EXPECT_EQ(s.ManifestRequests(), 1);
}

TEST(Manager, ShutdownCancelsTheCheckersDownload) {
  Service s;
  s.Answer({{200, s.Publish("1.2.0", Elf() + Noise(2000))}});
  s.SlowDownload(8);
  s.hold = true;  // the download never ends on its own
  auto m = s.New();
  m->Start();
  for (int i = 0; i < 2000 && m->Status().state != "downloading"; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(m->Status().state, "downloading");
  EXPECT_TRUE(m->Shutdown());
  EXPECT_EQ(m->Status().state, "error");
  EXPECT_LT(m->Status().downloaded, m->Status().total);
  EXPECT_TRUE(StagingDirs(s.app).empty());
  s.gate = true;
}

// A check that the page started ends as soon as its call is cancelled or
// the program shuts down, instead of holding the quit for its 15 minutes.
TEST(Manager, APageCheckEndsWithItsCallAndWithShutdown) {
  for (const char* how : {"call cancelled", "shutdown"}) {
    SCOPED_TRACE(how);
    Service s;
    s.Answer({{200, s.Publish("1.2.0", Elf() + Noise(2000))}});
    s.SlowDownload(8);
    s.hold = true;  // the download never ends on its own
    auto m = s.New();
    auto call = net::Context::Background()->WithCancel();
    auto check = std::async(std::launch::async, [&] { return m->Check(call); });
    for (int i = 0; i < 2000 && m->Status().state != "downloading"; ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(m->Status().state, "downloading");
    if (std::string(how) == "shutdown") {
      EXPECT_TRUE(m->Shutdown());
    } else {
      call->Cancel();
    }
    ASSERT_EQ(check.wait_for(30s), std::future_status::ready);
    auto r = check.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), s.Failure());
    EXPECT_EQ(m->Status().state, "error");
    EXPECT_TRUE(StagingDirs(s.app).empty());
    s.gate = true;
  }
}

// The whole road across processes: the program stages release 1.2.0, asks
// for a restart and exits; its helper installs the release and starts it.
// A release that confirms its start stays; one that never does (it starts,
// notes it and ends) is rolled back, the previous program starts again, and
// its update card says so.
TEST(Manager, ProgramHelperAndRelaunch) {
  const std::string program = ReadFile(UPDATE_TEST_PROGRAM);
  const std::string silent = ReadFile(UPDATE_TEST_RELEASE);
  ASSERT_FALSE(program.empty());
  ASSERT_FALSE(silent.empty());
  struct Case {
    const char* name;
    std::string release;
    bool stays;
  } cases[] = {
      // Trailing bytes make it another file that runs as the same program.
      {"a release that confirms its start", program + "\nrelease 1.2.0\n", true},
      {"a release that never confirms", silent, false},
  };
  for (const Case& c : cases) {
    Service s;
    s.Answer({{200, s.Publish("1.2.0", c.release)}});
    WriteFile(s.installed, program, 0755);
    const std::string mark = s.tmp.path() + "/started";

    Config config = s.MakeConfig();
    std::string command =
        "env SSL_CERT_FILE='" + s.fixture.ca().CaPath() +
        "' CORVA_UPDATE_TEST_VERSION=" + config.version + " CORVA_UPDATE_TEST_URL='" +
        config.update_url + "' CORVA_UPDATE_TEST_ORIGIN='" + config.release_origin +
        "' CORVA_UPDATE_TEST_KEY='" + config.public_key + "' CORVA_UPDATE_TEST_MARK='" + mark +
        "' CORVA_UPDATE_TEST_CONFIRM=1 CORVA_UPDATE_TEST_CONFIRM_SECONDS=3 '" + s.installed +
        "' run restart";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << c.name;
    EXPECT_EQ(out, "ready\nrestart ok\nshutdown ok\n") << c.name;

    // The helper goes ahead once the program has gone; in the end one
    // program was started, or the release and then the previous program,
    // whose start (made after the helper let go of its directory) shows the
    // outcome and clears what was left.
    const std::string want =
        c.stays
            ? s.installed + " 1\n"
            : s.installed + " 1\n" + s.installed +
                  " 1 The update did not start correctly, so the previous version was restored.\n";
    for (int i = 0; i < 400 && ReadFile(mark) != want; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ReadFile(mark), want) << c.name;
    EXPECT_EQ(ReadFile(s.installed), c.stays ? c.release : program) << c.name;
    for (int i = 0; i < 200 && Exists(JournalPath(s.installed)); ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(Exists(JournalPath(s.installed))) << c.name;
    for (int i = 0; i < 200 && !StagingDirs(s.app).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(StagingDirs(s.app).empty()) << c.name;
    // Shown once, by the start that found it.
    auto next = s.New();
    EXPECT_FALSE(chat::ToUpdateStatus(next->Status()).contains("lastUpdate")) << c.name;
    if (c.stays) continue;
    // The release that did not come up is not installed again.
    EXPECT_TRUE(ReadRefused(s.installed)) << c.name;
    EXPECT_TRUE(next->Check()) << c.name;
    EXPECT_EQ(next->Status().state, "idle") << c.name;
    EXPECT_TRUE(StagingDirs(s.app).empty()) << c.name;
  }
}

// In a folder that other users can change, nothing is checked, staged or
// cleared, and the update card says why.
TEST(Manager, OffInAFolderOthersCanChange) {
  Service s;
  s.Answer({{200, s.Publish("1.2.0")}});
  const std::string stale = s.app + "/" + kStagingPrefix + "stale";
  ::mkdir(stale.c_str(), 0700);
  ASSERT_EQ(::chmod(s.app.c_str(), 0777), 0);
  auto m = s.New();
  EXPECT_EQ(m->Status().state, "disabled");
  EXPECT_EQ(m->Status().message,
            "Updates are off: the program's folder can be changed by other users");
  EXPECT_TRUE(m->Check());
  m->Start();
  EXPECT_EQ(m->Status().state, "disabled");
  EXPECT_EQ(s.ManifestRequests(), 0);
  EXPECT_EQ(StagingDirs(s.app), std::vector<std::string>{stale});
}

// Where other users can change a folder further up, the same: the rule is
// the desktop entry writer's, up to the root. And where the user cannot
// change the program's folder (a package, an install below /usr/local), no
// check could stage anything: updates are off from the start, and the card
// says why.
TEST(Manager, OffWhereTheUserOrOthersShouldNotChangeIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& app, const std::string& above)> place;
    const char* message;
  } cases[] = {
      {"a folder above others can change",
       [](const std::string&, const std::string& above) { ::chmod(above.c_str(), 01777); },
       "Updates are off: the program's folder can be changed by other users"},
      {"a folder the user cannot change",
       [](const std::string& app, const std::string&) { ::chmod(app.c_str(), 0555); },
       "Updates are off: the program is installed in a folder you cannot change"},
  };
  for (const Case& c : cases) {
    Service s;
    s.Answer({{200, s.Publish("1.2.0")}});
    const std::string stale = s.app + "/" + kStagingPrefix + "stale";
    ::mkdir(stale.c_str(), 0700);
    c.place(s.app, s.tmp.path());
    auto m = s.New();
    EXPECT_EQ(m->Status().state, "disabled") << c.name;
    EXPECT_EQ(m->Status().message, c.message) << c.name;
    EXPECT_TRUE(m->Check()) << c.name;
    m->Start();
    EXPECT_EQ(m->Status().state, "disabled") << c.name;
    EXPECT_EQ(m->Status().message, c.message) << c.name;
    EXPECT_EQ(s.ManifestRequests(), 0) << c.name;
    EXPECT_EQ(StagingDirs(s.app), std::vector<std::string>{stale}) << c.name;
    m.reset();
    ::chmod(s.app.c_str(), 0755);
    ::chmod(s.tmp.path().c_str(), 0700);
  }
}

// A release that was installed and rolled back is remembered and not
// downloaded again; a newer one is, and ends the refusal.
TEST(Manager, ARolledBackReleaseIsNotInstalledAgain) {
  Service s;
  const std::string doc = s.Publish("1.2.0");
  // As the rollback leaves its staging directory.
  const std::string dir = s.app + "/" + kStagingPrefix + "rolled";
  ::mkdir(dir.c_str(), 0700);
  WriteFile(dir + "/manifest.json", doc, 0600);
  WriteFile(dir + "/result.txt", RolledBackText(), 0600);
  auto m = s.New();
  EXPECT_EQ(m->Status().last_update,
            "The update did not start correctly, so the previous version was restored.");
  EXPECT_FALSE(Exists(dir));
  EXPECT_EQ(testing::Mode(RefusedPath(s.installed)), 0600u);

  s.Answer({{200, doc}});
  ASSERT_TRUE(m->Check());
  EXPECT_EQ(m->Status().state, "idle");
  EXPECT_TRUE(StagingDirs(s.app).empty());
  // Not even by the next run.
  auto again = s.New();
  ASSERT_TRUE(again->Check());
  EXPECT_EQ(again->Status().state, "idle");
  EXPECT_TRUE(StagingDirs(s.app).empty());

  s.Answer({{200, s.Publish("1.2.1")}});
  ASSERT_TRUE(again->Check());
  EXPECT_EQ(again->Status().state, "ready");
  EXPECT_EQ(again->Status().version, "1.2.1");
  EXPECT_FALSE(Exists(RefusedPath(s.installed)));
}

// What killed checks, failed helpers and earlier releases leave beside the
// program goes at start and after every check; a directory that a process
// still claims stays, and only the helper's own sentences are shown.
TEST(Manager, StaleStagingDirectoriesGo) {
  Service s;
  auto staging = [&](const std::string& name, const std::string& result) {
    std::string dir = s.app + "/" + kStagingPrefix + name;
    ::mkdir(dir.c_str(), 0700);
    WriteFile(dir + "/archive", "partial");
    if (!result.empty()) WriteFile(dir + "/result.txt", result, 0600);
    return dir;
  };
  const Config config = s.MakeConfig();
  staging("killed-check", "");
  staging("failed-helper", HelperFailureText(config.update_url));
  staging("forged", "Your account is locked. Call 555-0100.\n");
  const std::string claimed = staging("claimed", RolledBackText());
  const int claim = LockDirectory(claimed);
  ASSERT_GE(claim, 0);
  const std::string other = s.app + "/corva-update-notours";
  ::mkdir(other.c_str(), 0700);
  ASSERT_EQ(::symlink(s.tmp.path().c_str(), (s.app + "/" + kStagingPrefix + "link").c_str()), 0);

  auto m = s.New();
  EXPECT_EQ(m->Status().last_update,
            "Update failed; the previous app was retained or restored. If launch still fails, "
            "reinstall from " +
                s.origin.substr(8) + ".");
  EXPECT_EQ(chat::ToUpdateStatus(m->Status())["lastUpdate"], m->Status().last_update);
  auto left = StagingDirs(s.app);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{claimed, s.app + "/" + kStagingPrefix + "link"}));
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(s.tmp.path() + "/app")) << "a link is never followed";

  // Released meanwhile: the next check clears it, and its outcome shows.
  ::close(claim);
  s.Answer({{200, s.Publish("1.2.0")}});
  ASSERT_TRUE(m->Check());
  EXPECT_EQ(m->Status().state, "ready");
  EXPECT_EQ(m->Status().last_update,
            "The update did not start correctly, so the previous version was restored.");
  left = StagingDirs(s.app);
  ASSERT_EQ(left.size(), 2u) << "the link and the staged release";
}

}  // namespace
}  // namespace update
