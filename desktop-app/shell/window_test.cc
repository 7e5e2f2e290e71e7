// The shell in a real window: WebKit loads the embedded test page from our
// scheme, calls go through the message handler, events reach the page, and
// links leave for the desktop's browser.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop-app/shell/app.h"
#include "desktop-app/shell/dispatch.h"
#include "desktop-app/shell/font_test_support.h"
#include "desktop-app/shell/operation_id.h"
#include "desktop-app/shell/test_support.h"
#include "desktop-app/shell/view_policy.h"
#include "internal/status/status.h"

namespace shell {
extern const AssetTable kTestAssets;
namespace {

using nlohmann::json;
using testing::Block;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The desktop every case runs on: https links open with a handler that
// appends the URL to a file, so a test sees what the "browser" got, and the
// home, data, configuration and cache folders are its own. One for the
// whole run (GIO reads the desktop's applications once per process, and
// WebKit's network process keeps the data folder it started with), made
// before the first case and removed after the last.
class FakeDesktop : public ::testing::Environment {
 public:
  static const fs::path& Root() {
    static const fs::path kRoot =
        fs::temp_directory_path() / ("shell-window-" + std::to_string(getpid()));
    return kRoot;
  }

  void SetUp() override {
    const fs::path& root = Root();
    fs::remove_all(root);
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    fs::path script = root / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                          << (root / "opened.txt").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(root / "data/applications/fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
           "x-scheme-handler/http=fake-browser.desktop\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
  }

  // WebKit's helper processes (the network process, the sandboxed web
  // processes) live as long as this one and write into the data folder as
  // they end: they are ended first, so that nothing comes back after the
  // folder is gone.
  void TearDown() override {
    EndChildren();
    fs::remove_all(Root());
  }

 private:
  // Asks every process this one started to end, and waits until each has
  // (5 s, then it is killed).
  static void EndChildren() {
    std::vector<pid_t> children;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator("/proc", none)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // "pid (command) state ppid ...": the command may hold spaces and
      // parentheses, so the fields are read after its last ')'.
      std::string stat = ReadFile(entry.path() / "stat");
      size_t end = stat.rfind(')');
      if (end == std::string::npos) continue;
      std::istringstream fields(stat.substr(end + 1));
      std::string state;
      pid_t parent = 0;
      if (fields >> state >> parent && parent == getpid()) children.push_back(std::stoi(name));
    }
    for (pid_t child : children) ::kill(child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t child : children) {
      while (::waitpid(child, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(child, SIGKILL);
          ::waitpid(child, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
};
[[maybe_unused]] const ::testing::Environment* const kFakeDesktop =
    ::testing::AddGlobalTestEnvironment(new FakeDesktop);

// The file of the links the "browser" opened, emptied of an earlier case's.
fs::path FakeBrowser() {
  fs::path opened = FakeDesktop::Root() / "opened.txt";
  std::ofstream log(opened, std::ios::trunc);
  return opened;
}

// The options of a case's App: its own name and application id (each case
// holds its id on the session bus while it runs), the test page and
// `events`.
AppOptions TestAppOptions(std::string name, std::string unique_id, Events* events) {
  AppOptions options;
  options.name = std::move(name);
  options.unique_id = std::move(unique_id);
  options.assets = &kTestAssets;
  options.events = events;
  return options;
}

// Runs the app until it quits, started as the program is, with no
// arguments.
corva::Result<> RunApp(App& app) {
  return app.Run(1, std::array<char*, 2>{const_cast<char*>("shell-test"), nullptr}.data());
}

// How the first download ended ("finished", "cancelled" or the error).
class Downloads {
 public:
  void Ended(std::string how) {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    result_.set_value(std::move(how));
  }
  std::string First() {
    auto got = result_.get_future();
    return got.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? got.get() : "none";
  }

 private:
  std::mutex mu_;
  bool ended_ = false;
  std::promise<std::string> result_;
};

class Driver {
 public:
  explicit Driver(Window* window) : window_(window) {}

  json Eval(const std::string& body) {
    std::promise<corva::Result<std::string>> done;
    auto result = done.get_future();
    window_->Evaluate(body, [&](corva::Result<std::string> r) { done.set_value(r); });
    auto r = result.get();
    EXPECT_TRUE(r) << body << ": " << r.error().text();
    return r ? json::parse(*r) : json();
  }

 private:
  Window* window_;
};

// Sets `loaded` once the window's first page has finished loading.
void SignalFirstLoad(Window* window, std::promise<void>* loaded) {
  GtkWidget* view =
      gtk_stack_get_visible_child(GTK_STACK(gtk_window_get_child(window->gtk_window())));
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     static_cast<std::promise<void>*>(data)->set_value();
                     g_signal_handlers_disconnect_by_data(v, data);
                   }),
                   loaded);
}

// Runs the app; once the window's first page has loaded, `drive` runs on a
// thread of its own, and the app quits when it returns (after an assertion
// that failed in it, too). `started` runs first, on the main thread, as the
// application starts.
corva::Result<> RunDriven(App& app, Window* window, const std::function<void(Driver&)>& drive,
                          const std::function<void()>& started = {}) {
  std::thread driver;
  std::promise<void> loaded;
  app.OnApplicationStarted([&] {
    if (started) started();
    SignalFirstLoad(window, &loaded);
    driver = std::thread([&] {
      Driver d(window);
      loaded.get_future().wait();
      drive(d);
      app.Quit();
    });
  });
  auto ran = RunApp(app);
  if (driver.joinable()) driver.join();
  return ran;
}

TEST(Window, PageCallsEventsAndLinks) {
  fs::path opened = FakeBrowser();
  fs::path root = opened.parent_path();

  Events events;
  ASSERT_TRUE(events.Declare("e:text", "string"));
  ASSERT_TRUE(events.Declare("e:record", "Record"));
  ASSERT_TRUE(events.Declare("e:void", "void"));
  ASSERT_TRUE(events.Declare("e:n", "number"));

  Service svc;
  svc.name = "TestService";
  svc.package = "test";
  svc.type = "Svc";
  svc.methods = {
      {"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }},
      {"Fail",
       [](const json&, CallToken&) -> MethodResult {
         return corva::Unexpected(std::string("Sign in to continue"));
       }},
      {"Block", Block},
  };
  std::vector<std::string> hooks;
  svc.startup = [&]() -> HookResult {
    hooks.push_back("startup");
    return {};
  };
  svc.shutdown = [&]() -> HookResult {
    hooks.push_back("shutdown");
    return {};
  };

  AppOptions options = TestAppOptions("ShellTest", "com.corvamesh.shelltest", &events);
  options.services = {svc};
  options.post_shutdown = [&] { hooks.push_back("post-shutdown"); };
  auto app = App::Create(options);
  ASSERT_TRUE(app) << app.error().text();
  Window* window = (*app)->NewWindow({"Shell test", 800, 600, 400, 300, "/"});

  Downloads downloads;
  // The page's first successful answer after its ready message.
  std::atomic<int> working{0};
  (*app)->OnPageWorking([&working] { ++working; });
  // The first load of the page, and the first one after the web process
  // was ended (other navigations in between are not counted); main thread.
  auto loads = std::make_shared<std::vector<std::promise<void>>>(2);
  auto load_count = std::make_shared<int>(0);
  auto reload_armed = std::make_shared<bool>(false);
  std::thread driver;
  (*app)->OnApplicationStarted([&, loads, load_count, reload_armed] {
    hooks.push_back("started");
    // The page sits in a stack beside the error screen of a page that
    // keeps crashing.
    GtkWidget* view = gtk_window_get_child(window->gtk_window());
    ASSERT_TRUE(GTK_IS_STACK(view));
    view = gtk_stack_get_visible_child(GTK_STACK(view));
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
    // The page runs in the program's own web context, whose web process
    // gives back what it no longer needs long before the machine runs short.
    EXPECT_EQ(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), shell::PageContext());
    const shell::PageMemory memory = shell::PageMemorySettings();
    EXPECT_GT(memory.limit_mb, 0u);
    EXPECT_LT(memory.conservative, memory.strict);
    EXPECT_LT(memory.strict, 1.0);
    struct Loads {
      std::shared_ptr<std::vector<std::promise<void>>> loads;
      std::shared_ptr<int> count;
      std::shared_ptr<bool> armed;
    };
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          auto* l = static_cast<Loads*>(data);
          if (event != WEBKIT_LOAD_FINISHED) return;
          if (*l->count == 0 || (*l->count == 1 && *l->armed))
            (*l->loads)[(*l->count)++].set_value();
        }),
        new Loads{loads, load_count, reload_armed},
        [](gpointer data, GClosure*) { delete static_cast<Loads*>(data); }, GConnectFlags(0));

    // Downloads the page starts, and how each one ended.
    g_signal_connect(
        webkit_network_session_get_default(), "download-started",
        G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
          g_signal_connect(download, "failed",
                           G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                             static_cast<Downloads*>(data)->Ended(
                                 g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                 WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
                                     ? "cancelled"
                                     : error->message);
                           }),
                           data);
          g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                             static_cast<Downloads*>(data)->Ended("finished");
                           }),
                           data);
        }),
        &downloads);

    driver = std::thread([&, loads, view, reload_armed] {
      Driver d(window);
      (*loads)[0].get_future().wait();

      // Events emitted before the page is ready wait, then arrive in order
      // with their payloads whole.
      const std::string tricky = "a \"quoted\" 'text' 😀 \u2028 \u2029 </script> \\ end";
      nlohmann::ordered_json record;
      record["chatId"] = "c-1";
      record["text"] = tricky;
      record["n"] = 9007199254740991;
      ASSERT_TRUE(events.Emit("e:text", tricky));
      ASSERT_TRUE(events.Emit("e:record", record));
      ASSERT_TRUE(events.Emit("e:void", nullptr));
      EXPECT_EQ(d.Eval("return window.__corva.events.length;"), 0);
      // Answered calls alone are not a working page, nor is the ready
      // message alone; both are. A call the bridge refuses is no answer,
      // and one the backend answers with a failure (as every call of a
      // start without a network does) is one.
      EXPECT_EQ(d.Eval("return (await corvaSend(JSON.stringify({c: 89, id: 1, args: []}))).error;"),
                "unknown operation");
      EXPECT_EQ(d.Eval("return (await corvaSend(JSON.stringify({c: 90, id: " +
                       std::to_string(Fnv1a32("test.Svc.Fail")) + ", args: []}))).ok;"),
                false);
      EXPECT_EQ(working.load(), 0);
      EXPECT_EQ(d.Eval("return await corvaReady();"), json::object());
      EXPECT_EQ(working.load(), 1);
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(events.Emit("e:n", i));
      json got = d.Eval("await waitEvents(303); return window.__corva.events;");
      ASSERT_EQ(got.size(), 303u);
      EXPECT_EQ(got[0], json::array({"e:text", tricky}));
      EXPECT_EQ(got[1], json::parse(R"(["e:record",{"chatId":"c-1","text":)" + json(tricky).dump() +
                                    R"(,"n":9007199254740991}])"));
      EXPECT_EQ(got[2], json::array({"e:void", nullptr}));
      for (int i = 0; i < 300; ++i) ASSERT_EQ(got[3 + i], json::array({"e:n", i})) << i;

      // Calls through the message handler.
      const std::string echo = std::to_string(Fnv1a32("test.Svc.Echo"));
      const std::string fail = std::to_string(Fnv1a32("test.Svc.Fail"));
      const std::string block = std::to_string(Fnv1a32("test.Svc.Block"));
      struct Case {
        std::string send;  // the JavaScript expression handed to postMessage
        std::string reply;
      } cases[] = {
          {"JSON.stringify({c: 1, id: " + echo + ", args: ['é 😀 \\u2028', 1, {k: null}]})",
           R"({"c":1,"ok":true,"result":["é 😀 \u2028",1,{"k":null}]})"},
          {"JSON.stringify({c: 2, id: " + fail + ", args: []})",
           R"({"c":2,"ok":false,"error":"Sign in to continue"})"},
          {"JSON.stringify({c: 3, id: 7, args: []})",
           R"({"c":3,"ok":false,"error":"unknown operation"})"},
          {"JSON.stringify({c: 4, id: " + echo + ", args: {a: 1}})",
           R"({"c":4,"ok":false,"error":"malformed request"})"},
          {"'{\"c\": 5, '", R"({"ok":false,"error":"malformed request"})"},
          {"42", R"({"ok":false,"error":"malformed request"})"},
          {"({c: 6, id: " + echo + ", args: []})", R"({"ok":false,"error":"malformed request"})"},
      };
      for (const Case& c : cases) {
        EXPECT_EQ(d.Eval("return JSON.parse(await corvaPost(" + c.send + "));"),
                  json::parse(c.reply))
            << c.send;
      }
      // Cancellation: the blocked call answers once the page cancels it.
      EXPECT_EQ(d.Eval("const p = corvaSend(JSON.stringify({c: 7, id: " + block +
                       ", args: []}));"
                       "await corvaSend(JSON.stringify({cancel: 7})); return await p;"),
                json::parse(R"({"c":7,"ok":false,"error":"cancelled"})"));

      // Files come from the scheme with their types.
      EXPECT_EQ(d.Eval("const r = await fetch('./data.json');"
                       "return [r.status, r.headers.get('content-type'), await r.json()];"),
                json::parse(R"([200,"application/json",{"hello":"json"}])"));

      // Every file carries the policy, and the document is held to it: a
      // script element added to it never runs, eval is refused, and a
      // style attribute is not applied.
      EXPECT_EQ(d.Eval("const r = await fetch('./page.js');"
                       "return r.headers.get('content-security-policy');"),
                kContentSecurityPolicy);
      EXPECT_EQ(
          d.Eval("const violations = [];"
                 "document.addEventListener('securitypolicyviolation',"
                 "  (e) => violations.push(e.violatedDirective));"
                 "const s = document.createElement('script');"
                 "s.textContent = 'window.injected = true;';"
                 "document.body.append(s);"
                 "const i = document.createElement('img');"
                 "i.setAttribute('onerror', 'window.injected = true;'); i.src = 'nothing.png';"
                 "document.body.append(i);"
                 "let evaluated = 'ran';"
                 "try { eval('1'); } catch (e) { evaluated = e.name; }"
                 "await new Promise((resolve) => setTimeout(resolve, 200));"
                 "return [window.injected ?? false, evaluated,"
                 "  getComputedStyle(document.getElementById('strip')).height !== '40px',"
                 "  violations.some((v) => v.startsWith('script-src'))];"),
          json::parse(R"([false,"EvalError",true,true])"));

      // Nothing else may open: no second view, no device, no download.
      EXPECT_EQ(d.Eval("return window.open('https://example.com/new', '_blank') === null;"), true);
      EXPECT_EQ(d.Eval("return await new Promise((resolve) =>"
                       "  navigator.geolocation.getCurrentPosition(() => resolve('granted'),"
                       "    (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + "
                       "e.code)));"),
                "denied");
      d.Eval(
          "const a = document.createElement('a'); a.href = './bytes.bin'; a.download = 'x.bin';"
          "document.body.append(a); a.click(); return null;");
      d.Eval("location.href = './bytes.bin'; return null;");
      EXPECT_EQ(downloads.First(), "cancelled");

      // Leaving the page takes a click or key press (Window.OutsideLinks):
      // a script alone opens nothing, and the page stays.
      d.Eval("location.href = 'https://example.com/a?b=1'; return null;");
      d.Eval("window.open('https://example.com/new', '_blank'); return null;");
      d.Eval("document.getElementById('out').click(); return null;");
      EXPECT_EQ(d.Eval("return location.href;"), "corva://app/");

      // Nothing that WebKit fetches over the network stays on disk: a
      // picture the server allows to be cached for a day is loaded in a
      // view of the same session, and the disk cache holds nothing after.
      {
        httplib::Server pictures;
        pictures.Get("/pic.png", [](const httplib::Request&, httplib::Response& res) {
          res.set_header("Cache-Control", "public, max-age=86400");
          res.set_content(std::string(4096, 'p'), "image/png");
        });
        int port = pictures.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        std::thread serving([&] { pictures.listen_after_bind(); });
        std::promise<std::vector<std::string>> cached;
        auto listed = cached.get_future();
        std::string address = "http://127.0.0.1:" + std::to_string(port) + "/pic.png";
        shell::RunOnMain([&] {
          GtkWidget* bare = webkit_web_view_new();
          g_object_ref_sink(bare);
          g_signal_connect(
              bare, "load-changed",
              G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                if (event != WEBKIT_LOAD_FINISHED) return;
                WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(
                    webkit_web_view_get_network_session(view));
                webkit_website_data_manager_fetch(
                    manager, WEBKIT_WEBSITE_DATA_DISK_CACHE, nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                      std::vector<std::string> names;
                      GList* list = webkit_website_data_manager_fetch_finish(
                          WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
                      for (GList* l = list; l != nullptr; l = l->next) {
                        names.push_back(
                            webkit_website_data_get_name(static_cast<WebKitWebsiteData*>(l->data)));
                      }
                      g_list_free_full(list, (GDestroyNotify)webkit_website_data_unref);
                      static_cast<std::promise<std::vector<std::string>>*>(data)->set_value(names);
                    },
                    data);
                g_object_unref(view);
              }),
              &cached);
          webkit_web_view_load_uri(WEBKIT_WEB_VIEW(bare), address.c_str());
        });
        EXPECT_EQ(listed.get(), std::vector<std::string>{});
        pictures.stop();
        serving.join();
        std::vector<std::string> records;
        std::error_code none;
        for (const auto& entry : fs::recursive_directory_iterator(root / "cache", none)) {
          if (entry.is_regular_file() &&
              entry.path().string().find("/Records/") != std::string::npos) {
            records.push_back(entry.path().string());
          }
        }
        EXPECT_EQ(records, std::vector<std::string>{});
      }

      // A crashed web process comes back: the page reloads and events flow
      // again after its ready message.
      shell::RunOnMain([view, reload_armed] {
        *reload_armed = true;
        webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view));
      });
      (*loads)[1].get_future().wait();
      ASSERT_TRUE(events.Emit("e:text", "after reload"));
      // The load signal can come before the new page has defined its hooks:
      // wait for them first.
      EXPECT_EQ(d.Eval("while (typeof window.corvaReady !== 'function') "
                       "await new Promise((resolve) => setTimeout(resolve, 10)); "
                       "await corvaReady(); await waitEvents(1); return window.__corva.events;"),
                json::parse(R"([["e:text","after reload"]])"));
      EXPECT_EQ(d.Eval("return (await corvaSend(JSON.stringify({c: 1, id: " + echo +
                       ", args: []}))).ok;"),
                true);
      EXPECT_EQ(working.load(), 1) << "once per run";
      (*app)->Quit();
    });
  });

  auto ran = RunApp(**app);
  driver.join();
  EXPECT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(hooks, (std::vector<std::string>{"startup", "started", "shutdown", "post-shutdown"}));
  EXPECT_EQ(ReadFile(opened), "");
}

// What one page load may put on the bridge holds for the window's message
// handler: a message that is too long, and a call beyond the waiting ones,
// get the fixed failure, logged once each; an answered call gives its room
// back.
TEST(Window, PageLimits) {
  Events events;
  Service svc;
  svc.name = "LimitService";
  svc.package = "test";
  svc.type = "Svc";
  svc.methods = {
      {"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }},
      {"Block", Block},
  };
  AppOptions options = TestAppOptions("ShellLimitTest", "com.corvamesh.shelllimittest", &events);
  options.services = {svc};
  options.page_limits.message_bytes = 4096;
  options.page_limits.waiting_calls = 2;
  auto app = App::Create(options);
  ASSERT_TRUE(app) << app.error().text();
  Window* window = (*app)->NewWindow({"Shell limit test", 400, 300, 400, 300, "/"});
  std::string log;
  auto ran = RunDriven(**app, window, [&](Driver& d) {
    const std::string echo = std::to_string(Fnv1a32("test.Svc.Echo"));
    const std::string block = std::to_string(Fnv1a32("test.Svc.Block"));
    d.Eval(
        "while (typeof window.corvaSend !== 'function') "
        "  await new Promise((resolve) => setTimeout(resolve, 10)); return null;");
    ::testing::internal::CaptureStderr();
    const size_t empty = (R"({"c":1,"id":)" + echo + R"(,"args":[""]})").size();
    auto refused = [](int c) {
      return json{{"c", c}, {"ok", false}, {"error", "Something went wrong. Try again"}};
    };
    // The message's length in UTF-8 bytes, as the shell receives it:
    // "é" is two.
    EXPECT_EQ(d.Eval("const fill = (c, n) => JSON.stringify({c, id: " + echo +
                     ", args: ['x'.repeat(n)]});"
                     "return [await corvaSend(fill(1, 4096 - fill(1, 0).length)),"
                     "  await corvaSend(fill(2, 4097 - fill(2, 0).length)),"
                     "  await corvaSend(JSON.stringify({c: 3, id: " +
                     echo +
                     ", args: ['é'.repeat(2040)]})),"
                     "  await corvaSend(fill(4, 5000000 - fill(4, 0).length))];"),
              json::array({json{{"c", 1},
                                {"ok", true},
                                {"result", json::array({std::string(4096 - empty, 'x')})}},
                           refused(2), refused(3), refused(4)}));
    EXPECT_EQ(d.Eval("const b = (c) => corvaSend(JSON.stringify({c, id: " + block +
                     ", args: []}));"
                     "const first = b(5); const second = b(6);"
                     "const third = await b(7);"
                     "await corvaSend(JSON.stringify({cancel: 5}));"
                     "const answered = await first;"
                     "const after = await corvaSend(JSON.stringify({c: 8, id: " +
                     echo +
                     ", args: [8]}));"
                     "await corvaSend(JSON.stringify({cancel: 6})); await second;"
                     "return [third, answered, after];"),
              json::array({refused(7), json{{"c", 5}, {"ok", false}, {"error", "cancelled"}},
                           json{{"c", 8}, {"ok", true}, {"result", json::array({8})}}}));
    log = ::testing::internal::GetCapturedStderr();
  });
  EXPECT_TRUE(ran) << ran.error().text();
  EXPECT_NE(log.find("refused a page message of 4097 bytes (at most 4096)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("refused a page call: 2 calls of"), std::string::npos) << log;
  // Once each.
  for (const char* line : {"refused a page message", "refused a page call"}) {
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line;
  }
}

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A link leaves for the browser only in answer to a real click or key
// press (xdotool, through the X server), and one a second at most; what a
// script does by itself, or asks for many times in one click, stays in.
TEST(Window, OutsideLinks) {
  fs::path opened = FakeBrowser();
  Events events;
  AppOptions options = TestAppOptions("ShellLinkTest", "com.corvamesh.shelllinktest", &events);
  auto app = App::Create(options);
  ASSERT_TRUE(app) << app.error().text();
  Window* window = (*app)->NewWindow({"Shell link test", 400, 300, 400, 300, "/"});

  auto ran = RunDriven(**app, window, [&](Driver& d) {
    // One button over the whole page; each case says what its press does.
    d.Eval(
        "while (typeof window.corvaReady !== 'function') "
        "  await new Promise((resolve) => setTimeout(resolve, 10));"
        "const b = document.createElement('button'); b.id = 'press'; b.textContent = 'press';"
        "Object.assign(b.style, {position: 'fixed', left: '0', top: '0', width: '100vw',"
        "  height: '100vh', zIndex: '10'});"
        "b.addEventListener('click', () => window.onPress?.());"
        "document.body.append(b); b.focus(); return null;");
    // The window bears its page's title.
    const std::string win = Lines(RunCommand("xdotool search --sync --onlyvisible --name "
                                             "'^shell test page$' 2>/dev/null"))
                                .at(0);
    auto click = [&](const std::string& how) {
      RunCommand("xdotool mousemove --window " + win + " 200 150 " + how);
    };
    // What the browser got once `n` lines are there, and a moment more
    // for any line that should not come.
    auto wait_opened = [&](size_t n) {
      std::vector<std::string> lines;
      for (int i = 0; i < 1000 && lines.size() < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = Lines(ReadFile(opened));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return Lines(ReadFile(opened));
    };
    // Past the one-a-second limit of the last link that left.
    auto next_second = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };

    // A script without any press: nothing, whichever way it leaves.
    d.Eval(
        "window.open('https://example.com/script', '_blank');"
        "location.href = 'https://example.com/script-location';"
        "document.getElementById('out').click();"
        "const a = document.createElement('a'); a.href = 'https://example.com/middle';"
        "document.body.append(a);"
        "a.dispatchEvent(new MouseEvent('click', {button: 1, bubbles: true, cancelable: true}));"
        "return null;");
    // One click, one link; links that the rule refuses never count.
    d.Eval(
        "window.onPress = () => {"
        "  window.open('http://example.com/plain', '_blank');"
        "  window.open('https://user:secret@example.com/', '_blank');"
        "  window.open('https://example.com/click', '_blank');"
        "}; return null;");
    click("click 1");
    EXPECT_EQ(wait_opened(1), (std::vector<std::string>{"https://example.com/click"}));

    // A click whose handler opens link after link: the first leaves.
    next_second();
    d.Eval(
        "window.onPress = () => {"
        "  for (let i = 0; i < 5; ++i) window.open('https://example.com/burst-' + i, '_blank');"
        "  location.href = 'https://example.com/burst-location';"
        "}; return null;");
    click("click 1");
    EXPECT_EQ(wait_opened(2), (std::vector<std::string>{"https://example.com/click",
                                                        "https://example.com/burst-0"}));

    // Clicks in quick succession: the first opens its link, and the ones
    // within the second after it do not. (Real clicks reach the page in
    // the machine's own time, so a late one may open a second link.)
    next_second();
    d.Eval(
        "window.n = 0;"
        "window.onPress = () => { location.href = 'https://example.com/repeat-' + window.n++; "
        "};"
        "return null;");
    click("click --repeat 4 --delay 100 1");
    EXPECT_EQ(d.Eval("for (let i = 0; i < 1000 && window.n < 4; ++i)"
                     "  await new Promise((resolve) => setTimeout(resolve, 10));"
                     "return window.n;"),
              4);
    std::vector<std::string> lines = wait_opened(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "https://example.com/repeat-0");
    EXPECT_LE(lines.size(), 4u) << "more than two of four quick clicks opened a link";

    // A click that the page answers late, as a busy machine does: the
    // press still counts, well over a second after the shell saw it.
    next_second();
    lines = Lines(ReadFile(opened));
    d.Eval(
        "window.onPress = () => {"
        "  const end = Date.now() + 1500; while (Date.now() < end) {}"
        "  window.open('https://example.com/late', '_blank');"
        "}; return null;");
    click("click 1");
    lines.push_back("https://example.com/late");
    EXPECT_EQ(wait_opened(lines.size()), lines);

    // A key press counts like a click: a link the page's own link
    // element opens.
    next_second();
    lines = Lines(ReadFile(opened));
    d.Eval(
        "window.onPress = () => document.getElementById('out').click();"
        "document.getElementById('press').focus(); return null;");
    RunCommand("xdotool key Return");
    lines.push_back("https://example.com/");
    EXPECT_EQ(wait_opened(lines.size()), lines);
    EXPECT_EQ(d.Eval("return location.href;"), "corva://app/");

    // An address the program opens for the page (the Google sign-in)
    // keeps the same rule: nothing without a press of its own, however
    // often the page asks, and one for a press.
    next_second();
    lines = Lines(ReadFile(opened));
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(window->OpenForPress("https://example.com/signin-unpressed")) << i;
    }
    d.Eval("window.n = 0; window.onPress = () => { window.n++; }; return null;");
    click("click 1");
    EXPECT_EQ(d.Eval("for (let i = 0; i < 1000 && window.n < 1; ++i)"
                     "  await new Promise((resolve) => setTimeout(resolve, 10));"
                     "return window.n;"),
              1);
    EXPECT_TRUE(window->OpenForPress("https://example.com/signin"));
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(window->OpenForPress("https://example.com/signin-again")) << i;
    }
    EXPECT_FALSE(window->OpenForPress("http://example.com/signin-plain"));
    lines.push_back("https://example.com/signin");
    EXPECT_EQ(wait_opened(lines.size()), lines);
  });
  EXPECT_TRUE(ran) << ran.error().text();
}

// On a dark desktop the window and the view carry the page's dark
// background from their first frame: what shows before the page draws
// (here, all around a page without a background of its own) is that
// colour, never the toolkit's white.
TEST(Window, ADarkDesktopGetsThePagesBackgroundFirst) {
  ::setenv("GTK_THEME", "Adwaita:dark", 1);
  Events events;
  AppOptions options = TestAppOptions("ShellDarkTest", "com.corvamesh.shelldarktest", &events);
  options.page_background = "#ffffff";
  options.page_dark_background = "#204060";
  auto app = App::Create(options);
  ASSERT_TRUE(app) << app.error();
  Window* window = (*app)->NewWindow({"Shell dark test", 400, 300, 400, 300, "/"});
  std::string before_load;
  auto ran = RunDriven(
      **app, window,
      [&](Driver&) {
        // The window bears its page's title.
        const std::string win = Lines(RunCommand("xdotool search --sync --onlyvisible --name "
                                                 "'^shell test page$' 2>/dev/null"))
                                    .at(0);
        std::string pixel;
        for (int i = 0; i < 100 && pixel.find("srgb(32,64,96)") == std::string::npos; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          pixel = RunCommand("import -window " + win + " -crop 1x1+200+250 txt:- 2>/dev/null");
        }
        EXPECT_NE(pixel.find("srgb(32,64,96)"), std::string::npos) << pixel;
      },
      [&] {
        auto* view = WEBKIT_WEB_VIEW(
            gtk_stack_get_visible_child(GTK_STACK(gtk_window_get_child(window->gtk_window()))));
        GdkRGBA colour;
        webkit_web_view_get_background_color(view, &colour);
        g_autofree char* text = gdk_rgba_to_string(&colour);
        before_load = text;
      });
  ::unsetenv("GTK_THEME");
  EXPECT_TRUE(ran) << ran.error();
  EXPECT_EQ(before_load, "rgb(32,64,96)");
}

// The page names the desktop's interface font (`system-ui`) only where its
// family is installed; elsewhere the shell sets --corva-interface-font so
// that the page names the generic family at once, instead of WebKit
// looking up the missing one in vain for every font the page draws.
TEST(Window, ThePageSkipsAnInterfaceFontThatIsNotInstalled) {
  const std::string installed = testing::AnInstalledFontFamily();
  ASSERT_FALSE(installed.empty()) << "no fonts installed";
  const struct {
    std::string font_name;
    std::string property;
  } cases[] = {
      {"No Such Font Anywhere 11", "sans-serif"},
      // GTK's own default, an alias rather than a family.
      {"Sans 10", "sans-serif"},
      {installed + " 11", ""},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font_name);
    Events events;
    Service fonts;
    fonts.name = "FontSetting";
    fonts.package = "test";
    fonts.type = "Fonts";
    // Runs on the main thread once the toolkit is up, before the window is made.
    fonts.startup = [&]() -> HookResult {
      g_object_set(gtk_settings_get_default(), "gtk-font-name", c.font_name.c_str(), nullptr);
      return {};
    };
    AppOptions options;
    options.name = "ShellFontTest";
    options.unique_id = "com.corvamesh.shellfonttest" + std::to_string(++run);
    options.services = {fonts};
    options.assets = &kTestAssets;
    options.events = &events;
    auto app = App::Create(options);
    ASSERT_TRUE(app) << app.error();
    Window* window = (*app)->NewWindow({"Shell font test", 400, 300, 400, 300, "/"});
    std::thread driver;
    std::promise<void> loaded;
    json property;
    (*app)->OnApplicationStarted([&] {
      SignalFirstLoad(window, &loaded);
      driver = std::thread([&] {
        loaded.get_future().wait();
        property = Driver(window).Eval(
            "return getComputedStyle(document.documentElement)"
            ".getPropertyValue('--corva-interface-font').trim();");
        (*app)->Quit();
      });
    });
    auto ran =
        (*app)->Run(1, std::array<char*, 2>{const_cast<char*>("shell-test"), nullptr}.data());
    driver.join();
    EXPECT_TRUE(ran) << ran.error();
    EXPECT_EQ(property, c.property);
  }
  gtk_settings_reset_property(gtk_settings_get_default(), "gtk-font-name");
}

// The window bears its page's title as the page changes it (the page puts
// its unread count there, for the task switcher and the window list), and
// its own title while the page has none.
TEST(Window, TitleFollowsThePage) {
  Events events;
  AppOptions options = TestAppOptions("ShellTitleTest", "com.corvamesh.shelltitletest", &events);
  auto app = App::Create(options);
  ASSERT_TRUE(app) << app.error();
  Window* window = (*app)->NewWindow({"Shell title test", 400, 300, 400, 300, "/"});
  // The window's title, read on the main thread once the page's change has
  // had time to reach it.
  auto title = [&] {
    std::promise<std::string> read;
    RunOnMain([&] {
      const char* now = gtk_window_get_title(window->gtk_window());
      read.set_value(now != nullptr ? now : "");
    });
    return read.get_future().get();
  };
  auto becomes = [&](const std::string& want) {
    std::string now = title();
    for (int i = 0; i < 500 && now != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = title();
    }
    return now;
  };
  auto ran = RunDriven(**app, window, [&](Driver& d) {
    EXPECT_EQ(becomes("shell test page"), "shell test page");
    d.Eval("document.title = '(3) Corvamesh'; return null;");
    EXPECT_EQ(becomes("(3) Corvamesh"), "(3) Corvamesh");
    d.Eval("document.title = ''; return null;");
    EXPECT_EQ(becomes("Shell title test"), "Shell title test");
  });
  EXPECT_TRUE(ran) << ran.error();
}

// A hook of the program that throws inside a toolkit callback (here the
// start, run from the command-line signal) is logged; the window stays up
// and the run ends normally when asked to.
TEST(Window, AThrowingCallbackIsLoggedAndTheRunGoesOn) {
  Events events;
  AppOptions options = TestAppOptions("ShellThrowTest", "com.corvamesh.shellthrowtest", &events);
  bool shut_down = false;
  options.post_shutdown = [&] { shut_down = true; };
  auto app = App::Create(options);
  ASSERT_TRUE(app) << app.error().text();
  Window* window = (*app)->NewWindow({"Shell throw test", 400, 300, 0, 0, "/"});
  bool window_up_after = false;
  (*app)->OnApplicationStarted([&] {
    RunOnMain([&] {
      window_up_after = window->gtk_window() != nullptr;
      (*app)->Quit();
    });
    throw std::runtime_error("a start hook failed");
  });
  ::testing::internal::CaptureStderr();
  auto ran = RunApp(**app);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran) << ran.error().text();
  EXPECT_TRUE(window_up_after);
  EXPECT_TRUE(shut_down);
  EXPECT_NE(log.find("threw: a start hook failed; carrying on"), std::string::npos) << log;
}

TEST(ViewPolicy, OneRuleForEveryLinkThatLeaves) {
  struct Case {
    const char* uri;
    bool leaves;
  } cases[] = {
      {"https://example.com/", true},
      {"https://example.com/a?b=1#c", true},
      {"HTTPS://Example.com/", true},
      {"https://example.com:8443/x", true},
      {"https://[::1]/", true},
      {"http://example.com/", false},
      {"mailto:someone@example.com", false},
      {"file:///etc/hostname", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"corva://app/", false},
      {"ftp://example.com/", false},
      {"https://user@example.com/", false},
      {"https://user:secret@example.com/", false},
      {"https://:secret@example.com/", false},
      {"https:example.com", false},
      {"https:///path", false},
      {"//example.com/", false},
      {"/relative", false},
      {"https://exa mple.com/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayOpenOutside(c.uri), c.leaves) << c.uri;
  EXPECT_FALSE(MayOpenOutside(std::string_view("https://example.com/\0x", 22)));

  EXPECT_TRUE(IsOurPage("corva://app"));
  EXPECT_TRUE(IsOurPage("corva://app/"));
  EXPECT_TRUE(IsOurPage("corva://app/assets/x.js"));
  EXPECT_FALSE(IsOurPage("corva://apps/"));
  EXPECT_FALSE(IsOurPage("corva://app.example.com/"));
  EXPECT_FALSE(IsOurPage("https://app/"));
}

// WebKit takes a threshold only when it stays on its side of the other's
// current value (0.33 and 0.5 to start with) and otherwise keeps its default
// with no more than a warning: every pair must come out as it was asked for,
// whichever way it moves from the defaults.
TEST(ViewPolicy, MemoryPressureSettingsHoldWhatWasAsked) {
  const PageMemory cases[] = {
      PageMemorySettings(),                                                       // the page's own
      {.limit_mb = 300, .conservative = 0.2, .strict = 0.25, .poll_seconds = 5},  // both below
      {.limit_mb = 300,
       .conservative = 0.25,
       .strict = 0.3,
       .poll_seconds = 5},  // strict below 0.33
      {.limit_mb = 300, .conservative = 0.6, .strict = 0.8, .poll_seconds = 10},   // both above
      {.limit_mb = 2048, .conservative = 0.05, .strict = 0.9, .poll_seconds = 1},  // around them
  };
  for (const PageMemory& m : cases) {
    SCOPED_TRACE(::testing::Message() << m.conservative << " / " << m.strict);
    g_autoptr(WebKitMemoryPressureSettings) settings = NewMemoryPressureSettings(m);
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings), m.limit_mb);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings),
                     m.conservative);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings), m.strict);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), m.poll_seconds);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0);
  }
}

TEST(ViewPolicy, ContextMenuKeepsOnlyTextActions) {
  constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  struct Case {
    const char* what;
    std::vector<WebKitContextMenuAction> given, kept;
  } cases[] = {
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {}},
      {"a selection in a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a text field with a misspelt word",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}},
      {"the page itself",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
  };
  for (const Case& c : cases) {
    g_autoptr(WebKitContextMenu) menu = webkit_context_menu_new();
    for (WebKitContextMenuAction action : c.given) {
      webkit_context_menu_append(
          menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                     : webkit_context_menu_item_new_from_stock_action(action));
    }
    EXPECT_EQ(TrimContextMenu(menu), !c.kept.empty()) << c.what;
    std::vector<WebKitContextMenuAction> kept;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      kept.push_back(webkit_context_menu_item_is_separator(item)
                         ? kSeparator
                         : webkit_context_menu_item_get_stock_action(item));
    }
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace shell
